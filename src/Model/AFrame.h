#pragma once
// TAFrame: the state of the A-Frame page server that the core object owns: its port
// and the page fragments that scripts add. The server itself (an HTTP listener that
// serves the scene) is not part of this build; the main window reads this state only.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TAFrame {
public:
  // The port of the page server; 0 while it is off.
  std::uint16_t GetPort() const;
  void SetPort(std::uint16_t port);

  // Page fragments in the order they were added (scripts on other threads add them).
  void AddFragment(const std::string& html);
  void ClearFragments();
  std::vector<std::string> Fragments() const;

private:
  mutable std::mutex FLock;
  std::uint16_t FPort = 0;
  std::vector<std::string> FFragments;
};
