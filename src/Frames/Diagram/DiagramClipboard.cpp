/*
 * Turns the selected blocks into clipboard text, reads such text back, and writes a stand-alone
 * Lua text of the blocks. On the way in, the leading word tells copy from cut and is taken off;
 * the table that remains then goes through two passes. TFormCheck walks it token by token and
 * yields the UUIDs in text order, then TLoader supplies the numbers. The second pass relies on the
 * first: it reads the four fields of a rectangle without testing that they are there.
 */
#include "Frames/Diagram/DiagramClipboard.h"

#include "Core/Coordinates.h"
#include "Core/Error.h"
#include "Core/Loader.h"
#include "Core/LuaText.h"
#include "Core/Saver.h"
#include "Core/TextHash.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QThread>

#include <cctype>
#include <unordered_set>

namespace {

constexpr const char* SourceName = "Frames\\Diagram\\DiagramClipboard";

bool OnGuiThread() {
  // The cast fails for a plain QCoreApplication, which has no clipboard, and the thread test comes
  // last because it needs app to be non-null.
  const QCoreApplication* app = QCoreApplication::instance();
  return app && qobject_cast<const QGuiApplication*>(app) && QThread::currentThread() == app->thread();
}

// Checks that a table text is exactly the form the writer makes and collects the
// block UUIDs in text order. Only blanks, tabs and line ends may lie between tokens.
class TFormCheck {
public:
  explicit TFormCheck(const std::string& text) : FText(text) {}

  std::vector<TUUID> Run() {
    std::vector<TUUID> uuids;
    std::unordered_set<TUUID> seen;
    Expect('{', "'{'");
    // An empty table {} is accepted and gives no UUIDs. After a comma another item must follow, so
    // a trailing comma fails in Item at the missing '['.
    if (!Peek('}')) {
      for (;;) {
        const TUUID uuid = Item();
        // A table holds one value per key, so a repeated UUID could not give each of its items its
        // own rectangle in the second pass.
        if (!seen.insert(uuid).second)
          Fail("block " + UUIDToString(uuid) + " appears twice");
        uuids.push_back(uuid);
        if (!Peek(',')) break;
        ++FPos;
      }
    }
    Expect('}', "'}'");
    Skip();
    if (FPos != FText.size()) Fail("text after the closing '}'");
    return uuids;
  }

private:
  [[noreturn]] void Fail(const std::string& what) {
    throw TError(SourceName, __LINE__,
                 "The clipboard text is no diagram copy: " + what + " in line " + std::to_string(FLine));
  }
  void Skip() {
    // Only LF raises the line number, so CR LF counts as one line.
    while (FPos < FText.size()) {
      const char c = FText[FPos];
      if (c == '\n')
        ++FLine;
      else if (c != ' ' && c != '\t' && c != '\r')
        break;
      ++FPos;
    }
  }
  bool Peek(char c) {
    // Skips first, so a true result leaves FPos on the character itself and the caller has to step
    // over it.
    Skip();
    return FPos < FText.size() && FText[FPos] == c;
  }
  void Expect(char c, const char* what) {
    if (!Peek(c)) Fail(std::string(what) + " expected");
    ++FPos;
  }
  TUUID Item() {
    Expect('[', "'[' of a block UUID");
    if (FPos >= FText.size() || FText[FPos] != '\'') Fail("a quoted block UUID expected");
    const std::size_t start = ++FPos;
    // The bound ends the scan after 37 characters, so an overlong UUID has a length other than 36
    // and is refused without reading the rest.
    while (FPos < FText.size() && FPos - start <= 36 &&
           (std::isxdigit(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '-'))
      ++FPos;
    if (FPos >= FText.size() || FText[FPos] != '\'' || FPos - start != 36) Fail("a block UUID expected");
    TUUID uuid(TUUID::Nil);
    try {
      ParseUUIDString(uuid, std::string_view(FText).substr(start, 36));
    } catch (const std::exception&) {
      Fail("a block UUID expected");
    }
    ++FPos;
    if (FPos >= FText.size() || FText[FPos] != ']') Fail("']' after the block UUID expected");
    ++FPos;
    Expect('=', "'=' after the block UUID");
    Expect('{', "'{' of a rectangle");
    // The order x, y, w, h is fixed, and a comma must follow each field, h included.
    for (const char key : {'x', 'y', 'w', 'h'}) Field(key);
    Expect('}', "'}' of a rectangle");
    return uuid;
  }
  void Field(char key) {
    const std::string what = std::string("the integer field ") + key;
    Skip();
    if (FPos >= FText.size() || FText[FPos] != key) Fail(what + " expected");
    ++FPos;
    if (FPos < FText.size() && (std::isalnum(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '_'))
      Fail(what + " expected");
    Expect('=', "'=' after the field");
    Skip();
    // The sign must touch the digits. One to ten digits pass, enough for any 32-bit value and well
    // within 64 bits; a letter or dot after them refuses 0x10, 1e3 and 1.5.
    if (FPos < FText.size() && FText[FPos] == '-') ++FPos;
    const std::size_t digits = FPos;
    while (FPos < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FPos]))) ++FPos;
    if (FPos == digits || FPos - digits > 10 ||
        (FPos < FText.size() && (std::isalnum(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '.')))
      Fail(what + " expected");
    Expect(',', "',' after the field");
  }

