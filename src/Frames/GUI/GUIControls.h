#pragma once
// The controls that scripts put into a GUI frame (TFrameGUI). Each class carries the
// class name that scripts, form text and the wizard use, and publishes, as Qt
// properties, the names that gui.set and gui.get reach through the published-property
// bridge (Core/PublishedProperties.h): geometry (Left, Top, Width, Height), Hint, the
// caption or text, and the value properties of each kind. Texts that scripts exchange
// are 8-bit texts (QByteArray, UTF-8).
//
// The classes with the suffix 2 add what the plain ones lack (number modes, value
// masks, scrolling charts, caption labels that move with their control). A caption
// label is only pointed to through a QPointer: a script may remove it on its own.

#include "Core/Color.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

class QButtonGroup;

// A rectangle in the scroll box's coordinates whose right and bottom edges lie outside
// it (the class library's rectangle).
struct TGUIRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  friend bool operator==(const TGUIRect&, const TGUIRect&) = default;
};

// Geometry properties in the class library's names, for every control class below.
#define VELA_GUI_GEOMETRY                                                             \
 public:                                                                              \
  int Left() const { return x(); }                                                    \
  void SetLeft(int v) { move(v, y()); }                                               \
  int Top() const { return y(); }                                                     \
  void SetTop(int v) { move(x(), v); }                                                \
  int Width() const { return width(); }                                               \
  void SetWidth(int v) { resize(v, height()); }                                       \
  int Height() const { return height(); }                                             \
  void SetHeight(int v) { resize(width(), v); }                                       \
  QByteArray Hint() const { return toolTip().toUtf8(); }                              \
  void SetHint(const QByteArray& v) { setToolTip(QString::fromUtf8(v)); }             \
                                                                                      \
 private:

// Text of a caption property: the widget's text as UTF-8.
inline QByteArray GUIText(const QString& text) { return text.toUtf8(); }
inline QString GUIText(const QByteArray& text) { return QString::fromUtf8(text); }

// Items text of list-like controls: split into lines, every line trimmed of blanks and
// control characters, empty lines dropped.
QStringList GUIItemsFromText(const QString& text);

class TButton : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QByteArray Caption READ Caption WRITE SetCaption)
  VELA_GUI_GEOMETRY
 public:
  explicit TButton(QWidget* parent = nullptr) : QPushButton(parent) {}
  QByteArray Caption() const { return GUIText(text()); }
  void SetCaption(const QByteArray& v) { setText(GUIText(v)); }
};

// A label. Right-justified labels keep their right edge when their text changes size.
class TLabel : public QLabel {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QByteArray Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
  VELA_GUI_GEOMETRY
 public:
  explicit TLabel(QWidget* parent = nullptr);
  QByteArray Caption() const { return GUIText(text()); }
  void SetCaption(const QByteArray& v);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool on);
  void SetRightJustify(bool on);

 private:
  void Fit();
  bool FAutoSize = true;
  bool FRight = false;
};

class TCheckBox : public QCheckBox {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QByteArray Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(bool Checked READ isChecked WRITE setChecked)
  VELA_GUI_GEOMETRY
 public:
  explicit TCheckBox(QWidget* parent = nullptr) : QCheckBox(parent) {}
  QByteArray Caption() const { return GUIText(text()); }
  void SetCaption(const QByteArray& v) { setText(GUIText(v)); adjustSize(); }
};

class TRadioButton : public QRadioButton {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QByteArray Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(bool Checked READ isChecked WRITE setChecked)
  VELA_GUI_GEOMETRY
 public:
  explicit TRadioButton(QWidget* parent = nullptr) : QRadioButton(parent) { setAutoExclusive(false); }
  QByteArray Caption() const { return GUIText(text()); }
  void SetCaption(const QByteArray& v) { setText(GUIText(v)); adjustSize(); }
};

class TEdit : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QByteArray Text READ Text WRITE SetText)
  Q_PROPERTY(QByteArray TextHint READ TextHint WRITE SetTextHint)
  Q_PROPERTY(bool ReadOnly READ isReadOnly WRITE setReadOnly)
  VELA_GUI_GEOMETRY
 public:
  explicit TEdit(QWidget* parent = nullptr) : QLineEdit(parent) { resize(121, 21); }
  QByteArray Text() const { return GUIText(text()); }
  void SetText(const QByteArray& v) { setText(GUIText(v)); }
  // The grey text an empty edit shows (what an empty entry stands for, such as a default).
  QByteArray TextHint() const { return GUIText(FTextHint); }
  void SetTextHint(const QByteArray& v) {
    FTextHint = GUIText(v);
    setPlaceholderText(FTextHint);
  }

 protected:
  QString FTextHint;
};

