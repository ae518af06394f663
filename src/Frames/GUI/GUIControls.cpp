// The plain and suffix-2 controls of the GUI frame: captions, value properties and the
// conversions that scripts see.

#include "Frames/GUI/GUIControls.h"

#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Lua/Lua.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
// The source name that TImage2::SetPath hands to TError along with the line number.
constexpr const char* Source = "Frames\\GUIFrm";

// %g gives at most six significant digits and drops trailing zeros: 2.50 becomes "2.5" and 1234567
// becomes "1.23457e+06".
QString FormatG(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return QString::fromLatin1(buffer);
}

// Covers the blank and every control character below it; a non-breaking space (160) stays.
bool IsTrimmed(QChar c) { return c.unicode() <= 32; }

QString TrimControls(const QString& line) {
  qsizetype begin = 0, end = line.size();
  while (begin < end && IsTrimmed(line[begin])) ++begin;
  while (end > begin && IsTrimmed(line[end - 1])) --end;
  return line.mid(begin, end - begin);
}

QColor ToQColor(TColor color) {
  if (std::uint32_t(color) & 0xFF000000u) return QColor(240, 240, 240);  // system colours: button face
  return QColor(ColorRed(color), ColorGreen(color), ColorBlue(color));
}
}  // namespace

// For example " a \r\n\r\nb" gives the two items "a" and "b". Because of the trimming, an item
// with outer blanks does not survive being read through Items and written back.
QStringList GUIItemsFromText(const QString& text) {
  QStringList items;
  for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
    const QString item = TrimControls(line);
    if (!item.isEmpty()) items << item;
  }
  return items;
}

// ---------------------------------------------------------------------------------------
// TLabel

TLabel::TLabel(QWidget* parent) : QLabel(parent) { resize(31, 13); }

// The text goes in first, since Fit asks for the size that the new text needs.
void TLabel::SetCaption(const QByteArray& v) {
  setText(GUIText(v));
  Fit();
}

void TLabel::SetAutoSize(bool on) {
  FAutoSize = on;
  Fit();
}

// Changes the alignment only; the geometry stays as it is until the next Fit, which then holds the
// right edge.
void TLabel::SetRightJustify(bool on) {
  FRight = on;
  setAlignment(on ? (Qt::AlignRight | Qt::AlignVCenter) : (Qt::AlignLeft | Qt::AlignVCenter));
}

void TLabel::Fit() {
  if (!FAutoSize) return;
  // The right edge is taken before the size changes. A right-justified label at x 100 with width
  // 31 ends at 131; when its new text needs 50 pixels it moves to x 81 and still ends at 131.
  const int right = x() + width();
  const QSize size = sizeHint();
  if (FRight)
    setGeometry(right - size.width(), y(), size.width(), size.height());
  else
    resize(size);
}

// ---------------------------------------------------------------------------------------
// TLabeledEdit

