// The folder half of the library "process": the local target's folder, checked once and
// then held open as a folder object, and the files below it, written and removed
// relative to that descriptor and never through a link.
#include "Targets/InjectorProcessInternal.h"

#include "Core/UUID.h"
#include "Lua/LuaLibrary.h"

#include <QDir>
#include <QString>

#include <functional>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <lua.hpp>

namespace ProcessLib {

namespace {

const char FolderMeta[] = "vela.process.folder";

// A folder object: the descriptor of the folder privateFolder checked and the path it
// was asked for (links not resolved; the start of a program records it); its path is
// the object's user value.
struct TFolderObject {
  int Fd = -1;
  std::string* Given = nullptr;
};

constexpr int DirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;


std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// ----------------------------------------------------------------------------
// File systems whose owners and modes are a server's word

std::function<long(int)>& TypeProbe() {
  static std::function<long(int)> probe;
  return probe;
}
std::function<std::string()>& MountInfoProbe() {
  static std::function<std::string()> probe;
  return probe;
}

// The file systems where the owner and mode a folder shows, and what a file read there
// holds, are whatever a server says, and where that server sees every byte written: a
// FUSE file system (its daemon), and the network file systems (the server and, for
// some, the network). A local file system of the kernel (ext4, tmpfs, btrfs, ...) is not
// among them. The name for a message, or null.
const char* ServerFileSystem(long type) {
  switch (static_cast<unsigned long>(type) & 0xFFFFFFFFul) {
    case 0x65735546ul: return "a FUSE file system";
    case 0x6969ul: return "a network file system (NFS)";
    case 0xFF534D42ul: return "a network file system (CIFS)";
    case 0xFE534D42ul: return "a network file system (SMB2)";
    case 0x517Bul: return "a network file system (SMB)";
    case 0x01021997ul: return "a network file system (9p)";
    case 0x00C36400ul: return "a network file system (Ceph)";
    case 0x5346414Ful: return "a network file system (AFS)";
    case 0x6B414653ul: return "a network file system (AFS)";
    case 0x73757245ul: return "a network file system (Coda)";
    case 0x564Cul: return "a network file system (NCP)";
    default: return nullptr;
  }
}

long FileSystemType(int fd) {
  if (TypeProbe()) return TypeProbe()(fd);
  struct statfs info {};
  return ::fstatfs(fd, &info) == 0 ? long(info.f_type) : 0;
}

std::string MountInfo() {
  if (MountInfoProbe()) return MountInfoProbe()();
  std::string text;
  TDescriptor file(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (file.Fd < 0) return text;
  char buffer[1 << 14];
  // A bound: a table of some thousand mounts.
  while (text.size() < (std::size_t(16) << 20)) {
    const ssize_t got = ::read(file.Fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, std::size_t(got));
  }
  return text;
}

// Whether the mount table shows the FUSE mount of the device as this user's own: its
// super options name this user as the one who mounted it (user_id=), so that its
// daemon is this user's (an unprivileged mount is served by the one who made it; root
// sees user_id=0 for its own). Another user's mount, with or without allow_other, is
// not, nor a device the table does not show.
bool OwnFuseMount(dev_t device) {
  const std::string table = MountInfo();
  const std::string id = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (std::size_t start = 0; start < table.size();) {
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::string line = table.substr(start, end - start);
    start = end + 1;
    // "<mount id> <parent id> <major:minor> <root> <mount point> <options> [tags] - <type> <source> <super options>"
    std::size_t field = 0, at = 0;
    std::string third;
    for (int i = 0; i < 3 && at < line.size(); ++i) {
      field = line.find(' ', at);
      if (field == std::string::npos) field = line.size();
      if (i == 2) third = line.substr(at, field - at);
      at = field + 1;
    }
    if (third != id) continue;
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) return false;
    const std::size_t super = line.rfind(' ');
    if (super == std::string::npos || super < dash + 3) return false;
    const std::string options = "," + line.substr(super + 1) + ",";
    const std::string mine = ",user_id=" + std::to_string(::geteuid()) + ",";
    return options.find(mine) != std::string::npos;
  }
  return false;
}

// Why the open folder's file system does not let its owners and modes count: one whose
// server tells them as it likes and that this user did not mount; empty when they
// count.
std::string FileSystemRefusal(int fd, const struct stat& info) {
  const long type = FileSystemType(fd);
  const char* server = ServerFileSystem(type);
  if (!server) return {};
  if ((static_cast<unsigned long>(type) & 0xFFFFFFFFul) == 0x65735546ul && OwnFuseMount(info.st_dev)) return {};
  return std::string("is on ") + server + " that this user did not mount (its server tells any owner and mode and "
                                          "sees every byte)";
}

// Why a name that could not be opened as a folder is none: a link, something else, or
// the system's reason.
std::string NoFolderReason(int parentFd, const std::string& name, int error) {
  struct stat info {};
  if (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) return "is a link";
    if (!S_ISDIR(info.st_mode)) return "is no folder";
  }
  return "(" + SystemText(error) + ")";
}

// Why a folder above the target folder would let another user put a folder of theirs
// in the target folder's place; empty when only root and this user may change it (a
// folder others may write to keeps their hands off this user's entries when it has
// the sticky bit, as /tmp has).
std::string AncestorRefusal(const struct stat& info, const std::string& path) {
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) return Quoted(path) + " above it belongs to another user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX))
    return "other users may write to " + Quoted(path) + " above it";
  return {};
}

