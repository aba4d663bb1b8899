// Converting an ST-4 image file into a FITS file.
//
// An ST-4 image file holds 165 rows of 192 one-byte pixels (31680 bytes), one
// byte the converter ignores, and a trailer line of up to 192 characters whose
// text from the 81st character on carries exposure (hundredths of a second),
// focal length (inches), collecting area (square inches) and a calibration
// factor. The FITS file written is one 2880-byte header of 36 cards followed
// by the pixel block unchanged: 12 blocks of 2880 bytes.
#ifndef CCDMORPH_ST4_H
#define CCDMORPH_ST4_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

constexpr std::size_t kSt4PixelBytes = 192 * 165;     // 31680, 11 FITS blocks
constexpr std::size_t kSt4TrailerOffset = kSt4PixelBytes + 1;
constexpr std::size_t kSt4TrailerMax = 192;
constexpr std::size_t kFitsBlock = 2880;
constexpr std::size_t kFitsFileBytes = kFitsBlock + kSt4PixelBytes;  // 34560

// Whether a file of `bytes` bytes is an ST-4 image file, by its length
// alone: the pixel block, the ignored byte, and a trailer line of up to 192
// characters and its line feed, 31681 to 31874 bytes. Nothing inside
// tells, since the pixels may be any bytes and a damaged trailer any text;
// and no FITS file has such a length, FITS files being whole blocks of
// 2880 bytes (11 of them, 31680 bytes, and 12 lie either side).
constexpr bool IsSt4FileLength(std::uint64_t bytes) {
  return bytes >= kSt4TrailerOffset && bytes <= kSt4TrailerOffset + kSt4TrailerMax + 1;
}

struct St4Frame {
  std::array<unsigned char, kSt4PixelBytes> pixels;
  // The trailer line as read: up to and including the first line feed, at
  // most 192 characters; empty when the file ends before it.
  std::string trailer;
};

// The four header values, in header units (seconds, mm, mm^2, none), in the
// order EXPTIME, FOCAL, AREA, CALIB. A value the trailer does not supply is
// empty.
using HeaderValues = std::array<std::optional<double>, 4>;

enum class St4Read {
  kOk,
  kTooShort,  // the file holds fewer than the 31680 pixel bytes
  kError,     // the stream reported a read error
};

// Reads the pixel block and the trailer line from the start of `in`, in one
// read. `frame` is complete only when the result is kOk.
St4Read ReadSt4Frame(std::FILE *in, St4Frame *frame);

// The header values of a trailer line. The numbers are the first four words
// (separated by white space) from the line's 81st character on. A value is
// empty when its word is missing or is not wholly a number of its kind, when
// the exposure is not an unsigned 32-bit integer, or when the converted value
// is not finite. A real too small for a double is the number it rounds to (a
// signed zero or a denormal), as the C library's scanning takes it.
HeaderValues TrailerValues(std::string_view trailer);

// The value text of a real: "%6.2f", or, when that does not fit the card's
// 35-character value field, the shortest exponential form (2.54E+41) that
// reads back as the same double.
std::string RealValueText(double value);

// The conversion time text, 24 characters with English names whatever the
// locale: "Tue Dec 22 03:05:09 2026" (day of the month with a leading zero).
std::string ConversionTimeText(const std::tm &local);

// Writes the whole FITS file: 13 valued cards, END, 22 blank cards and the
// pixel block. An empty value gets a blank value field, FITS's undefined
// value. Returns true when the stream accepted every byte; nothing is
// flushed or closed.
bool WriteFitsFile(std::FILE *out, const St4Frame &frame,
                   const HeaderValues &values, const std::tm &local);

#endif
