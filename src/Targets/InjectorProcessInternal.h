#pragma once
// What the two halves of the library "process" share (InjectorProcess.cpp: programs and
// models; InjectorProcessFiles.cpp: the target folder and its files): the folder a
// function works in, whether a folder object (privateFolder's, which holds the folder
// it checked open) or a path opened for the call without following a link, and small
// file helpers that work relative to a folder's descriptor.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

struct lua_State;

namespace ProcessLib {

// The descriptor of a file, folder or process, closed with its holder.
struct TDescriptor {
  int Fd = -1;
  explicit TDescriptor(int fd) : Fd(fd) {}
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  ~TDescriptor() {
    if (Fd >= 0) ::close(Fd);
  }
  int Release() {
    const int fd = Fd;
    Fd = -1;
    return fd;
  }
};

// A folder open for a call: a folder object's descriptor (which the object keeps) or
// a folder opened by its path, closed with this holder.
class TFolderRef {
public:
  TFolderRef() = default;
  TFolderRef(const TFolderRef&) = delete;
  TFolderRef& operator=(const TFolderRef&) = delete;
  ~TFolderRef();

  int Fd = -1;
  bool Owned = false;
  bool Object = false;  // a folder object, checked when it was made
  std::string Path;
  std::string Given;  // a folder object's path as it was asked for (links not resolved)
};

// Where the folder check learns a folder's file system type (fstatfs's f_type of the
// open folder) and the mount table (/proc/self/mountinfo): tests give a FUSE mount of
// another user, which they cannot make; empty functions restore the system's.
void SetFileSystemProbe(std::function<long(int fd)> type, std::function<std::string()> mountInfo);

// The folder of argument index: a folder object or a path. False and the reason when
// it is neither, the object is closed, or the path names no folder (a link is none).
bool GetFolder(lua_State* L, int index, TFolderRef& folder, std::string& reason);

std::string SystemText(int error);

// The names of a relative path below a folder; empty when it is empty, absolute or
// leads out of the folder ("..").
std::vector<std::string> PathNames(const std::string& relative);

// Reads at most the last `tail` bytes of the plain file name below the folder, never
// through a link; false when there is no such file.
bool ReadTail(int folderFd, const std::string& name, std::size_t tail, std::string& text);

// Reads at most the first `head` bytes of the plain file name below the folder, never
// through a link; false when there is no such file.
bool ReadHead(int folderFd, const std::string& name, std::size_t head, std::string& text);

// The library functions of the folder half.
int PrivateFolder(lua_State* L);
int CheckFile(lua_State* L);
int WriteFile(lua_State* L);
int RemoveFile(lua_State* L);

}  // namespace ProcessLib
