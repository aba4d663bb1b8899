// The output file on Windows. The same facts decide as on Linux: the identity
// the name led to when looked at (volume serial number and file index), an
// open for writing as the file stands, and a replacement moved over the file
// that this open reached, in that file's own directory.
#include <aclapi.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "output_file.h"
#include "temporary_name.h"
#include "win32.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// "No such file or path": the only failures that say a name is free.
bool Absent(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION &a,
              const BY_HANDLE_FILE_INFORMATION &b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

enum class Found { kAbsent, kDisk, kDevice, kUnknown };

// What `name` leads to now. No access is asked for: the answer is the file's
// identity, whatever its sharing and access rights allow. `flags` may hold
// FILE_FLAG_OPEN_REPARSE_POINT, to look at a link itself.
Found Identify(const std::wstring &name, DWORD flags,
               BY_HANDLE_FILE_INFORMATION *info) {
  HANDLE h = CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return Absent(GetLastError()) ? Found::kAbsent : Found::kUnknown;
  // A device (NUL, CON) or a pipe has no volume serial number or file index.
  Found found = GetFileType(h) != FILE_TYPE_DISK ? Found::kDevice
                : GetFileInformationByHandle(h, info) ? Found::kDisk
                                                      : Found::kUnknown;
  CloseHandle(h);
  return found;
}

// The path of the file open as `h`, links resolved: the file the open
// reached, in the directory where it lives.
bool FinalPath(HANDLE h, std::wstring *path) {
  for (DWORD volume : {VOLUME_NAME_DOS, VOLUME_NAME_GUID}) {
    DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, volume);
    if (n == 0) continue;
    path->resize(n);
    DWORD got = GetFinalPathNameByHandleW(h, path->data(), n, volume);
    if (got != 0 && got < n) {
      path->resize(got);
      return true;
    }
  }
  return false;
}

// "C:\a\b\c" is "c" in "C:\a\b"; the directory is joined to a name with "\".
bool Split(const std::wstring &path, std::wstring *dir) {
  std::size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos || slash + 1 == path.size()) return false;
  *dir = path.substr(0, slash);
  return true;
}

// Creates a file of a name no one uses in `dir`. Returns its handle, or
// INVALID_HANDLE_VALUE with the system's error set.
HANDLE CreateTemporary(const std::wstring &dir, std::wstring *name) {
  // The name need not be secret: CREATE_NEW never opens a file that is
  // already there.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  std::uint64_t seed = static_cast<std::uint64_t>(now.QuadPart) ^
                       std::uint64_t{GetCurrentProcessId()} << 40;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string base = TemporaryName(&seed);  // ASCII
    std::wstring candidate = dir + L"\\" + std::wstring(base.begin(), base.end());
    // READ_CONTROL, which the owner always has: its access rights are
    // compared with an old file's.
    HANDLE h = CreateFileW(candidate.c_str(), GENERIC_WRITE | READ_CONTROL, 0,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      *name = candidate;
      return h;
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
      return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

// A file's owner, group and access list (DACL), as the system keeps them.
struct Security {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;
  bool protect = false;  // the list takes nothing from the directory's

  Security() = default;
  Security(const Security &) = delete;
  Security &operator=(const Security &) = delete;
  ~Security() { LocalFree(sd); }

  bool Read(HANDLE h) {
    LocalFree(sd);
    sd = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                            DACL_SECURITY_INFORMATION,
                        &owner, &group, &dacl, nullptr, &sd) != ERROR_SUCCESS)
      return false;
    SECURITY_DESCRIPTOR_CONTROL control;
    DWORD revision;
    if (!GetSecurityDescriptorControl(sd, &control, &revision)) return false;
    protect = control & SE_DACL_PROTECTED;
    return true;
  }
};

bool SameSid(PSID a, PSID b) { return a && b ? EqualSid(a, b) != 0 : a == b; }

bool SameList(PACL a, PACL b) {
  if (!a || !b) return a == b;  // no list: everyone may do anything
  if (a->AceCount != b->AceCount) return false;
  for (WORD i = 0; i < a->AceCount; ++i) {
    void *x, *y;
    if (!GetAce(a, i, &x) || !GetAce(b, i, &y)) return false;
    WORD size = static_cast<ACE_HEADER *>(x)->AceSize;
    if (size != static_cast<ACE_HEADER *>(y)->AceSize || std::memcmp(x, y, size))
      return false;
  }
  return true;
}

