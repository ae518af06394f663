// Select and move: the frame's mode when no other is set.

#include "Frames/Diagram/DiagramModes.h"

#include "Core/Generator.h"
#include "Frames/Diagram/DiagramPainter.h"
#include "Frames/Diagram/DiagramScript.h"

#include <QCursor>

namespace {

// MouseMove shows this line in the hint panel while the pointer is over a pin and empties the
// panel elsewhere.
constexpr const char* LookKeysHint =
    "<u>w</u>ire  <u>b</u>ezier <u>i</u>nvisible <u>r</u>ubberband <u>t</u>agged <u>z</u>ee  <u>1</u>..<u>9</u>";

}  // namespace

// Works from the rectangle at the press and the whole travel since then, not from the last result,
// so rounding to the grid does not add up over many mouse events. In the edge mask 1 is left, 2
// top, 4 bottom and 8 right.
TRect TFrameDiagram::TModeSelect::DragRect(const TRect& s, int handle, QPoint travel, const int grid[4]) {
  const int edges = DiagramPaint::DragHandleEdges(handle);
  // A drag that moves none of the handle's edges leaves the rectangle as it was: it is
  // not snapped to the grid either.
  const bool movesX = (edges & (1 | 8)) != 0 && travel.x() != 0;
  const bool movesY = (edges & (2 | 4)) != 0 && travel.y() != 0;
  if (!movesX && !movesY) return s;
  // The sums are made in long long and limited to plus or minus 100000000 before they become int,
  // so a far travel cannot overflow.
  long long left = s.Left, top = s.Top, right = s.Right, bottom = s.Bottom;
  if (edges & 1) left += travel.x();
  if (edges & 2) top += travel.y();
  if (edges & 4) bottom += travel.y();
  if (edges & 8) right += travel.x();
  const auto clampInt = [](long long v) { return int(std::clamp<long long>(v, -100000000, 100000000)); };
  // Snap gets the size less one, and the one is added back: a width of 101 asks for 100, and stays
  // 101 when 100 lies on the grid.
  const int width = Snap(grid[2], clampInt(right - left - 1)) + 1;
  const int height = Snap(grid[3], clampInt(bottom - top - 1)) + 1;
  const int l = Snap(grid[0], clampInt(left));
  const int t = Snap(grid[1], clampInt(top));
  // Right and bottom follow from the snapped corner plus the limited size, so an edge dragged past
  // its opposite one still leaves a rectangle of at least MinSize.
  return {l, t, l + std::clamp(width, MinSize, MaxSize), t + std::clamp(height, MinSize, MaxSize)};
}

