// What cpu.h finds against what the kernel says of the same processor: the
// "flags" line of /proc/cpuinfo names avx and avx2 only where the processor
// has them and the kernel saves their registers.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "cpu.h"

namespace {

#if defined(CCDMORPH_FITS_X86_64)
TEST(Cpu, AgreesWithTheKernel) {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.rfind("flags", 0) != 0) GTEST_SKIP() << "no flags in /proc/cpuinfo here";
  std::set<std::string> flags;
  std::istringstream words(line.substr(line.find(':') + 1));
  for (std::string word; words >> word;) flags.insert(word);
  EXPECT_EQ(fits::HaveAvx(), flags.count("avx") == 1);
  EXPECT_EQ(fits::HaveAvx2(), flags.count("avx2") == 1);
}
#endif

}  // namespace
