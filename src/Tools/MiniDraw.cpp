/*
 * Previews a Lua drawing script next to its editor, and provides a numbered grid for matrix
 * values. Each paint of the preview calls Render, which runs the editor's text against FDraw into
 * FBitmap; the paint box then shows that bitmap enlarged by the zoom. Input flows back the other
 * way: clicks on the preview, the tool buttons and the colour dialog insert text at the caret.
 * Caret moves fill FSequence, the arguments of the current line, which Render marks on top of the
 * drawing. The matrix frame and its dialog share no state with the preview.
 */
#include "Tools/MiniDraw.h"

#include "Base/ModalAnswerer.h"
#include "Core/Color.h"
#include "Core/Error.h"
#include "Frames/FrameAdvMemo.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibDraw.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <Qsci/qsciscintilla.h>
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The script runs inside the paint event on the GUI thread, so an endless loop in it would freeze
// the window; both limits go to Sandbox before the run.
constexpr std::uint64_t InstructionLimit = 10'000'000;
constexpr std::size_t MemoryLimit = 64u * 1024u * 1024u;
// base, package, coroutine, table, string, math, utf8 and bit32.
constexpr unsigned DrawMask = 1487;

// px and py turn a percentage into drawing units, 100 being 50 units, so px(15) is 7.5. Render
// repeats this scale for its markers and PickText inverts it by doubling; change all three
// together.
const char* const StartCode =
    "function px(x) return x / 100.0 * 50 end\n"
    "function py(y) return y / 100.0 * 50 end\n"
    "draw.setOrgin(0, 0)\n"
    "\n"
    "draw.line(px(15), py(50), px(85), py(50))\n"
    "draw.line(px(50), py(15), px(50), py(85))\n"
    "draw.line(px(20), py(70), px(40), py(70), px(40), py(30), px(80), py(30))\n"
    "draw.line(px(40), py(70), px(60), py(70), px(60), py(30))";

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// %g drops trailing zeros, so 30.0 is inserted into the script as "30".
QString FormatG(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return QString::fromLatin1(text);
}

class TPaintBox : public QWidget {
public:
  TPaintBox(QWidget* parent, TFrameMiniDraw* frame) : QWidget(parent), FFrame(frame) {
    setObjectName(QStringLiteral("PaintBox"));
    setMinimumSize(300, 300);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    // Any repaint reruns the script, including one caused by the window being uncovered or
    // resized, so a script must not count on running just once per edit.
    FFrame->Render();
    QPainter painter(this);
    const QImage& bitmap = FFrame->Bitmap();
    const int f = 1 << FFrame->Zoom();
    painter.drawImage(QRect(0, 0, bitmap.width() * f, bitmap.height() * f), bitmap);
  }
  void mousePressEvent(QMouseEvent* event) override { FFrame->PickPoint(event->pos().x(), event->pos().y()); }

private:
  TFrameMiniDraw* FFrame;
};

// The top-left header cell of the matrix: a silver diagonal, "x,y" at the top right and
// "i" at the bottom left in two thirds of the grid font.
class TCornerDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.row() != 0 || index.column() != 0) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    const QRect r = option.rect;
    // The view paints other cells with the same painter, so the pen and font set below must be
    // undone.
    painter->save();
    painter->fillRect(r, QColor(0xF0, 0xF0, 0xF0));
    painter->setPen(QColor(0xC0, 0xC0, 0xC0));
    painter->drawLine(r.left(), r.top() + 3, r.right(), r.bottom() - 3);
    QFont font = option.font;
    // pointSizeF is -1 for a font sized in pixels; the lower bound keeps the size valid then. A 10
    // point font gives 6.6.
    font.setPointSizeF(std::max(4.0, font.pointSizeF() * 0.66));
    painter->setFont(font);
    painter->setPen(Qt::black);
    painter->drawText(r.adjusted(2, 0, -2, 0), Qt::AlignTop | Qt::AlignRight, QStringLiteral("x,y"));
    painter->drawText(r.adjusted(2, 0, -2, 0), Qt::AlignBottom | Qt::AlignLeft, QStringLiteral("i"));
    painter->restore();
  }
};

}  // namespace

