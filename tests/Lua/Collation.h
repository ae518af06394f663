#pragma once
// Sets the collation (LC_COLLATE) of the process while it lives, and the one before
// again after.

#include <clocale>
#include <string>

class TCollation {
public:
  explicit TCollation(const char* name) {
    const char* previous = std::setlocale(LC_COLLATE, nullptr);
    FPrevious = previous ? previous : "C";
    FActive = std::setlocale(LC_COLLATE, name) != nullptr;
  }
  ~TCollation() { std::setlocale(LC_COLLATE, FPrevious.c_str()); }
  TCollation(const TCollation&) = delete;
  TCollation& operator=(const TCollation&) = delete;
  bool Active() const { return FActive; }

private:
  std::string FPrevious;
  bool FActive = false;
};