void TFrameDiagram::TModeSelect::MouseDown(TFrameDiagram& frame, const TMouse& mouse) {
  // FPress stays fixed and gives the whole travel; FLast moves with each event and gives the step.
  FPress = FLast = mouse.Point;
  FDrag = TDrag::None;
  TAvatarPool* avatars = frame.Avatars();
  const TPositionToPinResult r = frame.PinAt(mouse.Point.x(), mouse.Point.y());
  // A press on an input pin only selects it. FDrag is still None, so the moves that follow drag
  // nothing.
  if (r.Kind == 1) {
    frame.SetSelected({r.Pin, r.Block, r.Signal});
    frame.Blit();
    return;
  }
  if (r.Kind == 2) {
    if (frame.IsLocked()) return;
    if (avatars) avatars->SelectNone();
    auto mode = std::make_unique<TModeWireAdd>();
    // Taking the source may run a script to name the pin's signal. When that fails, this mode
    // stays in place and the selection is not set to the pin.
    if (!mode->TakeSource(frame, r)) return;
    frame.SetSelected({r.Pin, r.Block, mode->Signal});
    // State 1 means that the source is already known, so the new mode starts by waiting for an
    // input pin.
    mode->State = 1;
    // The signal was read before this line because the moved pointer is empty afterwards. Only the
    // frame is used from here on, not the fields of the mode being replaced.
    frame.SetMode(std::move(mode));
    frame.UpdateAll();
    return;
  }
  // The avatar is the one the frame holds as hovered, and FHandle comes from the last move without
  // a button; neither is looked up again at the press.
  TAvatar* avatar = avatars ? avatars->FindByUUID(frame.HoveredAvatar()) : nullptr;
  if (avatar) {
    FAvatar = avatar->GetUUID();
    FStart = avatar->GetRect();
    if (mouse.Modifiers & Qt::ShiftModifier) {
      avatar->ToggleSelected();
    } else {
      int selected = 0;
      for (int i = 0; i < avatars->Count(); ++i) selected += avatars->Get(i)->IsSelected() ? 1 : 0;
      // With two or more avatars selected, a plain press keeps the selection so that the group can
      // be dragged together.
      if (selected <= 1) avatars->ToggleExclusive(avatar);
    }
    if (FHandle >= 0 && !frame.IsLocked()) {
      FDrag = TDrag::Handle;
      FOthers.clear();
      for (int i = 0; i < avatars->Count(); ++i) {
        const TAvatar* other = avatars->Get(i);
        // The start rectangles serve twice: Cancel puts them back, and MouseUp compares with them
        // to see whether anything moved.
        if (other != avatar && other->IsSelected()) FOthers.emplace_back(other->GetUUID(), other->GetRect());
      }
    }
  } else {
    if (avatars) avatars->SelectNone();
    FDrag = TDrag::RubberBand;
  }
  frame.ClearSelected();
  frame.Render();
  frame.Blit();
}

void TFrameDiagram::TModeSelect::MouseMove(TFrameDiagram& frame, const TMouse& mouse) {
  const QPoint step = mouse.Point - FLast;
  FLast = mouse.Point;
  if (!mouse.Held) {
    // A move without a held button also ends a drag whose release never arrived here.
    FDrag = TDrag::None;
    frame.MouseMoveAt(mouse.Widget);  // hover, handle mask, pin highlight
    QCursor cursor(Qt::ArrowCursor);
    // The handle is found anew on each hover move; -1 means none, and a press then starts no
    // handle drag.
    FHandle = -1;
    TAvatarPool* avatars = frame.Avatars();
    if (const TAvatar* avatar = avatars ? avatars->FindByUUID(frame.HoveredAvatar()) : nullptr) {
      FHandle = DiagramPaint::DragHandleAt(frame.HandleMask(), avatar->GetRect(), mouse.Point.x(), mouse.Point.y());
      if (FHandle >= 0) cursor = QCursor(DiagramPaint::DragHandleCursor(FHandle));
    }
    const TPositionToPinResult r = frame.PinAt(mouse.Point.x(), mouse.Point.y());
    if (r.Kind != 0) {
      cursor = DiagramModes::WireCursor(r.Kind == 1 ? DiagramModes::WireInput : DiagramModes::WireOutput);
      frame.SetPanelText(PanelHint, QString::fromLatin1(LookKeysHint));
    } else {
      frame.SetPanelText(PanelHint, {});
    }
    frame.SetCursorShape(cursor);
    return;
  }
  if (FDrag == TDrag::RubberBand) {
    frame.ShowRubberBand(QRect(FPress, mouse.Point).normalized());
    return;
  }
  if (FDrag != TDrag::Handle) return;
  TAvatarPool* avatars = frame.Avatars();
  TAvatar* avatar = avatars ? avatars->FindByUUID(FAvatar) : nullptr;
  if (!avatar) {  // a refresh took it away
    FDrag = TDrag::None;
    return;
  }
  if (FHandle == 4) {
    // With handle 4 the other selected avatars go along by the step since the last event,
    // unsnapped, while the dragged one is computed from its start rectangle below.
    for (const auto& [uuid, rect] : FOthers)
      if (TAvatar* other = avatars->FindByUUID(uuid)) {
        const TRect r = other->GetRect();
        other->SetRect({r.Left + step.x(), r.Top + step.y(), r.Right + step.x(), r.Bottom + step.y()});
      }
  }
  const int grid[4] = {frame.GridStep(0), frame.GridStep(1), frame.GridStep(2), frame.GridStep(3)};
  avatar->SetRect(DragRect(FStart, FHandle, mouse.Point - FPress, grid));
  frame.Render();
  frame.Blit();
}