TLabeledEdit::TLabeledEdit(QWidget* parent) : TEdit(parent), FLabel(new QLabel(parent)) {
  FLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

// The label is a child of the edit's parent, not of the edit, so Qt does not delete it along with
// the edit. If the parent or a script deleted it earlier, the QPointer is null and the delete does
// nothing.
TLabeledEdit::~TLabeledEdit() { delete FLabel.data(); }

QByteArray TLabeledEdit::Caption() const { return FLabel ? GUIText(FLabel->text()) : QByteArray(); }

void TLabeledEdit::SetCaption(const QByteArray& v) {
  if (!FLabel) return;
  FLabel->setText(GUIText(v));
  // The label takes its new width before PlaceLabel runs, because its left position is computed
  // from that width.
  FLabel->adjustSize();
  PlaceLabel();
}

void TLabeledEdit::PlaceLabel() {
  if (!FLabel) return;
  // The edit may have been given another parent since the label was made; x() and y() only fit the
  // label while both share one parent. setParent also hides a widget, which the setVisible at the
  // end makes good.
  if (FLabel->parentWidget() != parentWidget()) FLabel->setParent(parentWidget());
  // Left of the edit, 3 pixels apart, centred on the edit's height.
  FLabel->move(x() - FLabel->width() - 3, y() + (height() - FLabel->height()) / 2);
  // isHidden is true only for an edit hidden by itself, so the label of an edit on a form that is
  // not shown yet is already marked to appear with it.
  FLabel->setVisible(parentWidget() && !isHidden());
}

void TLabeledEdit::moveEvent(QMoveEvent* event) {
  TEdit::moveEvent(event);
  PlaceLabel();
}

void TLabeledEdit::changeEvent(QEvent* event) {
  TEdit::changeEvent(event);
  if (event->type() == QEvent::ParentChange) PlaceLabel();
  // As a sibling, the label does not follow the edit's enabled state by itself.
  if (event->type() == QEvent::EnabledChange && FLabel) FLabel->setEnabled(isEnabled());
}

void TLabeledEdit::showEvent(QShowEvent* event) {
  TEdit::showEvent(event);
  // A label without a parent would become a window of its own.
  if (FLabel && FLabel->parentWidget()) FLabel->show();
}

// Hides the label explicitly, also when only a parent was hidden; showEvent brings it back.
void TLabeledEdit::hideEvent(QHideEvent* event) {
  TEdit::hideEvent(event);
  if (FLabel) FLabel->hide();
}

// ---------------------------------------------------------------------------------------
// TLabeledEdit2

TLabeledEdit2::TLabeledEdit2(QWidget* parent) : TLabeledEdit(parent) { SetMode(0); }

// Sets the mode, the accepted keys, the tool tip and the placeholder together. Caption and bounds
// are read at this moment, so they must be set before the mode to appear in the texts. The keys
// are overwritten each time, so a restraint of one's own must be set after the mode, and again
// after SetNumber, SetInteger or SetExpression, which all pass through here.
void TLabeledEdit2::SetMode(int mode) {
  FMode = mode;
  QString range;
  // NaN stands for "no bound". With FMin 0 and FMax 10 the range reads " 0 .. 10", with FMin alone
  // " >= 0".
  const bool hasMin = !std::isnan(FMin), hasMax = !std::isnan(FMax);
  if (hasMin && hasMax)
    range = QStringLiteral(" ") + FormatG(FMin) + QStringLiteral(" .. ") + FormatG(FMax);
  else if (hasMin)
    range = QStringLiteral(" >= ") + FormatG(FMin);
  else if (hasMax)
    range = QStringLiteral(" <= ") + FormatG(FMax);
  const QString caption = EditLabel() ? EditLabel()->text() : QString();
  switch (mode) {
    case 1:
      setToolTip(caption + QStringLiteral(" as number") + range);
      setPlaceholderText(QStringLiteral("Number") + range);
      FRestraintKeys = "+-0123456789,.Ee";
      break;
    case 2:
      setToolTip(caption + QStringLiteral(" as integer") + range);
      setPlaceholderText(QStringLiteral("Integer") + range);
      FRestraintKeys = "+-0123456789";
      break;
    case 3:
      setToolTip(caption + QStringLiteral(" as expression") + range);
      setPlaceholderText(QStringLiteral("Expression ") + range);
      FRestraintKeys.clear();
      break;
    default:
      setToolTip(caption + QStringLiteral(" as text"));
      setPlaceholderText(QStringLiteral("Text"));
      FRestraintKeys.clear();
      break;
  }
  // A hint the script gave says more than the mode's.
  if (!FTextHint.isEmpty()) setPlaceholderText(FTextHint);
}

// Reading can change the edit: a value outside the bounds is replaced in the text as well as in
// the result. With FMax 10, the text "12" returns 10 and the edit then shows "10".
double TLabeledEdit2::Number() {
  QString expression = text().trimmed();
  // A decimal comma is accepted: "3,5" is evaluated as 3.5.
  expression.replace(QLatin1Char(','), QLatin1Char('.'));
  // An empty edit gives NaN and stays empty, whatever the bounds are.
  if (expression.isEmpty()) return std::numeric_limits<double>::quiet_NaN();
  // Should the evaluation give NaN, both comparisons below are false and it is returned unchanged.
  double v = EvaluateNumber(objectName(), expression.toStdString());
  if (!std::isnan(FMin) && v < FMin) {
    v = FMin;
    setText(FormatG(v));
  } else if (!std::isnan(FMax) && v > FMax) {
    v = FMax;
    setText(FormatG(v));
  }
  return v;
}

// Switches to number mode whatever the mode was, then limits v before showing it.
void TLabeledEdit2::SetNumber(double v) {
  SetMode(1);
  if (!std::isnan(FMin) && v < FMin) v = FMin;
  if (!std::isnan(FMax) && v > FMax) v = FMax;
  setText(FormatG(v));
}

namespace {
// strtol's reading, limited to 32 bits.
int ReadInteger(const QString& text) {
  const std::string bytes = text.toStdString();
  errno = 0;
  // Reading stops at the first character that does not belong to the number: "12abc" gives 12, and
  // a text without a leading number gives 0. On overflow strtoll returns its own limit, which the
  // next two lines bring down to the int range.
  long long v = std::strtoll(bytes.c_str(), nullptr, 10);
  if (v > std::numeric_limits<int>::max()) v = std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) v = std::numeric_limits<int>::min();
  return int(v);
}

// Drops the fraction towards zero: 3.7 becomes 3 and -2.5 becomes -2. The limits are tested before
// the cast because converting a double outside the int range is undefined. The bound must not be
// NaN; the callers test that first.
int TruncBound(double bound) {
  const double t = std::trunc(bound);
  if (t >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (t <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return int(t);
}
}  // namespace

// Unlike Number, an empty edit counts as 0 here and is then held to the bounds: with FMin 5 it
// returns 5 and the edit shows "5".
int TLabeledEdit2::Integer() {
  int v = ReadInteger(text());
  if (!std::isnan(FMin) && v < FMin) {
    v = TruncBound(FMin);
    setText(QString::number(v));
  } else if (!std::isnan(FMax) && v > FMax) {
    v = TruncBound(FMax);
    setText(QString::number(v));
  }
  return v;
}

void TLabeledEdit2::SetInteger(int v) {
  SetMode(2);
  // The bounds are truncated before the comparison, so with FMax 9.8 a value of 12 becomes 9.
  if (!std::isnan(FMin) && v < TruncBound(FMin)) v = TruncBound(FMin);
  if (!std::isnan(FMax) && v > TruncBound(FMax)) v = TruncBound(FMax);
  setText(QString::number(v));
}

void TLabeledEdit2::SetExpression(const QByteArray& v) {
  SetMode(3);
  SetText(v);
}

// Only codes 32 to 126 can be refused, so editing keys such as backspace (8) and characters beyond
// ASCII pass. In integer mode "e" is refused; in text and expression mode the keys are empty and
// everything passes.
bool TLabeledEdit2::Refuses(int code) const {
  return !FRestraintKeys.isEmpty() && code >= 32 && code <= 126 && !FRestraintKeys.contains(char(code));
}

// ---------------------------------------------------------------------------------------
// TMemo2

void TMemo2::SetLeft(int v) {
  if (FLabel) FLabel->move(v - FLabel->width() - 3, FLabel->y());
  move(v, y());
}

void TMemo2::SetTop(int v) {
  // The label sits 3 pixels below the memo's top edge.
  if (FLabel) FLabel->move(FLabel->x(), v + 3);
  move(x(), v);
}

// A line of blanks counts as empty, but the lines that stay keep their own blanks. setPlainText
// also resets the cursor and the undo history.
void TMemo2::DropEmptyLines() {
  QStringList kept;
  const QStringList lines = toPlainText().split(QLatin1Char('\n'));
  for (const QString& line : lines)
    if (!line.trimmed().isEmpty()) kept << line;
  setPlainText(kept.join(QLatin1Char('\n')));
}

// Not const, because with RemoveEmptyLines on the memo itself loses its empty lines before it is
// read. Every line gets a line feed, the last one too: lines "a" and "b" give "a\nb\n".
QByteArray TMemo2::Text() {
  if (FRemoveEmptyLines) DropEmptyLines();
  QString joined;
  const QString text = toPlainText();
  // Splitting an empty text would still yield one empty line, so an empty memo is kept out of the
  // loop and gives an empty text.
  if (!text.isEmpty() || document()->blockCount() > 1) {
    for (const QString& line : text.split(QLatin1Char('\n'))) joined += line + QLatin1Char('\n');
  }
  // A backslash is written as an escape too, so that writing the text back (which
  // undoes escapes) gives the same text.
  joined.replace(QLatin1Char('\\'), QLatin1String("\\x5C"));
  return QByteArray::fromStdString(EscapeUTF8(joined));
}

// Counterpart of Text. Only one final line feed is dropped, after unescaping, so "a\n\n" keeps an
// empty second line. The length is passed along so that a zero byte does not cut the text short.
void TMemo2::SetText(const QByteArray& v) {
  QString text = UnescapeLuaStringToUnicode(std::string_view(v.constData(), std::size_t(v.size())));
  // Lines: a final line feed ends the last line, it starts none.
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  setPlainText(text);
  if (FRemoveEmptyLines) DropEmptyLines();
}

void TMemo2::SetFixFont(bool on) {
  FFixFont = on;
  if (on) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(10);
    setFont(font);
  }
}

// ---------------------------------------------------------------------------------------
// List boxes

QByteArray TListBox::Items() const {
  QStringList items;
  for (int i = 0; i < count(); ++i) items << item(i)->text();
  return GUIText(items.join(QLatin1Char('\n')));
}

// Replaces the whole list; the current row is lost with the old items.
void TListBox::SetItems(const QByteArray& v) {
  clear();
  addItems(GUIItemsFromText(GUIText(v)));
}

void TCheckListBox::AddItems(const QStringList& items) {
  for (const QString& text : items) {
    // Giving the list as parent appends the item and makes the list its owner.
    auto* entry = new QListWidgetItem(text, this);
    entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
    // Qt draws a check box only for an item that has a check state, so unchecked must be set
    // explicitly.
    entry->setCheckState(Qt::Unchecked);
  }
}

// The range is tested first because item() returns null for a row outside the list; such an index
// counts as unchecked.
bool TCheckListBox::IsChecked(int i) const {
  return i >= 0 && i < count() && item(i)->checkState() == Qt::Checked;
}

void TCheckListBox::SetChecked(int i, bool on) {
  if (i >= 0 && i < count()) item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// Items 0 and 2 checked give 1 + 4 = 5. Item 31 sets the sign bit, so the result is then negative.
int TCheckListBox2::Selected() const {
  std::uint32_t mask = 0;
  for (int i = 0; i < count() && i < 32; ++i)
    if (IsChecked(i)) mask |= 1u << i;
  return int(mask);
}

void TCheckListBox2::SetSelected(int mask) {
  // Items from 32 on are always unchecked. The test i < 32 stands before the shift because
  // shifting a 32-bit value by 32 or more is undefined.
  for (int i = 0; i < count(); ++i) SetChecked(i, i < 32 && (std::uint32_t(mask) >> i) & 1u);
}

// ---------------------------------------------------------------------------------------
// Combo boxes

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // Without this, pressing Enter would add the typed text to the list.
  setInsertPolicy(QComboBox::NoInsert);
  resize(145, 21);
}

// An editable box takes any text. A drop-down list can only show its items, so a text that matches
// none leaves nothing selected.
void TComboBox::SetText(const QByteArray& v) {
  const QString text = GUIText(v);
  if (isEditable()) {
    setEditText(text);
  } else {
    setCurrentIndex(findText(text, Qt::MatchExactly));
  }
}

QByteArray TComboBox::Items() const {
  QStringList items;
  for (int i = 0; i < count(); ++i) items << itemText(i);
  return GUIText(items.join(QLatin1Char('\n')));
}

void TComboBox::SetItems(const QByteArray& v) {
  // clear() also empties the edit, and the first item added to an empty box becomes current, so
  // the typed text is saved here and put back at the end.
  const QString text = currentText();
  clear();
  addItems(GUIItemsFromText(GUIText(v)));
  if (isEditable()) setEditText(text);
}

// "COM12" gives 12 and "-5" gives 5. As no sign is read, -1 cannot be confused with a number found
// in the text. Sixteen digits stay far below the limit of long long, so the sum cannot overflow.
long long FirstIntegerInText(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && !(text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'))) ++i;
  if (i == text.size()) return -1;
  long long v = 0;
  for (int n = 0; n < 16 && i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++n, ++i)
    v = v * 10 + (text[i].unicode() - '0');
  return v;
}

void TComboBox2::showPopup() {
  // The hook is optional; calling an empty std::function would throw.
  if (FBeforePopup) FBeforePopup();
  TComboBox::showPopup();
}

// Gives the current item's text, not what was typed into the edit; Text gives that.
QByteArray TComboBox2::Selected() const { return currentIndex() >= 0 ? GUIText(itemText(currentIndex())) : QByteArray(); }

// A text that is no item clears the selection.
void TComboBox2::SetSelected(const QByteArray& v) { setCurrentIndex(findText(GUIText(v), Qt::MatchExactly | Qt::MatchCaseSensitive)); }

// "COM3" gives 3, a text without digits gives -1, and "9999999999" is held at 2147483647.
int TComboBox2::Integer() const {
  const long long v = FirstIntegerInText(currentText());
  return int(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Picks the first item whose number equals v, so 3 finds "COM3" and -1 finds the first item
// without digits, in line with Integer. Without a match the edit is emptied or the selection
// cleared.
void TComboBox2::SetInteger(int v) {
  for (int i = 0; i < count(); ++i) {
    if (FirstIntegerInText(itemText(i)) == v) {
      if (isEditable())
        setEditText(itemText(i));
      else
        setCurrentIndex(i);
      return;
    }
  }
  if (isEditable())
    setEditText(QString());
  else
    setCurrentIndex(-1);
}

// ---------------------------------------------------------------------------------------
// TColorBox2

TColorBox2::TColorBox2(QWidget* parent) : QComboBox(parent) {
  const std::pair<TColor, const char*> standard[] = {
      {clBlack, "clBlack"},   {clMaroon, "clMaroon"}, {clGreen, "clGreen"},     {clOlive, "clOlive"},
      {clNavy, "clNavy"},     {clPurple, "clPurple"}, {clTeal, "clTeal"},       {clGray, "clGray"},
      {clSilver, "clSilver"}, {clRed, "clRed"},       {clLime, "clLime"},       {clYellow, "clYellow"},
      {clBlue, "clBlue"},     {clFuchsia, "clFuchsia"}, {clAqua, "clAqua"},     {clWhite, "clWhite"}};
  // The custom entry must stay at index 0: SetSelectedColor writes its colour there and searches
  // the standard ones from 1.
  AddColor(clBlack, QStringLiteral("Custom..."));
  // name + 2 skips the "cl" prefix, so "clNavy" is listed as "Navy".
  for (const auto& [color, name] : standard) AddColor(color, QString::fromLatin1(name + 2));
  setCurrentIndex(1);
  resize(145, 22);
}

void TColorBox2::AddColor(TColor color, const QString& name) {
  QPixmap swatch(14, 14);
  swatch.fill(ToQColor(color));
  // The colour travels as the item's data, which is what Selected and SetSelectedColor read; the
  // name is only shown.
  addItem(QIcon(swatch), name, QVariant(int(color)));
}

TColor TColorBox2::Selected() const {
  if (currentIndex() < 0) return clBlack;
  return TColor(itemData(currentIndex()).toInt());
}

void TColorBox2::SetSelectedColor(TColor color) {
  // Starts behind the custom entry, so a standard colour is found under its own name even when the
  // custom entry holds the same colour.
  for (int i = 1; i < count(); ++i) {
    if (itemData(i).toInt() == int(color)) {
      setCurrentIndex(i);
      return;
    }
  }
  // A colour that is no standard one becomes the custom entry.
  QPixmap swatch(14, 14);
  swatch.fill(ToQColor(color));
  setItemIcon(0, QIcon(swatch));
  setItemData(0, QVariant(int(color)));
  setCurrentIndex(0);
}

int TColorBox2::RGB() const { return int(SwapRedBlue(BGR())); }

// A colour with any bit set in its top byte is a system colour and is resolved through ToQColor,
// giving 0xF0F0F0; others are returned as their lower 24 bits.
int TColorBox2::BGR() const {
  const TColor color = Selected();
  if (std::uint32_t(color) & 0xFF000000u) {
    const QColor c = ToQColor(color);
    return int(RGBToColor(c.red(), c.green(), c.blue()));
  }
  return int(color) & 0xFFFFFF;
}

// Masking the top byte keeps v from being taken for a system colour. Red, 0xFF0000 here, is stored
// as 0x0000FF.
void TColorBox2::SetRGB(int v) { SetSelectedColor(SwapRedBlue(v & 0xFFFFFF)); }

// ---------------------------------------------------------------------------------------
// TRadioGroup2

TRadioGroup2::TRadioGroup2(QWidget* parent) : QGroupBox(parent) { resize(185, 105); }

int TRadioGroup2::ItemIndex() const {
  for (std::size_t i = 0; i < FButtons.size(); ++i)
    if (FButtons[i]->isChecked()) return int(i);
  return -1;
}

// An index outside the list, such as -1, unchecks every button. setChecked does not raise clicked,
// so Clicked is not emitted for changes made by code.
void TRadioGroup2::SetItemIndex(int v) {
  for (std::size_t i = 0; i < FButtons.size(); ++i) FButtons[i]->setChecked(int(i) == v);
}

QByteArray TRadioGroup2::Items() const {
  QStringList items;
  for (QRadioButton* button : FButtons) items << button->text();
  return GUIText(items.join(QLatin1Char('\n')));
}

void TRadioGroup2::SetItems(const QByteArray& v) { SetItemList(GUIItemsFromText(GUIText(v))); }

void TRadioGroup2::SetItemList(const QStringList& items) {
  // The old buttons are deleted at once and the vector emptied after them, so no pointer to a
  // deleted button remains. The previous choice is not carried over.
  for (QRadioButton* button : FButtons) delete button;
  FButtons.clear();
  for (const QString& text : items) {
    auto* button = new QRadioButton(text, this);
    // With Qt's own exclusivity a checked button could not be unchecked by SetItemIndex(-1); the
    // click handler keeps the choice single instead.
    button->setAutoExclusive(false);
    connect(button, &QRadioButton::clicked, this, [this, button] {
      // A click on the button already checked would toggle it off; setting every button here
      // checks it again.
      for (QRadioButton* other : FButtons) other->setChecked(other == button);
      emit Clicked();
    });
    // A child added to a parent that is already visible stays hidden until it is shown.
    button->show();
    FButtons.push_back(button);
  }
  PlaceButtons();
}

void TRadioGroup2::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  PlaceButtons();
}

void TRadioGroup2::PlaceButtons() {
  // Also keeps the division below from dividing by zero.
  if (FButtons.empty()) return;
  const int top = 18, bottom = height() - 4;
  // At the initial height of 105 the room is 101 - 18 = 83 pixels. Four buttons get a step of 20
  // and stand at 18, 38, 58 and 78; ten get a step and a height of 8.
  const int step = std::max(1, (bottom - top) / int(FButtons.size()));
  for (std::size_t i = 0; i < FButtons.size(); ++i)
    FButtons[i]->setGeometry(8, top + int(i) * step, std::max(1, width() - 16), std::min(step, 20));
}

// ---------------------------------------------------------------------------------------
// TPanel, TShape2, TImage

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Raised);
  resize(185, 41);
}

void TPanel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (FCaption.isEmpty()) return;
  QPainter painter(this);
  painter.drawText(rect(), Qt::AlignCenter, GUIText(FCaption));
}

