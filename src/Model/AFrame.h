#pragma once
// TAFrame: the A-Frame page server's page and port. The page is an ordered list of text
// fragments (header -1000, footer 1000, the demonstration scene 0, a script's elements
// 1, 2, ...); the main window's HTTP server answers every request with the page and
// follows the port at each main-loop tick. The core object owns the one TAFrame.
//
// Fragments are added by Lua threads, pages are read on the server's threads, the port
// is taken by the GUI thread: the list is locked, the port is atomic.

#include "Lua/LuaLibs/LuaLibAFrame.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TAFrame final : public TAFramePage {
public:
  // Keys of the fixed fragments.
  static constexpr int HeaderKey = -1000;
  static constexpr int FooterKey = 1000;
  static constexpr int DemoKey = 0;

  // Port 0, header, footer and the demonstration scene.
  TAFrame();
  ~TAFrame() override;

  // The port of the page server; 0 while it is off.
  std::uint16_t GetPort() const { return FPort.load(); }
  void SetPort(std::uint16_t port) override { FPort.store(port); }
  bool IsActive() const { return GetPort() != 0; }

  void Clear() override;
  void AddHeaderAndFooter() override;
  // Inserts the fragment after every fragment whose key is not greater.
  void Add(int key, std::string_view text) override;
  // The fragments joined in key order.
  std::string GetPage() const;
  // The number of fragments (a page has at most MaxFragments; further ones are dropped,
  // so a script in an endless loop cannot exhaust the memory through the page).
  std::size_t Count() const;
  static constexpr std::size_t MaxFragments = 100000;
  static constexpr std::size_t MaxPageBytes = 64u * 1024 * 1024;

  static const char* const Header;
  static const char* const Footer;
  static const char* const DemoScene;

private:
  struct TContent {
    int Key;
    std::string Text;
  };
  mutable std::mutex FLock;
  std::atomic<std::uint16_t> FPort{0};
  std::vector<TContent> FFragments;
  std::size_t FBytes = 0;
};