  const std::string& FText;
  std::size_t FPos = 0;
  int FLine = 1;
};

}  // namespace

// With nothing selected the result is still a valid text, copy{} or cut{}, which reads back as an
// empty table.
std::string DiagramClipboardText(const TAvatarPool& pool, bool cut) {
  std::string items;
  for (int i = 0; i < pool.Count(); ++i) {
    const TAvatar* avatar = pool.Get(i);
    if (!avatar->IsSelected()) continue;
    TSaver saver;
    avatar->Save(saver, nullptr);
    if (!items.empty()) items += ", ";
    items += saver.Text();
  }
  return (cut ? "cut{" : "copy{") + items + "}";
}

int ReadDiagramClipboardText(const std::string& clipboard, std::string& table) {
  table.clear();
  // The size test also keeps back() from an empty text. The closing brace must be the very last
  // character, so a text with a line end after it is no diagram text.
  if (clipboard.size() <= 4 || clipboard.back() != '}') return 0;
  if (clipboard.compare(0, 5, "copy{") == 0) {
    // Keeps the opening brace: copy{} gives {} from offset 4, as cut{} does from offset 3.
    table = clipboard.substr(4);
    return 1;
  }
  if (clipboard.compare(0, 4, "cut{") == 0) {
    table = clipboard.substr(3);
    return 2;
  }
  return 0;
}

std::string DiagramClipboardGet() {
  if (!OnGuiThread()) return {};
  const QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard ? clipboard->text().toStdString() : std::string();
}

void DiagramClipboardSet(const std::string& text) {
  if (!OnGuiThread()) return;
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
}

int ReadDiagramClipboard(std::string& table) { return ReadDiagramClipboardText(DiagramClipboardGet(), table); }

std::uint64_t ClipboardHash(std::string_view text) {
  const std::uint64_t h = HashText(text);
  return h != 0 ? h : 1041928;
}

std::vector<TDiagramClipboardItem> ReadDiagramPasteTable(const std::string& table) {
  if (table.size() > MaxDiagramClipboardText)
    throw TError(SourceName, __LINE__, "The clipboard text is too long for a diagram copy");
  const std::vector<TUUID> uuids = TFormCheck(table).Run();
  std::vector<TDiagramClipboardItem> items;
  if (uuids.empty()) return items;
  // The form is known now; the values come from the bare data reader.
  TLoader loader("clipboard = " + table, TLoader::TFromText{});
  auto root = loader.GetTable("clipboard");
  if (!root) throw TError(SourceName, __LINE__, "The clipboard text is no diagram copy");
  // Walks the UUIDs of the form check, since lookups in the table alone would not give back the
  // text order.
  for (const TUUID& uuid : uuids) {
    if (!root->Find(UUIDToString(uuid))) throw TError(SourceName, __LINE__, "The clipboard text is no diagram copy");
    auto fields = root->SubTable();
    if (!fields) throw TError(SourceName, __LINE__, "The clipboard text is no diagram copy");
    std::int64_t v[4] = {};
    const char* keys[4] = {"x", "y", "w", "h"};
    for (int k = 0; k < 4; ++k) {
      fields->Find(keys[k]);
      v[k] = fields->AsInteger();
    }
    fields.reset();
    // Place, size and far edges are kept within the coordinate range.
    const int x = ClampCoordinate(v[0]), y = ClampCoordinate(v[1]);
    // Adds in 64 bits and clamps the sum once more, so the far edge cannot overflow int: x = 100
    // and w = 60 give right = 160.
    const int right = ClampCoordinate(std::int64_t(x) + ClampCoordinate(v[2]));
    const int bottom = ClampCoordinate(std::int64_t(y) + ClampCoordinate(v[3]));
    items.push_back({uuid, TRect{x, y, right, bottom}});
  }
  return items;
}