TShape2::TShape2(QWidget* parent, QLabel* label) : QWidget(parent), FLabel(label) { resize(65, 65); }

void TShape2::SetLeft(int v) {
  // Same placing as in TMemo2: the label ends 3 pixels left of the shape.
  if (FLabel) FLabel->move(v - FLabel->width() - 3, FLabel->y());
  move(v, y());
}

void TShape2::SetTop(int v) {
  if (FLabel) FLabel->move(FLabel->x(), v + 3);
  move(x(), v);
}

void TShape2::SetBorderColor(int rgb) {
  FPen = SwapRedBlue(rgb & 0xFFFFFF);
  update();
}

void TShape2::SetFillColor(int rgb) {
  FBrush = SwapRedBlue(rgb & 0xFFFFFF);
  update();
}

void TShape2::SetColors(TColor pen, TColor brush) {
  FPen = pen;
  FBrush = brush;
  update();
}

void TShape2::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(ToQColor(FPen));
  painter.setBrush(ToQColor(FBrush));
  // A one-pixel outline reaches one pixel beyond the rectangle's width and height, so the
  // rectangle is shrunk by one to keep the right and bottom border inside the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TImage::SetPicture(const QPixmap& pixmap) {
  setPixmap(pixmap);
  // A null picture leaves the size alone, so the control does not collapse to nothing.
  if (FAutoSize && !pixmap.isNull()) resize(pixmap.size());
}

