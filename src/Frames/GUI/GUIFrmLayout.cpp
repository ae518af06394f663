// TFrameGUI's layout: the free rectangle, the used area, the realignment of aligned
// controls and the name index, with the caches described in GUIFrmLayout.h.

#include "Frames/GUI/GUIFrmLayout.h"

#include "Frames/GUI/GUIControlsMore.h"

#include <QMetaObject>

#include <algorithm>

namespace {

// One step of the free rectangle's fold.
void FreeStep(TGUIRect& r, const QWidget* control) {
  if (auto* container = qobject_cast<const TContainer*>(control)) {
    r = container->Rect();
    return;
  }
  switch (GUIAlignOf(control)) {
    case alNone:
    case alTop: r.Top = std::max(r.Top, control->y() + control->height()); break;
    case alLeft: r.Left = std::max(r.Left, control->x() + control->width()); break;
    case alRight:
      if (control->x() > r.Right) r.Right = control->x();
      break;
    default: break;
  }
}

TGUISnap SnapOf(const QWidget* control) {
  TGUISnap snap;
  snap.Geometry = control->geometry();
  if (auto* container = qobject_cast<const TContainer*>(control)) snap.Container = container->Rect();
  snap.Align = GUIAlignOf(control);
  return snap;
}

}  // namespace

void TFrameGUI::InvalidateLayout() const {
  FLayout->FoldsValid = false;
  FLayout->AlignValid = false;
  if (!FLayout->Snaps.empty()) FLayout->Snaps = {};  // also lets the buckets go
  FLayout->Touched.clear();
}

void TFrameGUI::ScheduleFlush() const {
  if (FLayout->FlushPending) return;
  FLayout->FlushPending = true;
  auto* self = const_cast<TFrameGUI*>(this);
  QMetaObject::invokeMethod(self, [self] { self->FlushLayout(); }, Qt::QueuedConnection);
}

// Back in the event loop: the content takes the size the controls need, and the caches
// go, since anything may have changed the controls from here on.
void TFrameGUI::FlushLayout() {
  FLayout->FlushPending = false;
  if (FLayout->MinSizePending && !FAlignSuspended) {
    FLayout->MinSizePending = false;
    FContent->setMinimumSize(FLayout->MinSize);
  }
  InvalidateLayout();
}

void TFrameGUI::CheckTouched() const {
  TLayout& l = *FLayout;
  for (const QPointer<QObject>& touched : l.Touched) {
    if (!touched) {
      InvalidateLayout();
      return;
    }
    auto* control = qobject_cast<QWidget*>(touched.data());
    if (!control) continue;
    const auto snap = l.Snaps.find(control);
    if (snap != l.Snaps.end() && !(snap->second == SnapOf(control))) {
      InvalidateLayout();
      return;
    }
  }
  l.Touched.clear();
}

void TFrameGUI::UsedStep(TGUIRect& r, const QWidget* control) const {
  if (auto* container = qobject_cast<const TContainer*>(control)) {
    const TGUIRect c = container->Rect();
    r = {std::min(r.Left, c.Left), std::min(r.Top, c.Top), std::max(r.Right, c.Right), std::max(r.Bottom, c.Bottom)};
    return;
  }
  switch (GUIAlignOf(control)) {
    case alNone:
    case alLeft:
      r.Right = std::max(r.Right, control->x() + control->width());
      r.Bottom = std::max(r.Bottom, control->y() + control->height());
      break;
    case alTop:
      r.Right = std::max(r.Right, std::max(InfoTextWidth(control), 250));
      r.Bottom = std::max(r.Bottom, control->y() + control->height());
      break;
    default: break;
  }
}

void TFrameGUI::CommitFolds(std::size_t upTo) const {
  TLayout& l = *FLayout;
  CheckTouched();
  if (!l.FoldsValid) {
    l.FoldsValid = true;
    l.Folded = 0;
    l.Free = {6, 6, 32767, 32767};
    l.Used = {0, 0, 12, 12};
    ScheduleFlush();
  }
  upTo = std::min(upTo, FComponents.size());
  for (; l.Folded < upTo; ++l.Folded) {
    auto* control = qobject_cast<QWidget*>(FComponents[l.Folded].data());
    if (!control) continue;
    FreeStep(l.Free, control);
    UsedStep(l.Used, control);
    // An aligned control keeps the look its placement gave it (see AlignStep).
    l.Snaps.try_emplace(control, SnapOf(control));
  }
}