// Takes what follows the first parenthesis, drops the last character as the closing one, and cuts
// the rest at each comma. "draw.line(px(15), 20)" gives a px entry of 15 and a plain entry of 20.
// The split ignores nesting, so a comma inside an argument also starts a new entry. caret counts
// from the start of the line passed in.
std::vector<TSequenceEntry> ParseSequence(const std::string& line, int caret) {
  std::vector<TSequenceEntry> entries;
  const auto open = line.find('(');
  if (open == std::string::npos) return entries;
  std::string inner = line.substr(open + 1);
  if (!inner.empty()) inner.pop_back();
  std::size_t start = 0;
  // The <= lets an empty piece count as well: "draw.line()" gives one plain entry of 0, and a
  // trailing comma adds another.
  while (start <= inner.size()) {
    std::size_t comma = inner.find(',', start);
    if (comma == std::string::npos) comma = inner.size();
    std::string arg = Trim(inner.substr(start, comma - start));
    TSequenceEntry entry;
    if (arg.compare(0, 3, "px(") == 0) {
      entry.Kind = 1;
      arg = arg.substr(3);
    } else if (arg.compare(0, 3, "py(") == 0) {
      entry.Kind = 2;
      arg = arg.substr(3);
    }
    // strtod stops at the first character that is no number, such as the parenthesis left over
    // from "px(15)"; text without a leading number gives 0.
    entry.Value = std::strtod(arg.c_str(), nullptr);
    const int first = int(open + 1 + start), last = int(open + 1 + comma);
    // The end is exclusive. In "draw.line(15, 20)" carets 10 and 11 select the first argument, 13
    // to 15 the second, and 12, just before the comma, selects none.
    entry.AtCaret = caret >= first && caret < last;
    entries.push_back(entry);
    if (comma >= inner.size()) break;
    start = comma + 1;
  }
  return entries;
}

// Undoes the zoom first and the offset second, the reverse of how a point reaches the screen. At
// zoom 1 and offset 25, 25 a click at 130, 90 is bitmap pixel 65, 45 and so point 40, 20: "px(80),
// py(40)" when relative, "40, 20" otherwise. The leading comma separates it from an earlier
// argument.
std::string PickText(int x, int y, int zoom, int offsetX, int offsetY, bool relative, bool afterParenthesis) {
  const int px = x / (1 << zoom) - offsetX;
  const int py = y / (1 << zoom) - offsetY;
  const QString text = relative ? QStringLiteral("px(%1), py(%2)").arg(FormatG(px * 2.0), FormatG(py * 2.0))
                                : QStringLiteral("%1, %2").arg(px).arg(py);
  return (afterParenthesis ? QString() : QStringLiteral(", ")).toStdString() + text.toStdString();
}

