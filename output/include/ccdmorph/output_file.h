// The output file, written so that no existing file is ever lost.
//
//   OutputFile out(name);
//   if (!out.Look()) ...                 // cannot tell whether it exists
//   if (out.exists()) { out.Is(input_id, input_name) ... ask ... }
//   if (!out.Open(size)) ...             // may not be written
//   if (!out.Commit(bytes)) ...          // not in place: out.kept() says
//                                        // what was left beside it
//
// Its promises, each kept by the rules of output_file.cc whatever the
// system does (an operation failing, another program changing the files
// meanwhile):
//
//  1. The name is looked at once, and the file found is held from then on;
//     what Look() found decides the same-file check, the question and the
//     replacement, so that nothing can change between them unnoticed.
//  2. A file that is no longer the one found (swapped, or deleted and
//     created anew, even under the same inode number) is not replaced; a
//     file that went while the question waited leaves a free name, written
//     as a new file.
//  3. An existing file is opened for writing as it stands (neither created
//     anew nor truncated), so the system's own rules on permissions, links
//     and read-only media decide whether it may be replaced, exactly as for
//     a plain open for writing; and only the file that this open reached is
//     replaced. Links are followed by the system alone, and where a file
//     lives is learnt from the open file.
//  4. A regular file is written under a temporary name in the directory it
//     lives in (a new one, where the system can, under no name at all) and
//     renamed over it (or linked in) only once it has been written, flushed
//     to the disk and closed without error; then the directory is flushed,
//     so that Commit() returning true means the new file survives a power
//     cut. Until then the old file keeps its contents, and any failure
//     removes the temporary file.
//  5. The new file keeps the old one's identity: its mode, owner and group,
//     and what else the system keeps of a file (extended attributes and
//     ACLs, Windows' attributes and access list). Where a rename cannot keep
//     that identity (the file has other hard links, its directory may not
//     be written, its owner, group or an attribute cannot be given to a new
//     file, it is mounted over its name), the file is rewritten in place,
//     through the same open, as an editor does, where the room for it is
//     known to be there.
//  6. Anything else found under the name (a device, a FIFO) is written in
//     place.
//  7. Through a symbolic link the file it names is written and the link
//     kept; a link to a file that does not exist yet creates it (empty, by
//     a creating open through the link) and the new contents replace that
//     empty file whole, or it is removed again.
//  8. An interrupt (a signal that ends the process, Ctrl-C on Windows)
//     never leaves anything but the old file or the new one: a temporary
//     file (.ccdmorph-new-XXXXXX) goes with the run; a rewrite in place,
//     and a rename, complete first.
//  9. Where a rename cannot replace a file (FAT and exFAT through FUSE on
//     Debian 13), the old file is set aside first under a name that says
//     what it is (NAME.ccdmorph-old-XXXXXX), and removed once the new one's
//     name is on the disk; whatever fails, the name ends with the old file
//     or the new one, and what is left beside it is said (kept()).
// 10. The new contents reach the file only in Commit(), only when they are
//     exactly the size that Open() was given, and in one write, so that a
//     file rewritten in place is never touched by a caller that gives too
//     much or too little, and even what cannot be caught (SIGKILL, a crash)
//     finds it half written only during that one write and the cut after
//     it.
// 11. The output is the input (Is()) wherever the system says they are one
//     file, or their paths lead to one entry of one file system, or that
//     cannot be told: a doubt never replaces the input.
#ifndef CCDMORPH_OUTPUT_FILE_H
#define CCDMORPH_OUTPUT_FILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "file_id.h"

class OutputFile {
 public:
  explicit OutputFile(std::string name);
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  // Abandons the file if Commit() has not succeeded: a temporary file is
  // removed, an old file keeps what it holds.
  ~OutputFile();

  // Learns whether the name names a file now. Returns false when that cannot
  // be known (any failure but "no such file": a link the system will not
  // follow, an I/O error), and when it names a directory, which is never
  // written as a file.
  bool Look();
  // What Look() found.
  bool exists() const;
  // The size of the regular file that Look() found; false where it found
  // none (nothing, a device, a FIFO, a directory).
  bool FoundSize(std::uint64_t *size) const;
  // True when the existing file found by Look() is the file `id`, which
  // `name` names: by their identity; or, where a file system that ignores
  // case numbers each spelling of a name as a file of its own, a folder's
  // too (exFAT, FAT through FUSE), by the two paths: made absolute, with
  // their links resolved, and taken from the root of the file system they
  // are on (whatever mount each was reached through), they lead to one
  // entry where each pair of components does, two spellings being one
  // where the directory's listing takes both for one name. True also where
  // that cannot be told (a listing that cannot be read, a spelling the
  // listing leaves open, two mounts whose roots the system does not say),
  // so that a doubt never replaces the input.
  bool Is(const FileId &id, const std::string &name) const;

  // Readies the file that will take the name, `size` bytes long. Returns
  // false when the file may not be written or cannot be created, and when
  // an existing file is no longer the one Look() found.
  bool Open(std::uint64_t size);
  // Writes `bytes`, the new contents, to the file and puts the file in
  // place. Returns false, the old file as it was, when `bytes` is anything
  // but exactly `size` bytes, and when any step failed; a temporary file is
  // then removed. Where the old file could not be put back under its name,
  // or removed once the new one had it, false too, and the files left
  // beside the output are in kept().
  bool Commit(std::string_view bytes);

  // The files that a failed Commit() left beside the output, whole, under
  // names that say what they hold (paths, beside the output's name as given
  // or absolute; empty where there is none): `old_file`, the file that was
  // under the output's name (the old output, or one that another program
  // moved there at the last moment), which could not get its name back or
  // was not yet to be removed; `new_file`, the new one, where no file could
  // be given the name. An interrupt that came during Commit() waits, where
  // there is one, until the object's end, so that the caller can say where.
  struct Kept {
    std::string old_file, new_file;
  };
  const Kept &kept() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

#endif
