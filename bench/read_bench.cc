// Reading 4096 x 4096 images of each BITPIX: the FITS module against CFITSIO
// in the same run, and FitsGetFitsLimits against a plain min/max loop.
// Prints Google Benchmark's table, then the ratios.
#include <benchmark/benchmark.h>
#include <fitsio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "FITS.h"

namespace {

constexpr int kSide = 4096;
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;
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

void Ours(benchmark::State &state, int bitpix) {
  std::string name = FileFor(bitpix);
  for (auto _ : state) {
    FITSHEADER h;
    double *image = nullptr;
    if (!FitsReadHeader(name.c_str(), &h) || !FitsAllocImage(&h, &image) ||
        !FitsReadImage(&h, image)) {
      state.SkipWithError("read failed");
      break;
    }
    FitsGetFitsLimits(&h, image);
    benchmark::DoNotOptimize(h.minValue + h.maxValue);
    FitsFreeImage(&h, image);
  }
}

void Cfitsio(benchmark::State &state, int bitpix) {
  std::string name = FileFor(bitpix);
  for (auto _ : state) {
    fitsfile *f;
    int status = 0, anynul = 0;
    double nulval = 0;
    fits_open_file(&f, name.c_str(), READONLY, &status);
    fits_set_bscale(f, 1.0, 0.0, &status);  // raw values, as ours
    auto *image = static_cast<double *>(std::malloc(kPixels * sizeof(double)));
    fits_read_img(f, TDOUBLE, 1, kPixels, &nulval, image, &anynul, &status);
    if (status) state.SkipWithError("CFITSIO read failed");
    double lo = 1e38, hi = -1e38;
    for (std::size_t i = 0; i < kPixels; ++i) {
      if (image[i] > hi) hi = image[i];
      if (image[i] < lo) lo = image[i];
    }
    benchmark::DoNotOptimize(lo + hi);
    std::free(image);
    fits_close_file(f, &status);
  }
}

struct Loaded {
  FITSHEADER h;
  double *image = nullptr;
};

Loaded &FloatImage() {
  static Loaded l = [] {
    Loaded l;
    std::string name = FileFor(-32);
    FitsReadHeader(name.c_str(), &l.h);
    FitsAllocImage(&l.h, &l.image);
    FitsReadImage(&l.h, l.image);
    return l;
  }();
  return l;
}

void Limits(benchmark::State &state) {
  Loaded &l = FloatImage();
  for (auto _ : state) {
    FitsGetFitsLimits(&l.h, l.image);
    benchmark::DoNotOptimize(l.h.minValue + l.h.maxValue);
  }
}

void PlainLoop(benchmark::State &state) {
  Loaded &l = FloatImage();
  for (auto _ : state) {
    double lo = 1e38, hi = -1e38;
    for (std::size_t i = 0; i < kPixels; ++i) {
      if (l.image[i] > hi) hi = l.image[i];
      if (l.image[i] < lo) lo = l.image[i];
    }
    benchmark::DoNotOptimize(lo + hi);
  }
}

// Keeps each benchmark's mean real time per iteration, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration)
        seconds[r.run_name.function_name] = r.real_accumulated_time / r.iterations;
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char **argv) {
  // The four images take 208 MiB.
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/ccdmorph-benchXXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  g_dir = dir;
  for (int b : kBitpix) WriteImage(b);
  for (int b : kBitpix) {
    benchmark::RegisterBenchmark(("read/ours/" + std::to_string(b)).c_str(), Ours, b)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("read/cfitsio/" + std::to_string(b)).c_str(), Cfitsio, b)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("limits/ours", Limits)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("limits/plain_loop", PlainLoop)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int b : kBitpix) {
    std::string n = std::to_string(b);
    double ours = reporter.seconds["read/ours/" + n];
    double theirs = reporter.seconds["read/cfitsio/" + n];
    if (ours > 0 && theirs > 0)
      std::printf("BITPIX %3d: ours / CFITSIO = %.2f (target <= 0.6)\n", b, ours / theirs);
  }
  double l = reporter.seconds["limits/ours"], p = reporter.seconds["limits/plain_loop"];
  if (l > 0 && p > 0)
    std::printf("limits: FitsGetFitsLimits / plain loop = %.2f (target <= 1.2)\n", l / p);
  for (int b : kBitpix) unlink(FileFor(b).c_str());
  rmdir(dir.c_str());
  return 0;
}