// The absolute, clean path with the links of the folders above its last name resolved
// as far as they exist; the last name stays as it is (a link there is refused). Every
// link on the way, and every folder the way passes, must be one that only root and this
// user may change: otherwise another user could repoint the path to a folder of theirs
// after the check (reason says why; resolved is then the path as given).
std::string ResolvedPath(const std::string& clean, std::string& reason) {
  std::vector<std::string> pending;  // the names still to walk, the next one last
  const auto push = [&pending](const std::string& path) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start < path.size();) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) names.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    pending.insert(pending.end(), names.rbegin(), names.rend());
  };
  push(clean);
  std::string resolved;  // "" is the root folder
  int links = 0;
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      resolved = resolved.substr(0, resolved.rfind('/') == std::string::npos ? 0 : resolved.rfind('/'));
      continue;
    }
    const std::string next = resolved + "/" + name;
    if (pending.empty()) {
      resolved = next;  // the folder itself: the walk of OpenPrivate checks it
      break;
    }
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) {
      // Missing: made by the walk; anything else is found again, with its reason, there.
      resolved = next;
      while (!pending.empty()) {
        resolved += "/" + pending.back();
        pending.pop_back();
      }
      break;
    }
    if (S_ISLNK(info.st_mode)) {
      if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        reason = Quoted(next) + " above it is a link of another user";
        return clean;
      }
      char target[PATH_MAX];
      const ssize_t length = ::readlink(next.c_str(), target, sizeof target);
      if (length <= 0 || std::size_t(length) >= sizeof target || ++links > 40) {
        reason = Quoted(next) + " above it is a link that leads nowhere";
        return clean;
      }
      const std::string to(target, std::size_t(length));
      if (to[0] == '/') resolved.clear();
      push(to);
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      if (reason = AncestorRefusal(info, next); !reason.empty()) return clean;
    }
    resolved = next;
  }
  return resolved.empty() ? std::string("/") : resolved;
}

// Opens the folder of the absolute, clean path from the root down without following a
// link, making the missing folders (mode 0700). Every folder above it must be one that
// only root and this user may change, the folder itself this user's and closed to the
// writes of others. The descriptor, or -1 and the reason.
int OpenPrivate(const std::string& folder, std::string& reason) {
  std::vector<std::string> names;
  for (std::size_t start = 1; start < folder.size();) {
    std::size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    if (end > start) names.push_back(folder.substr(start, end - start));
    start = end + 1;
  }
  if (names.empty()) {
    reason = "it is the root folder";
    return -1;
  }
  TDescriptor fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (fd.Fd < 0 || ::fstat(fd.Fd, &info) != 0) {
    reason = "(" + SystemText(errno) + ")";
    return -1;
  }
  if (reason = AncestorRefusal(info, "/"); !reason.empty()) return -1;
  if (const std::string why = FileSystemRefusal(fd.Fd, info); !why.empty()) {
    reason = "'/' above it " + why;
    return -1;
  }
  std::string path;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    const std::string& name = names[i];
    path += "/" + name;
    int next = ::openat(fd.Fd, name.c_str(), DirectoryFlags);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(fd.Fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = last ? "(" + SystemText(errno) + ")" : Quoted(path) + " (" + SystemText(errno) + ")";
        return -1;
      }
      next = ::openat(fd.Fd, name.c_str(), DirectoryFlags);
    }
    if (next < 0) {
      const std::string why = NoFolderReason(fd.Fd, name, errno);
      reason = last ? "it " + why : Quoted(path) + " above it " + why;
      return -1;
    }
    TDescriptor opened(next);
    if (::fstat(opened.Fd, &info) != 0) {
      reason = Quoted(path) + " (" + SystemText(errno) + ")";
      return -1;
    }
    if (const std::string why = FileSystemRefusal(opened.Fd, info); !why.empty()) {
      reason = last ? "it " + why : Quoted(path) + " above it " + why;
      return -1;
    }
    if (!last) {
      if (reason = AncestorRefusal(info, path); !reason.empty()) return -1;
    } else if (info.st_uid != ::geteuid()) {
      reason = "it belongs to another user";
      return -1;
    } else if (info.st_mode & (S_IWGRP | S_IWOTH)) {
      reason = "other users may write to it";
      return -1;
    }
    std::swap(fd.Fd, opened.Fd);
  }
  return fd.Release();
}