void TImage2::SetPath(const QByteArray& v) {
  const QString path = GUIText(v);
  if (path.trimmed().isEmpty() || path.contains(QChar(0)))
    throw TError(Source, __LINE__, QStringLiteral("The path '") + path + QStringLiteral("' is not valid"));
  // A relative path is resolved against the current working directory.
  const QString full = QFileInfo(path).absoluteFilePath();
  // The allocation limit set below is a static setting of QImageReader, in megabytes, and so
  // applies to the whole program.
  QImageReader reader(full);
  // Pictures of a GUI are small; a huge one is refused before it is decoded.
  reader.setAllocationLimit(256);
  const QImage image = reader.read();
  if (image.isNull())
    throw TError(Source, __LINE__, QStringLiteral("Cannot load picture '") + full + QStringLiteral("': ") + reader.errorString());
  // Stored only after every check that can throw, so Path keeps matching the picture shown. It
  // holds the path as given, not the absolute one.
  FPath = v;
  SetPicture(QPixmap::fromImage(image));
}

// ---------------------------------------------------------------------------------------
// Grids

TStringGrid::TStringGrid(QWidget* parent) : QTableWidget(5, 5, parent) {
  horizontalHeader()->hide();
  verticalHeader()->hide();
  horizontalHeader()->setDefaultSectionSize(64);
  verticalHeader()->setDefaultSectionSize(24);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  SetEditing(false);
  Restyle();
  resize(320, 120);
}

