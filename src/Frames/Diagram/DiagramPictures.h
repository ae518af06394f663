#pragma once
// TDiagramPictures: the drawings of a diagram's avatars as they were recorded, so that
// a repaint of an unchanged diagram replays them instead of running the avatar scripts.
//
// During a paint the store is the canvas of the draw context: it passes every painter
// call on to the real canvas (a painter or the bands) and, while one avatar draws, also
// notes the call in that avatar's picture. With the calls it keeps what the drawing
// started from and what it read:
//   - the draw context as the avatar found it: origin, colours A and B, line and fill
//     style, and the canvas's pen and brush;
//   - the current avatar of the avatar library (item slot 3);
//   - every answer of the avatar library (find, getRect, isSelected, isScheduledToCut,
//     isSimulationRunning), through the read log of item slot 7;
//   - the Lua object of the avatar;
//   - the resolution of the canvas and whether it draws glyph runs (a change empties the
//     store).
// A picture is replayed only while all of that is as it was; a view scrolled since moves
// every call by the difference of the offsets, which is what the script would draw (the
// draw library adds the offset to every coordinate and to nothing else). The replay
// leaves the context, the canvas and the current avatar as the script left them, so
// that a script that runs after it starts from what it would have found. A drawing that
// changed a rectangle (setRect), failed, or fell back to the error drawing is not kept.
//
// The script's own Lua data is taken as its own: a drawing is kept until the avatar is
// attached or detached again or the store is emptied (the diagram's refresh command),
// so an avatar whose look follows from nothing but its source and the host data above
// is drawn exactly as by its script. The extent of the draw context is not widened by a
// replay (hosts that need it draw without the store).
//
// GUI thread only.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TDraw;
struct lua_State;

class TDiagramPictures {
public:
  TDiagramPictures();
  ~TDiagramPictures();
  TDiagramPictures(const TDiagramPictures&) = delete;
  TDiagramPictures& operator=(const TDiagramPictures&) = delete;

  // Starts a paint: the context's canvas becomes the target and the store is bound in its
  // place. False (and nothing bound) when the context has no canvas.
  bool Begin(TDraw& draw, lua_State* L);
  // Ends the paint: the target is bound to the context again.
  void End();

  // Plays the kept picture of the key onto the target when everything it was drawn from
  // is as it was (object: the avatar's Lua object); false when the script must run.
  bool Replay(const std::string& key, const void* object);
  // The next drawing is the avatar's: noted, together with what it reads.
  void Record(const std::string& key, const void* object);
  // Ends that drawing: its picture is kept when keep is true and it changed no
  // rectangle; dropped otherwise. True when it was kept.
  bool Recorded(bool keep);

  // The picture of the key would be replayed for that object in a paint that reached it
  // from the context it was drawn or replayed from (its reads still hold).
  bool Holds(std::string_view key, const void* object, lua_State* L) const;
  // The context of the draw now is the one the last paint started from, with the same
  // images' folder: a paint now would start as that one did.
  bool StartHolds(const TDraw& draw, lua_State* L) const;
  // Puts back the context the last paint ended with (the last replay's end).
  void ApplyEnd(TDraw& draw, lua_State* L) const;
  // The rows of the target (ranges top to bottom, excluded) that the paints paint from
  // now on, the others keeping their pixels; none: all. A replay whose figures all lie
  // outside them only leaves its pen and brush on the target.
  void SetPaintedRows(std::vector<std::pair<int, int>> rows);

  void Forget(const std::string& key);
  void Clear();
  // The pictures kept.
  std::size_t Count() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
