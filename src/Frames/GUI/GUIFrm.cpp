// TFrameGUI: component list, names, layout by the free rectangle, used area, sizing of
// the host window, painting, bulk removal and repainting by name mask.

#include "Frames/GUI/GUIFrm.h"
#include "Frames/GUI/GUIFrmLayout.h"

#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Core/Utils.h"
#include "Frames/GUI/GUIChart.h"
#include "Frames/GUI/GUIControlsMore.h"

#include <QApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <lua.hpp>

namespace {
// Keeps the controls of a GUI frame and the surface they lie on. FComponents holds guarded
// pointers that can turn null, and the name index in FLayout serves look-ups beside it, so a
// removal has to update both. A resize runs from the frame through the scroll box to its content,
// which calls back into the frame to stretch some controls and realign. UpdateBegin and UpdateEnd
// bracket building in bulk: alignment is suspended and the layout is settled once at the end.
// Painting happens on a box beneath the controls that hands its painter back to the frame.
constexpr const char* Source = "Frames\\GUIFrm";
// These are dynamic Qt properties on the controls themselves, so a mark goes away with its control
// and needs no table.
const char* const RemovedProperty = "velaGuiRemoved";
const char* const AlignProperty = "velaGuiAlign";

// Null until SetPinEditorMaker is called; one pointer for the whole program, not deleted here.
TGUIPinEditorMaker* GPinEditorMaker = nullptr;

// Red is in the low byte: 0x0000FF gives pure red and 0xFF0000 pure blue. The top byte is ignored,
// so a caller has to deal with system colours first.
QColor ClassLibraryColor(std::uint32_t bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }
}  // namespace

TGUIPinEditorMaker* GUIServices::PinEditorMaker() { return GPinEditorMaker; }
void GUIServices::SetPinEditorMaker(TGUIPinEditorMaker* maker) { GPinEditorMaker = maker; }

// A null control counts as unaligned. A control without the property gives 0, because an unset
// QVariant converts to 0.
int GUIAlignOf(const QObject* control) { return control ? control->property(AlignProperty).toInt() : alNone; }
void GUISetAlign(QObject* control, int align) { control->setProperty(AlignProperty, align); }

// The scroll box's content: realigns the controls when its size changes.
class TGUIContent : public QWidget {
 public:
  TGUIContent(TFrameGUI* frame) : FFrame(frame) {}

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    FFrame->ScrollBoxResize();
    FFrame->Realign();
  }

 private:
  TFrameGUI* FFrame;
};

namespace {
class TGUIPaintBox : public QWidget {
 public:
  TGUIPaintBox(QWidget* parent, TFrameGUI* frame) : QWidget(parent), FFrame(frame) {
    // The box covers the content, so without this it would take the mouse events meant for what
    // lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    FFrame->PaintBoxPaint(painter);
  }

