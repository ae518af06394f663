#pragma once
// The private state behind TFrameGUI's names and layout: an index of the component names
// and the caches that make adding a control cost the same however many there are.
//
// A script that fills a page adds its controls one after another; each adder checks the
// name, asks for the free rectangle and hands its control over, after which the frame
// realigns. Computed from the component list every time, a page of n controls took n²
// steps. Instead:
// - names are looked up in an index (case-folded name to components), checked against
//   the component as before (still the frame's own, still so named, not removed);
// - the free and used rectangles are folds over the component list: the folds keep
//   their result and take in only the components added since;
// - the realignment keeps its running edges and places only a newly added aligned control
//   (and the client-aligned ones), as a full pass would place them;
// - the content's minimum size follows once the script's call has returned (from the
//   event loop).
// Every control a script reaches by name is noted; when it has moved or changed its size
// since the caches took it in, or anything else may have changed the controls (removal,
// a resize, the event loop), the caches are dropped and computed afresh.

#include "Frames/GUI/GUIFrm.h"

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstddef>
#include <unordered_map>
#include <vector>

// What a control looked like when the layout caches took it in.
struct TGUISnap {
  QRect Geometry;
  TGUIRect Container{};
  int Align = 0;
  bool operator==(const TGUISnap& other) const {
    return Geometry == other.Geometry && Container.Left == other.Container.Left &&
           Container.Top == other.Container.Top && Container.Right == other.Container.Right &&
           Container.Bottom == other.Container.Bottom && Align == other.Align;
  }
};

struct TFrameGUI::TLayout {
  QMultiHash<QString, QPointer<QObject>> Names;

  std::unordered_map<const QObject*, TGUISnap> Snaps;
  std::vector<QPointer<QObject>> Touched;

  // The free and used rectangles over the first Folded entries of the component list.
  bool FoldsValid = false;
  std::size_t Folded = 0;
  TGUIRect Free{};
  TGUIRect Used{};

  // The realignment's running edges and client-aligned controls after the first Aligned
  // entries, for the content size it ran with.
  bool AlignValid = false;
  std::size_t Aligned = 0;
  QSize Content;
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  std::vector<QPointer<QWidget>> Clients;

  // The content's minimum size as the last added control left it, set from the event loop.
  QSize MinSize;
  bool MinSizePending = false;
  bool FlushPending = false;
};
