#pragma once
// The diagram's clipboard text: what copy and cut put on the system clipboard, how a
// paste recognises and reads it, the hash that lets a cut expire, and the stand-alone
// "remote avatar" text.
//
// The text is the leading word "copy" or "cut" followed by a Lua table constructor that
// maps block UUID texts to { x, y, w, h } (each item as TAvatar::Save writes it):
//
//   copy{
//   ['<uuid>'] = {
//     x = 100,
//     y = 40,
//     w = 60,
//     h = 30,
//   }
//   }
//
// Any program can put such a text on the clipboard, so it is data, never code: the
// paste reader accepts only this form (item order, keys, integers, UUID keys; blanks,
// tabs and CR LF between tokens are allowed) and refuses everything else with TError
// before the bare data reader (TLoader, with its limits) reads the values. Nothing of
// it runs in a state with libraries.
//
// The system clipboard is touched only on the GUI thread; elsewhere it reads as empty.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Avatar/Avatar.h"
#include "Core/UUID.h"

// The clipboard text of the selected avatars of the pool in pool order: "copy{...}",
// or "cut{...}" when cut is true. Flags are left alone.
std::string DiagramClipboardText(const TAvatarPool& pool, bool cut);

// What a clipboard text is: 0 no diagram text, 1 copy, 2 cut. With 1 or 2, table gets
// the text without its leading word ("{...}"); with 0 it is cleared.
int ReadDiagramClipboardText(const std::string& clipboard, std::string& table);
// The same for the system clipboard's text (as UTF-8).
int ReadDiagramClipboard(std::string& table);
// The system clipboard's text as UTF-8 (empty off the GUI thread or without one).
std::string DiagramClipboardGet();
// Puts UTF-8 text on the system clipboard (nothing off the GUI thread).
void DiagramClipboardSet(const std::string& text);

// HashText of the text, 1041928 instead of 0 (0 means "no cut pending").
std::uint64_t ClipboardHash(std::string_view text);

// One block of a pasted table.
struct TDiagramClipboardItem {
  TUUID Uuid{TUUID::Nil};
  TRect Rect;
};

// The longest table text a paste reads.
constexpr std::size_t MaxDiagramClipboardText = std::size_t(4) << 20;

// Reads a table text ("{...}", as ReadDiagramClipboard hands it out) into items in
// text order. Raises TError with a message that says what is wrong and on which line
// when the text is not exactly the form above, names a block twice, or holds a
// rectangle that does not fit (x + w and y + h must stay within 32 bits).
std::vector<TDiagramClipboardItem> ReadDiagramPasteTable(const std::string& table);

// The stand-alone Lua text of "Copy remote avatar to clipboard": a minimal avatar
// table with the rectangles, the table avatars with each block's avatar object, and
// onDraw/onGetDragInfo over them. source gives a block's avatar source (an
// expression); an empty source leaves the block out.
std::string RemoteAvatarText(const TAvatarPool& pool, const std::function<std::string(const TUUID&)>& source);