TFolderObject* FolderObject(lua_State* L, int index) {
  return static_cast<TFolderObject*>(luaL_testudata(L, index, FolderMeta));
}

int FolderClose(lua_State* L) {
  if (TFolderObject* folder = FolderObject(L, 1); folder && folder->Fd >= 0) ::close(std::exchange(folder->Fd, -1));
  return 0;
}

int FolderCollect(lua_State* L) {
  FolderClose(L);
  if (TFolderObject* folder = FolderObject(L, 1)) delete std::exchange(folder->Given, nullptr);
  return 0;
}

int FolderToString(lua_State* L) {
  lua_getuservalue(L, 1);
  return 1;
}

// folder.path: the folder's absolute path; folder:close(): lets the folder go.
int FolderIndex(lua_State* L) {
  const char* key = lua_tostring(L, 2);
  if (key && std::strcmp(key, "path") == 0) {
    lua_getuservalue(L, 1);
  } else if (key && std::strcmp(key, "close") == 0) {
    LuaPushFunction<FolderClose>(L);
  } else {
    lua_pushnil(L);
  }
  return 1;
}

// Pushes a folder object holding fd, with the path and the path it was asked for.
void PushFolder(lua_State* L, int fd, const std::string& path, const std::string& given) {
  auto* folder = static_cast<TFolderObject*>(lua_newuserdata(L, sizeof(TFolderObject)));
  folder->Fd = -1;
  folder->Given = nullptr;
  lua_pushlstring(L, path.data(), path.size());
  lua_setuservalue(L, -2);
  if (luaL_newmetatable(L, FolderMeta)) {
    LuaPushFunction<FolderCollect>(L);
    lua_setfield(L, -2, "__gc");
    LuaPushFunction<FolderIndex>(L);
    lua_setfield(L, -2, "__index");
    LuaPushFunction<FolderToString>(L);
    lua_setfield(L, -2, "__tostring");
    lua_pushliteral(L, "process.folder");
    lua_setfield(L, -2, "__metatable");
  }
  lua_setmetatable(L, -2);
  // Set once the object is collectable, so that neither leaks where an allocation throws.
  folder->Given = new std::string(given);
  folder->Fd = fd;
}

// Opens the folder of the path's last name, walking the names below the folder without
// following a link; with make, missing folders are made (mode 0700). -1 and the reason
// when a name on the way is a link or no folder; -2 when a folder on the way is missing
// and make is off.
int OpenParent(const TFolderRef& folder, const std::vector<std::string>& names, bool make, std::string& reason) {
  TDescriptor fd(::openat(folder.Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Fd < 0) {
    reason = Quoted(folder.Path) + " (" + SystemText(errno) + ")";
    return -1;
  }
  std::string path = folder.Path;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    path += "/" + names[i];
    int next = ::openat(fd.Fd, names[i].c_str(), DirectoryFlags);
    if (next < 0 && errno == ENOENT) {
      if (!make) return -2;  // nothing there yet: nothing to check further down
      if (::mkdirat(fd.Fd, names[i].c_str(), 0700) != 0 && errno != EEXIST) {
        reason = Quoted(path) + " (" + SystemText(errno) + ")";
        return -1;
      }
      next = ::openat(fd.Fd, names[i].c_str(), DirectoryFlags);
    }
    if (next < 0) {
      reason = Quoted(path) + " " + NoFolderReason(fd.Fd, names[i], errno);
      return -1;
    }
    ::close(fd.Fd);
    fd.Fd = next;
  }
  return fd.Release();
}

// Why the name below the parent may not be replaced by a file: a link or something
// else than a plain file is there; empty when it may (also when nothing is there).
std::string PlaceRefusal(int parentFd, const std::string& name, const std::string& path) {
  struct stat info {};
  if (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) return Quoted(path) + " is a link";
    if (!S_ISREG(info.st_mode)) return Quoted(path) + " is no plain file";
  } else if (errno != ENOENT) {
    return Quoted(path) + " (" + SystemText(errno) + ")";
  }
  return {};
}

