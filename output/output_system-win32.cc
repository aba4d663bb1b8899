// The output file's operations on Windows. A file is its volume serial
// number and file index; a place is full paths, for the wide calls. Each
// operation makes its call and says how it ended; the rules decide. What
// another program holds for a moment (a virus scanner, an indexer, a sync
// client) is waited out, about a second, by the calls that meet it.
#include <aclapi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interrupts.h"
#include "output_system.h"
#include "temporary_name.h"
#include "win32_names.h"

struct output_system::File {
  HANDLE h = INVALID_HANDLE_VALUE;
  bool disk = false;  // a file on a disk: a device or a pipe has no identity
  BY_HANDLE_FILE_INFORMATION info{};
  std::string access;        // its owner, group and access list, as bytes
  bool access_known = false;
};

struct output_system::Place {
  std::wstring dir;     // the full path of the directory
  std::wstring target;  // the full path of the file
  std::wstring temp;    // the temporary file in `dir`, while there is one
  std::wstring aside;   // the old file set aside, while it is
  bool temp_ours = false;
  // The temporary file, marked to be deleted when its last handle closes,
  // which the system does however the process ends; until it is renamed
  // through this handle.
  HANDLE doomed = INVALID_HANDLE_VALUE;
};

// The C library here has no stream in memory: the new contents collect in
// a file of the user's temporary folder that the system keeps in memory
// where it can, and deletes when it is closed, however the process ends.
struct output_system::Memory {
  std::FILE *stream = nullptr;
  std::string bytes;  // what it holds, read back
};

