// The FITS module's read path against peers measured in the same run:
//
//   frame     a converted ST-4 frame (192 x 165, BITPIX 8, 34560 bytes), the
//             whole path (header, allocation, data unit, limits, release)
//             against CFITSIO and against two floors: one open, one read of
//             the whole file, one zeroed allocation, widening and a min/max
//             search, and no header parsing at all; the plain floor with
//             plain loops, the other with the module's own, which leaves
//             nothing a reader could do less.
//   limits    FitsGetFitsLimits against a plain min/max loop, on the frame's
//             array (in cache) and on a 4096 x 4096 image (memory-bound).
//   read      4096 x 4096 images of each BITPIX against CFITSIO.
//
// Prints each contender's fastest time per call, then the ratios.
//
// On a shared machine other processes slow some stretches of a run and not
// others, and they slow different code by different factors, so contenders
// timed one after the other give ratios that move from run to run. Here no
// comparison runs as a whole: every round gives each comparison a few turns,
// each turn times one batch of every contender in an order that changes from
// turn to turn, and each contender keeps its fastest batch. So every
// contender is sampled all through the run, next to its peers, and the
// ratios are those of the fastest batches.
//
// Usage: read_bench [rounds]   (default 15 rounds, about 45 seconds)
#include <fcntl.h>
#include <fitsio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "FITS.h"
#include "min_max.h"
#include "widen.h"

