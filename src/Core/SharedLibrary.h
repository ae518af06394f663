#pragma once
// A shared library loaded on first use rather than at the program's start: opened by its
// runtime name, its functions and objects then looked up by name. Complete() tells
// whether the library opened and every name looked up was found; a library that lacks
// one counts as missing. The library stays loaded for the rest of the process.

#include <dlfcn.h>

class TSharedLibrary {
public:
  explicit TSharedLibrary(const char* soname, int flags = RTLD_NOW | RTLD_LOCAL)
      : FHandle(dlopen(soname, flags)), FComplete(FHandle != nullptr) {}

  // Sets target to the address of name (a function pointer or an object pointer).
  template <class T>
  void Get(T& target, const char* name) {
    target = FHandle ? reinterpret_cast<T>(dlsym(FHandle, name)) : nullptr;
    FComplete = FComplete && target != nullptr;
  }
  bool Complete() const { return FComplete; }

private:
  void* FHandle;
  bool FComplete;
};
