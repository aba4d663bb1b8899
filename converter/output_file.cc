#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The mode fopen(name, "wb") gives a new file.
mode_t CreationMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string DirectoryOf(const std::string &path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string &name) {
  struct stat st;
  bool exists = stat(name.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    path_ = name;
    stream_ = std::fopen(name.c_str(), "wb");
    return stream_ != nullptr;
  }
  mode_t mode = CreationMode();
  path_ = name;
  if (exists) {
    // Replacing a file one may not write would go further than truncating it.
    if (access(name.c_str(), W_OK) != 0) return false;
    mode = st.st_mode & 07777;
    // Through a symbolic link the file it names is replaced, not the link.
    if (char *real = realpath(name.c_str(), nullptr)) {
      path_ = real;
      std::free(real);
    }
  }
  std::string temp = DirectoryOf(path_) + "/.ccdmorph-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  temp_ = temp;
  if (fchmod(fd, mode) != 0 || !(stream_ = fdopen(fd, "wb"))) {
    close(fd);
    Abandon();
    return false;
  }
  return true;
}

bool OutputFile::Commit() {
  if (!stream_) return false;
  bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
  ok = std::fclose(stream_) == 0 && ok;
  stream_ = nullptr;
  if (ok && !temp_.empty()) {
    ok = std::rename(temp_.c_str(), path_.c_str()) == 0;
    if (ok) temp_.clear();
  }
  Abandon();
  return ok;
}

void OutputFile::Abandon() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}
