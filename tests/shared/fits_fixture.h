// Small FITS files for the reader's tests, written to a temporary directory.
#ifndef CCDMORPH_TESTS_FITS_FIXTURE_H
#define CCDMORPH_TESTS_FITS_FIXTURE_H

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

// A card in fixed format: keyword in columns 1-8, "= " and the value right-
// justified to column 30. "END" and blank cards are given as keyword only.
inline std::string Card(const std::string &keyword, const std::string &value = "",
                        const std::string &comment = "") {
  std::string card = keyword;
  card.resize(8, ' ');
  if (!value.empty()) {
    card += "= ";
    card += std::string(value.size() < 20 ? 20 - value.size() : 0, ' ') + value;
    if (!comment.empty()) card += " / " + comment;
  }
  card.resize(80, ' ');
  return card;
}

// Header cards (END appended unless `end` is false), padded to whole blocks
// unless `pad` is false, then `data`.
inline std::string FitsBytes(const std::vector<std::string> &cards,
                             const std::string &data = "", bool end = true,
                             bool pad = true) {
  std::string s;
  for (const std::string &c : cards) s += c;
  if (end) s += Card("END");
  if (pad && s.size() % 2880) s.resize(s.size() + 2880 - s.size() % 2880, ' ');
  return s + data;
}

// Everything written to a stream so far.
inline std::string Contents(std::FILE *f) {
  std::string s;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

// Sets LC_ALL to a locale whose decimal point is a comma, and gives its name;
// empty where there is none. The build makes de_DE.UTF-8 where the system
// has the locale sources.
inline std::string DecimalCommaLocale() {
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8",
                           "German_Germany.1252", "de-DE"}) {
    if (std::setlocale(LC_ALL, name) &&
        std::strcmp(std::localeconv()->decimal_point, ",") == 0)
      return name;
  }
  std::setlocale(LC_ALL, "C");
  return "";
}

// Why a test that needs a locale with a decimal comma cannot run; it fails
// rather than skips where the peers are required (CCDMORPH_REQUIRE_PEERS=1).
inline const char *NoDecimalCommaLocale() {
  return "no locale with a decimal comma (Debian: install locales and configure "
         "again, or run localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
}
inline bool PeersRequired() {
  const char *required = std::getenv("CCDMORPH_REQUIRE_PEERS");
  return required && std::strcmp(required, "1") == 0;
}

// A file that lives as long as the object. Its name holds the process's
// id: mingw-w64's mkstemp draws the rest from rand(), which starts alike in
// every process, so that parallel tests in one temporary folder draw one
// sequence of names, and a name that one test frees (a file removed before
// another is renamed to it, a file renamed away) is the next name another
// test takes.
class TempFile {
 public:
  explicit TempFile(const std::string &bytes) {
    const char *dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/fits" +
            std::to_string(getpid()) + "-XXXXXX";
    int fd = mkstemp(path_.data());
    if (fd >= 0) {
      if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        path_.clear();
      close(fd);
    }
  }
  ~TempFile() { unlink(path_.c_str()); }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  const char *path() const { return path_.c_str(); }

 private:
  std::string path_;
};

#endif
