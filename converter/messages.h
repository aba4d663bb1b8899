// The converter's message catalogue: every text a user sees, by number.
//
// The texts live in a table compiled into the executable; LoadMessage is the
// only way to them, so the rest of the program names a text by its ID alone.
#ifndef CCDMORPH_MESSAGES_H
#define CCDMORPH_MESSAGES_H

enum MessageId {
  kMsgNoInput = 1001,
  kMsgCannotOpenInput = 1002,
  kMsgBadOption = 1003,
  kMsgOverwrite = 1004,
  kMsgConvertedTo = 1005,
  kMsgUsageFirst = 1006,  // the usage text runs from 1006 to 1014
  kMsgUsageLast = 1014,
  kMsgInputTooShort = 1015,
  kMsgOutputIsInput = 1016,
  kMsgCannotWrite = 1017,
  kMsgTrailerMissing = 1018,
  kMsgCannotReport = 1019,
  kMsgCannotReadInput = 1020,
};

// Returns the text of message `id`: a static, terminated string of at most 80
// characters, never null. IDs without a text (1013, and any unknown ID) give
// the empty string.
const char *LoadMessage(int id);

#endif
