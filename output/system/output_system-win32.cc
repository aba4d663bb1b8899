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

#include "output_system.h"
#include "win32_names.h"

struct output_system::File {
  HANDLE h = INVALID_HANDLE_VALUE;
  bool disk = false;  // a file on a disk: a device or a pipe has no identity
  BY_HANDLE_FILE_INFORMATION info{};
  std::string access;        // its owner, group and access list, as bytes
  bool access_known = false;
};

struct output_system::Place {
  std::wstring dir;  // the full path of the directory
  // The file made there by Create, marked to be deleted when its last
  // handle closes, which the system does however the process ends; until
  // it is renamed through this handle. `doomed_name` is its name.
  HANDLE doomed = INVALID_HANDLE_VALUE;
  std::string doomed_name;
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

// The place of the file at the full path `path`, and its name there:
// "C:\a\b\c" is "c" in "C:\a\b".
Result PlaceAt(const std::wstring &path, PlacePtr *place, std::string *target) {
  std::size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos || slash + 1 == path.size()) return Result::kFailed;
  PlacePtr p(new Place);
  p->dir = path.substr(0, slash);
  *target = Utf8Text(path.substr(slash + 1).c_str());
  *place = std::move(p);
  return Result::kDone;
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

Result OpenToWrite(const std::string &name, DWORD disposition, FilePtr *file) {
  // Windows decides whether this user may write the file through this name:
  // its access rights, its read-only attribute, programs that hold it open,
  // read-only media.
  std::wstring wide;
  if (!WideName(name, &wide)) return Result::kFailed;
  // A program that holds the file for a moment is waited for.
  FilePtr f(new File);
  Patiently([&] {
    f->h = CreateFileW(wide.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    return f->h != INVALID_HANDLE_VALUE;
  });
  if (f->h == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_WRITE_PROTECT
               ? Result::kRefused
               : Result::kFailed;
  if (!Learn(f.get())) return Result::kFailed;
  *file = std::move(f);
  return Result::kDone;
}

// Where a sequence of names of the run's own starts: it keeps runs apart.
std::uint64_t Seed() {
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

// Creates the file `path` in the place, marked to be deleted; kTaken where
// a file has that name.
Result MakeDoomed(Place &place, const std::wstring &path, FilePtr *file) {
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
  f->h = CreateFileW(path.c_str(), GENERIC_WRITE | READ_CONTROL | DELETE, 0,
                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f->h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      return Result::kTaken;
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT
               ? Result::kRefused
               : Result::kFailed;
  }
  HANDLE process = GetCurrentProcess();
  if (!Learn(f.get()) || !MarkForDeletion(f->h, true) ||
      !DuplicateHandle(process, f->h, process, &place.doomed, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    f.reset();
    Delete(path);  // where it was not marked
    return Result::kFailed;
  }
  *file = std::move(f);
  return Result::kDone;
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


// The path of `name` in the place's folder.
std::wstring PathIn(const Place &place, const std::string &name) { return Beside(place, name); }

}  // namespace

void Release(File *file) {
  if (file && file->h != INVALID_HANDLE_VALUE) CloseHandle(file->h);
  delete file;
}

void Release(Place *place) {
  if (!place) return;
  if (place->doomed != INVALID_HANDLE_VALUE) CloseHandle(place->doomed);
  delete place;
}

Found Look(const Place *place, const std::string &name, Links links, FilePtr *file) {
  std::wstring wide;
  if (place) {
    wide = PathIn(*place, name);
    if (wide.empty()) return Found::kUnknown;
  } else if (!WideName(name, &wide)) {
    return Found::kUnknown;
  }
  if (links == Links::kFollowed) return Identify(wide, 0, file);
  // The name itself: a symbolic link (a reparse point that is no folder's
  // mount) is seen as one.
  FilePtr f;
  Found found = Identify(wide, FILE_FLAG_OPEN_REPARSE_POINT, &f);
  if (found != Found::kFile) return found;
  if (f->disk && (f->info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      !(f->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return Found::kLink;
  *file = std::move(f);
  return Found::kFile;
}

Facts FactsOf(const File &file) {
  Facts facts;
  // NTFS's file index carries a sequence number: a file's numbers never
  // pass to another.
  facts.numbers_kept = true;
  facts.mounted = Mounted::kNo;
  facts.identified = facts.regular = file.disk;
  if (!file.disk) return facts;
  const BY_HANDLE_FILE_INFORMATION &info = file.info;
  facts.id.volume = info.dwVolumeSerialNumber;
  facts.id.file = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  facts.links = info.nNumberOfLinks;
  facts.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  facts.directory = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  facts.read_only = info.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
  facts.flags = info.dwFileAttributes & (kUserAttributes | kStorageAttributes);
  facts.access = file.access;
  facts.access_known = file.access_known;
  return facts;
}

Result Refresh(File &file) { return Learn(&file) ? Result::kDone : Result::kFailed; }

Result Resolve(const std::string &name, Mounts, Resolved *resolved) {
  // The final path of the file that opening the name reaches, spelt as the
  // volume spells it: "\\?\C:\a\b", or "\\?\UNC\server\share\a".
  std::wstring wide, full;
  if (!WideName(name, &wide)) return Result::kFailed;
  HANDLE h = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Result::kFailed;
  bool known = FinalPath(h, &full);
  CloseHandle(h);
  if (!known) return Result::kFailed;
  // The root: the volume, through the separator after it (a share's name
  // is two components: server and share).
  const std::wstring kUnc = L"\\\\?\\UNC\\", kLong = L"\\\\?\\";
  bool unc = full.rfind(kUnc, 0) == 0;
  std::size_t at = unc ? kUnc.size() : full.rfind(kLong, 0) == 0 ? kLong.size() : 0;
  for (int parts = unc ? 2 : 1; parts > 0; --parts) {
    at = full.find(L'\\', at);
    if (at == std::wstring::npos) return Result::kFailed;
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
  return Result::kDone;
}

Result ListNames(const std::vector<std::string> &path, std::vector<std::string> *names) {
  if (path.empty()) return Result::kFailed;
  std::string dir = path[0];
  for (std::size_t i = 1; i < path.size(); ++i) dir += path[i] + "\\";
  std::wstring pattern;
  if (!WideName(dir + "*", &pattern)) return Result::kFailed;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return Result::kFailed;
  names->clear();
  do {
    std::string name = Utf8Text(found.cFileName);
    if (name != "." && name != "..") names->push_back(name);
  } while (FindNextFileW(h, &found));
  bool read = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(h);
  return read ? Result::kDone : Result::kFailed;
}

// A file's alternate data streams, which a rename over it would lose (the
// main one, "::$DATA", is its contents), by name, each with its size as its
// value. kUnsupported where the file system has none (FAT).
Result AttributesOf(const File &file, Attributes *attributes) {
  attributes->clear();
  std::vector<unsigned char> buffer(4096);
  for (;;) {
    if (GetFileInformationByHandleEx(file.h, FileStreamInfo, buffer.data(),
                                     static_cast<DWORD>(buffer.size())))
      break;
    DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == ERROR_HANDLE_EOF) return Result::kDone;  // no stream at all
    if (error == ERROR_ACCESS_DENIED) return Result::kRefused;
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
                   error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED
               ? Result::kUnsupported
               : Result::kFailed;
  }
  for (std::size_t at = 0;;) {
    const auto *info = reinterpret_cast<const FILE_STREAM_INFO *>(buffer.data() + at);
    std::wstring name(info->StreamName, info->StreamNameLength / sizeof(wchar_t));
    if (name != L"::$DATA")
      (*attributes)[Utf8Text(name.c_str())] = std::to_string(info->StreamSize.QuadPart);
    if (info->NextEntryOffset == 0) break;
    at += info->NextEntryOffset;
  }
  return Result::kDone;
}

// Windows has no protection of files in shared folders of Linux's kind.
Result ProtectionOf(Kind, Protection *) { return Result::kUnsupported; }

Result SizeLimit(std::uint64_t *limit) {
  *limit = UINT64_MAX;  // Windows sets none
  return Result::kDone;
}

Result RoomOf(const File &file, Room *room) {
  std::wstring path;
  ULARGE_INTEGER free;
  if (!FinalPath(file.h, &path) ||
      !GetDiskFreeSpaceExW(path.substr(0, path.rfind(L'\\') + 1).c_str(), &free, nullptr,
                           nullptr))
    return Result::kFailed;
  room->free = free.QuadPart;
  room->held = FactsOf(file).size;
  room->block = 1;
  return Result::kDone;
}

// Windows says nothing of whose a file is that the rules could read (its
// owner is in Facts::access, as a whole).
Capabilities CapabilitiesOf() {
  Capabilities capabilities;
  capabilities.owners = false;
  return capabilities;
}

Result Open(const std::string &name, Opening opening, FilePtr *file) {
  return OpenToWrite(name, opening == Opening::kCreating ? OPEN_ALWAYS : OPEN_EXISTING, file);
}

Result PlaceOf(const std::string &name, const File *lives, PlacePtr *place,
               std::string *target) {
  std::wstring path;
  if (lives ? !FinalPath(lives->h, &path) : !FullPathName(name, &path)) return Result::kFailed;
  return PlaceAt(path, place, target);
}

// Windows deletes the run's file itself (it is open to be deleted when it
// is closed): the interrupt handler needs no folder.
int FolderHandle(const Place &) { return -1; }

std::string PathOf(const Place &place, const std::string &name) {
  return Utf8Text(PathIn(place, name).c_str());
}

// The longest name of NTFS, FAT and exFAT is 255 UTF-16 units, which any
// name of 255 bytes of UTF-8 fits.
Result LongestName(const Place &, std::size_t *bytes) {
  *bytes = 255;
  return Result::kDone;
}

std::uint64_t NameSeed() { return Seed(); }

Result Create(Place &place, const std::string &name, Access, FilePtr *file) {
  if (place.doomed != INVALID_HANDLE_VALUE) return Result::kFailed;
  std::wstring path = PathIn(place, name);
  if (path.empty()) return Result::kFailed;
  Result made = MakeDoomed(place, path, file);
  if (made == Result::kDone) place.doomed_name = name;
  return made;
}

// Windows has no file without a name (a file opened to be deleted on close
// cannot be kept).
Result CreateUnnamed(Place &, FilePtr *) { return Result::kUnsupported; }

Result Rename(Place &place, const std::string &from, const std::string &to, How how) {
  // Windows cannot exchange two names.
  if (how == How::kExchanging) return Result::kUnsupported;
  bool replacing = how == How::kReplacing;
  std::wstring a = PathIn(place, from), b = PathIn(place, to);
  if (a.empty() || b.empty()) return Result::kFailed;
  // The file made by Create is renamed by its own handle, so that it stays
  // marked to be deleted until then.
  if (from == place.doomed_name && place.doomed != INVALID_HANDLE_VALUE) {
    if (RenameTemporary(place, b, replacing)) {
      place.doomed_name.clear();
      return Result::kDone;
    }
    DWORD error = GetLastError();
    return !replacing && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
               ? Result::kTaken
               : Result::kFailed;
  }
  if (Patiently([&] {
        return MoveFileExW(a.c_str(), b.c_str(), replacing ? MOVEFILE_REPLACE_EXISTING : 0) !=
               0;
      }))
    return Result::kDone;
  DWORD error = GetLastError();
  return !replacing && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
             ? Result::kTaken
             : Result::kFailed;
}

Result Link(Place &place, const std::string &from, const std::string &to) {
  std::wstring a = PathIn(place, from), b = PathIn(place, to);
  if (a.empty() || b.empty()) return Result::kFailed;
  if (CreateHardLinkW(b.c_str(), a.c_str(), nullptr)) return Result::kDone;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return Result::kTaken;
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ? Result::kUnsupported
                                                                          : Result::kFailed;
}

Result LinkUnnamed(Place &, const std::string &) { return Result::kUnsupported; }

Result Remove(Place &place, const std::string &name) {
  if (name == place.doomed_name && place.doomed != INVALID_HANDLE_VALUE) {
    CloseHandle(place.doomed);  // still marked: the system deletes it
    place.doomed = INVALID_HANDLE_VALUE;
    place.doomed_name.clear();
    return Result::kDone;
  }
  std::wstring path = PathIn(place, name);
  return !path.empty() && Delete(path) ? Result::kDone : Result::kFailed;
}

// Windows has no flush of a directory that its file systems honour: NTFS
// logs a rename in its journal, which it commits on its own within
// seconds.
Result FlushFolder(const Place &) { return Result::kUnsupported; }

// A new file takes its owner, group and access list from the user and its
// folder (Facts::access), whatever is asked: copying an access list is no
// way around that, as the system merges it with what the folder passes on,
// and another owner takes a privilege.
Result SetOwner(File &, std::uint64_t, std::uint64_t) { return Result::kUnsupported; }
Result SetMode(File &, unsigned) { return Result::kUnsupported; }
// A stream is not given to a new file here (its contents are not read):
// a file that has one is rewritten in place, and keeps it.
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

Result WriteAll(File &file, std::string_view bytes) {
  // From the start: a cut (SetEndOfFile) moves the file's position.
  LARGE_INTEGER start{};
  if (file.disk && !SetFilePointerEx(file.h, start, nullptr, FILE_BEGIN))
    return Result::kFailed;
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(file.h, bytes.data(), chunk, &wrote, nullptr) || wrote == 0)
      return Result::kFailed;
    bytes.remove_prefix(wrote);
  }
  return Result::kDone;
}

Result CutAt(File &file, std::uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(file.h, at, nullptr, FILE_BEGIN) && SetEndOfFile(file.h)
             ? Result::kDone
             : Result::kFailed;
}

Result FlushToDisk(File &file) {
  return FlushFileBuffers(file.h) ? Result::kDone : Result::kFailed;
}

Result Close(File &file) {
  HANDLE h = file.h;
  file.h = INVALID_HANDLE_VALUE;
  return CloseHandle(h) ? Result::kDone : Result::kFailed;
}

}  // namespace output_system
