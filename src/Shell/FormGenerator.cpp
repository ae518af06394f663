/*
 * Shows the progress of a generator run in one window, where labels, progress bars, file lists and
 * separators are stacked downwards and a text log is kept beside them. Open makes the window and
 * stores it in a file-wide pointer, which is cleared when the window closes or is destroyed; the
 * registered progress service looks the window up through it at each call. Methods that add a row
 * place it at FNextRow, move FNextRow past it and call GrowRows. SetState derives the button, the
 * countdown and the permission to close from the bits of one number, and user actions work by
 * changing that state.
 */
#include "Shell/FormGenerator.h"

#include "Core/Assert.h"
#include "Core/Services.h"
#include "Base/MiniHtml.h"
#include "Base/ModalAnswerer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include "Dialogs/DialogMemoEdit.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {

// The one open window; named so that the assertion reads as the invariant it guards.
TFormGenerator* FormGenerator = nullptr;

// Indexed by the low three bits of the state; the empty entries fill the table up to 8, so that no
// masked index falls outside it.
const char* const Captions[8] = {"&Close in %d seconds", "&Close", "Stop", "", "", "", "", ""};

// The raw HTML text of a label (its lines joined by "\n"); shown with line breaks.
const char* const HtmlProperty = "velaHtml";

// Gives the text as it was set, not the rich text made from it; a label without the property
// answers with its shown text.
QString LabelText(const QLabel* label) {
  const QVariant v = label->property(HtmlProperty);
  return v.isValid() ? v.toString() : label->text();
}

void SetLabelText(QLabel* label, const QString& html) {
  // The raw text is kept because SetLabel and AppendLabel compare and extend it, which the
  // converted text would not allow.
  label->setProperty(HtmlProperty, html);
  QString shown = MiniHtmlToRichText(html);
  shown.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  label->setText(shown);
}

QLabel* HtmlLabel(QWidget* parent, const QString& name, const QString& html) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::RichText);
  SetLabelText(label, html);
  return label;
}

// Finds the main window by its Qt class name; null when there is none, and the generator window
// then has no owner.
QWidget* MainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits("QMainWindow")) return widget;
  return nullptr;
}

QString Unescape(QString text) {
  text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
  text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
  text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
  // The ampersand must come last: "&amp;lt;" stands for the text "&lt;", and replacing "&amp;"
  // first would turn it into "<".
  text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  return text;
}

}  // namespace

// The progress service of one window. Progress bars are named by handles, so that a
// bar that went with its window is never touched.
class TFormGenerator::TProgress final : public TProgressService {
public:
  explicit TProgress(TFormGenerator& form) : FForm(form) {}
  void AddLabel(const QString& html, int fontSize) override { FForm.AddLabel(html, fontSize); }
  void AddLogLines(const QString& title, const QStringList& lines) override { FForm.AddLogLines(title, lines); }
  void AddSeparator() override { FForm.AddSeparator(); }
  void AddLog(const QString& line) override { FForm.AddLog(line); }
  int AddProgressBar(const QString& html, int maximum, bool infinite) override {
    // Handles start at 1, so 0 names no bar.
    FBars[++FLastBar] = FForm.AddProgressBar(html, maximum, infinite);
    return FLastBar;
  }
  void SetProgress(int bar, int position) override {
    if (auto it = FBars.find(bar); it != FBars.end()) FForm.SetProgress(it->second, position);
  }
  void SetProgressMax(int bar, int position, int maximum) override {
    if (auto it = FBars.find(bar); it != FBars.end()) FForm.SetProgressMax(it->second, position, maximum);
  }

private:
  TFormGenerator& FForm;
  // A QPointer turns null when its bar is destroyed, and the form's methods return on a null
  // control.
  std::map<int, QPointer<QProgressBar>> FBars;
  int FLastBar = 0;
};

