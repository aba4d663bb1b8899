// The FITS module's read path against peers measured in the same run:
//
//   frame     a converted ST-4 frame (192 x 165, BITPIX 8, 34560 bytes), the
//             whole path (header, allocation, data unit, limits, release)
//             against CFITSIO and against a floor: one open, one read of the
//             whole file, one zeroed allocation, widening and a min/max loop,
//             with no header parsing at all. Nothing can do less.
//   limits    FitsGetFitsLimits against a plain min/max loop, on the frame
//             (in cache) and on a 4096 x 4096 image (memory-bound).
//   read      4096 x 4096 images of each BITPIX against CFITSIO.
//
// On a shared machine another process slows some timings and not others, so
// contenders are never timed one after the other as wholes: each round of a
// comparison times one batch of every contender, in an order that turns from
// round to round, and each keeps its fastest batch. The ratios are those of
// the fastest batches. Google Benchmark's own time column is that of a whole
// round; the counters hold each contender's time per call in seconds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fitsio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "FITS.h"

namespace {

constexpr int kSide = 4096;
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;
constexpr int kFrameWidth = 192, kFrameHeight = 165;
constexpr std::size_t kFramePixels = std::size_t{kFrameWidth} * kFrameHeight;
const int kBitpix[] = {8, 16, 32, -32};
std::string g_dir;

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

// The plain min/max loop every peer uses.
void PlainLimits(const double *image, std::size_t n) {
  double lo = 1e38, hi = -1e38;
  for (std::size_t i = 0; i < n; ++i) {
    if (image[i] > hi) hi = image[i];
    if (image[i] < lo) lo = image[i];
  }
  benchmark::DoNotOptimize(lo + hi);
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
  benchmark::DoNotOptimize(h.minValue + h.maxValue);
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

// The least a reader of this frame can do: the header is known, so the file
// is read whole and only the pixels are widened.
void FloorPath(const std::string &name) {
  static unsigned char bytes[2880 + kFramePixels];
  int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0 || read(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) {
    std::fprintf(stderr, "read_bench: the floor's read of %s failed\n", name.c_str());
    std::exit(1);
  }
  close(fd);
  auto *image = static_cast<double *>(std::calloc(kFramePixels, sizeof(double)));
  for (std::size_t i = 0; i < kFramePixels; ++i) image[i] = bytes[2880 + i];
  PlainLimits(image, kFramePixels);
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
  benchmark::DoNotOptimize(l.h.minValue + l.h.maxValue);
}

struct Contender {
  std::string name;
  std::function<void()> call;
};

struct Comparison {
  std::string name;
  std::vector<Contender> contenders;
  int batch;   // calls timed together, so that a timing is well above the
               // clock's resolution
  int rounds;  // Google Benchmark's iterations
};

// Each contender's fastest time per call, by comparison and contender.
std::map<std::string, std::map<std::string, double>> g_best;

void Compare(benchmark::State &state, const Comparison *c) {
  std::size_t n = c->contenders.size();
  std::vector<double> best(n, 1e300);
  std::size_t round = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t i = (round + k) % n;
      auto start = std::chrono::steady_clock::now();
      for (int b = 0; b < c->batch; ++b) c->contenders[i].call();
      std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
      best[i] = std::min(best[i], t.count() / c->batch);
    }
    ++round;
  }
  for (std::size_t i = 0; i < n; ++i) {
    state.counters[c->contenders[i].name] = best[i];
    g_best[c->name][c->contenders[i].name] = best[i];
  }
}

double Ratio(const std::string &comparison, const std::string &a, const std::string &b) {
  auto &m = g_best[comparison];
  return m.count(a) && m.count(b) && m[b] > 0 ? m[a] / m[b] : 0;
}

void PrintRatio(const char *what, const std::string &comparison, const std::string &a,
                const std::string &b, const char *target) {
  double r = Ratio(comparison, a, b);
  if (r > 0) std::printf("%-40s %5.2f  (target %s)\n", what, r, target);
}

}  // namespace

int main(int argc, char **argv) {
  // The four images take 208 MiB.
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/ccdmorph-benchXXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  g_dir = dir;
  for (int b : kBitpix) WriteImage(b);
  WriteFrame();
  Loaded frame = Load(FrameFile());
  Loaded large = Load(FileFor(-32));

  std::vector<Comparison> comparisons;
  const std::string frame_name = FrameFile();
  comparisons.push_back({"frame",
                         {{"ours", [&] { OursPath(frame_name); }},
                          {"cfitsio", [&] { CfitsioPath(frame_name, kFramePixels); }},
                          {"floor", [&] { FloorPath(frame_name); }}},
                         20, 200});
  comparisons.push_back({"limits/frame",
                         {{"ours", [&] { OursLimits(frame); }},
                          {"plain_loop", [&] { PlainLimits(frame.image, kFramePixels); }}},
                         50, 200});
  comparisons.push_back({"limits/4096",
                         {{"ours", [&] { OursLimits(large); }},
                          {"plain_loop", [&] { PlainLimits(large.image, kPixels); }}},
                         1, 60});
  std::vector<std::string> names;
  for (int b : kBitpix) names.push_back(FileFor(b));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string *name = &names[i];
    comparisons.push_back({"read/4096/" + std::to_string(kBitpix[i]),
                           {{"ours", [name] { OursPath(*name); }},
                            {"cfitsio", [name] { CfitsioPath(*name, kPixels); }}},
                           1, 12});
  }
  for (const Comparison &c : comparisons)
    benchmark::RegisterBenchmark(c.name.c_str(), Compare, &c)
        ->Iterations(c.rounds)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  std::printf("\nfastest batch against fastest batch:\n");
  PrintRatio("frame: ours / CFITSIO", "frame", "ours", "cfitsio", "<= 0.7");
  PrintRatio("frame: ours / floor", "frame", "ours", "floor", "<= 1.3");
  PrintRatio("limits 192 x 165: ours / plain", "limits/frame", "ours", "plain_loop", "<= 0.5");
  PrintRatio("limits 4096 x 4096: ours / plain", "limits/4096", "ours", "plain_loop", "<= 1.0");
  for (int b : kBitpix) {
    std::string what = "4096 x 4096 BITPIX " + std::to_string(b) + ": ours / CFITSIO";
    PrintRatio(what.c_str(), "read/4096/" + std::to_string(b), "ours", "cfitsio", "<= 0.4");
  }
  FitsFreeImage(&frame.h, frame.image);
  FitsFreeImage(&large.h, large.image);
  for (int b : kBitpix) unlink(FileFor(b).c_str());
  unlink(FrameFile().c_str());
  rmdir(dir.c_str());
  return 0;
}