bool WriteAll(int fd, const char* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t written = ::write(fd, data + done, length - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += std::size_t(written);
  }
  return true;
}

// Writes the data as a new file below the parent: made under a fresh name of its own
// (exclusively, so nothing that was there is opened) and renamed into place, so that a
// file there is replaced whole and no other name of it (a hard link) changes.
std::string WriteNew(int parentFd, const std::string& name, const std::string& path, const char* data,
                     std::size_t length, mode_t mode) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    unsigned char random[8];
    SystemRandomBytes(random, sizeof random);
    temporary = ".~vela-";
    for (unsigned char byte : random) {
      static const char digits[] = "0123456789abcdef";
      temporary += digits[byte >> 4];
      temporary += digits[byte & 15];
    }
    fd = ::openat(parentFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Quoted(path) + " (" + SystemText(errno) + ")";
  TDescriptor file(fd);
  std::string reason;
  if (::fchmod(file.Fd, mode) != 0 || !WriteAll(file.Fd, data, length))
    reason = Quoted(path) + " (" + SystemText(errno) + ")";
  if (::close(file.Release()) != 0 && reason.empty()) reason = Quoted(path) + " (" + SystemText(errno) + ")";
  if (reason.empty() && ::renameat(parentFd, temporary.c_str(), parentFd, name.c_str()) != 0)
    reason = Quoted(path) + " (" + SystemText(errno) + ")";
  if (!reason.empty()) ::unlinkat(parentFd, temporary.c_str(), 0);
  return reason;
}

int PushResult(lua_State* L, const std::string& reason, const char* prefix = "") {
  if (reason.empty()) {
    lua_pushboolean(L, 1);
    return 1;
  }
  lua_pushnil(L);
  const std::string text = prefix + reason;
  lua_pushlstring(L, text.data(), text.size());
  return 2;
}

// Opens the private folder of the given path (fd); the path it is known by, and the
// reason why it may not be used (empty when it may).
std::string PrivateFolderReason(const std::string& given, std::string& folder, int& fd) {
  const QString path = QString::fromStdString(given);
  if (!QDir::isAbsolutePath(path)) {
    folder = given;
    return "it is no absolute path";
  }
  std::string reason;
  folder = ResolvedPath(QDir::cleanPath(path).toStdString(), reason);
  if (reason.empty()) fd = OpenPrivate(folder, reason);
  return reason;
}

}  // namespace

void SetFileSystemProbe(std::function<long(int fd)> type, std::function<std::string()> mountInfo) {
  TypeProbe() = std::move(type);
  MountInfoProbe() = std::move(mountInfo);
}

TFolderRef::~TFolderRef() {
  if (Owned && Fd >= 0) ::close(Fd);
}

std::string SystemText(int error) { return std::strerror(error); }

std::vector<std::string> PathNames(const std::string& relative) {
  std::vector<std::string> names;
  if (relative.empty() || relative[0] == '/') return {};
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string name = relative.substr(start, end - start);
    if (name == "..") return {};
    if (!name.empty() && name != ".") names.push_back(name);
    start = end + 1;
  }
  return names;
}

bool GetFolder(lua_State* L, int index, TFolderRef& folder, std::string& reason) {
  if (TFolderObject* object = FolderObject(L, index)) {
    if (object->Fd < 0) {
      reason = "the folder is closed";
      return false;
    }
    lua_getuservalue(L, index);
    size_t length = 0;
    const char* path = lua_tolstring(L, -1, &length);
    folder.Path.assign(path ? path : "", path ? length : 0);
    lua_pop(L, 1);
    folder.Fd = object->Fd;
    folder.Object = true;
    if (object->Given) folder.Given = *object->Given;
    return true;
  }
  if (lua_type(L, index) != LUA_TSTRING) {
    reason = "no folder given";
    return false;
  }
  size_t length = 0;
  const char* path = lua_tolstring(L, index, &length);
  folder.Path.assign(path, length);
  folder.Fd = ::open(folder.Path.c_str(), DirectoryFlags);
  folder.Owned = true;
  if (folder.Fd >= 0) return true;
  const int error = errno;
  struct stat info {};
  reason = Quoted(folder.Path) + " " +
           (::lstat(folder.Path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) ? std::string("is a link")
                                                                                 : "(" + SystemText(error) + ")");
  return false;
}