// No other generator window may be open. The window frees itself after it closes
// (WA_DeleteOnClose), so the pointer returned must not be used beyond that.
TFormGenerator* TFormGenerator::Open(QWidget* owner) {
  VELA_ASSERT_AT(!FormGenerator, "GeneratorFrm", __LINE__);
  if (!owner) owner = MainWindow();
  auto* form = new TFormGenerator(owner);
  FormGenerator = form;
  // Over the main window's upper right part (in the main window's own screen
  // coordinates, also on a second screen), kept on that screen.
  if (owner) {
    const QRect frame = owner->frameGeometry();
    // With the owner's right edge at 1919 and a width of 602, the window starts at x = 1257, which
    // leaves about 60 pixels beside it.
    form->move(frame.right() - form->width() - 60, frame.top() + 15);
  }
  form->KeepOnScreen();
  // A start from a modal window (the tabbed GUI's Start button): the window stands over
  // that window, and it is not held back by it, so that its buttons work while that
  // window is open. It still belongs to its owner, which it outlives.
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->windowHandle()) {
    form->winId();  // the platform window, so that it names the modal window when it shows
    if (QWindow* handle = form->windowHandle()) handle->setTransientParent(modal->windowHandle());
  }
  form->show();
  // Over the windows of the program, also when the start came from another of them.
  form->raise();
  form->KeepOnScreen();  // again with the frame that showing gave it
  return form;
}

// Moves the window so that its frame lies within the owner's screen, without the area of task bars
// and the like. The size of the window itself does not change, only the copy of its frame used for
// the sum.
void TFormGenerator::KeepOnScreen() {
  QScreen* screen = nullptr;
  if (QWidget* owner = parentWidget()) screen = owner->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  QRect frame = frameGeometry();
  // The copy is cut to the area first, since std::clamp needs an upper bound that is not below the
  // lower one.
  if (frame.width() > area.width()) frame.setWidth(area.width());
  if (frame.height() > area.height()) frame.setHeight(area.height());
  // QRect::right is the last pixel inside, hence the + 1: in an area from 0 to 1919 a frame 700
  // wide can start at 1220 at most.
  frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() + 1 - frame.width()));
  frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() + 1 - frame.height()));
  move(frame.topLeft());
}

void TFormGenerator::BringToFront() {
  KeepOnScreen();
  // Takes away the minimized flag alone, so that a maximized window comes back maximized.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void TFormGenerator::BringFinishedToFront() {
  if (FormGenerator && (FormGenerator->State() & StateFinished)) FormGenerator->BringToFront();
}

TFormGenerator* TFormGenerator::Current() { return FormGenerator; }
bool TFormGenerator::IsOpen() { return FormGenerator != nullptr; }

// Does nothing when no window is open, so a run may end after its window has gone.
void TFormGenerator::FinishCurrent() {
  if (FormGenerator) FormGenerator->SetState(StateFinished);
}