void TStringGrid::SetColCount(int n) {
  // At least one column remains; SetFixedCols relies on this, since its upper limit columnCount()
  // - 1 must not fall below 0.
  setColumnCount(std::max(1, n));
  Restyle();
}

void TStringGrid::SetRowCount(int n) {
  setRowCount(std::max(1, n));
  Restyle();
}

// Leaves at least one column that is not fixed: of 5 columns, at most 4 can be fixed.
void TStringGrid::SetFixedCols(int n) {
  FFixedCols = std::clamp(n, 0, columnCount() - 1);
  Restyle();
}

void TStringGrid::SetFixedRows(int n) {
  FFixedRows = std::clamp(n, 0, rowCount() - 1);
  Restyle();
}

int TStringGrid::DefaultRowHeight() const { return verticalHeader()->defaultSectionSize(); }

void TStringGrid::SetDefaultRowHeight(int h) {
  // The header's minimum section size would otherwise stop small heights from taking effect.
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(std::max(1, h));
  // Sets the existing rows as well, including those that were given a height of their own.
  for (int r = 0; r < rowCount(); ++r) setRowHeight(r, std::max(1, h));
}

// Takes column before row, the reverse of QTableWidget's item(row, column). A cell without an item
// reads as empty.
QString TStringGrid::CellText(int col, int row) const {
  const QTableWidgetItem* entry = item(row, col);
  return entry ? entry->text() : QString();
}