namespace {

constexpr int kSide = 4096;
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;
constexpr int kFrameWidth = 192, kFrameHeight = 165;
constexpr std::size_t kFramePixels = std::size_t{kFrameWidth} * kFrameHeight;
const int kBitpix[] = {8, 16, 32, -32};
std::string g_dir;

// Results are stored here, so that the compiler cannot drop the work.
volatile double g_sink;

std::string Card(const std::string &key, const std::string &value) {
  char card[81];
  std::snprintf(card, sizeof card, "%-8.8s= %20s%50s", key.c_str(), value.c_str(), "");
  return card;
}

std::string FileFor(int bitpix) {
  return g_dir + "/image" + std::to_string(bitpix) + ".fits";
}

std::string FrameFile() { return g_dir + "/frame.fit"; }

// A standard FITS file of random pixels.
void WriteImage(int bitpix) {
  std::string header = Card("SIMPLE", "T") + Card("BITPIX", std::to_string(bitpix)) +
                       Card("NAXIS", "2") + Card("NAXIS1", std::to_string(kSide)) +
                       Card("NAXIS2", std::to_string(kSide)) + "END";
  header.resize(2880, ' ');
  int size = bitpix < 0 ? -bitpix / 8 : bitpix / 8;
  std::vector<unsigned char> data(kPixels * size);
  std::mt19937 rng(bitpix + 100);
  std::normal_distribution<float> normal(0.0f, 1000.0f);
  for (std::size_t i = 0; i < kPixels; ++i) {
    std::uint32_t bits = rng();
    if (bitpix == -32) {
      float f = normal(rng);
      std::memcpy(&bits, &f, 4);
    }
    for (int b = 0; b < size; ++b)
      data[i * size + b] = static_cast<unsigned char>(bits >> (8 * (size - 1 - b)));
  }
  std::size_t fill = (2880 - data.size() % 2880) % 2880;
  data.resize(data.size() + fill, 0);
  std::FILE *f = std::fopen(FileFor(bitpix).c_str(), "wb");
  std::fwrite(header.data(), 1, header.size(), f);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

// A frame as ccdmorph writes it: its 13 cards in ccdmorph's layout, END, 22
// blank cards, then the pixels: sky noise with a few saturated stars.
void WriteFrame() {
  std::FILE *f = std::fopen(FrameFile().c_str(), "wb");
  const char *cards[][3] = {
      {"SIMPLE", "T", "FITS STANDARDS"},       {"BITPIX", "8", "FITS BITS/PIXEL"},
      {"NAXIS", "2", "NUMBER OF AXES"},        {"NAXIS1", "192", ""},
      {"NAXIS2", "165", ""},                   {"BSCALE", "1.", "REAL = TAPE*BSCALE + BZERO"},
      {"BZERO", "0.", ""},                     {"COMMENT", "'Converted to FITS from SBIG-ST4'", ""},
      {"HISTORY", "Tue Dec 22 03:37:44 2026", "CONVERSION TIME"},
      {"EXPTIME", "15.00", "EXPOSURE TIME IN SECONDS"},
      {"FOCAL", "254.00", "FOCAL LENGTH IN MM"},
      {"AREA", "8107.08", "COLLECTING AREA IN MM^2"},
      {"CALIB", "1.25", "CALIBRATION FACTOR"}};
  for (const auto &c : cards) FitsWriteFitsValue(f, c[0], c[1], c[2]);
  std::string rest = "END";
  rest.resize(23 * 80, ' ');
  std::fwrite(rest.data(), 1, rest.size(), f);
  std::mt19937 rng(4);
  std::normal_distribution<float> sky(40.0f, 6.0f);
  std::vector<unsigned char> pixels(kFramePixels);
  for (unsigned char &p : pixels) p = static_cast<unsigned char>(std::clamp(sky(rng), 0.0f, 255.0f));
  for (int star = 0; star < 12; ++star) pixels[rng() % kFramePixels] = 255;
  std::fwrite(pixels.data(), 1, pixels.size(), f);
  std::fclose(f);
}

// The plain min/max loop every peer uses. Not inlined: one copy of its code
// serves every caller, so that its speed cannot differ from one to another.
// At the start of a cache line, so that where the linker puts it does not
// change its speed either: its loop took half as long again where it
// crossed a 64-byte line.
[[gnu::noinline, gnu::aligned(64)]] void PlainLimits(const double *image, std::size_t n) {
  double lo = 1e38, hi = -1e38;
  for (std::size_t i = 0; i < n; ++i) {
    if (image[i] > hi) hi = image[i];
    if (image[i] < lo) lo = image[i];
  }
  g_sink = lo + hi;
}

void OursPath(const std::string &name) {
  FITSHEADER h;
  double *image = nullptr;
  if (!FitsReadHeader(name.c_str(), &h) || !FitsAllocImage(&h, &image) ||
      !FitsReadImage(&h, image)) {
    std::fprintf(stderr, "read_bench: our read of %s failed\n", name.c_str());
    std::exit(1);
  }
  FitsGetFitsLimits(&h, image);
  g_sink = h.minValue + h.maxValue;
  FitsFreeImage(&h, image);
}

void CfitsioPath(const std::string &name, std::size_t pixels) {
  fitsfile *f;
  int status = 0, anynul = 0;
  double nulval = 0;
  fits_open_file(&f, name.c_str(), READONLY, &status);
  fits_set_bscale(f, 1.0, 0.0, &status);  // raw values, as ours
  auto *image = static_cast<double *>(std::malloc(pixels * sizeof(double)));
  fits_read_img(f, TDOUBLE, 1, static_cast<LONGLONG>(pixels), &nulval, image, &anynul,
                &status);
  if (status) {
    std::fprintf(stderr, "read_bench: CFITSIO's read of %s failed\n", name.c_str());
    std::exit(1);
  }
  PlainLimits(image, pixels);
  std::free(image);
  fits_close_file(f, &status);
}

// The least a reader of this frame can do: it knows the header's length, so
// it opens the file once, reads it whole at once, parses nothing, allocates
// a zeroed array, widens the pixels into it and searches them. The plain
// floor writes the widening and the search as plain loops; the other floor
// uses the module's own loops, the fastest at hand, so that what the
// module's path costs beyond it is only its header reading, its second open
// with the header read again, and its length check.
void Floor(const std::string &name, bool plain) {
  static unsigned char bytes[2880 + kFramePixels];
  int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0 || read(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) {
    std::fprintf(stderr, "read_bench: the floor's read of %s failed\n", name.c_str());
    std::exit(1);
  }
  close(fd);
  auto *image = static_cast<double *>(std::calloc(kFramePixels, sizeof(double)));
  if (plain) {
    for (std::size_t i = 0; i < kFramePixels; ++i) image[i] = bytes[2880 + i];
    PlainLimits(image, kFramePixels);
  } else {
    fits::Widen(8, bytes + 2880, kFramePixels, image);
    fits::Extremes e = fits::MinMax(image, kFramePixels);
    g_sink = e.lo + e.hi;
  }
  std::free(image);
}

struct Loaded {
  FITSHEADER h;
  double *image = nullptr;
};

Loaded Load(const std::string &name) {
  Loaded l;
  if (!FitsReadHeader(name.c_str(), &l.h) || !FitsAllocImage(&l.h, &l.image) ||
      !FitsReadImage(&l.h, l.image)) {
    std::fprintf(stderr, "read_bench: cannot load %s\n", name.c_str());
    std::exit(1);
  }
  return l;
}

void OursLimits(Loaded &l) {
  FitsGetFitsLimits(&l.h, l.image);
  g_sink = l.h.minValue + l.h.maxValue;
}

struct Contender {
  const char *name;
  std::function<void()> call;
  double best = 1e300;  // seconds per call, the fastest batch
};

struct Comparison {
  std::string name;
  std::vector<Contender> contenders;
  int batch;      // calls timed together: well above the clock's resolution
  int per_round;  // turns in each round
  // One untimed call before each batch, for what is to be measured in cache:
  // the other comparisons' turns leave other data there.
  bool warm;
};

void Turn(Comparison &c, int turn) {
  std::size_t n = c.contenders.size();
  for (std::size_t k = 0; k < n; ++k) {
    Contender &who = c.contenders[(turn + k) % n];
    if (c.warm) who.call();
    auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < c.batch; ++b) who.call();
    std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
    who.best = std::min(who.best, t.count() / c.batch);
  }
}

double Best(const std::vector<Comparison> &all, const std::string &comparison,
            const char *contender) {
  for (const Comparison &c : all)
    if (c.name == comparison)
      for (const Contender &who : c.contenders)
        if (std::strcmp(who.name, contender) == 0) return who.best;
  return 0;
}

void PrintRatio(const std::vector<Comparison> &all, const std::string &what,
                const std::string &comparison, const char *a, const char *b,
                const char *note) {
  double ta = Best(all, comparison, a), tb = Best(all, comparison, b);
  if (ta > 0 && tb > 0) std::printf("  %-40s %6.3f  (%s)\n", what.c_str(), ta / tb, note);
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  if (argc > 2 || rounds < 1) {
    std::fprintf(stderr, "usage: read_bench [rounds]\n");
    return 2;
  }
  // The four images take 208 MiB.
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/ccdmorph-benchXXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  g_dir = dir;
  for (int b : kBitpix) WriteImage(b);
  WriteFrame();
  Loaded frame = Load(FrameFile());
  Loaded large = Load(FileFor(-32));

  const std::string frame_name = FrameFile();
  std::vector<Comparison> comparisons;
  comparisons.push_back({"frame",
                         {{"ours", [&] { OursPath(frame_name); }},
                          {"cfitsio", [&] { CfitsioPath(frame_name, kFramePixels); }},
                          {"plain_floor", [&] { Floor(frame_name, true); }},
                          {"floor", [&] { Floor(frame_name, false); }}},
                         5, 20, true});
  comparisons.push_back({"limits/frame",
                         {{"ours", [&] { OursLimits(frame); }},
                          {"plain_loop", [&] { PlainLimits(frame.image, kFramePixels); }}},
                         20, 20, true});
  comparisons.push_back({"limits/4096",
                         {{"ours", [&] { OursLimits(large); }},
                          {"plain_loop", [&] { PlainLimits(large.image, kPixels); }}},
                         1, 3, false});
  std::vector<std::string> names;
  for (int b : kBitpix) names.push_back(FileFor(b));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string *name = &names[i];
    comparisons.push_back({"read/4096/" + std::to_string(kBitpix[i]),
                           {{"ours", [name] { OursPath(*name); }},
                            {"cfitsio", [name] { CfitsioPath(*name, kPixels); }}},
                           1, 3, false});
  }

