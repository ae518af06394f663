#pragma once
// What the main-window tests that edit the sample's level share: the start block's
// sub-system window opened as a double click in the project tree opens it, and a drag of
// its block "gain" as the user makes it.

#include "Avatar/Avatar.h"
#include "Blocks/Block.h"
#include "Blocks/Forms/ShowSubSystemFrm.h"
#include "Core/UUID.h"
#include "Frames/Diagram/FrameDiagram.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

// The block "gain" of the sample FirstRun.
inline const TUUID GainUUID("9dfab09a-0c06-489f-9497-6d1b74e6b454");

// The sub-system's window of the open project, shown and with its ticks stopped (the test
// drives them); null where it does not open.
inline TFormShowSubSystem* OpenStartWindow(TBlock* start) {
  if (!start) return nullptr;
  start->ShowForm(false);
  auto* window = dynamic_cast<TFormShowSubSystem*>(start->GetForm());
  if (!window) return nullptr;
  window->resize(700, 700);
  window->show();
  if (!QTest::qWaitForWindowExposed(window)) return nullptr;
  window->Frame()->Timer()->stop();
  window->Frame()->TimerTimer();
  return window;
}

// Drags the block of the window 60 pixels down, as the user does: an edit that only the
// window's save stores; the window marks itself modified at its next tick.
inline void DragBlockDown(TFormShowSubSystem& window, const TUUID& block) {
  TAvatar* avatar = window.Frame()->Avatars()->FindByUUID(block);
  ASSERT_NE(avatar, nullptr);
  const TRect rect = avatar->GetRect();
  QWidget* box = window.Frame()->PaintBox();
  const QPoint from = QPoint((rect.Left + rect.Right) / 2, (rect.Top + rect.Bottom) / 2) + window.Frame()->ViewOffset();
  const QPoint to = from + QPoint(0, 60);
  // The frame picks what a press grabs from the hover. The hover's move goes to the
  // paint box as the press and the drag's moves do: a move without a button through
  // QTest warps the pointer, and on a real display the window system's answer to that
  // may never reach the box (a window that went before may still hold the pointer).
  // Nothing processes events between the hover and the release, so no move of the
  // display's own comes between.
  QMouseEvent hover(QEvent::MouseMove, from, box->mapToGlobal(from), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(box, &hover);
  ASSERT_EQ(window.Frame()->HoveredAvatar(), block) << "the pointer came over the block";
  QTest::mousePress(box, Qt::LeftButton, {}, from);
  QTest::mouseMove(box, (from + to) / 2);
  QTest::mouseMove(box, to);
  QTest::mouseRelease(box, Qt::LeftButton, {}, to);
  ASSERT_GT(avatar->GetRect().Top, rect.Top) << "the drag moved the block";
  window.TimerTimer();
  window.Frame()->Timer()->stop();
  ASSERT_TRUE(window.IsModified());
}

// DragBlockDown of the block "gain".
inline void DragGainDown(TFormShowSubSystem& window) { DragBlockDown(window, GainUUID); }
