// The converter's message catalogue: every text a user sees, by number.
//
// The texts live in a table compiled into the executable; LoadMessage is the
// only way to them, so the rest of the program names a text by its ID alone.
#ifndef CCDMORPH_MESSAGES_H
#define CCDMORPH_MESSAGES_H

#include <span>

enum MessageId {
  kMsgNoInput = 1001,
  kMsgCannotOpenInput = 1002,
  kMsgBadOption = 1003,
  kMsgOverwrite = 1004,
  kMsgConvertedTo = 1005,
  kMsgInputTooShort = 1015,
  kMsgOutputIsInput = 1016,
  kMsgCannotWrite = 1017,
  kMsgTrailerMissing = 1018,
  kMsgCannotReport = 1019,
  kMsgCannotReadInput = 1020,
  kMsgOutputIsFrame = 1021,
  kMsgOldFileKept = 1022,  // followed by a path and "."
  kMsgNewFileKept = 1023,
};

// Returns the text of message `id`: a static, terminated string of at most 80
// characters, never null. IDs without a text (1013, and any unknown ID) give
// the empty string.
const char *LoadMessage(int id);

// The usage text, one entry a line: the ID of the line's message, or 0 for
// an empty line. The layout is the catalogue's, as the texts are: 1006, an
// empty line, 1007-1009, an empty line, 1010-1012, an empty line, 1014.
std::span<const int> UsageLines();

#endif