TFrameMiniDraw::TFrameMiniDraw(QWidget* parent) : QWidget(parent), FDraw(std::make_unique<TDraw>()) {
  setObjectName(QStringLiteral("FrameMiniDraw"));
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  const auto tool = [this, bar](const QString& caption, bool checkable) {
    auto* b = new QToolButton(this);
    b->setText(caption);
    b->setObjectName(QStringLiteral("Button_") + caption);
    b->setCheckable(checkable);
    bar->addWidget(b);
    return b;
  };
  tool(QStringLiteral("Save"), false);
  auto* colorA = tool(QStringLiteral("colorA"), false);
  auto* colorB = tool(QStringLiteral("colorB"), false);
  // The first four names must keep this order, since CaretMoved addresses them by index in FTools.
  // The captions double as the Lua function names that InsertCall writes.
  for (const char* name : {"line", "polygon", "rect", "box", "roundRect", "roundBox", "arc", "pie", "text", "image"}) {
    QToolButton* b = tool(QString::fromLatin1(name), true);
    FTools.push_back(b);
    connect(b, &QToolButton::clicked, this, [this, b] {
      for (QToolButton* other : FTools)
        if (other != b) other->setChecked(false);
      InsertCall(b->text());
    });
  }
  bar->addStretch(1);
  layout->addLayout(bar);

  auto* middle = new QHBoxLayout;
  auto* zoom = new QVBoxLayout;
  auto* plus = new QPushButton(QStringLiteral("+"), this);
  plus->setObjectName(QStringLiteral("ButtonZoomIn"));
  auto* minus = new QPushButton(QStringLiteral("-"), this);
  minus->setObjectName(QStringLiteral("ButtonZoomOut"));
  for (QPushButton* b : {plus, minus}) {
    b->setFixedWidth(28);
    // In a dialog, push buttons are otherwise auto-default, and Enter could trigger a zoom.
    b->setAutoDefault(false);
    zoom->addWidget(b);
  }
  zoom->addStretch(1);
  middle->addLayout(zoom);
  FPaintBox = new TPaintBox(this, this);
  middle->addWidget(FPaintBox, 1);
  FRelative = new QCheckBox(QStringLiteral("Insert relativ"), this);
  FRelative->setObjectName(QStringLiteral("CheckBoxRelative"));
  FRelative->setChecked(true);
  auto* right = new QVBoxLayout;
  right->addWidget(FRelative);
  right->addStretch(1);
  middle->addLayout(right);
  layout->addLayout(middle, 3);

  // The code editor with Lua colouring (tab size 2); errors show in the status bar.
  FEditor = TFrameAdvMemo::CreateWithSyntax(this, TFrameAdvMemo::SyntaxLuaNoCheck);
  FEditor->MemoEdit()->setTabWidth(2);
  FEditor->SetText(QString::fromLatin1(StartCode));
  layout->addWidget(FEditor, 2);
  FStatus = new QLabel(this);
  FStatus->setObjectName(QStringLiteral("StatusBar"));
  FStatus->setTextFormat(Qt::PlainText);
  layout->addWidget(FStatus);

  FTimer = new QTimer(this);
  FTimer->setInterval(1000);
  connect(FTimer, &QTimer::timeout, this, [this] {
    // An edit shortens the interval to 10 ms; this returns to the one-second rhythm after the
    // quick repaint.
    if (FTimer->interval() < 1000) FTimer->setInterval(1000);
    FPaintBox->update();
  });
  FTimer->start();
  // Every change restarts the 10 ms wait, so a burst of edits leads to one run of the script after
  // the last of them. Connected after the start code is set, which therefore does not trigger it.
  connect(FEditor->MemoEdit(), &QsciScintilla::textChanged, this, [this] { FTimer->start(10); });
  connect(FEditor->MemoEdit(), &QsciScintilla::cursorPositionChanged, this, [this] { CaretMoved(); });
  connect(plus, &QPushButton::clicked, this, [this] { ZoomIn(); });
  connect(minus, &QPushButton::clicked, this, [this] { ZoomOut(); });
  const auto color = [this](const char* which) {
    QColorDialog dialog(Qt::black, this);
    dialog.setObjectName(QStringLiteral("ColorDialog"));
    if (ExecModal(dialog) != QDialog::Accepted) return;
    InsertColor(QString::fromLatin1(which), dialog.selectedColor());
  };
  // The helper is captured by value because it is a local of the constructor and is gone when the
  // click comes.
  connect(colorA, &QToolButton::clicked, this, [color] { color("setColorA"); });
  connect(colorB, &QToolButton::clicked, this, [color] { color("setColorB"); });
}

TFrameMiniDraw::~TFrameMiniDraw() {
  // The Lua state was given a raw pointer to FDraw, so it has to go first.
  FLua.reset();
  FDraw.reset();
}

bool TFrameMiniDraw::eventFilter(QObject* watched, QEvent* event) { return QWidget::eventFilter(watched, event); }

