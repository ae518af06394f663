// The state of the A-Frame page server.

#include "Model/AFrame.h"

std::uint16_t TAFrame::GetPort() const {
  std::lock_guard lock(FLock);
  return FPort;
}

void TAFrame::SetPort(std::uint16_t port) {
  std::lock_guard lock(FLock);
  FPort = port;
}

void TAFrame::AddFragment(const std::string& html) {
  std::lock_guard lock(FLock);
  FFragments.push_back(html);
}

void TAFrame::ClearFragments() {
  std::lock_guard lock(FLock);
  FFragments.clear();
}

std::vector<std::string> TAFrame::Fragments() const {
  std::lock_guard lock(FLock);
  return FFragments;
}