void TStringGrid::SetCellText(int col, int row, const QString& text) {
  QTableWidgetItem* entry = item(row, col);
  if (!entry) {
    setItem(row, col, new QTableWidgetItem(text));
    // A new item has Qt's default flags and background, so the fixed cells must be styled again.
    Restyle();
  } else {
    entry->setText(text);
  }
}

void TStringGrid::SetEditing(bool on) {
  FEditing = on;
  // Fixed cells stay closed to editing even when this is on, because Restyle leaves the editable
  // flag off them.
  setEditTriggers(on ? QAbstractItemView::AllEditTriggers : QAbstractItemView::NoEditTriggers);
}

// Gives every cell an item and sets its look and flags from the fixed counts. It must run after
// each change of the grid's size or fixed counts; texts are left untouched.
void TStringGrid::Restyle() {
  const QBrush fixed(QColor(240, 240, 240));
  for (int r = 0; r < rowCount(); ++r) {
    for (int c = 0; c < columnCount(); ++c) {
      QTableWidgetItem* entry = item(r, c);
      if (!entry) {
        entry = new QTableWidgetItem;
        setItem(r, c, entry);
      }
      const bool isFixed = r < FFixedRows || c < FFixedCols;
      entry->setBackground(isFixed ? fixed : QBrush());
      entry->setFlags(isFixed ? (Qt::ItemIsEnabled) : (Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable));
    }
  }
}

