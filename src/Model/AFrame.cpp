// The A-Frame page server's page.

#include "Model/AFrame.h"

#include <algorithm>

const char* const TAFrame::Header =
    "<!DOCTYPE html> \n"
    "<html> \n"
    "  <head> \n"
    "    <title>Hello, WebVR! - A-Frame</title> \n"
    "    <meta name=\"description\" content=\"Hello, WebVR! - A-Frame\"> \n"
    "    <script src=\"https://aframe.io/releases/0.6.0/aframe.min.js\"></script> \n"
    "  </head> \n"
    "  <body> \n"
    "    <a-scene> \n";

const char* const TAFrame::Footer =
    "    </a-scene> \n"
    "  </body> \n"
    "</html> \n";

const char* const TAFrame::DemoScene =
    "      <a-box position=\"-1 0.5 -3\" rotation=\"0 45 0\" color=\"#4CC3D9\"></a-box> \n"
    "      <a-sphere position=\"0 1.25 -5\" radius=\"1.25\" color=\"#EF2D5E\"></a-sphere> \n"
    "      <a-cylinder position=\"1 0.75 -3\" radius=\"0.5\" height=\"1.5\" color=\"#FFC65D\"></a-cylinder> \n"
    "      <a-plane position=\"0 0 -4\" rotation=\"-90 0 0\" width=\"4\" height=\"4\" color=\"#7BC8A4\"></a-plane> \n"
    "      <a-sky color=\"#ECECEC\"></a-sky> \n";

// The demonstration scene is added last yet ends up between the other two, because Add places
// fragments by key: -1000, 0, 1000.
TAFrame::TAFrame() {
  AddHeaderAndFooter();
  Add(DemoKey, DemoScene);
}

TAFrame::~TAFrame() { Clear(); }

// Removes the header and footer too, so the page is empty until fragments are added again. The
// port keeps its value.
void TAFrame::Clear() {
  std::lock_guard lock(FLock);
  FFragments.clear();
  FBytes = 0;
}

// Must be called without FLock held: Add takes the lock itself for each fragment, and a std::mutex
// can't be locked twice by one thread.
void TAFrame::AddHeaderAndFooter() {
  Add(HeaderKey, Header);
  Add(FooterKey, Footer);
}

void TAFrame::Add(int key, std::string_view text) {
  std::lock_guard lock(FLock);
  // The sum is tested before anything changes, so a dropped fragment leaves the list and FBytes as
  // they were.
  if (FFragments.size() >= MaxFragments || FBytes + text.size() > MaxPageBytes) return;
  // With keys -1000, 0, 1000 a second fragment of key 0 goes in at position 2, so equal keys keep
  // the order in which they were added.
  const auto at = std::upper_bound(FFragments.begin(), FFragments.end(), key,
                                   [](int k, const TContent& c) { return k < c.Key; });
  FFragments.insert(at, TContent{key, std::string(text)});
  FBytes += text.size();
}

std::string TAFrame::GetPage() const {
  std::lock_guard lock(FLock);
  std::string page;
  // FBytes is the exact sum of the text sizes, so the appends below need no further allocation.
  page.reserve(FBytes);
  for (const TContent& c : FFragments) page += c.Text;
  return page;
}

std::size_t TAFrame::Count() const {
  std::lock_guard lock(FLock);
  return FFragments.size();
}