// Whether the new file `h` has the owner, group and access list of `old`. A
// new file takes them from the user and from its directory, as the old file
// did unless it was given rights of its own or belongs to another user; such
// a file is rewritten in place instead. (Copying an access list is no way
// around that: the system merges it with what the directory passes on, and
// another owner takes a privilege.)
bool HasSecurity(HANDLE h, const Security &old) {
  Security mine;
  return mine.Read(h) && SameSid(mine.owner, old.owner) &&
         SameSid(mine.group, old.group) && SameList(mine.dacl, old.dacl) &&
         mine.protect == old.protect;
}

// The attributes a user sets on a file; the others say how it is stored.
constexpr DWORD kUserAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kStorageAttributes =
    FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED;

bool TakeAttributes(HANDLE h, DWORD old) {
  BY_HANDLE_FILE_INFORMATION mine;
  if (!GetFileInformationByHandle(h, &mine) ||
      (mine.dwFileAttributes & kStorageAttributes) != (old & kStorageAttributes))
    return false;
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  basic.FileAttributes = old & kUserAttributes ? old & kUserAttributes
                                               : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
}

// The errors of a file system that cannot reserve room for a file.
bool CannotReserve(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_PARAMETER || error == ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace

struct OutputFile::State {
  std::string name;
  std::wstring wide;                 // the name for the wide calls
  Found found = Found::kAbsent;      // what Look() found, links followed
  BY_HANDLE_FILE_INFORMATION seen{};  // its identity, for a file on a disk
  std::FILE *stream = nullptr;
  std::wstring target;  // the full path the file is moved to
  std::wstring temp;    // the temporary file beside it, until moved
  bool replacing = false;  // the move replaces the file Look() found
  bool in_place = false;   // a file rewritten through its own open

  bool Attach(HANDLE h);
  bool OpenNew();
  bool OpenExisting(std::uint64_t size);
  enum class Way { kRename, kInPlace, kFail };
  Way ReadyReplacement(HANDLE old, const BY_HANDLE_FILE_INFORMATION &info,
                       HANDLE *h);
  Way StillThere(Security *security) const;
  void DropTemporary(HANDLE h);
  bool PutInPlace();
  void Abandon();
};

OutputFile::OutputFile(std::string name) : s_(new State) {
  s_->name = std::move(name);
}

OutputFile::~OutputFile() { s_->Abandon(); }

bool OutputFile::Look() {
  if (!WideName(s_->name, &s_->wide)) return false;
  s_->found = Identify(s_->wide, 0, &s_->seen);
  // A symbolic link that leads nowhere: "no such file" through it, yet the
  // name is taken. A new file is moved to its name, not created through the
  // link, so where the link leads is not known here: refused.
  BY_HANDLE_FILE_INFORMATION link;
  if (s_->found == Found::kAbsent &&
      Identify(s_->wide, FILE_FLAG_OPEN_REPARSE_POINT, &link) != Found::kAbsent)
    return false;
  return s_->found != Found::kUnknown;
}

bool OutputFile::exists() const { return s_->found != Found::kAbsent; }

bool OutputFile::Is(const FileId &id) const {
  const BY_HANDLE_FILE_INFORMATION &seen = s_->seen;
  return s_->found == Found::kDisk && seen.dwVolumeSerialNumber == id.volume &&
         (std::uint64_t{seen.nFileIndexHigh} << 32 | seen.nFileIndexLow) == id.file;
}

bool OutputFile::Open(std::uint64_t size) {
  return exists() ? s_->OpenExisting(size) : s_->OpenNew();
}

std::FILE *OutputFile::stream() const { return s_->stream; }

bool OutputFile::Commit() {
  State &s = *s_;
  if (!s.stream) return false;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(s.stream)));
  bool ok = std::fflush(s.stream) == 0 && !std::ferror(s.stream);
  // What is left of a longer old file goes: the file ends where writing did.
  if (ok && s.in_place) ok = SetEndOfFile(h);
  // The new contents reach the disk before the move makes them the file's,
  // so that a crash leaves the old file or the new one, never an empty one.
  if (ok && s.replacing) ok = FlushFileBuffers(h);
  ok = std::fclose(s.stream) == 0 && ok;
  s.stream = nullptr;
  if (ok && !s.temp.empty()) ok = s.PutInPlace();
  s.Abandon();
  return ok;
}

bool OutputFile::State::Attach(HANDLE h) {
  stream = StreamOf(h, "wb");
  return stream != nullptr;
}

