#pragma once
// TDiagramScript: the diagram frame's private Lua state ("TFrameDiagram") and the calls
// the frame makes into it. It holds one avatar object per shown block, made from the
// block's avatar source, draws them, reports their pins and their drag handles.
//
// Avatar sources come from block files and libraries that other people send, so the
// state is restricted: base, package, coroutine, table, string, math, utf8 and bit32
// only (no io, os, debug, no package.loadlib, no C searchers), and every call the frame
// makes into it runs under a limit of VM instructions and a time limit; the state's
// memory is capped. (For speed the state keeps no trace of executed lines once its chunk
// has run: its errors carry Lua's own position only.) A call that exceeds them is
// stopped with TError "Avatar script stopped: ..." (which pcall inside the script cannot
// catch), so an endless avatar never freezes the window.
//
// The pins are gathered avatar by avatar (ReadBlockInfos), each avatar's onGetPinInfos
// in a protected call of its own: an avatar that fails, or whose pin table is malformed,
// loses only its own pins and is reported once (until it is attached again); one that
// ran into the limit is not asked again until then.
//
// DrawKept keeps each avatar's drawing and the drawing order, and replays them while
// nothing they were made from changed (DiagramPictures.h, DiagramOrder.h); attaching or
// detaching an avatar forgets its picture. PaintHolds tells in advance that a DrawKept
// now would replay every picture from where the last one started, so that a host that
// kept the last paint's pixels may use them instead.
//
// ReadBlockInfos keeps each avatar's pins the same way: an avatar whose pins came from a
// call that changed no rectangle is not asked again while its object and every answer it
// had from the avatar library are the same, until it is attached or detached again.
//
// No GUI: it draws through the TDraw it is given (item slot 6) and is tested without a
// widget. GUI thread only.

#include "Core/UUID.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class TAvatarPool;
class TBlockInfos;
class TDiagramPictures;
class TDraw;
class TLua;
struct lua_State;

class TDiagramScript {
public:
  struct TLimits {
    // VM instructions one call may take (counted in steps of a thousand).
    std::uint64_t Steps = 100'000'000;
    // Wall time one call may take.
    double Seconds = 2.0;
    // Bytes the whole state may hold.
    std::size_t Memory = std::size_t(256) << 20;
  };

  // One avatar whose pins could not be read, or that could not be drawn.
  struct TFailure {
    std::string Key;   // the avatar's UUID text
    std::string Name;  // the block's name as the avatar gives it (may be empty)
    std::string Message;
  };

  // Makes the state, loads the libraries (draw, avatar, token, base64, messagePack) and
  // runs the diagram chunk. packagePath is package.path (where avatarBase lies). Raises
  // TLuaError or TError when the chunk fails.
  TDiagramScript(TAvatarPool* avatars, TDraw* draw, const std::string& packagePath);
  TDiagramScript(TAvatarPool* avatars, TDraw* draw, const std::string& packagePath, const TLimits& limits);
  ~TDiagramScript();
  TDiagramScript(const TDiagramScript&) = delete;
  TDiagramScript& operator=(const TDiagramScript&) = delete;

  TLua& Lua();
  lua_State* State() const;
  const TLimits& Limits() const { return FLimits; }

  // attach (uuid, source): true, or false with the error text of a source that does not
  // compile or fails (its placeholder then draws the error). A failing call raises.
  bool Attach(const TUUID& uuid, const std::string& source, std::string& message);
  // detach (uuid); raises when the call fails.
  void Detach(const TUUID& uuid);
  // onDraw: the number of avatars drawn without error; raises when the state itself is
  // broken (onDraw replaced, the avatars table unreadable). Each avatar runs in a call of
  // its own under the limits: one whose call fails as a whole (a limit, the memory, an
  // error in its fallback drawing) is drawn by nobody and listed in failed, in drawing
  // order, for the host to mark; one that ran into a limit stays failed without running
  // until it is attached again.
  int Draw(std::vector<TFailure>& failed);
  int Draw();
  // The same, keeping each avatar's drawing: an avatar whose kept picture still holds
  // (see DiagramPictures.h) is replayed instead of called, and counts as drawn; the
  // others run as above, in the same order, and what they draw is kept. Without a
  // canvas on the draw context nothing is kept or replayed.
  int DrawKept(std::vector<TFailure>& failed);
  // Drops every kept drawing: the next DrawKept runs every avatar.
  void ForgetPictures();
  // True when the last paint was a DrawKept in which every avatar was replayed or drawn
  // and kept, without failures, and a DrawKept now (the host having set the offset and
  // reset the origin as for a paint) would replay every avatar in the same order from
  // the same start: at the same offset it would paint the same pixels. Runs no script.
  bool PaintHolds();
  // The last paint was a DrawKept that replayed or kept every avatar, without failures.
  bool LastPaintKept() const { return FPaintKept; }
  // Leaves the draw context and the current avatar as that replay would leave them, in
  // place of a paint that PaintHolds allowed to leave out.
  void SkipPaint();
  const TDiagramPictures& Pictures() const { return *FPictures; }
  // The rows of the canvas the next DrawKept calls paint (TDiagramPictures::SetPaintedRows).
  void SetPaintedRows(std::vector<std::pair<int, int>> rows);
  // onGetDragInfo (uuid): the handle mask the avatar allows; raises when the call fails.
  int DragInfo(const TUUID& uuid);

  // Replaces infos by the pins of every attached avatar, in the order of the avatars
  // table. Avatars that fail are left out; those not reported before are appended to
  // failures. Raises TError "'onGetBlockInfos' is not a function" (with the line "Error
  // in calling 'onGetBlockInfos'") when a source replaced that global by something else,
  // and TError or TLuaError when the state itself is broken. False when infos were left
  // as they are because every block's pins are the ones the last call gave them.
  bool ReadBlockInfos(TBlockInfos& infos, std::vector<TFailure>& failures);

private:
  class TState;
  void Init(TAvatarPool* avatars, TDraw* draw, const std::string& packagePath);
  // Forgets the failures of an avatar (attached or detached again).
  void Forget(const std::string& key);
  int Draw(std::vector<TFailure>& failed, bool keep);
  // The drawing order kept with the kept pictures (DiagramOrder.cpp).
  struct TOrder;
  bool OrderHolds();
  void KeepOrder(int order);
  void DropOrder();

  // The pins kept by ReadBlockInfos (DiagramScript.cpp).
  struct TKeptInfos;

  struct TMemoryCap;
  TLimits FLimits;
  std::unique_ptr<TMemoryCap> FCap;  // outlives the state, whose allocator uses it
  std::unique_ptr<TState> FLua;
  std::unique_ptr<TDiagramPictures> FPictures;
  std::unique_ptr<TOrder> FOrder;
  std::unique_ptr<TKeptInfos> FInfos;
  bool FPaintKept = false;  // the last paint replayed or kept every avatar
  const void* FPairs = nullptr;  // the base library's pairs
  TDraw* FDraw = nullptr;
  int FKeysFunction = -2;    // registry reference
  int FAvatarFunction = -2;  // registry reference
  int FOrderFunction = -2;   // registry reference
  int FDrawFunction = -2;    // registry reference
  std::set<std::string> FReported;
  std::set<std::string> FStopped;
  std::map<std::string, std::string> FDrawStopped;  // key: the message it stopped with
};
