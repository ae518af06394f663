#pragma once
// TAutoPtr<T>: owns one object for the length of a scope and deletes it at scope end,
// also when an exception leaves the scope. Two guard words around the pointer are
// checked when the holder is destroyed, so that a stray write over the holder stops
// the program instead of deleting a wild pointer.

#include "Core/Assert.h"

#include <cstdint>

template <class T>
class TAutoPtr {
public:
  explicit TAutoPtr(T* object = nullptr) : Sentinel1(0xDEADBEEF), FObject(object), Sentinel2(0xDEADBEEF) {}
  ~TAutoPtr() {
    VELA_ASSERT_AT((Sentinel1 == 0xDEADBEEF) && (Sentinel2 == 0xDEADBEEF), "Templates\\AutoPtr", __LINE__);
    delete FObject;
  }

  TAutoPtr(const TAutoPtr&) = delete;
  TAutoPtr& operator=(const TAutoPtr&) = delete;

  T* operator->() const { return FObject; }
  T& operator*() const { return *FObject; }
  T* Get() const { return FObject; }
  explicit operator bool() const { return FObject != nullptr; }

  std::uint32_t Sentinel1;

private:
  T* FObject;

public:
  std::uint32_t Sentinel2;
};