TGUIRect TFrameGUI::GetFreeRect() const {
  CommitFolds(FComponents.size());
  return FLayout->Free;
}

TGUIRect TFrameGUI::GetUsedRect() const {
  CommitFolds(FComponents.size());
  return FLayout->Used;
}

// ---------------------------------------------------------------------------------------
// Realignment: top, bottom, left and right aligned controls take the edges of the space
// left by those before them, in list order; client-aligned ones fill what remains.

bool TFrameGUI::AlignStep(QWidget* control) {
  TLayout& l = *FLayout;
  const int align = GUIAlignOf(control);
  switch (align) {
    case alTop:
      control->setGeometry(l.Left, l.Top, std::max(0, l.Right - l.Left), control->height());
      l.Top += control->height();
      break;
    case alBottom:
      control->setGeometry(l.Left, l.Bottom - control->height(), std::max(0, l.Right - l.Left), control->height());
      l.Bottom -= control->height();
      break;
    case alLeft:
      control->setGeometry(l.Left, l.Top, control->width(), std::max(0, l.Bottom - l.Top));
      l.Left += control->width();
      break;
    case alRight:
      control->setGeometry(l.Right - control->width(), l.Top, control->width(), std::max(0, l.Bottom - l.Top));
      l.Right -= control->width();
      break;
    case alClient: l.Clients.emplace_back(control); break;
    default: return false;
  }
  // What a later look-up compares with: a change of its size changes the edges.
  l.Snaps[control] = SnapOf(control);
  return true;
}

void TFrameGUI::PlaceClients() {
  TLayout& l = *FLayout;
  for (const QPointer<QWidget>& control : l.Clients)
    if (control)
      control->setGeometry(l.Left, l.Top, std::max(0, l.Right - l.Left), std::max(0, l.Bottom - l.Top));
}

void TFrameGUI::Realign() {
  if (FAlignSuspended) return;
  TLayout& l = *FLayout;
  CheckTouched();
  l.Left = 0;
  l.Top = 0;
  l.Right = FContent->width();
  l.Bottom = FContent->height();
  l.Content = FContent->size();
  l.Clients.clear();
  for (const auto& item : FComponents)
    if (auto* control = qobject_cast<QWidget*>(item.data())) AlignStep(control);
  PlaceClients();
  l.Aligned = FComponents.size();
  l.AlignValid = true;
  ScheduleFlush();
}

QWidget* TFrameGUI::AddControl(QWidget* control) {
  control->setParent(FContent);
  control->show();
  FComponents.emplace_back(control);
  TLayout& l = *FLayout;
  if (FAlignSuspended) {
    l.AlignValid = false;
    return control;
  }
  CheckTouched();
  if (l.AlignValid && l.Aligned + 1 == FComponents.size() && l.Content == FContent->size()) {
    l.Aligned = FComponents.size();
    if (AlignStep(control)) PlaceClients();
  } else {
    Realign();
  }
  // The used area as it is now, without taking the newest controls into the folds: what
  // a script still sets on them (a property table) is taken in on the next request.
  CommitFolds(FComponents.size() - 1);
  TGUIRect used = l.Used;
  for (std::size_t i = l.Folded; i < FComponents.size(); ++i)
    if (auto* item = qobject_cast<QWidget*>(FComponents[i].data())) UsedStep(used, item);
  l.MinSize = QSize(std::max(0, used.Right), std::max(0, used.Bottom));
  l.MinSizePending = true;
  ScheduleFlush();
  return control;
}

QObject* TFrameGUI::AddComponent(QObject* component) {
  FComponents.emplace_back(component);
  // No place on the screen: the realignment has nothing to do for it.
  if (FLayout->AlignValid && FLayout->Aligned + 1 == FComponents.size()) FLayout->Aligned = FComponents.size();
  return component;
}

// ---------------------------------------------------------------------------------------
// Names

void TFrameGUI::Own(QObject* component, const std::string& name) {
  component->setObjectName(QString::fromStdString(name));
  component->setProperty("velaGuiOwned", true);
  if (!name.empty()) FLayout->Names.insert(component->objectName().toCaseFolded(), component);
}

void TFrameGUI::Touch(QObject* component) const {
  TLayout& l = *FLayout;
  // Without caches there is nothing to check; a long run of look-ups drops them instead
  // of keeping a list without end.
  if (!component || (!l.FoldsValid && !l.AlignValid)) return;
  if (l.Touched.size() >= 4096) {
    InvalidateLayout();
    return;
  }
  l.Touched.emplace_back(component);
}