// An edit with its own label standing left of it. The label is a sibling in the same
// parent (as the class library's labeled edit has it); it moves with the edit.
class TLabeledEdit : public TEdit {
  Q_OBJECT
  Q_PROPERTY(QByteArray Caption READ Caption WRITE SetCaption)
 public:
  explicit TLabeledEdit(QWidget* parent = nullptr);
  ~TLabeledEdit() override;
  QLabel* EditLabel() const { return FLabel; }
  QByteArray Caption() const;
  void SetCaption(const QByteArray& v);

 protected:
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void PlaceLabel();
  QPointer<QLabel> FLabel;
};

// The script edit: text, number, integer or expression mode, optional bounds and the
// characters it accepts while in a number mode.
class TLabeledEdit2 : public TLabeledEdit {
  Q_OBJECT
  Q_PROPERTY(bool NumberMode READ NumberMode WRITE SetNumberMode)
  Q_PROPERTY(bool IntegerMode READ IntegerMode WRITE SetIntegerMode)
  Q_PROPERTY(bool ExpressionMode READ ExpressionMode WRITE SetExpressionMode)
  Q_PROPERTY(QByteArray RestraintKeys READ RestraintKeys WRITE SetRestraintKeys)
  Q_PROPERTY(double Number READ Number WRITE SetNumber)
  Q_PROPERTY(int Integer READ Integer WRITE SetInteger)
  Q_PROPERTY(QByteArray Expression READ Expression WRITE SetExpression)
  Q_PROPERTY(double Min WRITE SetMin)
  Q_PROPERTY(double Max WRITE SetMax)
 public:
  explicit TLabeledEdit2(QWidget* parent = nullptr);
  int Mode() const { return FMode; }
  void SetMode(int mode);
  bool NumberMode() const { return FMode == 1; }
  void SetNumberMode(bool on) { SetMode(on ? 1 : 0); }
  bool IntegerMode() const { return FMode == 2; }
  void SetIntegerMode(bool on) { SetMode(on ? 2 : 0); }
  bool ExpressionMode() const { return FMode == 3; }
  void SetExpressionMode(bool on) { SetMode(on ? 3 : 0); }
  QByteArray RestraintKeys() const { return FRestraintKeys; }
  void SetRestraintKeys(const QByteArray& v) { FRestraintKeys = v; }
  double Number();
  void SetNumber(double v);
  int Integer();
  void SetInteger(int v);
  QByteArray Expression() const { return Text(); }
  void SetExpression(const QByteArray& v);
  void SetMin(double v) { FMin = v; }
  void SetMax(double v) { FMax = v; }
  // True when the typed character must be discarded (a printable character that a
  // non-empty restraint does not hold).
  bool Refuses(int code) const;

 private:
  int FMode = 0;
  QByteArray FRestraintKeys;
  double FMin = std::numeric_limits<double>::quiet_NaN();
  double FMax = std::numeric_limits<double>::quiet_NaN();
};

class TMemo : public QPlainTextEdit {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QByteArray Lines READ Lines WRITE SetLines)
  VELA_GUI_GEOMETRY
 public:
  explicit TMemo(QWidget* parent = nullptr) : QPlainTextEdit(parent) { resize(185, 89); }
  QByteArray Lines() const { return GUIText(toPlainText()); }
  void SetLines(const QByteArray& v) { setPlainText(GUIText(v)); }
};

// A memo whose caption label moves with it, with escaped text for scripts.
class TMemo2 : public TMemo {
  Q_OBJECT
  Q_PROPERTY(QObject* Label READ Label)
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(bool RemoveEmptyLines READ RemoveEmptyLines WRITE SetRemoveEmptyLines)
  Q_PROPERTY(QByteArray Text READ Text WRITE SetText)
  Q_PROPERTY(bool FixFont READ FixFont WRITE SetFixFont)
 public:
  explicit TMemo2(QWidget* parent = nullptr, QLabel* label = nullptr) : TMemo(parent), FLabel(label) {}
  QObject* Label() const { return FLabel.data(); }
  int Left() const { return x(); }
  void SetLeft(int v);
  int Top() const { return y(); }
  void SetTop(int v);
  bool RemoveEmptyLines() const { return FRemoveEmptyLines; }
  void SetRemoveEmptyLines(bool on) { FRemoveEmptyLines = on; }
  QByteArray Text();
  void SetText(const QByteArray& v);
  bool FixFont() const { return FFixFont; }
  void SetFixFont(bool on);

