// The diagram clipboard reader on any text another program could put on the
// clipboard: it is recognised (or not) by its leading word, and a paste either refuses
// it with TError or reads blocks whose placements, written again by copy, read back
// the same.
//
// Wired in fuzz/CMakeLists.txt with: vela_fuzzer(diagram_clipboard DEPS FramesDiagram)
#include "FuzzSupport.h"

#include "Avatar/Avatar.h"
#include "Core/Error.h"
#include "Frames/Diagram/DiagramClipboard.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string clipboard(reinterpret_cast<const char*>(data), size);
  ClipboardHash(clipboard);
  std::string table;
  const int kind = ReadDiagramClipboardText(clipboard, table);
  FUZZ_CHECK(kind >= 0 && kind <= 2, clipboard);
  if (kind == 0) {
    FUZZ_CHECK(table.empty(), clipboard);
    return 0;
  }
  std::vector<TDiagramClipboardItem> items;
  try {
    items = ReadDiagramPasteTable(table);
  } catch (const TError&) {
    return 0;
  }
  TAvatarPool pool("ShowSubSystem");
  for (const TDiagramClipboardItem& item : items) {
    auto* avatar = new TAvatar(item.Rect, item.Uuid);
    avatar->SetSelected(true);
    pool.Add(avatar);
  }
  std::string again;
  FUZZ_CHECK(ReadDiagramClipboardText(DiagramClipboardText(pool, kind == 2), again) == kind, clipboard);
  const std::vector<TDiagramClipboardItem> back = ReadDiagramPasteTable(again);
  FUZZ_CHECK(back.size() == items.size(), clipboard);
  for (size_t i = 0; i < back.size(); ++i) {
    FUZZ_CHECK(back[i].Uuid == items[i].Uuid, clipboard);
    FUZZ_CHECK(back[i].Rect == items[i].Rect, clipboard);
  }
  return 0;
}