 private:
  TFrameGUI* FFrame;
};

// The class library's file-name mask: "*" any run, "?" one character, "[...]" one
// character of a set or range ("[!...]" not of it), case ignored. False for a
// malformed mask (an open bracket).
bool MaskMatches(const QString& mask, qsizetype m, const QString& name, qsizetype n, bool& malformed, int depth) {
  // m and n are the positions reached in mask and name. Plain characters, ? and sets advance in
  // the loop and just a star recurses, so depth counts runs of stars; the limit bounds the stack.
  if (depth > 256) {
    malformed = true;
    return false;
  }
  while (m < mask.size()) {
    const QChar c = mask[m];
    if (c == QLatin1Char('*')) {
      while (m < mask.size() && mask[m] == QLatin1Char('*')) ++m;
      if (m == mask.size()) return true;
      // Tries the rest of the mask at the remaining positions. For b*1 against btn1 the tails tn1
      // and n1 fail and 1 fits, so the result is true.
      for (qsizetype k = n; k <= name.size(); ++k)
        if (MaskMatches(mask, m, name, k, malformed, depth + 1)) return true;
      return false;
    }
    if (n >= name.size()) return false;
    if (c == QLatin1Char('?')) {
      ++m;
      ++n;
      continue;
    }
    if (c == QLatin1Char('[')) {
      // The search starts right after the open bracket, so [] is an empty set that matches
      // nothing, and [!] matches one character of whatever kind.
      qsizetype close = mask.indexOf(QLatin1Char(']'), m + 1);
      if (close < 0) {
        malformed = true;
        return false;
      }
      qsizetype i = m + 1;
      bool negate = false;
      if (i < close && mask[i] == QLatin1Char('!')) {
        negate = true;
        ++i;
      }
      const QChar ch = name[n].toLower();
      bool hit = false;
      for (; i < close; ++i) {
        QChar low = mask[i].toLower();
        // A range needs its end before the closing bracket: [a-c] is a range, while in [a-] both
        // characters stand for themselves.
        if (i + 2 < close && mask[i + 1] == QLatin1Char('-')) {
          const QChar high = mask[i + 2].toLower();
          if (ch >= low && ch <= high) hit = true;
          i += 2;
        } else if (ch == low) {
          hit = true;
        }
      }
      // Equal means no match: a hit in a negated set, or a miss in a plain one.
      if (hit == negate) return false;
      m = close + 1;
      ++n;
      continue;
    }
    if (c.toLower() != name[n].toLower()) return false;
    ++m;
    ++n;
  }
  return n == name.size();
}
}  // namespace

bool GUIMaskMatches(const QString& mask, const QString& name, bool& malformed) {
  malformed = false;
  return MaskMatches(mask, 0, name, 0, malformed, 0);
}

// ---------------------------------------------------------------------------------------
// Construction

TFrameGUI::TFrameGUI(QWidget* owner) : QWidget(owner), FLayout(std::make_unique<TLayout>()) {
  setObjectName(QStringLiteral("FrameGUI"));
  resize(293, 155);
  // The frame's font is 11 pixels high; the Info boxes take their height from it.
  QFont small = font();
  small.setPixelSize(FontPixelSize);
  setFont(small);
  FScrollBox = new QScrollArea(this);
  FScrollBox->setObjectName(QStringLiteral("ScrollBox"));
  FScrollBox->setFrameShape(QFrame::NoFrame);
  // Lets the content follow the viewport, which is what triggers TGUIContent::resizeEvent. The
  // minimum size set in UpdateEnd then decides when scroll bars are needed.
  FScrollBox->setWidgetResizable(true);
  FContent = new TGUIContent(this);
  FScrollBox->setWidget(FContent);
  FPaintBox = new TGUIPaintBox(FContent, this);
  FPaintBox->setObjectName(QStringLiteral("PaintBox"));
  FPaintBox->setGeometry(0, 0, 103, 91);
  // Lowest among its siblings, so the controls lie above what it paints.
  FPaintBox->lower();
  FScrollBox->setGeometry(rect());
}

TFrameGUI::~TFrameGUI() {
  // Override cursors form a stack for the whole application. A frame destroyed between UpdateBegin
  // and UpdateEnd would otherwise leave the wait cursor on.
  if (FCursorSaved) QApplication::restoreOverrideCursor();
}

// ---------------------------------------------------------------------------------------
// Building

void TFrameGUI::CheckName(const std::string& name) const {
  // An empty name passes both tests, so several components may be unnamed. FindComponent ignores
  // case, so ok clashes with an existing OK.
  if (!name.empty() && !IsLuaName(name))
    throw TError(Source, __LINE__, "Component name '" + name + "' is not valid!");
  if (!name.empty() && FindComponent(name))
    throw TError(Source, __LINE__, "Component name '" + name + "' already exists!");
}

std::vector<QObject*> TFrameGUI::Components() const {
  InvalidateLayout();  // the caller may change what it gets
  std::vector<QObject*> list;
  for (const auto& c : FComponents)
    if (c) list.push_back(c.data());
  return list;
}