void TFrameMiniDraw::Reset() {
  FDraw->ResetOrigin();
  FDraw->ResetExtent();
  // Moves the drawing's zero point 25 pixels in from the top left; it must precede Render, which
  // places the grid and axes by this offset.
  FDraw->SetOffset(25, 25);
  Render();
  FPaintBox->update();
}

void TFrameMiniDraw::Render() {
  const int f = 1 << FZoom;
  // The bitmap shrinks as the zoom grows: a box 600 wide at zoom 2 gets 150 pixels, each shown as
  // 4 x 4. At least one pixel is kept, as a null image cannot be painted on.
  FBitmap = QImage(std::max(1, FPaintBox->width() / f), std::max(1, FPaintBox->height() / f), QImage::Format_RGB32);
  FBitmap.fill(Qt::white);
  const int ox = FDraw->GetOffset().X, oy = FDraw->GetOffset().Y;
  QPainter painter(&FBitmap);
  painter.setPen(QColor(0xF5, 0xF5, 0xF5));
  // The remainder puts a grid line through the zero point and every 50 units from it: offset 25
  // gives 25, 75, 125.
  for (int x = ox % 50; x < FBitmap.width(); x += 50) painter.drawLine(x, 0, x, FBitmap.height());
  for (int y = oy % 50; y < FBitmap.height(); y += 50) painter.drawLine(0, y, FBitmap.width(), y);
  painter.setPen(Qt::black);
  painter.drawLine(ox, FBitmap.height(), ox, oy);
  painter.drawLine(ox, oy, FBitmap.width(), oy);
  FLua.reset();
  // From here FDraw points at a local painter. Both handlers below therefore fall through to the
  // reset after them instead of returning.
  FDraw->SetCanvas(&painter);
  try {
    FLua = std::make_unique<TLua>(QStringLiteral("TFrameMiniDraw"), FEditor->Text().toStdString(), DrawMask);
    FLua->Sandbox(InstructionLimit, MemoryLimit);
    FLua->SetSlot(TDraw::LuaSlot, FDraw.get());
    FLua->AddLibrary(new TLuaLibDraw, true);
    FLua->Run(0);
    // Reached only if the script ran through, so an error message stays until a run succeeds.
    FStatus->clear();
  } catch (const TLuaError& error) {
    FStatus->setText(QString::fromStdString(error.Message()));
    FLua.reset();
  } catch (const TError& error) {
    FStatus->setText(QString::fromStdString(error.Text()));
    FLua.reset();
  }
  FDraw->SetCanvas(nullptr);
  // Arguments are taken in pairs as x and y; a single last one gets no marker. Writing the test as
  // i + 1 < size also avoids an unsigned underflow for an empty list.
  for (std::size_t i = 0; i + 1 < FSequence.size(); i += 2) {
    const auto value = [](const TSequenceEntry& e) { return e.Kind ? e.Value * 0.01 * 50 : e.Value; };
    const int x = int(ox + value(FSequence[i])), y = int(oy + value(FSequence[i + 1]));
    // The horizontal stroke stands for the x argument and the vertical one for y; the stroke whose
    // argument holds the caret turns magenta, the other stays blue. With offset 25, px(30) lands
    // at 25 + 15 = 40.
    painter.setPen(FSequence[i].AtCaret ? QColor(0xFF, 0, 0xFF) : QColor(0, 0, 0xFF));
    painter.drawLine(x - 3, y, x + 3, y);
    painter.setPen(FSequence[i + 1].AtCaret ? QColor(0xFF, 0, 0xFF) : QColor(0, 0, 0xFF));
    painter.drawLine(x, y - 3, x, y + 3);
  }
}