 private:
  void DropEmptyLines();
  QPointer<QLabel> FLabel;
  bool FRemoveEmptyLines = false;
  bool FFixFont = false;
};

class TListBox : public QListWidget {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
  Q_PROPERTY(QByteArray Items READ Items WRITE SetItems)
  VELA_GUI_GEOMETRY
 public:
  explicit TListBox(QWidget* parent = nullptr) : QListWidget(parent) { resize(121, 97); }
  int ItemIndex() const { return currentRow(); }
  void SetItemIndex(int v) { setCurrentRow(v >= 0 && v < count() ? v : -1); }
  QByteArray Items() const;
  void SetItems(const QByteArray& v);
};

class TListBox2 : public TListBox {
  Q_OBJECT
  Q_PROPERTY(int ItemIndex1 READ ItemIndex1 WRITE SetItemIndex1)
 public:
  explicit TListBox2(QWidget* parent = nullptr) : TListBox(parent) {}
  int ItemIndex1() const { return ItemIndex() + 1; }
  void SetItemIndex1(int v) { SetItemIndex(v - 1); }
};

class TCheckListBox : public TListBox {
  Q_OBJECT
 public:
  explicit TCheckListBox(QWidget* parent = nullptr) : TListBox(parent) {}
  // Adds unchecked items.
  void AddItems(const QStringList& items);
  bool IsChecked(int i) const;
  void SetChecked(int i, bool on);
};

class TCheckListBox2 : public TCheckListBox {
  Q_OBJECT
  Q_PROPERTY(int ItemIndex1 READ ItemIndex1 WRITE SetItemIndex1)
  Q_PROPERTY(int Selected READ Selected WRITE SetSelected)
 public:
  explicit TCheckListBox2(QWidget* parent = nullptr) : TCheckListBox(parent) {}
  int ItemIndex1() const { return ItemIndex() + 1; }
  void SetItemIndex1(int v) { SetItemIndex(v - 1); }
  // Bit n for item n checked (items beyond 32 are not in the mask).
  int Selected() const;
  void SetSelected(int mask);
};

class TComboBox : public QComboBox {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
  Q_PROPERTY(QByteArray Text READ Text WRITE SetText)
  Q_PROPERTY(QByteArray Items READ Items WRITE SetItems)
  VELA_GUI_GEOMETRY
 public:
  // The default style: an edit with a drop-down list.
  explicit TComboBox(QWidget* parent = nullptr);
  // The drop-down list style (csDropDownList): no edit, only the items.
  bool IsDropDownList() const { return !isEditable(); }
  void SetDropDownList(bool on) { setEditable(!on); }
  int ItemIndex() const { return currentIndex(); }
  void SetItemIndex(int v) { setCurrentIndex(v >= 0 && v < count() ? v : -1); }
  QByteArray Text() const { return GUIText(currentText()); }
  void SetText(const QByteArray& v);
  QByteArray Items() const;
  void SetItems(const QByteArray& v);
};

// The first integer in a text: from its first digit at most 16 characters read as a
// decimal number; -1 for a text without digits. A sign is not read.
long long FirstIntegerInText(const QString& text);

class TComboBox2 : public TComboBox {
  Q_OBJECT
  Q_PROPERTY(int ItemIndex1 READ ItemIndex1 WRITE SetItemIndex1)
  Q_PROPERTY(QByteArray Selected READ Selected WRITE SetSelected)
  Q_PROPERTY(int Integer READ Integer WRITE SetInteger)
 public:
  explicit TComboBox2(QWidget* parent = nullptr) : TComboBox(parent) {}
  int ItemIndex1() const { return ItemIndex() + 1; }
  void SetItemIndex1(int v) { SetItemIndex(v - 1); }
  QByteArray Selected() const;
  void SetSelected(const QByteArray& v);
  int Integer() const;
  void SetInteger(int v);
  // Runs each time, just before the drop-down list opens (the COM-port drop-down fills
  // its list there, so that it shows the ports present now).
  void SetBeforePopup(std::function<void()> hook) { FBeforePopup = std::move(hook); }
  void showPopup() override;

 private:
  std::function<void()> FBeforePopup;
};