void TFrameDiagram::TModeSelect::MouseUp(TFrameDiagram& frame, const TMouse& mouse) {
  TAvatarPool* avatars = frame.Avatars();
  const TDrag drag = FDrag;
  FDrag = TDrag::None;
  if (drag == TDrag::RubberBand) {
    frame.ShowRubberBand({});
    const QRect band = QRect(FPress, mouse.Point).normalized();
    // QRect counts its right and bottom pixel as inside, while TRect ends one behind: a band over
    // x 10 to 19 becomes Left 10, Right 20.
    const TRect rect{band.left(), band.top(), band.right() + 1, band.bottom() + 1};
    if (avatars)
      for (int i = 0; i < avatars->Count(); ++i) avatars->Get(i)->SetSelected(avatars->Get(i)->IsInside(rect));
    // A new selection ends a pending cut: its flags would otherwise mark blocks the
    // user no longer means to move.
    frame.ClearCutMarks();
    frame.Render();
    frame.Blit();
    return;
  }
  if (drag != TDrag::Handle || !avatars) return;
  const TAvatar* avatar = avatars->FindByUUID(FAvatar);
  if (!avatar) return;
  if (FHandle == 5 || FHandle == 7) {
    // The other selected avatars take the new width (right edge) or height (bottom edge)
    // where their own handles allow it.
    for (const auto& [uuid, start] : FOthers) {
      TAvatar* other = avatars->FindByUUID(uuid);
      if (!other) continue;
      const unsigned mask = frame.DragInfo(uuid, true);
      TRect r = other->GetRect();
      if (FHandle == 5 && (mask & (1u << 5))) r.Right = r.Left + avatar->GetRect().Width();
      if (FHandle == 7 && (mask & (1u << 7))) r.Bottom = r.Top + avatar->GetRect().Height();
      other->SetRect(r);
    }
  }
  // Comparing with the start rectangles keeps a mere click, or a drag that ends where it began,
  // from marking the frame as modified.
  bool moved = !(avatar->GetRect() == FStart);
  for (const auto& [uuid, start] : FOthers)
    if (const TAvatar* other = avatars->FindByUUID(uuid)) moved = moved || !(other->GetRect() == start);
  FOthers.clear();
  frame.UpdateAll();
  if (moved) frame.SetModified(true);
}

void TFrameDiagram::TModeSelect::DblClick(TFrameDiagram& frame, const TMouse&) {
  // The presses of the double click may have begun a drag or a rubber band, which must end before
  // the edit script runs.
  FDrag = TDrag::None;
  frame.ShowRubberBand({});
  const TUUID hovered = frame.HoveredAvatar();
  if (hovered.IsNil()) return;
  TGenerator g;
  g.Call("edit", "U", hovered);
  frame.Execute(g.Text());
  frame.SetHoveredAvatar(TUUID(TUUID::Nil));
}

// Puts back the rectangles stored at the press, whatever steps were applied since. With FDrag at
// None, a later MouseUp does nothing.
void TFrameDiagram::TModeSelect::Cancel(TFrameDiagram& frame) {
  frame.ShowRubberBand({});
  if (FDrag == TDrag::Handle && frame.Avatars()) {
    if (TAvatar* avatar = frame.Avatars()->FindByUUID(FAvatar)) avatar->SetRect(FStart);
    for (const auto& [uuid, rect] : FOthers)
      if (TAvatar* other = frame.Avatars()->FindByUUID(uuid)) other->SetRect(rect);
    frame.UpdateAll();
  }
  FOthers.clear();
  FDrag = TDrag::None;
}