bool OutputFile::State::OpenNew() {
  std::wstring dir;
  if (!FullPathName(name, &target) || !Split(target, &dir)) return false;
  HANDLE h = CreateTemporary(dir, &temp);
  return h != INVALID_HANDLE_VALUE && Attach(h);
}

bool OutputFile::State::OpenExisting(std::uint64_t size) {
  // Opening for writing, as a plain write would but without truncating,
  // lets the system decide whether this user may write the file through this
  // name: its access rights, its read-only attribute, programs that hold it
  // open, read-only media. OPEN_ALWAYS keeps the system's rules for creating
  // opens too.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool disk = GetFileType(h) == FILE_TYPE_DISK;
  if (!disk && found == Found::kDevice) return Attach(h);  // NUL, CON, a pipe
  BY_HANDLE_FILE_INFORMATION now;
  // Windows never opens a read-only file for writing; wine run by root
  // does, so the attribute is checked as well.
  if (!disk || found != Found::kDisk || !GetFileInformationByHandle(h, &now) ||
      !SameFile(now, seen) || (now.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    CloseHandle(h);
    return false;
  }
  HANDLE temp_h;
  switch (ReadyReplacement(h, now, &temp_h)) {
    case Way::kRename:
      CloseHandle(h);
      replacing = true;
      return Attach(temp_h);
    case Way::kInPlace:
      break;
    case Way::kFail:
      CloseHandle(h);
      return false;
  }
  // Room for the whole file first, where the file system can promise it, so
  // that a full disk stops the run before the old contents are touched. (An
  // allocation below the file's length would cut it.)
  std::uint64_t length = std::uint64_t{now.nFileSizeHigh} << 32 | now.nFileSizeLow;
  FILE_ALLOCATION_INFO room;
  room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (length < size &&
      !SetFileInformationByHandle(h, FileAllocationInfo, &room, sizeof room) &&
      !CannotReserve(GetLastError())) {
    CloseHandle(h);
    return false;
  }
  in_place = true;
  return Attach(h);
}

// Readies in *h a temporary file that can take the place of the file open as
// `old`, with its attributes, owner, group and access list, or says why it
// cannot.
OutputFile::State::Way OutputFile::State::ReadyReplacement(
    HANDLE old, const BY_HANDLE_FILE_INFORMATION &info, HANDLE *h) {
  // Every other name of the file must see the new contents.
  if (info.nNumberOfLinks != 1) return Way::kInPlace;
  std::wstring dir;
  if (!FinalPath(old, &target) || !Split(target, &dir)) return Way::kFail;
  Security security;
  Way way = StillThere(&security);
  if (way != Way::kRename) return way;
  *h = CreateTemporary(dir, &temp);
  if (*h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT
               ? Way::kInPlace
               : Way::kFail;
  }
  if (!TakeAttributes(*h, info.dwFileAttributes) ||
      !HasSecurity(*h, security)) {
    DropTemporary(*h);
    return Way::kInPlace;
  }
  return Way::kRename;
}

// Whether the entry `target` itself (a link there is not followed) is still
// the file Look() found, reading its owner, group and access list on the way
// when `security` is given. kInPlace: those may not be read.
OutputFile::State::Way OutputFile::State::StillThere(Security *security) const {
  HANDLE h = CreateFileW(target.c_str(), security ? READ_CONTROL : 0, kShareAll,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_ACCESS_DENIED ? Way::kInPlace : Way::kFail;
  BY_HANDLE_FILE_INFORMATION there;
  Way way = !GetFileInformationByHandle(h, &there) || !SameFile(there, seen)
                ? Way::kFail
            : security && !security->Read(h) ? Way::kInPlace
                                             : Way::kRename;
  CloseHandle(h);
  return way;
}

void OutputFile::State::DropTemporary(HANDLE h) {
  CloseHandle(h);
  DeleteFileW(temp.c_str());
  temp.clear();
}

bool OutputFile::State::PutInPlace() {
  if (replacing) {
    if (StillThere(nullptr) != Way::kRename ||
        !MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return false;
  } else if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    // The name was free when looked at; a file that has appeared since is
    // not replaced unasked.
    return false;
  }
  temp.clear();
  return true;
}

void OutputFile::State::Abandon() {
  if (stream) std::fclose(stream);
  stream = nullptr;
  if (!temp.empty()) DeleteFileW(temp.c_str());
  temp.clear();
}