// Colour picker: the 16 standard colours and a custom-colour entry.
class TColorBox2 : public QComboBox {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
  Q_PROPERTY(int ItemIndex1 READ ItemIndex1 WRITE SetItemIndex1)
  Q_PROPERTY(int RGB READ RGB WRITE SetRGB)
  Q_PROPERTY(int BGR READ BGR WRITE SetBGR)
  VELA_GUI_GEOMETRY
 public:
  explicit TColorBox2(QWidget* parent = nullptr);
  int ItemIndex() const { return currentIndex(); }
  void SetItemIndex(int v) { setCurrentIndex(v >= 0 && v < count() ? v : -1); }
  int ItemIndex1() const { return ItemIndex() + 1; }
  void SetItemIndex1(int v) { SetItemIndex(v - 1); }
  // The selected colour in the class library's order (0x00BBGGRR), system colours
  // resolved; black when none is selected.
  TColor Selected() const;
  void SetSelectedColor(TColor color);
  int RGB() const;
  void SetRGB(int v);
  int BGR() const;
  void SetBGR(int v) { SetSelectedColor(TColor(v)); }

 private:
  void AddColor(TColor color, const QString& name);
};

class TRadioGroup2 : public QGroupBox {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QByteArray Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
  Q_PROPERTY(QByteArray Items READ Items WRITE SetItems)
  VELA_GUI_GEOMETRY
 public:
  explicit TRadioGroup2(QWidget* parent = nullptr);
  QByteArray Caption() const { return GUIText(title()); }
  void SetCaption(const QByteArray& v) { setTitle(GUIText(v)); }
  int ItemIndex() const;
  void SetItemIndex(int v);
  QByteArray Items() const;
  void SetItems(const QByteArray& v);
  void SetItemList(const QStringList& items);
  int Count() const { return int(FButtons.size()); }
  QRadioButton* Button(int i) const { return FButtons.at(std::size_t(i)); }

 signals:
  void Clicked();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceButtons();
  std::vector<QRadioButton*> FButtons;
};

class TScrollBar : public QScrollBar {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(int Position READ value WRITE setValue)
  Q_PROPERTY(int Min READ minimum WRITE setMinimum)
  Q_PROPERTY(int Max READ maximum WRITE setMaximum)
  VELA_GUI_GEOMETRY
 public:
  explicit TScrollBar(QWidget* parent = nullptr) : QScrollBar(Qt::Horizontal, parent) {
    setRange(0, 100);
    resize(121, 17);
  }
};

class TTrackBar : public QSlider {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(int Position READ value WRITE setValue)
  Q_PROPERTY(int Min READ minimum WRITE setMinimum)
  Q_PROPERTY(int Max READ maximum WRITE setMaximum)
  VELA_GUI_GEOMETRY
 public:
  explicit TTrackBar(QWidget* parent = nullptr) : QSlider(Qt::Horizontal, parent) {
    setRange(0, 10);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(1);
    resize(150, 45);
  }
};

class TGroupBox : public QGroupBox {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QByteArray Caption READ Caption WRITE SetCaption)
  VELA_GUI_GEOMETRY
 public:
  explicit TGroupBox(QWidget* parent = nullptr) : QGroupBox(parent) { resize(185, 105); }
  QByteArray Caption() const { return GUIText(title()); }
  void SetCaption(const QByteArray& v) { setTitle(GUIText(v)); }
};

// A panel: a plain frame with a caption in its middle.
class TPanel : public QFrame {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QByteArray Caption READ Caption WRITE SetCaption)
  VELA_GUI_GEOMETRY
 public:
  explicit TPanel(QWidget* parent = nullptr);
  QByteArray Caption() const { return FCaption; }
  void SetCaption(const QByteArray& v) { FCaption = v; update(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QByteArray FCaption;
};

// The horizontal line of a GUI.
class TBevel : public QFrame {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  VELA_GUI_GEOMETRY
 public:
  explicit TBevel(QWidget* parent = nullptr) : QFrame(parent) {
    setFrameShape(QFrame::HLine);
    setFrameShadow(QFrame::Sunken);
    resize(50, 50);
  }
};

// A rectangle in a border and a fill colour, with a caption label that moves with it.
class TShape2 : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QObject* Label READ Label)
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(int BorderColor WRITE SetBorderColor)
  Q_PROPERTY(int FillColor WRITE SetFillColor)
 public:
  explicit TShape2(QWidget* parent = nullptr, QLabel* label = nullptr);
  QObject* Label() const { return FLabel.data(); }
  int Left() const { return x(); }
  void SetLeft(int v);
  int Top() const { return y(); }
  void SetTop(int v);
  int Width() const { return width(); }
  void SetWidth(int v) { resize(v, height()); }
  int Height() const { return height(); }
  void SetHeight(int v) { resize(width(), v); }
  QByteArray Hint() const { return toolTip().toUtf8(); }
  void SetHint(const QByteArray& v) { setToolTip(QString::fromUtf8(v)); }
  // 0xRRGGBB.
  void SetBorderColor(int rgb);
  void SetFillColor(int rgb);
  // Class-library colours (0x00BBGGRR or system colours).
  void SetColors(TColor pen, TColor brush);
  TColor PenColor() const { return FPen; }
  TColor BrushColor() const { return FBrush; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<QLabel> FLabel;
  TColor FPen = clBlack;
  TColor FBrush = clWhite;
};

