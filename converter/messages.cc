// The catalogue's texts. IDs 1001-1014 are the converter's historical texts,
// kept character for character (spelling included: users and scripts match
// them); later texts take the next free IDs.
#include "messages.h"

namespace {

// The texts by ID, in the IDs' order: each entry names its ID, and the order
// is checked where it is compiled, so that an ID is its text's place.
struct Message {
  int id;
  const char *text;
};

constexpr int kFirst = 1001;
constexpr Message kCatalogue[] = {
    {1001, "No input file."},
    {1002, "Cannot open input file."},
    {1003, "Bad option: -v = verbose"},
    {1004, "Output file exists; [o]verwrite or [e]xit?"},
    {1005, "converted to"},
    {1006, "Usage: CCDMORPH st4_file [FITS_file] [-v]"},
    {1007, "  the FITS-file name is facultative; if it is not"},
    {1008, "  supplied, a (.FIT) extension will be added to"},
    {1009, "  the ST4-file name."},
    {1010, "WARNING!: If you don't use High Performance File System"},
    {1011, "(HPFS), you may loose your ST4 datas if you don't supply"},
    {1012, "a FITS-file name!"},
    {1013, ""},
    {1014, "Option: -v = verbose"},
    {1015, "Input file is too short for an ST-4 image."},
    {1016, "Output file would replace the input file."},
    {1017, "Cannot write output file."},
    {1018, "Trailer values missing; header values left blank."},
    {1019, "Cannot write report to standard output."},
    {1020, "Cannot read input file."},
    {1021, "Output file is an ST-4 image; not replaced."},
    {1022, "Old file kept as"},
    {1023, "New file kept as"},
};

constexpr int kCount = sizeof kCatalogue / sizeof kCatalogue[0];

constexpr bool InOrder() {
  for (int i = 0; i < kCount; ++i)
    if (kCatalogue[i].id != kFirst + i) return false;
  return true;
}
static_assert(InOrder(), "every ID has its text, in the IDs' order");

// The usage text's paragraphs, each ended by an empty line (0) but the last.
constexpr int kUsage[] = {
    1006, 0,              // the command line
    1007, 1008, 1009, 0,  // the default output name
    1010, 1011, 1012, 0,  // the warning
    1014,                 // the option
};

}  // namespace

std::span<const int> UsageLines() { return kUsage; }

const char *LoadMessage(int id) {
  if (id < kFirst || id >= kFirst + kCount) return "";
  return kCatalogue[id - kFirst].text;
}