QByteArray TStringGrid2::Cell() const {
  // X and Y are stored unchecked, so a script may set them before the grid has grown; each access
  // tests them instead.
  if (FX < 0 || FX >= columnCount() || FY < 0 || FY >= rowCount()) return {};
  return GUIText(CellText(FX, FY));
}

void TStringGrid2::SetCell(const QByteArray& v) {
  if (FX < 0 || FX >= columnCount() || FY < 0 || FY >= rowCount()) return;
  SetCellText(FX, FY, GUIText(v));
}

int TStringGrid2::ColWidth() const {
  if (FX < 0 || FX >= columnCount()) return -1;
  return columnWidth(FX);
}

void TStringGrid2::SetColWidth(int v) {
  if (FX < 0 || FX >= columnCount()) return;
  setColumnWidth(FX, std::max(0, v));
}

// Each line of the text is a grid column, with its rows separated by tabs; fixed cells are left
// out. With one fixed row and column in a 3 by 3 grid, "a\tb\nc\td\n" has a and b in column 1, c
// and d in column 2.
QByteArray TStringGrid2::Text() const {
  QString text;
  for (int c = FixedCols(); c < columnCount(); ++c) {
    for (int r = FixedRows(); r < rowCount(); ++r) {
      if (r > FixedRows()) text += QLatin1Char('\t');
      text += CellText(c, r);
    }
    text += QLatin1Char('\n');
  }
  return GUIText(text);
}