namespace output_system {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// "No such file or path": the only failures that say a name is free.
bool Absent(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The failures of another program's hold on a file, which passes: virus
// scanners, indexers and sync clients open a file for a moment without
// sharing its writing or its deletion, and a file being deleted refuses
// every open until its last handle closes.
bool Held(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

// Makes `attempt` (true when done, else the error in GetLastError) again
// while it fails as on a passing hold, in growing steps, about a second in
// all: longer than such a program keeps a file, short enough for a hold
// that does not pass (or a file this user may really not touch) to fail
// soon. The last failure's error stays in GetLastError.
template <typename Attempt>
bool Patiently(Attempt attempt) {
  static constexpr DWORD kSteps[] = {1, 10, 20, 40, 80, 150, 250, 450};  // ms
  for (DWORD step : kSteps) {
    if (attempt()) return true;
    if (!Held(GetLastError())) return false;
    Sleep(step);
  }
  return attempt();
}

// Deletes the file called `name`, waiting out a passing hold.
bool Delete(const std::wstring &name) {
  return Patiently([&] { return DeleteFileW(name.c_str()) != 0; });
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION &a,
              const BY_HANDLE_FILE_INFORMATION &b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// A file's owner, group and access list (its DACL, and whether it takes
// nothing from its folder's) as bytes that are equal where those are.
bool ReadAccess(HANDLE h, std::string *access) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PSID owner = nullptr, group = nullptr;
  PACL dacl = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                          DACL_SECURITY_INFORMATION,
                      &owner, &group, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision;
  bool read = GetSecurityDescriptorControl(sd, &control, &revision);
  auto bytes = [](const void *p, std::size_t n) {
    return std::string(static_cast<const char *>(p), n) + '|';
  };
  access->clear();
  for (PSID sid : {owner, group})
    *access += sid ? bytes(sid, GetLengthSid(sid)) : std::string("none|");
  *access += control & SE_DACL_PROTECTED ? "protected|" : "inherits|";
  if (!dacl) *access += "no list";  // everyone may do anything
  for (WORD i = 0; dacl && read && i < dacl->AceCount; ++i) {
    void *ace;
    read = GetAce(dacl, i, &ace);
    if (read) *access += bytes(ace, static_cast<ACE_HEADER *>(ace)->AceSize);
  }
  LocalFree(sd);
  return read;
}

// Learns the type, identity and access of the file open as `file->h`; its
// access only where the handle may read it.
bool Learn(File *file) {
  file->disk = GetFileType(file->h) == FILE_TYPE_DISK;
  if (!file->disk) return true;
  file->access_known = ReadAccess(file->h, &file->access);
  return GetFileInformationByHandle(file->h, &file->info);
}

// What `name` leads to now. No access is asked for: the answer is the file's
// identity, whatever its sharing and access rights allow. `flags` may hold
// FILE_FLAG_OPEN_REPARSE_POINT, to look at a link itself. The handle is not
// kept: NTFS's file index carries a sequence number, so a file created after
// one deleted never has its index, and a handle open on the old file would
// stop a rename over it.
Found Identify(const std::wstring &name, DWORD flags, FilePtr *file) {
  FilePtr f(new File);
  f->h = CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (f->h == INVALID_HANDLE_VALUE)
    return Absent(GetLastError()) ? Found::kNothing : Found::kUnknown;
  bool known = Learn(f.get());
  CloseHandle(f->h);
  f->h = INVALID_HANDLE_VALUE;
  if (!known) return Found::kUnknown;
  *file = std::move(f);
  return Found::kFile;
}

// The path of the file open as `h`, links resolved: the file the open
// reached, in the directory where it lives, spelt as the volume spells it.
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

// The NT form of the full path `path`, which a rename by handle takes:
// "C:\a" is "\??\C:\a", "\\server\share\a" is "\??\UNC\server\share\a", and
// an extended-length path "\\?\C:\a" is "\??\C:\a".
std::wstring NtPath(const std::wstring &path) {
  if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0)
    return L"\\??\\" + path.substr(4);
  if (path.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + path.substr(2);
  return L"\\??\\" + path;
}

// The place of the file at the full path `target`: "C:\a\b\c" is "c" in
// "C:\a\b".
PlacePtr PlaceAt(const std::wstring &target) {
  std::size_t slash = target.rfind(L'\\');
  if (slash == std::wstring::npos || slash + 1 == target.size()) return nullptr;
  PlacePtr place(new Place);
  place->target = target;
  place->dir = target.substr(0, slash);
  return place;
}

const std::wstring &NameOf(const Place &place, Name which) {
  switch (which) {
    case Name::kTemporary: return place.temp;
    case Name::kAside: return place.aside;
    case Name::kTarget: break;
  }
  return place.target;
}

// The identity of the file under the place's name `which` itself (a link
// there is not followed). False where nothing is there, or it cannot be
// told.
bool IdentityAt(const Place &place, Name which, BY_HANDLE_FILE_INFORMATION *info) {
  HANDLE h = CreateFileW(NameOf(place, which).c_str(), 0, kShareAll, nullptr,
                         OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool known = GetFileInformationByHandle(h, info);
  CloseHandle(h);
  return known;
}

// The attributes a user sets on a file; the others say how it is stored.
constexpr DWORD kUserAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kStorageAttributes =
    FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED;

// The errors of a file system that cannot reserve room for a file.
bool CannotReserve(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_PARAMETER || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Whether the system deletes the file open as `h` when its last handle
// closes.
bool MarkForDeletion(HANDLE h, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition,
                                    sizeof disposition);
}

FilePtr OpenToWrite(const std::string &name, DWORD disposition) {
  // Windows decides whether this user may write the file through this name:
  // its access rights, its read-only attribute, programs that hold it open,
  // read-only media.
  std::wstring wide;
  if (!WideName(name, &wide)) return nullptr;
  // A program that holds the file for a moment is waited for.
  FilePtr f(new File);
  Patiently([&] {
    f->h = CreateFileW(wide.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    return f->h != INVALID_HANDLE_VALUE;
  });
  if (f->h == INVALID_HANDLE_VALUE || !Learn(f.get())) return nullptr;
  // Windows never opens a read-only file for writing; wine run by root
  // does, so the attribute is checked as well.
  if (f->disk && (f->info.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
    return nullptr;
  return f;
}

// Where a sequence of temporary names starts: it keeps runs apart.
std::uint64_t TemporarySeed() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart) ^
         std::uint64_t{GetCurrentProcessId()} << 40;
}

// The path of `name` (UTF-8) in the place's directory; empty where it is
// not UTF-8, which no file is then found or made under.
std::wstring Beside(const Place &place, const std::string &name) {
  std::wstring wide;
  return Utf16(name, &wide) ? place.dir + L"\\" + wide : std::wstring();
}

// Creates the temporary file `temp` for the place; kTaken where a file has
// that name.
enum class Made { kDone, kTaken, kRefused, kFailed };
Made MakeTemporary(Place &place, const std::wstring &temp, FilePtr *file) {
  // CREATE_NEW never opens a file that is already there. READ_CONTROL,
  // which the owner always has: its access rights are compared with an old
  // file's. A new file takes its rights from the user and the directory
  // whatever is asked, so `Access` changes nothing here. DELETE: it is
  // marked to be deleted at once, and a second handle kept in the place,
  // so that it goes when the stream's is closed, or the process ends, until
  // it is renamed. (The console's handler runs on a thread of its own while
  // this one may write the file, opened without sharing: the system deletes
  // it, the handler does not.)
  FilePtr f(new File);
  f->h = CreateFileW(temp.c_str(), GENERIC_WRITE | READ_CONTROL | DELETE, 0,
                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f->h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      return Made::kTaken;
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT
               ? Made::kRefused
               : Made::kFailed;
  }
  HANDLE process = GetCurrentProcess();
  if (!Learn(f.get()) || !MarkForDeletion(f->h, true) ||
      !DuplicateHandle(process, f->h, process, &place.doomed, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    f.reset();
    Delete(temp);  // where it was not marked
    return Made::kFailed;
  }
  place.temp = temp;
  *file = std::move(f);
  return Made::kDone;
}

// Renames the temporary by its own handle, which the place keeps, so that
// the file stays marked to be deleted whenever it is not being renamed: a
// rename that fails, and the wait before the next, leave it to go when the
// handle closes, however the process ends. (A rename by name needs every
// handle closed first: the file is open without sharing.) The new name is
// the full path, in the NT form that the call takes (wine takes a name
// without a directory as one in the current directory, not the file's).
//
// MoveFileExW's MOVEFILE_WRITE_THROUGH waits until a move is on the disk,
// which it promises for a move made as a copy and a delete (to another
// volume), flushed at the end of the copy; a rename within one directory is
// never one. What durability asks is done by the rules: a replacement's
// contents are flushed (FlushFileBuffers) before the rename, so that the
// name leads to the old file or the whole new one.
//
// Another program that holds the old file (a rename over it needs its
// deletion shared) is waited for; the mark goes only for each attempt, as a
// file marked to be deleted cannot be renamed.
bool RenameTemporary(Place &place, const std::wstring &to, bool replacing) {
  std::wstring name = NtPath(to);
  DWORD length = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + length +
                                    sizeof(wchar_t));
  FILE_RENAME_INFO *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
  rename->ReplaceIfExists = replacing;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = length;
  std::memcpy(buffer.data() + offsetof(FILE_RENAME_INFO, FileName), name.c_str(),
              length + sizeof(wchar_t));
  bool marked = true;
  bool renamed = Patiently([&] {
    if (!MarkForDeletion(place.doomed, false)) return false;
    marked = false;
    if (SetFileInformationByHandle(place.doomed, FileRenameInfo, rename,
                                   static_cast<DWORD>(buffer.size())))
      return true;
    DWORD error = GetLastError();
    marked = MarkForDeletion(place.doomed, true);
    SetLastError(error);
    return false;
  });
  if (renamed || !marked) {  // else the system deletes it when it is closed
    CloseHandle(place.doomed);
    place.doomed = INVALID_HANDLE_VALUE;
  }
  return renamed;
}

}  // namespace

void Release(File *file) {
  if (file && file->h != INVALID_HANDLE_VALUE) CloseHandle(file->h);
  delete file;
}

void Release(Place *place) {
  if (!place) return;
  interrupts::Forget(place);
  if (place->doomed != INVALID_HANDLE_VALUE) CloseHandle(place->doomed);
  delete place;
}

void Release(Memory *memory) {
  if (memory && memory->stream) std::fclose(memory->stream);
  delete memory;
}

Found Look(const std::string &name, FilePtr *file) {
  std::wstring wide;
  if (!WideName(name, &wide)) return Found::kUnknown;
  Found found = Identify(wide, 0, file);
  // A symbolic link that leads nowhere is refused: what a creating open
  // through it would reach cannot be checked under wine, which shows a
  // Windows program no such link.
  FilePtr link;
  if (found == Found::kNothing &&
      Identify(wide, FILE_FLAG_OPEN_REPARSE_POINT, &link) != Found::kNothing)
    return Found::kUnknown;
  return found;
}

Facts FactsOf(const File &file) {
  Facts facts;
  facts.identified = facts.regular = file.disk;
  if (!file.disk) return facts;
  const BY_HANDLE_FILE_INFORMATION &info = file.info;
  facts.id.volume = info.dwVolumeSerialNumber;
  facts.id.file = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  facts.links = info.nNumberOfLinks;
  facts.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  facts.directory = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  facts.flags = info.dwFileAttributes & (kUserAttributes | kStorageAttributes);
  facts.access = file.access;
  facts.access_known = file.access_known;
  return facts;
}

Result Refresh(File &file) { return Learn(&file) ? Result::kDone : Result::kFailed; }

bool Same(const File &a, const File &b) {
  return a.disk == b.disk && (!a.disk || SameFile(a.info, b.info));
}

bool Resolve(const std::string &name, Resolved *resolved) {
  // The final path of the file that opening the name reaches, spelt as the
  // volume spells it: "\\?\C:\a\b", or "\\?\UNC\server\share\a".
  std::wstring wide, full;
  if (!WideName(name, &wide)) return false;
  HANDLE h = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool known = FinalPath(h, &full);
  CloseHandle(h);
  if (!known) return false;
  // The root: the volume, through the separator after it (a share's name
  // is two components: server and share).
  const std::wstring kUnc = L"\\\\?\\UNC\\", kLong = L"\\\\?\\";
  bool unc = full.rfind(kUnc, 0) == 0;
  std::size_t at = unc ? kUnc.size() : full.rfind(kLong, 0) == 0 ? kLong.size() : 0;
  for (int parts = unc ? 2 : 1; parts > 0; --parts) {
    at = full.find(L'\\', at);
    if (at == std::wstring::npos) return false;
    ++at;
  }
  std::vector<std::string> *path = &resolved->path;
  path->assign(1, Utf8Text(full.substr(0, at).c_str()));
  while (at < full.size()) {
    std::size_t slash = full.find(L'\\', at);
    if (slash == std::wstring::npos) slash = full.size();
    if (slash > at) path->push_back(Utf8Text(full.substr(at, slash - at).c_str()));
    at = slash + 1;
  }
  // The volume is the file system: what follows it is the path from the
  // file system's root, however the volume is reached.
  resolved->mount = 1;
  resolved->root.assign(1, "/");
  resolved->root_known = true;
  return true;
}

bool ListNames(const std::vector<std::string> &path, std::vector<std::string> *names) {
  if (path.empty()) return false;
  std::string dir = path[0];
  for (std::size_t i = 1; i < path.size(); ++i) dir += path[i] + "\\";
  std::wstring pattern;
  if (!WideName(dir + "*", &pattern)) return false;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  names->clear();
  do {
    std::string name = Utf8Text(found.cFileName);
    if (name != "." && name != "..") names->push_back(name);
  } while (FindNextFileW(h, &found));
  bool read = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(h);
  return read;
}

// Windows' files have no extended attributes of the kind a rename loses.
Result AttributesOf(const File &, Attributes *attributes) {
  attributes->clear();
  return Result::kUnsupported;
}

Protection ProtectionOf(bool) { return Protection{Protection::Kind::kNone, 0}; }

FilePtr OpenForWriting(const std::string &name) { return OpenToWrite(name, OPEN_EXISTING); }

FilePtr OpenCreating(const std::string &name) { return OpenToWrite(name, OPEN_ALWAYS); }

PlacePtr PlaceOfName(const std::string &name) {
  std::wstring target;
  return FullPathName(name, &target) ? PlaceAt(target) : nullptr;
}

Result Locate(const File &file, const std::string &, PlacePtr *place) {
  std::wstring target;
  if (!FinalPath(file.h, &target)) return Result::kFailed;
  *place = PlaceAt(target);
  return *place ? Result::kDone : Result::kFailed;
}

// A folder's facts hold nothing the rules read here: no POSIX mode.
Result FactsOfFolder(const Place &, Facts *facts) {
  *facts = Facts();
  return Result::kDone;
}

bool Holds(const Place &place, Name which, const File &file, bool) {
  BY_HANDLE_FILE_INFORMATION there;
  return IdentityAt(place, which, &there) && SameFile(there, file.info);
}

Found LookAt(const Place &place, Name which) {
  if (GetFileAttributesW(NameOf(place, which).c_str()) != INVALID_FILE_ATTRIBUTES)
    return Found::kFile;
  return Absent(GetLastError()) ? Found::kNothing : Found::kUnknown;
}

bool OneFile(const Place &place, Name a, Name b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return IdentityAt(place, a, &x) && IdentityAt(place, b, &y) && SameFile(x, y);
}

Result CreateTemporary(Place &place, Access, FilePtr *file) {
  if (!place.temp.empty()) return Result::kFailed;
  TemporaryNames names(NewFilePrefix(), TemporarySeed());
  for (std::string name; names.Next(&name);) {
    if (!interrupts::Record(&place, 0, name)) return Result::kFailed;
    switch (MakeTemporary(place, Beside(place, name), file)) {
      case Made::kDone:
        place.temp_ours = true;
        interrupts::Arm(&place);
        return Result::kDone;
      case Made::kTaken: interrupts::Forget(&place); continue;
      case Made::kRefused: interrupts::Forget(&place); return Result::kRefused;
      case Made::kFailed: interrupts::Forget(&place); return Result::kFailed;
    }
  }
  return Result::kFailed;
}

// Windows has no file without a name (a file opened to be deleted on close
// cannot be kept).
Result CreateUnnamed(Place &, FilePtr *) { return Result::kUnsupported; }

Result Rename(Place &place, Name from, Name to, How how) {
  // Windows cannot exchange two names.
  if (how == How::kExchanging) return Result::kUnsupported;
  bool replacing = how == How::kReplacing;
  if (from == Name::kTemporary) {
    if (place.doomed == INVALID_HANDLE_VALUE ||
        !RenameTemporary(place, NameOf(place, to), replacing))
      return Result::kFailed;
    place.temp.clear();
    place.temp_ours = false;
    interrupts::Forget(&place);
    return Result::kDone;
  }
  const std::wstring &a = NameOf(place, from), &b = NameOf(place, to);
  if (!Patiently([&] {
        return MoveFileExW(a.c_str(), b.c_str(), replacing ? MOVEFILE_REPLACE_EXISTING : 0) !=
               0;
      }))
    return Result::kFailed;
  if (from == Name::kAside) place.aside.clear();
  return Result::kDone;
}

// A second name is never needed here: a rename by handle refuses to
// replace a file where asked.
Result Link(Place &, Name, Name) { return Result::kUnsupported; }

Result LinkUnnamed(Place &) { return Result::kUnsupported; }

// A name is never replaced: MoveFileEx without MOVEFILE_REPLACE_EXISTING
// refuses a name that is taken, whichever way is asked.
Result SetAside(Place &place, Name which, How how) {
  if (how == How::kExchanging || which == Name::kAside) return Result::kUnsupported;
  const std::wstring &from = NameOf(place, which);
  std::size_t slash = place.target.rfind(L'\\');
  std::string target = Utf8Text(place.target.substr(slash + 1).c_str());
  TemporaryNames names(OldFilePrefix(target, 255), TemporarySeed() + 1);
  for (std::string name; names.Next(&name);) {
    std::wstring aside = Beside(place, name);
    if (Patiently([&] { return MoveFileExW(from.c_str(), aside.c_str(), 0) != 0; })) {
      if (which == Name::kTemporary) place.temp.clear();
      place.aside = aside;
      return Result::kDone;
    }
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return Result::kFailed;
  }
  return Result::kFailed;
}

std::string PathOf(const Place &place, Name which) {
  return Utf8Text(NameOf(place, which).c_str());
}

Result Remove(Place &place, Name which) {
  if (which == Name::kTemporary) {
    if (place.doomed != INVALID_HANDLE_VALUE) {
      CloseHandle(place.doomed);  // still marked: the system deletes it
      place.doomed = INVALID_HANDLE_VALUE;
    } else if (!place.temp.empty() && !Delete(place.temp)) {
      return Result::kFailed;
    }
    place.temp.clear();
    place.temp_ours = false;
    interrupts::Forget(&place);
    return Result::kDone;
  }
  if (!Delete(NameOf(place, which))) return Result::kFailed;
  if (which == Name::kAside) place.aside.clear();
  return Result::kDone;
}

// Windows has no flush of a directory that its file systems honour: NTFS
// logs a rename in its journal, which it commits on its own within
// seconds.
Result FlushDirectory(const Place &) { return Result::kUnsupported; }

// A new file takes its owner, group and access list from the user and its
// folder (Facts::access), whatever is asked: copying an access list is no
// way around that, as the system merges it with what the folder passes on,
// and another owner takes a privilege.
Result SetOwner(File &, std::uint64_t, std::uint64_t) { return Result::kUnsupported; }
Result SetMode(File &, unsigned) { return Result::kUnsupported; }
Result SetAttribute(File &, const std::string &, const std::string &) {
  return Result::kUnsupported;
}
Result RemoveAttribute(File &, const std::string &) { return Result::kUnsupported; }

// The attributes a user sets; how the file is stored (compressed,
// encrypted) a new one takes from its folder.
Result SetFlags(File &file, std::uint32_t flags) {
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  basic.FileAttributes = flags & kUserAttributes ? flags & kUserAttributes
                                                 : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file.h, FileBasicInfo, &basic, sizeof basic)
             ? Result::kDone
             : Result::kFailed;
}

Result Reserve(File &file, std::uint64_t size) {
  // An allocation below the file's length would cut it.
  FILE_ALLOCATION_INFO room;
  room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (FactsOf(file).size >= size ||
      SetFileInformationByHandle(file.h, FileAllocationInfo, &room, sizeof room))
    return Result::kDone;
  return CannotReserve(GetLastError()) ? Result::kUnsupported : Result::kFailed;
}

bool RoomOf(const File &file, Room *room) {
  std::wstring path;
  ULARGE_INTEGER free;
  if (!FinalPath(file.h, &path) ||
      !GetDiskFreeSpaceExW(path.substr(0, path.rfind(L'\\') + 1).c_str(), &free, nullptr,
                           nullptr))
    return false;
  room->free = free.QuadPart;
  room->held = FactsOf(file).size;
  room->block = 1;
  return true;
}

bool SizeLimit(std::uint64_t *limit) {
  *limit = UINT64_MAX;  // Windows sets none
  return true;
}

bool WriteAll(File &file, std::string_view bytes) {
  // From the start: a cut (SetEndOfFile) moves the file's position.
  LARGE_INTEGER start{};
  if (file.disk && !SetFilePointerEx(file.h, start, nullptr, FILE_BEGIN)) return false;
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(file.h, bytes.data(), chunk, &wrote, nullptr) || wrote == 0)
      return false;
    bytes.remove_prefix(wrote);
  }
  return true;
}

bool CutAt(File &file, std::uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(file.h, at, nullptr, FILE_BEGIN) && SetEndOfFile(file.h);
}

bool FlushToDisk(File &file) { return FlushFileBuffers(file.h); }

bool Close(File &file) {
  HANDLE h = file.h;
  file.h = INVALID_HANDLE_VALUE;
  return CloseHandle(h);
}

MemoryPtr OpenMemory() {
  wchar_t folder[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return nullptr;
  // Made and marked to be deleted on close by one call, so that there is no
  // moment in which an interrupt or a kill would leave it in the folder
  // (GetTempFileNameW makes a file that must then be opened again).
  TemporaryNames names(NewFilePrefix(), TemporarySeed() + 2);
  for (std::string name; names.Next(&name);) {
    std::wstring path = folder + std::wstring(name.begin(), name.end());
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                           nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return nullptr;
    }
    MemoryPtr memory(new Memory);
    memory->stream = HandleStream(h, "w+b");
    return memory->stream ? std::move(memory) : nullptr;
  }
  return nullptr;
}

std::FILE *MemoryStream(Memory &memory) { return memory.stream; }

bool Contents(Memory &memory, std::string_view *bytes) {
  std::FILE *stream = memory.stream;
  if (std::fflush(stream) != 0 || std::ferror(stream)) return false;
  long long size = _ftelli64(stream);
  if (size < 0 || _fseeki64(stream, 0, SEEK_SET) != 0) return false;
  memory.bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = std::fread(memory.bytes.data(), 1, memory.bytes.size(), stream);
  *bytes = memory.bytes;
  return got == memory.bytes.size() && _fseeki64(stream, size, SEEK_SET) == 0;
}

}  // namespace output_system