TFormGenerator::TFormGenerator(QWidget* owner)
    // A dialog-type window: window managers keep it over the window it belongs to.
    : QWidget(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FScrollBox(new QScrollArea(this)), FRows(new QWidget), FButton(new QPushButton(this)),
      FButtonStayOpen(new QPushButton(QStringLiteral("Stay open"), this)),
      FButtonShowLog(new QPushButton(QStringLiteral("Show log..."), this)), FTimer(new QTimer(this)),
      FPopupMenuFileList(new QMenu(this)), FProgress(std::make_unique<TProgress>(*this)) {
  setObjectName(QStringLiteral("FormGenerator"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Generator"));
  resize(602, 290);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  FScrollBox->setObjectName(QStringLiteral("ScrollBox"));
  FScrollBox->setFrameShape(QFrame::NoFrame);
  FScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FRows->setObjectName(QStringLiteral("Rows"));
  FRows->resize(602, 4);
  // The scroll area owns FRows from here on. It does not resize it, which is why GrowRows sets the
  // size after each new row.
  FScrollBox->setWidget(FRows);
  column->addWidget(FScrollBox, 1);

  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFixedHeight(37);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(8, 8, 8, 8);
  FButtonShowLog->setObjectName(QStringLiteral("ButtonShowLog"));
  FButtonShowLog->setFixedSize(75, 21);
  row->addWidget(FButtonShowLog);
  row->addStretch(1);
  FButtonStayOpen->setObjectName(QStringLiteral("ButtonStayOpen"));
  FButtonStayOpen->setFixedSize(75, 21);
  FButtonStayOpen->hide();
  row->addWidget(FButtonStayOpen);
  FButton->setObjectName(QStringLiteral("Button"));
  FButton->setFixedSize(129, 21);
  FButton->setDefault(true);
  row->addWidget(FButton);
  column->addWidget(panel);

  FTimer->setObjectName(QStringLiteral("Timer"));
  FTimer->setInterval(1000);
  connect(FTimer, &QTimer::timeout, this, &TFormGenerator::TimerTimer);
  connect(FButton, &QPushButton::clicked, this, &TFormGenerator::ButtonClick);
  connect(FButtonStayOpen, &QPushButton::clicked, this, &TFormGenerator::ButtonStayOpenClick);
  connect(FButtonShowLog, &QPushButton::clicked, this, &TFormGenerator::ButtonShowLogClick);

  // One menu serves all file lists; FPopupFileList holds the list it was last opened on.
  auto* copy = FPopupMenuFileList->addAction(QStringLiteral("Copy file list to clipboard"));
  copy->setObjectName(QStringLiteral("MenuItemCopyFileListToClipboard"));
  connect(copy, &QAction::triggered, this, [this] {
    if (FPopupFileList) CopyFileListToClipboard(FPopupFileList);
  });

  SetState(StateBusy);
}

TFormGenerator::~TFormGenerator() {
  // A closed window is destroyed later, when a new one may already be open; the comparison keeps
  // the new window's pointer from being cleared.
  if (FormGenerator == this) FormGenerator = nullptr;
}

TProgressService& TFormGenerator::Progress() { return *FProgress; }

void TFormGenerator::SetCaption(const QString& text) { FButton->setText(text); }

// The state is a set of bits. The low three choose the caption, 8 enables the button and lets the
// window close, 16 asks for the countdown and 32 makes the button a stop button. A change to 24
// (16 + 8) from a state without 16 thus starts a countdown with a working button.
void TFormGenerator::SetState(unsigned char state) {
  if (state == FState) return;
  // The countdown starts when bit 16 comes on, not while it stays on.
  const bool countdownStarts = !(FState & 16) && (state & 16);
  FState = state;
  if (!countdownStarts) {
    FButtonStayOpen->hide();
    FTimer->stop();
    // Index 0 is the countdown's format; without a countdown it reads as "&Close".
    const int index = state & 7;
    SetCaption(index == 0 ? QString::fromLatin1(Captions[1]) : QString::fromLatin1(Captions[index]));
  } else {
    FButtonStayOpen->show();
    FCountdown = 5;
    FTimer->start();
  }
  FButton->setEnabled(state & 8);
  // This first call takes the count from 5 to 4 at once, so that the button shows a number right
  // away. The timer then counts 3, 2, 1, 0, and the window closes about 4 seconds after the start,
  // as the first caption said.
  if (countdownStarts) TimerTimer();
}

void TFormGenerator::TimerTimer() {
  --FCountdown;
  QString caption = QString::fromLatin1(Captions[FState & 7]);
  caption.replace(QStringLiteral("%d"), QString::number(FCountdown));
  SetCaption(caption);
  if (FCountdown <= 0) {
    FTimer->stop();
    // This goes through closeEvent like a close by the user, so bit 8 must be set for it to work.
    close();
  }
}

// With bit 32 the click asks the run to stop through FStopEvent and begins the countdown; the
// window does not close at once. In the other states the click closes it.
void TFormGenerator::ButtonClick() {
  if (FState & 32) {
    FStopEvent.store(true);
    SetState(StateCountdown);
  } else {
    close();
  }
}

void TFormGenerator::ButtonStayOpenClick() { SetState(StateStayOpen); }

void TFormGenerator::ButtonShowLogClick() {
  // Comes before the log is shown: a change of state ends a running countdown, which could
  // otherwise close the window while the log is being read.
  SetState(StateStayOpen);
  ShowTextModal(this, QStringLiteral("Log"), FLog.join(QLatin1Char('\n')));
}

void TFormGenerator::closeEvent(QCloseEvent* event) {
  // Without bit 8 each way of closing is refused, be it the title bar or a call of close.
  if (!(FState & 8)) {
    event->ignore();
    return;
  }
  // The object lives on until its deferred deletion, and a late tick would call close again.
  FTimer->stop();
  event->accept();
  // A closed window is gone for everyone at once, though it is freed a moment later.
  if (FormGenerator == this) FormGenerator = nullptr;
}

void TFormGenerator::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Set after the base class has handled the event; resizeEvent takes no resize before this for
  // the user's.
  FShown = true;
}

void TFormGenerator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The resizes that come with showing the window are not the user's.
  if (FShown) SetState(StateStayOpen);
}

void TFormGenerator::Place(QWidget* row, int x, int y, int width, int height) {
  row->setGeometry(x, y, width, height);
  // A child added to a window that is already visible stays hidden until it is shown explicitly.
  row->show();
}

// Fits the area to the rows and scrolls to the newest one. The resize has to come first, because
// the scroll range follows the size of FRows.
void TFormGenerator::GrowRows() {
  FRows->resize(qMax(FScrollBox->viewport()->width(), width()), FNextRow);
  FScrollBox->ensureVisible(0, FNextRow);
  FRows->update();
}

QLabel* TFormGenerator::AddLabel(const QString& html, int fontSize) {
  // The name matters: SetLabel and AppendLabel fit a label to its text when its name starts with
  // "Label". The captions of bars and file lists are named otherwise and keep their fixed size.
  auto* label = HtmlLabel(FRows, QStringLiteral("Label%1").arg(FNextRow), html);
  if (fontSize > 0) {
    QFont font = label->font();
    font.setPointSize(fontSize);
    label->setFont(font);
  }
  // Comes after the font is set, as the height measured here decides where the next row begins.
  label->adjustSize();
  Place(label, 2, FNextRow, label->width(), label->height());
  FNextRow += label->height();
  GrowRows();
  return label;
}

// A control that is null or no label is ignored. The comparison leaves out one line end at the end
// of the old text, so setting the same text again costs no new layout.
void TFormGenerator::SetLabel(QWidget* control, const QString& html) {
  auto* label = qobject_cast<QLabel*>(control);
  if (!label) return;
  QString text = LabelText(label);
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  if (text == html) return;
  SetLabelText(label, html);
  if (label->objectName().startsWith(QStringLiteral("Label"))) label->adjustSize();
}

// Adds a line to the raw text and converts the whole again: "a" and then "b" give "a\nb". Nothing
// is added when the new line equals the entire text so far, as when the first line is reported
// twice.
void TFormGenerator::AppendLabel(QWidget* control, const QString& html) {
  auto* label = qobject_cast<QLabel*>(control);
  if (!label) return;
  QString text = LabelText(label);
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  if (text == html) return;
  SetLabelText(label, text.isEmpty() ? html : text + QLatin1Char('\n') + html);
  if (label->objectName().startsWith(QStringLiteral("Label"))) label->adjustSize();
}

QProgressBar* TFormGenerator::AddProgressBar(const QString& html, int maximum, bool infinite) {
  const int y = FNextRow;
  auto* label = HtmlLabel(FRows, QStringLiteral("ProgressBar_Label%1").arg(y), html);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  Place(label, 2, y, 190, 14);
  auto* bar = new QProgressBar(FRows);
  bar->setObjectName(QStringLiteral("ProgressBar%1").arg(y));
  bar->setTextVisible(false);
  bar->setStyleSheet(QStringLiteral(
      "QProgressBar { border: 1px solid #A0A0A0; border-radius: 0px; }"
      "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #FFD711, stop:1 #FFF571); }"));
  // An infinite bar runs without a position (a busy indicator) until a position comes.
  bar->setRange(0, infinite ? 0 : maximum);
  // Remembered for SetProgress, since an infinite bar has the range 0 to 0 and does not know its
  // maximum.
  bar->setProperty("velaMaximum", maximum);
  bar->setValue(0);
  // The bar starts at 200, right of its caption, and ends 40 before the window's edge: at a width
  // of 602 it is 362 wide.
  Place(bar, 200, y, width() - 240, 14);
  FNextRow += 14 + 4;
  GrowRows();
  return bar;
}

void TFormGenerator::SetProgress(QWidget* control, int position) {
  auto* bar = qobject_cast<QProgressBar*>(control);
  if (!bar) return;
  // The first position ends the busy display: a bar with the range 0 to 0 gets its remembered
  // maximum.
  if (bar->maximum() == 0 && bar->minimum() == 0) bar->setRange(0, bar->property("velaMaximum").toInt());
  if (bar->value() != position) {
    bar->setValue(position);
    // Draws at once instead of waiting for the event loop, so the bar moves even while the GUI
    // thread is working.
    bar->repaint();
  }
}

void TFormGenerator::SetProgressMax(QWidget* control, int position, int maximum) {
  auto* bar = qobject_cast<QProgressBar*>(control);
  if (!bar) return;
  bar->setProperty("velaMaximum", maximum);
  // The range goes before the value, because QProgressBar ignores a value outside its range: with
  // 0 to 10 still set, position 50 of 100 would be lost.
  if (bar->maximum() != maximum || bar->minimum() != 0) bar->setRange(0, maximum);
  if (bar->value() != position) bar->setValue(position);
  bar->repaint();
}

QComboBox* TFormGenerator::AddFileList(const QString& html) {
  const int y = FNextRow;
  auto* label = HtmlLabel(FRows, QStringLiteral("FileList_Label%1").arg(y), html);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  Place(label, 2, y + 4, 190, 14);
  auto* list = new QComboBox(FRows);
  list->setObjectName(QStringLiteral("FileList%1").arg(y));
  list->setMaxVisibleItems(25);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  // This signal comes from a choice by the user, also of the entry already shown, and not from
  // setCurrentIndex, so AddFile does not open the file it adds.
  connect(list, &QComboBox::activated, this, [this, list] { FileListChange(list); });
  connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& at) {
    FPopupFileList = list;
    FPopupMenuFileList->popup(list->mapToGlobal(at));
  });
  // The height of a combo box depends on the style, so the row is as high as the box asks for,
  // plus 4 as a gap.
  const int height = list->sizeHint().height();
  Place(list, 200, y, width() - 240, height);
  FNextRow += height + 4;
  GrowRows();
  return list;
}