// Reads the layout that Text writes. Every cell outside the fixed ones is written: missing lines
// or parts empty their cells, and surplus ones are ignored.
void TStringGrid2::SetText(const QByteArray& v) {
  const QString text = GUIText(v);
  qsizetype pos = 0;
  for (int c = FixedCols(); c < columnCount(); ++c) {
    QString line;
    if (pos <= text.size()) {
      qsizetype end = text.indexOf(QLatin1Char('\n'), pos);
      if (end < 0) end = text.size();
      line = text.mid(pos, end - pos);
      // After the last line pos lies one past the end of the text, which the test above takes as
      // no more lines; at works the same way for the parts of a line.
      pos = end + 1;
    }
    qsizetype at = 0;
    for (int r = FixedRows(); r < rowCount(); ++r) {
      QString part;
      if (at <= line.size()) {
        qsizetype end = line.indexOf(QLatin1Char('\t'), at);
        if (end < 0) end = line.size();
        part = line.mid(at, end - at);
        at = end + 1;
      }
      SetCellText(c, r, part);
    }
  }
}

// ---------------------------------------------------------------------------------------
// TTimer

TTimer::TTimer(QObject* parent) : QTimer(parent) {
  setInterval(1000);
  // Runs from the start, in step with FEnabled being true; the first tick comes after one
  // interval.
  start();
}

// Enabling a timer that already runs restarts its interval.
void TTimer::SetEnabled(bool on) {
  FEnabled = on;
  if (on)
    start();
  else
    stop();
}
