#pragma once
// TAvatar, TAvatarPool: where blocks stand on a diagram.
//
// An avatar is the placement of one block: the rectangle it occupies and whether it is
// selected or waiting to be cut. Its UUID is the UUID of the block it shows; that is
// how the diagram finds the block of an avatar and the avatar of a block. Blocks carry
// no avatar: the block that shows a level as a diagram (diagram view, sub-system) owns
// a TAvatarPool with the avatars of that level and stores it in its block file.
//
// Rectangles are diagram pixels with right and bottom exclusive (width = right - left).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <QRect>

#include "Core/Loader.h"
#include "Core/UUID.h"
#include "Core/Signature.h"

class TSaver;
class TGenericUUID;

// A rectangle whose right and bottom edges lie outside it.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;

  // Computed without overflow; a size beyond 32 bits (only a hostile file gives one)
  // wraps.
  int Width() const { return static_cast<int>(std::int64_t(Right) - Left); }
  int Height() const { return static_cast<int>(std::int64_t(Bottom) - Top); }
  // True when left <= x < right and top <= y < bottom.
  bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  QRect ToQRect() const { return QRect(Left, Top, Width(), Height()); }
  friend bool operator==(const TRect&, const TRect&) = default;
};

class TAvatar {
 public:
  // The rectangle of a block placed without one.
  static constexpr TRect DefaultRect{50, 50, 101, 101};
  // Hit tests reach this many pixels beyond every side.
  static constexpr int HitMargin = 5;

  TAvatar(int left, int top, int right, int bottom);  // new UUID
  explicit TAvatar(const TUUID& uuid);                // default rectangle
  TAvatar(const TRect& rect, const TUUID& uuid);
  TAvatar(int x, int y, const TUUID& uuid);  // 50 by 50 from (x, y)
  // The cursor stands on one entry of an "avatars" table (see Load).
  explicit TAvatar(TLoader::TTable& entry);
  TAvatar(const TAvatar&) = delete;
  TAvatar& operator=(const TAvatar&) = delete;

  bool IsSelected() const { return FSelected; }
  void SetSelected(bool selected) { FSelected = selected; }
  void ToggleSelected() { FSelected = !FSelected; }
  bool IsScheduledToCut() const { return FScheduledToCut; }
  void SetScheduledToCut(bool scheduled) { FScheduledToCut = scheduled; }

  const TUUID& GetUUID() const { return FUUID; }
  void SetUUID(const TUUID& uuid);
  // Steps whenever an avatar's UUID changes, so that pools know their index is stale.
  static std::uint64_t UUIDGeneration() { return FUUIDGeneration.load(std::memory_order_relaxed); }
  const TRect& GetRect() const { return FRect; }
  void SetRect(const TRect& rect) { FRect = rect; }
  // The block's stamp as it was when the avatar's drawing code was last loaded.
  TSignature& SeenStamp() { return FSeenStamp; }

  // True when (x, y) lies in the rectangle grown by HitMargin on every side.
  bool HitTest(int x, int y) const;
  // True when both corners (left, top) and (right, bottom) lie in the rectangle, whose
  // right and bottom are exclusive.
  bool IsInside(const TRect& rect) const;

  // One entry keyed by the UUID holding x, y, w, h.
  void Save(TSaver& saver, TGenericUUID* map) const;
  // From the entry the cursor stands on: the key is the UUID (an invalid one raises
  // TError "Invalid UUID: ..."), x and y default to 50, w and h to 51.
  void Load(TLoader::TTable& entry);
  // "<uuid>, Rect(left, top, width, height)".
  std::string ToText() const;

 private:
  static std::atomic<std::uint64_t> FUUIDGeneration;
  bool FSelected = false;
  bool FScheduledToCut = false;
  TUUID FUUID;
  TSignature FSeenStamp;
  TRect FRect = DefaultRect;
};

// GUI thread only (look-ups fill an index).
class TAvatarPool {
 public:
  // The label is the owning block's class name.
  explicit TAvatarPool(const std::string& label);
  ~TAvatarPool();
  TAvatarPool(const TAvatarPool&) = delete;
  TAvatarPool& operator=(const TAvatarPool&) = delete;

  const std::string& Label() const { return FLabel; }
  void Clear();
  int Count() const { return static_cast<int>(FAvatars.size()); }
  // Takes ownership and appends; returns the index.
  int Add(TAvatar* avatar);
  // Removes the entry at a valid index and hands the avatar back to the caller.
  TAvatar* Delete(int index);
  // Frees the avatar when it is in this pool; false otherwise (nothing freed).
  bool Remove(TAvatar* avatar);
  bool RemoveByUUID(const TUUID& uuid);
  // Null out of range.
  TAvatar* Get(int index) const;
  // The first avatar with that UUID, found through an index that the pool rebuilds after
  // a change (avatar scripts look avatars up by UUID on every paint).
  TAvatar* FindByUUID(const TUUID& uuid) const;
  // The avatar whose hit area (TAvatar::HitTest) holds the point: of several, the one
  // with the smallest rectangle, and of equal ones the first in pool order; null.
  TAvatar* AvatarAt(int x, int y) const;
  // Steps whenever an avatar is added or taken out: while it and
  // TAvatar::UUIDGeneration stay, every avatar is where it was and FindByUUID gives the
  // same answers.
  std::uint64_t Version() const { return FVersion; }
  // Deselects every avatar; returns the count of avatars.
  int SelectNone();
  // Deselects every other avatar and inverts the given one.
  void ToggleExclusive(TAvatar* avatar);

  // The table "avatars" with every avatar in list order.
  void Save(TSaver& saver, TGenericUUID* map) const;
  // Appends one avatar per entry of the block table's "avatars" table (when there is
  // one); the pool is not cleared first. An invalid UUID key raises TError; the avatars
  // read before it stay.
  void Load(TLoader::TTable& blockTable);

 private:
  void Changed() {
    FIndexValid = false;
    ++FVersion;
  }

  std::string FLabel;
  std::vector<std::unique_ptr<TAvatar>> FAvatars;
  // UUID -> first index, made again after a change of the pool or of any avatar's UUID.
  mutable std::unordered_map<TUUID, int> FIndex;
  mutable bool FIndexValid = false;
  mutable std::uint64_t FIndexGeneration = 0;
  std::uint64_t FVersion = 0;
};