void TFrameMiniDraw::ZoomIn() {
  // Zoom is an exponent from 0 to 5, so the scale runs from 1 to 32.
  if (FZoom < 5) ++FZoom;
  FPaintBox->update();
}
void TFrameMiniDraw::ZoomOut() {
  if (FZoom > 0) --FZoom;
  FPaintBox->update();
}
QString TFrameMiniDraw::Code() const { return FEditor->Text(); }
void TFrameMiniDraw::SetCode(const QString& code) { FEditor->SetText(code); }
QString TFrameMiniDraw::StatusText() const { return FStatus->text(); }
void TFrameMiniDraw::SetRelative(bool on) { FRelative->setChecked(on); }

void TFrameMiniDraw::SetCaret(int line, int column) {
  // The inner max keeps the upper bound from falling below 0 in an empty editor, which clamp does
  // not allow.
  line = std::clamp(line, 0, std::max(FEditor->LineCount() - 1, 0));
  FEditor->SetCursor(line, std::clamp(column, 0, int(FEditor->Line(line).size())));
}

void TFrameMiniDraw::PickPoint(int x, int y) {
  const int lineIndex = FEditor->CursorLine();
  const QString line = FEditor->Line(lineIndex);
  const int column = std::min(FEditor->CursorColumn(), int(line.size()));
  // Trimming lets "draw.line( " with a blank before the caret still count as just after the
  // parenthesis.
  const QString before = line.left(column).trimmed();
  const bool afterParenthesis = before.endsWith(QLatin1Char('('));
  const QString text = QString::fromStdString(PickText(x, y, FZoom, FDraw->GetOffset().X, FDraw->GetOffset().Y,
                                                       FRelative->isChecked(), afterParenthesis));
  FEditor->MemoEdit()->insertAt(text, lineIndex, column);
  // With the caret behind the inserted text, the next click adds its point after a comma, so
  // repeated clicks build up a whole argument list.
  FEditor->SetCursor(lineIndex, column + int(text.size()));
}

// The line goes before the caret line, and the caret into it.
void TFrameMiniDraw::InsertCall(const QString& caption) {
  const int line = FEditor->CursorLine();
  const QString text = QStringLiteral("draw.") + caption + QStringLiteral("()");
  FEditor->InsertLine(line, text);
  // In "draw.line()" this is column 10, between the parentheses, where the next PickPoint inserts
  // without a leading comma.
  FEditor->SetCursor(line, int(text.size()) - 1);
}

void TFrameMiniDraw::InsertColor(const QString& function, const QColor& color) {
  std::string name;
  // Red goes into the lowest byte and blue into the third, so pure red is 0x0000FF. If
  // ColorToIdent finds a name for the value, the name is written instead of three numbers.
  const TColor value = TColor(color.red() | (color.green() << 8) | (color.blue() << 16));
  const QString call = ColorToIdent(value, name)
                           ? QStringLiteral("draw.%1('%2')").arg(function, QString::fromStdString(name))
                           : QStringLiteral("draw.%1(%2, %3, %4)").arg(function).arg(color.red()).arg(color.green()).arg(color.blue());
  const int line = FEditor->CursorLine();
  FEditor->InsertLine(line, call);
  // "draw.setColorA(" has 15 characters, so the caret lands just behind the parenthesis.
  FEditor->SetCursor(line, std::min(15, int(call.size())));
}

void TFrameMiniDraw::CaretMoved() {
  const QString raw = FEditor->Line(FEditor->CursorLine());
  const QString trimmed = raw.trimmed();
  // The indentation is taken off the caret because ParseSequence gets the trimmed line: column 12
  // behind two blanks becomes 10.
  const int lead = int(raw.indexOf(trimmed.isEmpty() ? QString() : trimmed.left(1)));
  const int caret = FEditor->CursorColumn() - std::max(0, lead);
  const char* calls[] = {"draw.line(", "draw.polygon(", "draw.rect", "draw.box"};
  // setChecked does not emit clicked, so updating the buttons here inserts no call into the code.
  for (QToolButton* b : FTools) b->setChecked(false);
  for (int i = 0; i < 4; ++i)
    if (trimmed.startsWith(QLatin1String(calls[i]))) FTools[std::size_t(i)]->setChecked(true);
  // Any line with a parenthesis feeds the markers, not just the four calls above; a line without
  // one clears them.
  FSequence = trimmed.contains(QLatin1Char('(')) ? ParseSequence(trimmed.toStdString(), caret) : std::vector<TSequenceEntry>{};
  FPaintBox->update();
}

