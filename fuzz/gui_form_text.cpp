// Form text of script-built GUIs on any input: the reader refuses it with TError or
// gives a tree within its limits, and loading that tree into a GUI frame either
// creates controls or fails with the frame's own TError, never anything else.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(gui_form_text DEPS FramesGUI)
#include "FuzzSupport.h"

#include "Core/Error.h"
#include "Frames/GUI/GUIFormText.h"
#include "Frames/GUI/GUIFrm.h"

#include <QApplication>

#include <memory>
#include <string>

namespace {
std::size_t Depth(const TFormObject& object) {
  std::size_t depth = 0;
  for (const TFormObject& child : object.Children) depth = std::max(depth, Depth(child));
  return depth + 1;
}

std::size_t Count(const TFormObject& object) {
  std::size_t count = 1;
  for (const TFormObject& child : object.Children) count += Count(child);
  return count;
}
}  // namespace

// Fontconfig keeps its caches until the process ends; they are no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  FuzzSetUp();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TFormObject top;
  try {
    top = ParseFormText(text);
  } catch (const TError&) {
    return 0;
  }
  FUZZ_CHECK(text.size() <= TFormTextLimits::MaxBytes, text);
  FUZZ_CHECK(Depth(top) <= std::size_t(TFormTextLimits::MaxDepth), text);
  FUZZ_CHECK(Count(top) <= TFormTextLimits::MaxObjects, text);
  auto frame = std::make_unique<TFrameGUI>();
  try {
    frame->LoadFormText(text);
  } catch (const TError& e) {
    const std::string& message = e.Message();
    FUZZ_CHECK(message == "Unexpected exeption" || message.rfind("Class ", 0) == 0, text);
  }
  frame->Clear();
  frame.reset();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