// A file that exists becomes an HTML link followed by the comment; for any other path the entry is
// plain text, in which LinkOfEntry normally finds no link. The newest entry becomes the current
// one.
void TFormGenerator::AddFile(QWidget* control, const QString& path, const QString& comment) {
  auto* list = qobject_cast<QComboBox*>(control);
  if (!list) return;
  QString entry;
  if (QFileInfo::exists(path)) {
    // Escaped, so that a quote or "<" in a path cannot cut the link or the entry short.
    const QString escaped = path.toHtmlEscaped();
    // Both texts go in with one call of arg, so that a "%2" within the path is not taken for a
    // place to fill.
    entry = QStringLiteral("<a href=\"%1\">%1</a> %2").arg(escaped, comment);
  } else {
    entry = path + QLatin1Char(' ') + comment;
  }
  // The box shows the entry's text; the entry itself, tags included, stays as its data.
  QString shown = entry;
  if (entry.startsWith(QLatin1Char('<'))) shown = Unescape(path) + QLatin1Char(' ') + comment;
  list->addItem(shown, entry);
  list->setCurrentIndex(list->count() - 1);
}

// Gives the path between the first two quotes of a link entry, or an empty text when there is
// none. Quotes inside the path were escaped by AddFile, so these two are the link's own. A path
// kept as "/x/a&amp;b.c" comes back as "/x/a&b.c".
QString TFormGenerator::LinkOfEntry(const QString& entry) {
  if (!entry.startsWith(QLatin1Char('<'))) return {};
  const qsizetype first = entry.indexOf(QLatin1Char('"'));
  if (first < 0) return {};
  const qsizetype second = entry.indexOf(QLatin1Char('"'), first + 1);
  if (second < 0) return {};
  return Unescape(entry.mid(first + 1, second - first - 1));
}

