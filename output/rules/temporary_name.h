// The names of the files a run keeps beside the output under names of its
// own: the new file while it is written, and an old file set aside while
// the new one takes its name. Each says what it holds, so that a file left
// by a run that could not finish (SIGKILL, a power cut) tells the user what
// it is: ".ccdmorph-new-XXXXXX", hidden, is a new file, perhaps half made;
// "NAME.ccdmorph-old-XXXXXX" is the old file that was called NAME.
#ifndef CCDMORPH_TEMPORARY_NAME_H
#define CCDMORPH_TEMPORARY_NAME_H

#include <cstddef>
#include <cstdint>
#include <string>

// What a new file's name begins with.
std::string NewFilePrefix();
// What the name of the old file called `target` begins with once it is set
// aside: `target` itself, so that the user sees whose it is, cut at a
// character's boundary where the whole name would not fit in `limit`
// bytes, the file system's longest name. Nothing follows it but the letters
// drawn, so that it never ends in the output's extension and a pattern
// such as *.fits never takes it for an output.
std::string OldFilePrefix(const std::string &target, std::size_t limit);

// `prefix` and six letters or digits, another name on each call. `seed`
// carries the sequence from call to call; started from the clock and the
// process number, it keeps two runs apart. The names need not be secret: the
// caller makes the name exclusively and draws again if it is taken.
std::string TemporaryName(const std::string &prefix, std::uint64_t *seed);

// The names one making of a file of the run's own tries, in turn: a hundred
// taken names in a row mean that something else is wrong.
class TemporaryNames {
 public:
  TemporaryNames(std::string prefix, std::uint64_t seed)
      : prefix_(std::move(prefix)), seed_(seed) {}
  // The next name; false when the tries are used up.
  bool Next(std::string *name) {
    if (tries_ == 100) return false;
    ++tries_;
    *name = TemporaryName(prefix_, &seed_);
    return true;
  }

 private:
  std::string prefix_;
  std::uint64_t seed_;
  int tries_ = 0;
};

#endif