TDialogMiniDraw::TDialogMiniDraw(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogMiniDraw"));
  setWindowTitle(QStringLiteral("Mini Draw"));
  resize(1016, 714);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FFrame = new TFrameMiniDraw(this);
  layout->addWidget(FFrame);
  // The frame's constructor does not set the drawing offset, so the dialog does it through Reset
  // before the first paint.
  FFrame->Reset();
}

// ---------------------------------------------------------------------------------------
// Matrix

TFrameMatrix::TFrameMatrix(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FrameMatrix"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FGrid = new QTableWidget(this);
  FGrid->setObjectName(QStringLiteral("Grid"));
  FGrid->horizontalHeader()->hide();
  FGrid->verticalHeader()->hide();
  FGrid->verticalHeader()->setDefaultSectionSize(19);
  FGrid->setSelectionMode(QAbstractItemView::ContiguousSelection);
  // The table does not take ownership of a delegate; the parent given here frees it.
  FGrid->setItemDelegate(new TCornerDelegate(FGrid));
  layout->addWidget(FGrid);
  // A typed decimal comma becomes a point.
  connect(FGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // setText emits itemChanged again, but the new text holds no comma, so the second pass ends
    // here. Row 0 and column 0 are labels and are left alone.
    if (item->row() > 0 && item->column() > 0 && item->text().contains(QLatin1Char(',')))
      item->setText(item->text().replace(QLatin1Char(','), QLatin1Char('.')));
  });
}

bool TFrameMatrix::eventFilter(QObject* watched, QEvent* event) { return QWidget::eventFilter(watched, event); }

// The table's own headers are hidden, so row 0 and column 0 serve as labels and the grid gets one
// more of each. Calling it again replaces the labels; value cells that still fit keep their text.
void TFrameMatrix::SetSize(int columns, int rows) {
  QFont code(QStringLiteral("Hack"));
  code.setStyleHint(QFont::Monospace);
  code.setPointSize(10);
  FGrid->setFont(code);
  FGrid->setColumnCount(columns + 1);
  FGrid->setRowCount(rows + 1);
  for (int c = 1; c <= columns; ++c) FGrid->setColumnWidth(c, 58);
  FGrid->setColumnWidth(0, 48);
  const auto header = [](const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // Enabled alone means a label can be neither edited nor selected.
    item->setFlags(Qt::ItemIsEnabled);
    item->setBackground(QColor(0xF0, 0xF0, 0xF0));
    item->setTextAlignment(Qt::AlignCenter);
    return item;
  };
  FGrid->setItem(0, 0, header(QString()));
  for (int c = 1; c <= columns; ++c) FGrid->setItem(0, c, header(QString::number(c)));
  for (int r = 1; r <= rows; ++r) FGrid->setItem(r, 0, header(QString::number(r)));
}

TDialogMatrix::TDialogMatrix(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogMatrix"));
  setWindowTitle(QStringLiteral("Matrix"));
  resize(679, 458);
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  for (const char* name : {"New", "Open", "Save", "Save as...", "Find", "Replace", "Copy", "Paste"}) {
    auto* b = new QToolButton(this);
    b->setText(QString::fromLatin1(name));
    if (QLatin1String(name) == QLatin1String("Replace")) b->setEnabled(false);
    bar->addWidget(b);
  }
  bar->addStretch(1);
  layout->addLayout(bar);
  FFrame = new TFrameMatrix(this);
  layout->addWidget(FFrame, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  close->setObjectName(QStringLiteral("ButtonClose"));
  bottom->addWidget(close);
  layout->addLayout(bottom);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  // Ten by ten values, which makes a table of 11 x 11 cells with the labels.
  FFrame->SetSize(10, 10);
}
