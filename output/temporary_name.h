// The names of the temporary files that a new output is written under, in
// the directory where it is put in place.
#ifndef CCDMORPH_TEMPORARY_NAME_H
#define CCDMORPH_TEMPORARY_NAME_H

#include <cstdint>
#include <string>

// ".ccdmorph-" and six letters or digits, another name on each call. `seed`
// carries the sequence from call to call; started from the clock and the
// process number, it keeps two runs apart. The names need not be secret: the
// caller creates the file exclusively and draws again if the name is taken.
std::string TemporaryName(std::uint64_t *seed);

// The names one creation of a temporary file tries, in turn: a hundred
// taken names in a row mean that something else is wrong.
class TemporaryNames {
 public:
  explicit TemporaryNames(std::uint64_t seed) : seed_(seed) {}
  // The next name; false when the tries are used up.
  bool Next(std::string *name) {
    if (tries_ == 100) return false;
    ++tries_;
    *name = TemporaryName(&seed_);
    return true;
  }

 private:
  std::uint64_t seed_;
  int tries_ = 0;
};

#endif