// A picture.
class TImage : public QLabel {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  VELA_GUI_GEOMETRY
 public:
  explicit TImage(QWidget* parent = nullptr) : QLabel(parent) { resize(105, 105); }
  // Sized to its picture when on.
  void SetAutoSize(bool on) { FAutoSize = on; }
  void SetPicture(const QPixmap& pixmap);

 private:
  bool FAutoSize = false;
};

class TImage2 : public TImage {
  Q_OBJECT
  Q_PROPERTY(QByteArray Path READ Path WRITE SetPath)
 public:
  explicit TImage2(QWidget* parent = nullptr) : TImage(parent) { SetAutoSize(true); }
  QByteArray Path() const { return FPath; }
  // Makes the path absolute and loads the picture; raises TError for an invalid path
  // or a picture that cannot be read (the picture then stays).
  void SetPath(const QByteArray& v);

 private:
  QByteArray FPath;
};

// A grid of texts; fixed rows and columns are the first ones, greyed and not editable.
class TStringGrid : public QTableWidget {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(int ColCount READ columnCount WRITE SetColCount)
  Q_PROPERTY(int RowCount READ rowCount WRITE SetRowCount)
  Q_PROPERTY(int FixedCols READ FixedCols WRITE SetFixedCols)
  Q_PROPERTY(int FixedRows READ FixedRows WRITE SetFixedRows)
  Q_PROPERTY(int DefaultRowHeight READ DefaultRowHeight WRITE SetDefaultRowHeight)
  VELA_GUI_GEOMETRY
 public:
  explicit TStringGrid(QWidget* parent = nullptr);
  void SetColCount(int n);
  void SetRowCount(int n);
  int FixedCols() const { return FFixedCols; }
  void SetFixedCols(int n);
  int FixedRows() const { return FFixedRows; }
  void SetFixedRows(int n);
  int DefaultRowHeight() const;
  void SetDefaultRowHeight(int h);
  QString CellText(int col, int row) const;
  void SetCellText(int col, int row, const QString& text);
  // Whether cells may be edited, columns resized (the class library's options).
  void SetEditing(bool on);

 private:
  void Restyle();
  int FFixedCols = 1;
  int FFixedRows = 1;
  bool FEditing = false;
};

class TStringGrid2 : public TStringGrid {
  Q_OBJECT
  Q_PROPERTY(int X READ X WRITE SetX)
  Q_PROPERTY(int Y READ Y WRITE SetY)
  Q_PROPERTY(QByteArray Cell READ Cell WRITE SetCell)
  Q_PROPERTY(int ColWidth READ ColWidth WRITE SetColWidth)
  Q_PROPERTY(QByteArray Text READ Text WRITE SetText)
 public:
  explicit TStringGrid2(QWidget* parent = nullptr) : TStringGrid(parent) {}
  int X() const { return FX; }
  void SetX(int v) { FX = v; }
  int Y() const { return FY; }
  void SetY(int v) { FY = v; }
  QByteArray Cell() const;
  void SetCell(const QByteArray& v);
  // -1 for a column outside the grid; writing one there changes nothing.
  int ColWidth() const;
  void SetColWidth(int v);
  QByteArray Text() const;
  void SetText(const QByteArray& v);

 private:
  int FX = 0;
  int FY = 0;
};

// The class library's timer as a component of the GUI.
class TTimer : public QTimer {
  Q_OBJECT
  Q_PROPERTY(int Interval READ interval WRITE setInterval)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
 public:
  explicit TTimer(QObject* parent = nullptr);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool on);

 private:
  bool FEnabled = true;
};

// Defines an area for the layout of the controls added after it; paints nothing.
class TContainer : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  VELA_GUI_GEOMETRY
 public:
  explicit TContainer(QWidget* parent = nullptr) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  const TGUIRect& Rect() const { return FRect; }
  void SetRect(const TGUIRect& rect) {
    FRect = rect;
    setGeometry(rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top);
  }

 private:
  TGUIRect FRect;
};