void TFormGenerator::FileListChange(QComboBox* list) {
  if (!list || list->currentIndex() < 0) return;
  const QString link = LinkOfEntry(list->currentData().toString());
  if (!link.isEmpty()) FileListAnchorClick(link);
}

void TFormGenerator::FileListAnchorClick(const QString& path) {
  QFile file(path);
  // A file that cannot be opened, for instance because it was deleted after it was listed, is
  // passed over without a message.
  if (!file.open(QIODevice::ReadOnly)) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QString text = QString::fromUtf8(file.readAll());
  // The normal cursor returns before the text is shown, so the wait cursor does not stay over the
  // text window.
  QApplication::restoreOverrideCursor();
  ShowTextModal(this, QFileInfo(path).fileName(), text);
}

void TFormGenerator::CopyFileListToClipboard(QComboBox* list) {
  if (!list) return;
  QString text;
  // Takes the data and not the shown text, so links are copied with their tags, one entry per
  // line.
  for (int i = 0; i < list->count(); ++i) text += list->itemData(i).toString() + QLatin1Char('\n');
  QGuiApplication::clipboard()->setText(text);
}

void TFormGenerator::AddSeparator() {
  auto* bevel = new QFrame(FRows);
  bevel->setObjectName(QStringLiteral("Seperator%1").arg(FNextRow));
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  // The line is far wider than the window and is cut off by its parent, so it needs no change when
  // the window widens. It is 2 high with 2 free above and below, 6 in all.
  Place(bevel, 0, FNextRow + 2, 32767, 2);
  FNextRow += 6;
  GrowRows();
}

