/*
 * Holds avatars, rectangles identified by a UUID, and the pool that owns them, finds them by UUID
 * or by point, and loads and saves them. The pool answers UUID lookups from an index it builds on
 * demand. A generation counter shared by all avatars tells each pool when a UUID has changed and
 * its index is stale. Loading goes from the pool's "avatars" table to one avatar per entry, whose
 * key is the UUID.
 */
#include "Avatar/Avatar.h"

#include "Core/Assert.h"
#include "Core/Coordinates.h"
#include <cstdio>
#include "Core/Saver.h"

TAvatar::TAvatar(int left, int top, int right, int bottom) : FRect{left, top, right, bottom} {}

TAvatar::TAvatar(const TUUID& uuid) : FUUID(uuid) {}

TAvatar::TAvatar(const TRect& rect, const TUUID& uuid) : FUUID(uuid), FRect(rect) {}

TAvatar::TAvatar(int x, int y, const TUUID& uuid) : FUUID(uuid), FRect{x, y, x + 50, y + 50} {}

TAvatar::TAvatar(TLoader::TTable& entry) { Load(entry); }

std::atomic<std::uint64_t> TAvatar::FUUIDGeneration{0};

// The counter spans all avatars, so one change here makes each pool rebuild its index at its next
// lookup.
void TAvatar::SetUUID(const TUUID& uuid) {
  FUUID = uuid;
  FUUIDGeneration.fetch_add(1, std::memory_order_relaxed);
}

bool TAvatar::HitTest(int x, int y) const {
  // In 64 bits, so that rectangles at the ends of the 32-bit range cannot overflow.
  const std::int64_t m = HitMargin;
  // The far edges are exclusive: with a margin of 0, a rectangle from 10 to 60 is hit at 10 but
  // not at 60.
  return x >= FRect.Left - m && x < FRect.Right + m && y >= FRect.Top - m && y < FRect.Bottom + m;
}

bool TAvatar::IsInside(const TRect& rect) const {
  return rect.Contains(FRect.Left, FRect.Top) && rect.Contains(FRect.Right, FRect.Bottom);
}

void TAvatar::Save(TSaver& saver, TGenericUUID* map) const {
  saver.OpenUUID(FUUID, map);
  saver.WriteInteger("x", FRect.Left);
  saver.WriteInteger("y", FRect.Top);
  saver.WriteInteger("w", FRect.Width());
  saver.WriteInteger("h", FRect.Height());
  saver.Close();
}

void TAvatar::Load(TLoader::TTable& entry) {
  TUUID uuid(TUUID::Nil);
  ParseUUIDString(uuid, entry.Key());
  SetUUID(uuid);
  // Without a sub-table this default stays; with one, missing keys give 50, 50 and size 51, so the
  // right edge is 101.
  TRect rect = DefaultRect;
  if (auto t = entry.SubTable()) {
    const auto read = [&](const char* key, std::int64_t defaultValue) {
      return t->Find(key) ? t->AsInteger() : defaultValue;
    };
    // Place, size and far edges are kept within the coordinate range.
    rect.Left = ClampCoordinate(read("x", 50));
    rect.Top = ClampCoordinate(read("y", 50));
    rect.Right = ClampCoordinate(std::int64_t(rect.Left) + ClampCoordinate(read("w", 51)));
    rect.Bottom = ClampCoordinate(std::int64_t(rect.Top) + ClampCoordinate(read("h", 51)));
  }
  FRect = rect;
}

std::string TAvatar::ToText() const {
  // Four numbers of up to 11 characters plus 14 fixed ones and the terminator need 59 bytes.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, ", Rect(%d, %d, %d, %d)", FRect.Left, FRect.Top, FRect.Width(), FRect.Height());
  return UUIDToString(FUUID) + buffer;
}

TAvatarPool::TAvatarPool(const std::string& label) : FLabel(label) {}

TAvatarPool::~TAvatarPool() = default;

void TAvatarPool::Clear() {
  FAvatars.clear();
  Changed();
}

// The pool takes ownership of the pointer.
int TAvatarPool::Add(TAvatar* avatar) {
  FAvatars.emplace_back(avatar);
  Changed();
  return Count() - 1;
}

TAvatar* TAvatarPool::Delete(int index) {
  VELA_ASSERT(index >= 0 && index < Count());
  // Released before the erase, which would otherwise destroy the avatar; the caller now owns it.
  TAvatar* avatar = FAvatars[index].release();
  FAvatars.erase(FAvatars.begin() + index);
  Changed();
  return avatar;
}

// Destroys the avatar when found, so the pointer must not be used after true is returned.
bool TAvatarPool::Remove(TAvatar* avatar) {
  if (!avatar) return false;
  for (auto it = FAvatars.begin(); it != FAvatars.end(); ++it) {
    if (it->get() == avatar) {
      FAvatars.erase(it);
      Changed();
      return true;
    }
  }
  return false;
}

bool TAvatarPool::RemoveByUUID(const TUUID& uuid) { return Remove(FindByUUID(uuid)); }

TAvatar* TAvatarPool::Get(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return FAvatars[index].get();
}

TAvatar* TAvatarPool::FindByUUID(const TUUID& uuid) const {
  // Read before the rebuild, so a UUID changed meanwhile leaves an older number stored and forces
  // another rebuild.
  const std::uint64_t generation = TAvatar::UUIDGeneration();
  if (!FIndexValid || FIndexGeneration != generation) {
    FIndex.clear();
    for (int i = 0; i < Count(); ++i) FIndex.emplace(FAvatars[i]->GetUUID(), i);  // keeps the first
    FIndexValid = true;
    FIndexGeneration = generation;
  }
  const auto it = FIndex.find(uuid);
  return it == FIndex.end() ? nullptr : FAvatars[it->second].get();
}

TAvatar* TAvatarPool::AvatarAt(int x, int y) const {
  TAvatar* best = nullptr;
  std::int64_t bestArea = 0;
  for (const auto& avatar : FAvatars) {
    if (!avatar->HitTest(x, y)) continue;
    const TRect& r = avatar->GetRect();
    const std::int64_t area = (std::int64_t(r.Right) - r.Left) * (std::int64_t(r.Bottom) - r.Top);
    // The smallest hit wins, so a 10 x 10 avatar (100) is picked over a 50 x 50 one (2500) around
    // it; on equal areas the earlier stays.
    if (!best || area < bestArea) {
      best = avatar.get();
      bestArea = area;
    }
  }
  return best;
}

// Returns the size of the pool, not how many were selected.
int TAvatarPool::SelectNone() {
  for (const auto& avatar : FAvatars) avatar->SetSelected(false);
  return Count();
}

void TAvatarPool::ToggleExclusive(TAvatar* avatar) {
  // The given avatar is skipped so that the toggle sees its old state: a selected one ends up
  // unselected. Null just clears the selection.
  for (const auto& a : FAvatars)
    if (a.get() != avatar) a->SetSelected(false);
  if (avatar) avatar->ToggleSelected();
}

void TAvatarPool::Save(TSaver& saver, TGenericUUID* map) const {
  saver.Open("avatars");
  for (const auto& avatar : FAvatars) avatar->Save(saver, map);
  saver.Close();
}

// Appends to what the pool already holds.
void TAvatarPool::Load(TLoader::TTable& blockTable) {
  if (!blockTable.Find("avatars")) return;
  auto table = blockTable.SubTable();
  if (!table) return;
  while (table->Next()) Add(new TAvatar(*table));
}