int TFrameGUI::InfoTextWidth(const QWidget* control) const {
  // Gives -1 unless the control is a group box whose first child widget is a TLabel; an empty
  // label gives 0. The widest line counts, measured in the paint box's font and not the label's.
  auto* box = qobject_cast<const QGroupBox*>(control);
  if (!box) return -1;
  QLabel* label = nullptr;
  for (QObject* child : box->children()) {
    if (auto* widget = qobject_cast<QWidget*>(child)) {
      label = qobject_cast<TLabel*>(widget);
      break;
    }
  }
  if (!label) return -1;
  const QFontMetrics metrics(FPaintBox->font());
  int width = 0;
  for (const QString& line : label->text().split(QLatin1Char('\n')))
    width = std::max(width, metrics.horizontalAdvance(line));
  return width;
}

// ---------------------------------------------------------------------------------------
// Names and look-up

namespace {
bool IsRemoved(const QObject* object, const QObject* stop) {
  // The parents are checked too, because a removed control exists until the event loop deletes it,
  // and the parts it carries have no mark of their own.
  for (const QObject* o = object; o && o != stop; o = o->parent())
    if (o->property(RemovedProperty).toBool()) return true;
  return false;
}
}  // namespace

QObject* TFrameGUI::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  const QString wanted = QString::fromStdString(name);
  // Components the frame made: those of the list and the ones they carry (the label
  // of an Info box, the button of EditIP), all marked as the frame's own and entered in
  // the name index under the name they were given. An entry whose component is gone or
  // no longer so named is dropped.
  const auto matches = [&](QObject* o) {
    return o->property("velaGuiOwned").toBool() && o->objectName().compare(wanted, Qt::CaseInsensitive) == 0 &&
           !IsRemoved(o, this);
  };
  const QString key = wanted.toCaseFolded();
  QObject* found = nullptr;
  // The loop does not stop at a match: a later one replaces found. Erasing entries is possible in
  // this const method because FLayout is a pointer to the index.
  for (auto it = FLayout->Names.find(key); it != FLayout->Names.end() && it.key() == key;) {
    QObject* candidate = it.value().data();
    if (!candidate || candidate->objectName().toCaseFolded() != key) {
      it = FLayout->Names.erase(it);
      continue;
    }
    // The earliest made of several (the list's order) wins, as a walk of the list would.
    if (matches(candidate)) found = candidate;
    ++it;
  }
  Touch(found);
  return found;
}

QObject* TFrameGUI::FindControl(const std::string& name) const {
  // A pin editor hides a component of the same name. Pin editors are compared with case,
  // components without.
  if (QWidget* editor = FindPinEditor(name)) return editor;
  return FindComponent(name);
}

void TFrameGUI::AddPinEditor(const std::string& name, QWidget* pinEditor) { FPinEditors.emplace_back(name, pinEditor); }

QWidget* TFrameGUI::FindPinEditor(const std::string& name) const {
  for (const auto& [key, editor] : FPinEditors)
    if (key == name) return editor.data();
  return nullptr;
}