// The log has no row in the window; it is collected here and shown by ButtonShowLogClick.
void TFormGenerator::AddLog(const QString& line) { FLog.append(line); }

void TFormGenerator::AddLogLines(const QString& title, const QStringList& lines) {
  // The title goes on a line of its own in brackets, which sets the block apart from the lines
  // before it.
  FLog.append(QLatin1Char('[') + title + QLatin1Char(']'));
  FLog.append(lines);
}

void ShowTextModal(QWidget* owner, const QString& title, const QString& text) {
  ShowTextInEditor(owner, title, text);
}

namespace {

// Forwards to whichever progress window is open.
class TCurrentProgress final : public TProgressService, public TProgressServiceRegistration {
public:
  // The object registers itself, and its destructor takes the registration back.
  TCurrentProgress() { Services::SetProgress(this); }
  ~TCurrentProgress() override { Services::SetProgress(nullptr); }

  void AddLabel(const QString& html, int fontSize) override {
    if (auto* p = Window()) p->AddLabel(html, fontSize);
  }
  void AddLogLines(const QString& title, const QStringList& lines) override {
    if (auto* p = Window()) p->AddLogLines(title, lines);
  }
  void AddSeparator() override {
    if (auto* p = Window()) p->AddSeparator();
  }
  void AddLog(const QString& line) override {
    if (auto* p = Window()) p->AddLog(line);
  }
  int AddProgressBar(const QString& html, int maximum, bool infinite) override {
    auto* p = Window();
    // Without a window the caller gets 0, which is not in FBars, so later progress calls with it
    // do nothing.
    if (!p) return 0;
    FBars[++FLastBar] = p->AddProgressBar(html, maximum, infinite);
    return FLastBar;
  }
  void SetProgress(int bar, int position) override {
    if (auto it = FBars.find(bar); it != FBars.end() && Window()) Window()->SetProgress(it->second, position);
  }
  void SetProgressMax(int bar, int position, int maximum) override {
    if (auto it = FBars.find(bar); it != FBars.end() && Window())
      Window()->SetProgressMax(it->second, position, maximum);
  }

private:
  static TFormGenerator* Window() { return TFormGenerator::Current(); }
  // This map outlives the windows, and its handles keep counting up from one window to the next. A
  // handle from an earlier window therefore cannot move a bar of the present one: it finds a null
  // pointer and is ignored.
  std::map<int, QPointer<QProgressBar>> FBars;
  int FLastBar = 0;
};

}  // namespace

// The caller has to keep the object returned, since progress reaches the window only while it
// lives.
std::unique_ptr<TProgressServiceRegistration> RegisterProgressService() {
  return std::make_unique<TCurrentProgress>();
}