  for (int r = 0; r < rounds; ++r)
    for (Comparison &c : comparisons)
      for (int t = 0; t < c.per_round; ++t) Turn(c, r * c.per_round + t);

  std::printf("fastest time per call, %d rounds:\n", rounds);
  for (const Comparison &c : comparisons)
    for (const Contender &who : c.contenders)
      std::printf("  %-14s %-10s %10.1f us\n", c.name.c_str(), who.name, who.best * 1e6);
  std::printf("ratios:\n");
  PrintRatio(comparisons, "frame: ours / CFITSIO", "frame", "ours", "cfitsio", "target <= 0.7");
  PrintRatio(comparisons, "frame: ours / plain floor", "frame", "ours", "plain_floor",
             "target <= 1.3");
  PrintRatio(comparisons, "frame: ours / floor with our loops", "frame", "ours", "floor",
             "no target: a second open, the header twice, fstat");
  PrintRatio(comparisons, "limits 192 x 165: ours / plain loop", "limits/frame", "ours",
             "plain_loop", "target <= 0.5");
  PrintRatio(comparisons, "limits 4096 x 4096: ours / plain loop", "limits/4096", "ours",
             "plain_loop", "target <= 1.0");
  for (int b : kBitpix)
    PrintRatio(comparisons, "4096 x 4096 BITPIX " + std::to_string(b) + ": ours / CFITSIO",
               "read/4096/" + std::to_string(b), "ours", "cfitsio", "target <= 0.4");
  FitsFreeImage(&frame.h, frame.image);
  FitsFreeImage(&large.h, large.image);
  for (int b : kBitpix) unlink(FileFor(b).c_str());
  unlink(FrameFile().c_str());
  rmdir(dir.c_str());
  return 0;
}