std::string TFrameGUI::GetValuePropertyName(const QObject* c, const std::string&, int luaType) {
  // The casts run from top to bottom and the first that fits decides, so a class derived from
  // another one in this list has to be tested before it. A null or unlisted control gives an empty
  // name.
  if (!c) return {};
  if (qobject_cast<const TButton*>(c)) return "Caption";
  if (qobject_cast<const TCheckBox*>(c)) return "Checked";
  if (qobject_cast<const TCheckListBox*>(c)) return "Selected";
  if (auto* combo = qobject_cast<const TComboBox2*>(c)) return combo->IsDropDownList() ? "ItemIndex" : "Text";
  if (qobject_cast<const TColorBox2*>(c)) return "RGB";
  if (qobject_cast<const TAdvTreeComboBox*>(c)) return "Text";
  if (auto* edit = qobject_cast<const TLabeledEdit2*>(c)) {
    switch (edit->Mode()) {
      case 3: return "Expression";
      case 1: return "Number";
      case 2: return "Integer";
      default: return "Text";
    }
  }
  if (qobject_cast<const THTMLButton*>(c)) return "Caption";
  if (qobject_cast<const THTMLabel*>(c)) return "Caption";
  if (qobject_cast<const TLabel*>(c)) return "Caption";
  // The type of the Lua value decides for a list box: a number goes to the index, another type to
  // Selected.
  if (qobject_cast<const TListBox*>(c)) return luaType == LUA_TNUMBER ? "ItemIndex" : "Selected";
  if (qobject_cast<const TGUICodeEditor*>(c)) return "Source";
  if (qobject_cast<const TMemo2*>(c)) return "Text";
  if (qobject_cast<const TRadioGroup2*>(c)) return "ItemIndex";
  if (qobject_cast<const TScrollBar*>(c)) return "Position";
  if (qobject_cast<const TTrackBar*>(c)) return "Position";
  if (qobject_cast<const TXYSlider*>(c)) return "PositionX";
  return {};
}

// ---------------------------------------------------------------------------------------
// Bulk operations

void TFrameGUI::Forget(QObject* component) {
  // Out of every look-up at once; freed later from the event loop, so that a handler
  // that removes its own control returns into a control that still exists.
  component->setProperty(RemovedProperty, true);
  // Has to come before setObjectName, because the index is keyed by the name the component still
  // has. Parts it carries stay in the index and are held back by IsRemoved through the mark set
  // above.
  FLayout->Names.remove(component->objectName().toCaseFolded(), component);
  component->setObjectName(QString());
  InvalidateLayout();
  if (auto* widget = qobject_cast<QWidget*>(component)) widget->hide();
  // Deletion waits for the event loop, and until then a running timer could still fire.
  if (auto* timer = qobject_cast<QTimer*>(component)) timer->stop();
  component->deleteLater();
}

void TFrameGUI::RemoveAt(std::size_t index) {
  // The index must be below the list's size. The entry is erased before Forget runs, so a copy of
  // the pointer is kept for that call.
  QPointer<QObject> component = FComponents[index];
  FComponents.erase(FComponents.begin() + std::ptrdiff_t(index));
  if (component) Forget(component.data());
}

void TFrameGUI::Clear() {
  while (!FComponents.empty()) RemoveAt(FComponents.size() - 1);
  // The minimum left by the last UpdateEnd would keep the scroll range of controls that are gone.
  FContent->setMinimumSize(0, 0);
  FPaintBox->update();
}

int TFrameGUI::Remove(const std::string& mask) {
  const QString m = QString::fromStdString(mask);
  int count = 0;
  // Runs from the last entry down, so erasing at i does not shift the entries still to be visited.
  // Null entries are dropped without being counted.
  for (std::size_t i = FComponents.size(); i-- > 0;) {
    if (!FComponents[i]) {
      FComponents.erase(FComponents.begin() + std::ptrdiff_t(i));
      continue;
    }
    bool malformed = false;
    const bool hit = GUIMaskMatches(m, FComponents[i]->objectName(), malformed);
    // A malformed mask ends the walk, and the count so far is returned. An unnamed component has
    // an empty name, which * matches as well.
    if (malformed) break;
    if (!hit) continue;
    RemoveAt(i);
    ++count;
  }
  if (count) FPaintBox->update();
  return count;
}

int TFrameGUI::Update(const std::string& mask, bool async) {
  const QString m = QString::fromStdString(mask);
  int count = 0;
  for (std::size_t i = FComponents.size(); i-- > 0;) {
    auto* control = qobject_cast<QWidget*>(FComponents[i].data());
    if (!control) continue;
    bool malformed = false;
    const bool hit = GUIMaskMatches(m, control->objectName(), malformed);
    if (malformed) break;
    if (!hit) continue;
    // With async, Qt queues the paint for the event loop and may merge several; repaint paints
    // before it returns.
    if (async)
      control->update();
    else
      control->repaint();
    ++count;
  }
  return count;
}