bool ReadTail(int folderFd, const std::string& name, std::size_t tail, std::string& text) {
  TDescriptor file(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (file.Fd < 0 || ::fstat(file.Fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const off_t start = info.st_size > off_t(tail) ? info.st_size - off_t(tail) : 0;
  text.assign(std::size_t(info.st_size - start), '\0');
  const ssize_t read = ::pread(file.Fd, text.data(), text.size(), start);
  text.resize(read > 0 ? std::size_t(read) : 0);
  return true;
}

bool ReadHead(int folderFd, const std::string& name, std::size_t head, std::string& text) {
  TDescriptor file(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (file.Fd < 0 || ::fstat(file.Fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  text.assign(std::min<std::size_t>(std::size_t(info.st_size), head), '\0');
  const ssize_t read = ::pread(file.Fd, text.data(), text.size(), 0);
  text.resize(read > 0 ? std::size_t(read) : 0);
  return true;
}

// process.privateFolder(path): the folder object of the folder at path, made (mode
// 0700, and so its missing parents) or taken when it is safe; nil and the reason when
// it may not be used.
int PrivateFolder(lua_State* L) {
  LuaLibCheckArgs(L, 1, "V.path");
  size_t length = 0;
  const char* given = luaL_checklstring(L, 1, &length);
  int fd = -1;
  std::string folder;
  std::string reason = PrivateFolderReason(std::string(given, length), folder, fd);
  if (!reason.empty()) return PushResult(L, reason, ("Can't use the target folder '" + folder + "', ").c_str());
  PushFolder(L, fd, folder, std::string(given, length));
  return 1;
}

namespace {

// The place of a file function's path (argument 2) below its folder (argument 1): the
// folder, the path's names and the open folder that holds its last name.
struct TPlace {
  TFolderRef Folder;
  std::string Relative;
  std::vector<std::string> Names;
  TDescriptor Parent{-1};
  std::string Path() const { return Folder.Path + "/" + Relative; }
};

// Opens the place (making missing folders on the way with make). False and the reason
// when it cannot; true with no parent (Fd -2) when a folder on the way is missing and
// make is off: nothing is there.
bool OpenPlace(lua_State* L, bool make, TPlace& place, std::string& reason) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, 2, &length);
  place.Relative.assign(text, length);
  place.Names = PathNames(place.Relative);
  if (place.Names.empty()) {
    reason = "'" + place.Relative + "' is not below the folder";
    return false;
  }
  if (!GetFolder(L, 1, place.Folder, reason)) return false;
  place.Parent.Fd = OpenParent(place.Folder, place.Names, make, reason);
  return place.Parent.Fd != -1;
}

}  // namespace

// process.checkFile(folder, path): true when a file may be written at the path below
// the folder: no name on the way is a link, and what is there is a plain file; else nil
// and the reason.
int CheckFile(lua_State* L) {
  LuaLibCheckArgs(L, 2, "B.folder,path");
  TPlace place;
  std::string reason;
  if (OpenPlace(L, false, place, reason) && place.Parent.Fd >= 0)
    reason = PlaceRefusal(place.Parent.Fd, place.Names.back(), place.Path());
  return PushResult(L, reason);
}

// process.writeFile(folder, path, data [, mode]): writes the data as a new file at the
// path below the folder, making missing folders (mode 0700), never through a link; the
// file gets the mode (default 0600). True, or nil and the reason.
int WriteFile(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 3, 4, "B.folder,path,data[,mode]");
  luaL_checkstring(L, 2);
  size_t length = 0;
  const char* data = luaL_checklstring(L, 3, &length);
  const mode_t mode = n == 4 && !lua_isnil(L, 4) ? mode_t(luaL_checkinteger(L, 4) & 0777) : mode_t(0600);
  TPlace place;
  std::string reason;
  if (OpenPlace(L, true, place, reason)) {
    reason = PlaceRefusal(place.Parent.Fd, place.Names.back(), place.Path());
    if (reason.empty()) reason = WriteNew(place.Parent.Fd, place.Names.back(), place.Path(), data, length, mode);
  }
  return PushResult(L, reason, "Can't write, ");
}

// process.removeFile(folder, path): removes the file at the path below the folder (a
// link there goes itself, what it leads to stays); true when nothing is there any more,
// else nil and the reason.
int RemoveFile(lua_State* L) {
  LuaLibCheckArgs(L, 2, "B.folder,path");
  TPlace place;
  std::string reason;
  if (OpenPlace(L, false, place, reason) && place.Parent.Fd >= 0 &&
      ::unlinkat(place.Parent.Fd, place.Names.back().c_str(), 0) != 0 && errno != ENOENT)
    reason = Quoted(place.Path()) + " (" + SystemText(errno) + ")";
  return PushResult(L, reason, "Can't remove, ");
}

}  // namespace ProcessLib
