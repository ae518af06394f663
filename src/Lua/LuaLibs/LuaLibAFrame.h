#pragma once
// The script library "aFrame": serves a 3-D scene to web browsers. It switches the
// A-Frame page server on and off and writes A-Frame elements (boxes, spheres, cylinders,
// planes, sky, lights, entities) into its page.
//
//   local aFrame = require "aFrame"
//   aFrame.open()                       -- serve on 8888 from the next main-loop tick
//   local scene = aFrame.newScene()     -- the page holds header and footer only
//   scene:box({position = {1, 2, 3}, color = "#FF0000"})
//   aFrame.close()
//
// An element is one page fragment whose key is its scene's counter (1, 2, ...), so the
// elements stand between the page header (key -1000) and footer (1000) in the order they
// were written. The library works on the page that the application registered
// (TAFramePage); without one its functions do nothing.

#include "Lua/LuaLibrary.h"

#include <cstdint>
#include <string_view>

// The page of the A-Frame page server as the library sees it. The application's
// implementation locks its fragment list; the functions are called from any Lua thread.
class TAFramePage {
public:
  virtual ~TAFramePage() = default;
  virtual void SetPort(std::uint16_t port) = 0;
  virtual void Clear() = 0;
  virtual void AddHeaderAndFooter() = 0;
  virtual void Add(int key, std::string_view text) = 0;
};

namespace AFrameServices {
// Registers the page (null: none). Registration happens before scripts run.
void SetPage(TAFramePage* page);
TAFramePage* Page();
}  // namespace AFrameServices

class TLuaLibAFrame : public TLuaLibrary {
public:
  // Puts "aFrame" into package.preload.
  void Open(lua_State* L) override;
};
