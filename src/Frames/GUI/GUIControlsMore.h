#pragma once
// The GUI frame's controls that draw themselves or wrap another widget: the XY slider,
// the drawing surface, the HTML label, buttons and boxes, the address box of EditIP
// and the code editor of LuaEditor and JavaScriptEditor. See GUIControls.h for the
// property conventions.

#include "Frames/GUI/GUIControls.h"
#include "Frames/FrameAdvMemo.h"

#include <QPoint>

#include <memory>

class QTextBrowser;
class TLuaLibSurface;
struct lua_State;

// A two-axis slider: a knob that is dragged over the panel; the positions run from
// MinX to MaxX left to right and from MinY to MaxY top to bottom.
class TXYSlider : public QFrame {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QByteArray Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(int MinX READ MinX WRITE SetMinX)
  Q_PROPERTY(int MaxX READ MaxX WRITE SetMaxX)
  Q_PROPERTY(int MinY READ MinY WRITE SetMinY)
  Q_PROPERTY(int MaxY READ MaxY WRITE SetMaxY)
  Q_PROPERTY(int KnobSize READ KnobSize WRITE SetKnobSize)
  Q_PROPERTY(int PositionX READ PositionX WRITE SetPositionX)
  Q_PROPERTY(int PositionY READ PositionY WRITE SetPositionY)
  VELA_GUI_GEOMETRY
 public:
  explicit TXYSlider(QWidget* parent = nullptr);
  QByteArray Caption() const { return FCaption; }
  void SetCaption(const QByteArray& v) { FCaption = v; }
  int MinX() const { return FMinX; }
  void SetMinX(int v) { FMinX = v; UpdateKnob(); }
  int MaxX() const { return FMaxX; }
  void SetMaxX(int v) { FMaxX = v; UpdateKnob(); }
  int MinY() const { return FMinY; }
  void SetMinY(int v) { FMinY = v; UpdateKnob(); }
  int MaxY() const { return FMaxY; }
  void SetMaxY(int v) { FMaxY = v; UpdateKnob(); }
  int KnobSize() const { return FKnobSize; }
  void SetKnobSize(int v);
  int PositionX() const { return FPositionX; }
  void SetPositionX(int v) { FPositionX = v; UpdateKnob(); }
  int PositionY() const { return FPositionY; }
  void SetPositionY(int v) { FPositionY = v; UpdateKnob(); }

  // Moves the knob to the pixel place (clamped to the travel), sets the positions
  // from it and reports the change.
  virtual void SetKnobPosition(int x, int y);
  // Places the knob from the positions.
  virtual void UpdateKnob();
  QPushButton* Knob() const { return FKnob; }

 signals:
  void Changed();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPushButton* FKnob;
  QByteArray FCaption;
  int FMinX = -100;
  int FMaxX = 100;
  int FMinY = -100;
  int FMaxY = 100;
  int FKnobSize = 20;
  int FPositionX = 0;
  int FPositionY = 0;
  bool FDragging = false;
  QPoint FDragStart;
  QPoint FKnobStart;
};

// A drawing surface for scripts. Every push of its Lua object makes another surface of
// the control's current size; the control paints the first one made (nothing before the
// first push). Drawing does not repaint: the picture shows at the next paint.
class TSurface : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  VELA_GUI_GEOMETRY
 public:
  explicit TSurface(QWidget* parent = nullptr);
  ~TSurface() override;
  // Pushes the Lua object of a new surface of the control's size: 1.
  virtual int PushLuaObject(lua_State* L);
  // The folder that "PROJECT" in picture names stands for, in the surfaces pushed
  // from now on.
  void SetProjectDirectory(const QString& folder);
  // The surface library (null before the first push).
  TLuaLibSurface* Library() const { return FLibrary.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<TLuaLibSurface> FLibrary;
  QString FProjectDirectory;
};

// A label that shows the program's mini-HTML.
class THTMLabel : public QLabel {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QByteArray Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(QByteArray HTMLText READ Caption WRITE SetCaption)
  VELA_GUI_GEOMETRY
 public:
  explicit THTMLabel(QWidget* parent = nullptr);
  QByteArray Caption() const { return GUIText(FHtml); }
  void SetCaption(const QByteArray& v) { SetHtml(GUIText(v)); }
  void SetHtml(const QString& html);
  const QString& Html() const { return FHtml; }

 private:
  QString FHtml;
};

// A push button whose caption is mini-HTML.
class THTMLButton : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QByteArray Caption READ Caption WRITE SetCaption)
  VELA_GUI_GEOMETRY
 public:
  explicit THTMLButton(QWidget* parent = nullptr);
  QByteArray Caption() const { return GUIText(FHtml); }
  void SetCaption(const QByteArray& v) { SetHtml(GUIText(v)); }
  void SetHtml(const QString& html);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* FLabel;
  QString FHtml;
};

// A check box or radio button whose caption is mini-HTML.
class THTMLCheck : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QByteArray Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
  VELA_GUI_GEOMETRY
 public:
  THTMLCheck(QWidget* parent, bool radio);
  QByteArray Caption() const { return GUIText(FHtml); }
  void SetCaption(const QByteArray& v) { SetHtml(GUIText(v)); }
  void SetHtml(const QString& html);
  bool Checked() const;
  void SetChecked(bool on);
  QAbstractButton* Box() const { return FBox; }

 signals:
  void Clicked();

 private:
  QAbstractButton* FBox;
  QLabel* FLabel;
  QString FHtml;
};

class THTMLCheckBox : public THTMLCheck {
  Q_OBJECT
 public:
  explicit THTMLCheckBox(QWidget* parent = nullptr) : THTMLCheck(parent, false) {}
};

class THTMLRadioButton : public THTMLCheck {
  Q_OBJECT
 public:
  explicit THTMLRadioButton(QWidget* parent = nullptr) : THTMLCheck(parent, true) {}
};

// The address box of EditIP: an edit with a drop-down of the known addresses. The IP
// pool is not part of this build, so the drop-down stays empty.
class TAdvTreeComboBox : public QComboBox {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QByteArray Text READ Text WRITE SetText)
  VELA_GUI_GEOMETRY
 public:
  explicit TAdvTreeComboBox(QWidget* parent = nullptr);
  QByteArray Text() const { return GUIText(currentText()); }
  void SetText(const QByteArray& v) { setEditText(GUIText(v)); }
};

// The code editor of LuaEditor and JavaScriptEditor: the code editor frame, for Lua
// with the live syntax check, for JavaScript with its colouring; its text is the
// published "Source".
class TGUICodeEditor : public TFrameAdvMemo {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QByteArray Source READ SourceText WRITE SetSourceText)
  VELA_GUI_GEOMETRY
 public:
  TGUICodeEditor(QWidget* parent = nullptr, const QString& language = QStringLiteral("Lua"));
  QByteArray SourceText() const { return QByteArray::fromStdString(GetSource()); }
  void SetSourceText(const QByteArray& v) { SetSource(v.toStdString()); }
  const QString& Language() const { return FLanguage; }

 private:
  QString FLanguage;
};