namespace {

// The drawing and drag-info entry points of the remote text; they match the frame's
// own, except that avatars draw in table order and an error is written once.
const char* const RemoteTail[] = {
    "function onDraw()",
    "  local count = 0",
    "  for uuid, avatar2 in pairs(avatars) do",
    "    local ok, message = pcall(avatar2.onDraw, avatar2)",
    "    if ok then",
    "      count = count + 1",
    "    else",
    "      avatar.find(uuid)",
    "      local x, y, w, h = avatar.getRect()",
    "      draw.setOrgin(x, y)",
    "      draw.setColorA(1.0, 0.5, 0.5)",
    "      local r = w > h and w or h",
    "      draw.circle(w / 2, h / 2, r / 1.9, 3)",
    "      draw.setColorA(1.0, 0.0, 0.0)",
    "      draw.text(0, r / 2, w, 0, message, 7)",
    "    end",
    "  end",
    "  return count",
    "end",
    "",
    "",
    "function onGetDragInfo(uuid)",
    "  if avatars[uuid] and avatars[uuid].onGetDragInfo then",
    "    return avatars[uuid]:onGetDragInfo()",
    "  end",
    "  return 0x1FF, true",
    "end",
    "",
};

// The minimal avatar table: find selects a block, getRect gives its rectangle,
// isSelected is false.
const char* const RemoteHead[] = {
    "avatar = {meta = {}}",
    "",
    "function avatar.find(uuid)",
    "  avatar.uuid = uuid",
    "  return avatar.meta[uuid] ~= nil",
    "end",
    "",
    "function avatar.getRect()",
    "  local r = avatar.meta[avatar.uuid] and avatar.meta[avatar.uuid].rect or {0, 0, 0, 0}",
    "  return r[1], r[2], r[3], r[4]",
    "end",
    "",
    "function avatar.isSelected()",
    "  return false",
    "end",
    "",
};

}  // namespace

// Builds the text in the order it has to run: the avatar table, the rectangles in avatar.meta, the
// avatars with their objects, then the entry points. One loop gathers rectangles and objects but
// keeps them in two strings, so that the rectangles are in place before an object expression runs.
// A block at 100, 40 sized 60 by 30 gives rect = {100, 40, 60, 30}.
std::string RemoteAvatarText(const TAvatarPool& pool, const std::function<std::string(const TUUID&)>& source) {
  std::string text;
  for (const char* line : RemoteHead) text += std::string(line) + "\n";
  std::string rects, entries;
  for (int i = 0; i < pool.Count(); ++i) {
    const TAvatar* avatar = pool.Get(i);
    std::string body;
    try {
      body = source(avatar->GetUUID());
    } catch (const std::exception&) {
      body.clear();  // a block whose source cannot be fetched is left out
    }
    // An empty source drops the rectangle as well, so avatar.find returns false for that block.
    if (body.empty()) continue;
    const std::string key = LuaQuoteString(UUIDToString(avatar->GetUUID()));
    const TRect& r = avatar->GetRect();
    rects += "avatar.meta[" + key + "] = {rect = {" + std::to_string(r.Left) + ", " + std::to_string(r.Top) + ", " +
             std::to_string(r.Width()) + ", " + std::to_string(r.Height()) + "}}\n";
    entries += "avatars[" + key + "] = " + body + "\n";
  }
  text += rects + "\navatars = {}\n" + entries + "\n";
  for (const char* line : RemoteTail) text += std::string(line) + "\n";
  return text;
}