// Calls do not nest: however many begins came before, one UpdateEnd shows the scroll box again and
// lifts the suspension.
void TFrameGUI::UpdateBegin() {
  InvalidateLayout();
  // A second begin keeps the cursor saved by the first.
  if (!FCursorSaved) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FCursorSaved = true;
  }
  FAlignSuspended = true;
  FScrollBox->setVisible(false);
  FScrollBox->setEnabled(false);
}

void TFrameGUI::UpdateEnd() {
  FScrollBox->setEnabled(true);
  FScrollBox->setVisible(true);
  // The suspension is lifted before Realign is called, and the used area is measured after it,
  // since aligning can move controls.
  FAlignSuspended = false;
  Realign();
  const TGUIRect used = GetUsedRect();
  FContent->setMinimumSize(std::max(0, used.Right), std::max(0, used.Bottom));
  if (FCursorSaved) {
    QApplication::restoreOverrideCursor();
    FCursorSaved = false;
  }
}

// ---------------------------------------------------------------------------------------
// Host window and appearance

void TFrameGUI::SetSize(int width, int height) {
  // A width or height of 0 or less asks for the used area, and the result is at least 260 by 100.
  // Nothing is resized if the frame is itself the window or the window is maximized.
  if (!FResizeParent) return;
  FScrollBox->horizontalScrollBar()->setValue(0);
  FScrollBox->verticalScrollBar()->setValue(0);
  const TGUIRect used = GetUsedRect();
  if (width <= 0) width = used.Right;
  if (height <= 0) height = used.Bottom;
  width = std::max(width, 260);
  height = std::max(height, 100);
  QWidget* form = window();
  if (!form || form == this) return;
  if (form->isMaximized()) return;
  int extra = 0;
  if (auto* host = dynamic_cast<TGUIHostForm*>(form)) extra = host->PinPanelWidth();
  // The window's size beyond the frame is added back. With a frame 293 wide in a window 400 wide,
  // no pin panel and a requested width of 200 raised to 260, this gives 0 + 260 + 107 + 16 = 383.
  const int formWidth = extra + width + (form->width() - this->width()) + 16;
  const int formHeight = height + (form->height() - this->height()) + 9;
  form->resize(formWidth, formHeight);
}

void TFrameGUI::SetBackground(TColor color) {
  FBackground = color;
  FPaintBox->update();
}

void TFrameGUI::SetGridHidden(bool hidden) {
  if (hidden == FGridHidden) return;
  FGridHidden = hidden;
  FScrollBox->update();
  FPaintBox->update();
}

void TFrameGUI::SetGridSize(int pixels) {
  FGridSize = pixels;
  FPaintBox->update();
}

void TFrameGUI::SetShowFreeRect(bool on) {
  FShowFreeRect = on;
  FPaintBox->update();
}

QWidget* TFrameGUI::FirstFocusableControl() const {
  // Looks at the frame's direct children, not at controls inside the scroll box. isHidden, unlike
  // isVisible, does not depend on the parents being shown, so this works before the frame is on
  // screen.
  for (QObject* child : children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget && !widget->isHidden() && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus) return widget;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Layout and painting

void TFrameGUI::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new size passes through the scroll area to TGUIContent, which brings ScrollBoxResize and
  // Realign. FrameResize then handles the unaligned editors.
  FScrollBox->setGeometry(rect());
  FrameResize();
}

