// Names as a file system that ignores case compares them: exFAT and FAT
// (through the kernel or FUSE), NTFS under Windows, macOS's disks. Each
// letter of the Basic Multilingual Plane that has a case is taken as one
// with its other case ("É" as "é", "Ä" as "ä"), by the Unicode table that
// those systems' own up-case tables follow; nothing is normalised.
#ifndef CCDMORPH_CASE_FOLD_H
#define CCDMORPH_CASE_FOLD_H

#include <string>
#include <string_view>

// `name` (UTF-8) with every letter in one case: two names that a file
// system which ignores case takes as one fold alike. Bytes that are no
// UTF-8 stay as they are.
std::string FoldCase(std::string_view name);

#endif