void TFrameGUI::FrameResize() {
  InvalidateLayout();
  for (const auto& item : FComponents) {
    auto* control = qobject_cast<QWidget*>(item.data());
    // Aligned controls are left to Realign. For an unaligned editor at x = 20 in a frame 293 wide
    // the width is 293 - 12 - 20 = 261; a negative x counts as 0.
    if (!control || GUIAlignOf(control) != alNone) continue;
    // The frame's width minus 12 from its left edge: an editor placed further right
    // still ends inside the frame.
    if (qobject_cast<TGUICodeEditor*>(control) || control->property("velaGuiPinEditor").toBool())
      control->resize(std::max(0, width() - 12 - std::max(0, control->x())), control->height());
  }
}

void TFrameGUI::ScrollBoxResize() {
  InvalidateLayout();
  for (const auto& item : FComponents) {
    auto* bevel = qobject_cast<TBevel*>(item.data());
    if (bevel && GUIAlignOf(bevel) == alNone) bevel->resize(std::max(0, width() - 2), bevel->height());
  }
  // Takes the larger of the content and the frame less 2, so the painted area also covers what is
  // scrolled into view.
  FPaintBox->setGeometry(0, 0, std::max(FContent->width(), width() - 2), std::max(FContent->height(), height() - 2));
}

void TFrameGUI::PaintBoxPaint(QPainter& painter) {
  // The view of the free rectangle replaces the background; the grid is drawn over either.
  if (FShowFreeRect) {
    int n = 0;
    for (const auto& item : FComponents) {
      auto* container = qobject_cast<TContainer*>(item.data());
      if (!container) continue;
      const TGUIRect r = container->Rect();
      painter.setPen(Qt::NoPen);
      // n counts containers and not list entries, so a container's colour does not change when
      // other kinds of control are added.
      painter.setBrush(ClassLibraryColor(ColorOfIndex(n++)));
      // A one-pixel frame in the brush colour.
      const QRect q(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
      // QRect's right and bottom are the last pixels inside: with Left 10 and Right 50 the right
      // edge is drawn at x = 49.
      painter.drawRect(q.left(), q.top(), q.width(), 1);
      painter.drawRect(q.left(), q.bottom(), q.width(), 1);
      painter.drawRect(q.left(), q.top(), 1, q.height());
      painter.drawRect(q.right(), q.top(), 1, q.height());
    }
    const auto hatched = [&](const TGUIRect& r, const QColor& color, Qt::BrushStyle style) {
      // Far sides are cut at 32767 and the hatching stays one pixel inside the rectangle. Left 10
      // and Right 50 give a width of 38, from x = 11 to 48. An outline drawn with a pen is one
      // pixel larger than its rectangle, hence the adjustment in drawRect.
      const int right = std::min(r.Right, 32767), bottom = std::min(r.Bottom, 32767);
      const QRect q(r.Left + 1, r.Top + 1, right - r.Left - 2, bottom - r.Top - 2);
      if (q.width() <= 0 || q.height() <= 0) return;
      painter.setPen(color);
      painter.setBrush(QBrush(color, style));
      painter.drawRect(q.adjusted(0, 0, -1, -1));
    };
    hatched(GetFreeRect(), QColor(0, 128, 0), Qt::BDiagPattern);
    hatched(GetUsedRect(), QColor(255, 0, 0), Qt::DiagCrossPattern);
    painter.setBrush(Qt::NoBrush);
  } else if (FBackground != clDefault) {
    // A colour with a set top byte has no red, green and blue to convert, so the palette's window
    // colour is used. With clDefault nothing is filled.
    const std::uint32_t c = std::uint32_t(FBackground);
    painter.fillRect(QRect(0, 0, 32767, 32767),
                     (c & 0xFF000000u) ? palette().color(QPalette::Window) : ClassLibraryColor(c));
  }
  // The size test also protects the loops, which a step of 0 would never end.
  if (!FGridHidden && FGridSize >= 1) {
    painter.setPen(ClassLibraryColor(0xF5F5F5));
    for (int x = 0; x < width(); x += FGridSize) painter.drawLine(x, 0, x, height());
    for (int y = 0; y < height(); y += FGridSize) painter.drawLine(0, y, width(), y);
  }
}
