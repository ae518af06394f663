// The Lua console window; see DialogLuaConsole.h.
#include "Dialogs/DialogLuaConsole.h"

#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/ServiceSlot.h"
#include "Core/Services.h"
#include "Core/Tokens.h"
#include "Core/Usul.h"
#include "Frames/FrameAdvMemo.h"
#include "Frames/FrameVT100.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibrary.h"
#include "Lua/LuaThread.h"
#include "Model/RunLibraries.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

const char Source[] = "Dialogs\\DialogLuaConsole";

// The script libraries of a console, in the order they are added (class names of the
// program's library factory; one this build lacks fails on use with a clear message).
constexpr const char* ConsoleLibraries[] = {"Sys",   "Pack",  "Struct",      "Socket", "Token",
                                            "JSON",  "BASE64", "Zip",        "MessagePack", "SV",
                                            "M1COM", "TinkerForge", "Serial", "WinFACT", "DLLBlock"};

// The item slot of a state that names its Lua console window.
constexpr int ConsoleSlot = 11;

// Messages taken from the thread per tick.
constexpr int MessagesPerTick = 10;

// The position in this array is the button's id, the number given to SetEmulation and the value
// stored in the settings. Reordering the items would change the meaning of settings already
// stored.
const char* const EmulationItems[] = {"None ", "Show ctrl chars", "VT100"};

// The command buttons: object name and caption (each sends its caption + CR LF).
const char* const CommandButtons[][2] = {
    {"ButtonString", "startup.lua"},
    {"Button1", "rm startup.lua"},
    {"Button2", "dofile('startup.lua')"},
    {"Button3", "exit"},
    {"Button4", "backdoor.lua"},
    {"Button5", "rename startup.lua autorun.lua"},
    {"Button6", "rm autorun.lua"},
};

const char TraceExample[] =
    "-- Put this at the top of a console script to trace every line it runs.\n"
    "-- With \"Catch and hide trace items\" ticked, the items go to the tracer\n"
    "-- and the console shows only the rest of each line.\n"
    "debug.sethook(function(event, line)\n"
    "  local info = debug.getinfo(2, \"S\")\n"
    "  print(\"{@\" .. info.short_src .. \";\" .. line .. \"}\")\n"
    "end, \"l\")\n";

// Stands in while no receiver is registered. Trace items are then dropped, but CatchTraceItem
// still removes them from the shown line.
class THeadlessTraceReceiver final : public TLuaConsoleTraceReceiver {
public:
  void Receive(const std::string&, const std::string&) override {}
};

TServiceSlot<TLuaConsoleTraceReceiver, THeadlessTraceReceiver> TraceReceiverSlot;

// One record shared by all console windows, made on first use. It holds null until a console is
// opened with parameters, and again after ForgetLast.
std::unique_ptr<TDialogLuaConsole::TLast>& LastRecord() {
  static std::unique_ptr<TDialogLuaConsole::TLast> last;
  return last;
}

// The style hint lets Qt choose another fixed-pitch font where "Hack" is not installed, so columns
// still line up.
QFont CodeFont() {
  QFont font(QStringLiteral("Hack"));
  font.setPointSize(10);
  font.setStyleHint(QFont::Monospace);
  return font;
}

// Makes a button owned by parent. Push buttons inside a QDialog are auto-default unless told
// otherwise, so without the two calls below Return in the send line could also click a button and
// send a second text.
QPushButton* NewButton(QWidget* parent, const char* name, const char* caption) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(QString::fromUtf8(name));
  // Return belongs to the send line, never to a button.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

}  // namespace

namespace DialogsServices {
TLuaConsoleTraceReceiver& LuaConsoleTraceReceiver() { return TraceReceiverSlot.Get(); }
void SetLuaConsoleTraceReceiver(TLuaConsoleTraceReceiver* receiver) { TraceReceiverSlot.Set(receiver); }
}  // namespace DialogsServices

TDialogLuaConsole::TDialogLuaConsole(QWidget* owner, const std::string& name, const std::string& source,
                                     int fontColor, int backColor, int width, int height,
                                     const std::string& emulation)
    : QDialog(owner), FFontColor(fontColor), FBackColor(backColor), FEmulation(emulation) {
  // Done before the window is built, so the console can be reopened even if its thread fails to
  // start. Replacing the record frees the previous one: a pointer taken earlier from Last() is no
  // longer valid after this.
  LastRecord() = std::make_unique<TLast>(TLast{name, source, fontColor, backColor, width, height, emulation});
  Build();
  Setup(name, source, width, height);
}

// Reopens from a record and leaves the remembered one as it is. Set-up then works as for a console
// opened with parameters.
TDialogLuaConsole::TDialogLuaConsole(QWidget* owner, const TLast& last)
    : QDialog(owner), FFontColor(last.FontColor), FBackColor(last.BackColor), FEmulation(last.Emulation) {
  // The record may be the remembered one itself: copy what set-up needs first.
  const TLast copy = last;
  Build();
  Setup(copy.Name, copy.Source, copy.Width, copy.Height);
}

// After a normal close FormCloseQuery has already cleared FThread and the delete does nothing.
// When the window is destroyed without being closed, for example with its owner, this is what ends
// the script. The thread has to go first because its Lua state holds a pointer to this window in
// ConsoleSlot.
TDialogLuaConsole::~TDialogLuaConsole() {
  FTimer->stop();
  // Ends the script through its hook before the window goes.
  delete FThread;
  FThread = nullptr;
}

const TDialogLuaConsole::TLast* TDialogLuaConsole::Last() { return LastRecord().get(); }
void TDialogLuaConsole::ForgetLast() { LastRecord().reset(); }

// Compares the caption exactly, which Setup makes from the console's name, so several consoles of
// one name are closed together. The loop runs over a copy of the widget list, and delete-on-close
// frees a window later from the event loop, so closing inside the loop does not upset it.
void TDialogLuaConsole::CloseConsoles(const QString& name) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* console = qobject_cast<TDialogLuaConsole*>(widget);
    if (console && console->windowTitle() == name) console->close();
  }
}

// "My Console" gives "LuaConsole.My_Console". A console named "My_Console" gives the same section
// and therefore shares its settings.
QString TDialogLuaConsole::SectionOf(const std::string& name) {
  return QStringLiteral("LuaConsole.") + QString::fromUtf8(name).replace(QLatin1Char(' '), QLatin1Char('_'));
}

// ----------------------------------------------------------------------------
// The window's parts

void TDialogLuaConsole::Build() {
  // Creates the widgets and connections only. Nothing here depends on the console's name; Setup
  // brings in name, settings, script and thread, and needs these widgets to exist.
  setObjectName(QStringLiteral("DialogLuaConsole"));
  setWindowTitle(QStringLiteral("Lua Console"));
  setWindowFlags(windowFlags() | Qt::Window | Qt::WindowMinMaxButtonsHint);
  // The window frees itself after closing, so it must be created with new, and its creator must
  // not use the pointer once it has been closed.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  resize(824, 563);

  auto* layout = new QVBoxLayout(this);
  FPageControl = new QTabWidget(this);
  FPageControl->setObjectName(QStringLiteral("PageControl"));
  layout->addWidget(FPageControl);

  // Console page.
  auto* console = new QWidget;
  console->setObjectName(QStringLiteral("TabSheetConsole"));
  auto* consoleLayout = new QVBoxLayout(console);
  auto* receive = new QGroupBox(QStringLiteral("Recveive"), console);
  auto* receiveLayout = new QVBoxLayout(receive);
  auto* panel = new QHBoxLayout;
  FActive = new QCheckBox(QStringLiteral("Active"), receive);
  FActive->setObjectName(QStringLiteral("CheckBoxActive"));
  FActive->setChecked(true);
  panel->addWidget(FActive);
  auto* emulation = new QGroupBox(QStringLiteral("Emulation"), receive);
  emulation->setObjectName(QStringLiteral("RadioGroupEmulation"));
  auto* emulationLayout = new QHBoxLayout(emulation);
  FEmulationGroup = new QButtonGroup(this);
  for (int item = 0; item < 3; ++item) {
    auto* radio = new QRadioButton(QString::fromUtf8(EmulationItems[item]), emulation);
    emulationLayout->addWidget(radio);
    FEmulationGroup->addButton(radio, item);
  }
  FEmulationGroup->button(2)->setChecked(true);
  // idClicked comes from a user's click and not from setChecked. Setup can therefore apply the
  // stored item without writing it back to the settings, and ChooseEmulation has to call the
  // handler itself. The trace box below uses clicked for the same reason.
  connect(FEmulationGroup, &QButtonGroup::idClicked, this, [this](int) { RadioGroupEmulationClick(); });
  panel->addWidget(emulation);
  FCatchTrace = new QCheckBox(QStringLiteral("Catch and hide trace items"), receive);
  FCatchTrace->setObjectName(QStringLiteral("CheckBoxCatchTrace"));
  connect(FCatchTrace, &QCheckBox::clicked, this, [this] { CheckBoxCatchTraceClick(); });
  panel->addWidget(FCatchTrace);
  panel->addStretch(1);
  QPushButton* clear = NewButton(receive, "ButtonClear", "Clear");
  connect(clear, &QPushButton::clicked, this, [this] { ButtonClearClick(); });
  panel->addWidget(clear);
  receiveLayout->addLayout(panel);
  FVT100 = new TFrameVT100(receive);
  receiveLayout->addWidget(FVT100, 1);
  consoleLayout->addWidget(receive, 1);

  auto* send = new QGroupBox(QStringLiteral("Send"), console);
  auto* sendLayout = new QVBoxLayout(send);
  auto* sendRow = new QHBoxLayout;
  FEditSend = new QLineEdit(send);
  FEditSend->setObjectName(QStringLiteral("EditSend"));
  FEditSend->setToolTip(QStringLiteral("Send to console script (via token '.sendConsole')"));
  connect(FEditSend, &QLineEdit::returnPressed, this, [this] { EditSendKeyPress(); });
  sendRow->addWidget(FEditSend, 1);
  QPushButton* ctrlC = NewButton(send, "ButtonSendCtrlC", "Ctrl-C");
  connect(ctrlC, &QPushButton::clicked, this, [this] { ButtonSendCtrlCClick(); });
  QPushButton* cr = NewButton(send, "ButtonCR", "CR");
  connect(cr, &QPushButton::clicked, this, [this] { ButtonCRClick(); });
  QPushButton* lf = NewButton(send, "ButtonLF", "LF");
  connect(lf, &QPushButton::clicked, this, [this] { ButtonLFClick(); });
  QPushButton* crlf = NewButton(send, "ButtonCRLF", "CR LF");
  connect(crlf, &QPushButton::clicked, this, [this] { ButtonCRLFClick(); });
  for (QPushButton* button : {ctrlC, cr, lf, crlf}) sendRow->addWidget(button);
  sendLayout->addLayout(sendRow);
  auto* commandRow = new QHBoxLayout;
  for (const auto& command : CommandButtons) {
    QPushButton* button = NewButton(send, command[0], command[1]);
    // The handler sends the caption of the captured button, so the caption is the command itself.
    // Changing a caption in CommandButtons changes what the script receives.
    connect(button, &QPushButton::clicked, this, [this, button] { ButtonStringClick(button); });
    commandRow->addWidget(button);
  }
  commandRow->addStretch(1);
  sendLayout->addLayout(commandRow);
  FComboBox = new QComboBox(send);
  FComboBox->setObjectName(QStringLiteral("ComboBox"));
  FComboBox->setMaxVisibleItems(50);
  // activated reports a choice by the user, even of the entry that is already current, so the same
  // command can be sent twice in a row. Setting the index from code, as Setup does, sends nothing.
  connect(FComboBox, &QComboBox::activated, this, [this](int index) { ComboBoxClick(index); });
  sendLayout->addWidget(FComboBox);
  consoleLayout->addWidget(send);

  FEditState = new QLineEdit(console);
  FEditState->setObjectName(QStringLiteral("EditState"));
  FEditState->setReadOnly(true);
  consoleLayout->addWidget(FEditState);
  FPageControl->addTab(console, QStringLiteral("Console"));

  // Source page.
  auto* sourcePage = new QWidget;
  sourcePage->setObjectName(QStringLiteral("TabSheetSource"));
  auto* sourceLayout = new QVBoxLayout(sourcePage);
  sourceLayout->setContentsMargins(0, 0, 0, 0);
  FMemo = new TFrameAdvMemo(sourcePage);
  sourceLayout->addWidget(FMemo);
  FPageControl->addTab(sourcePage, QStringLiteral("Source"));

  // Trace page.
  auto* tracePage = new QWidget;
  tracePage->setObjectName(QStringLiteral("TabSheetTrace"));
  auto* traceLayout = new QVBoxLayout(tracePage);
  auto* example = new QLabel(QString::fromUtf8(TraceExample), tracePage);
  example->setFont(CodeFont());
  example->setTextInteractionFlags(Qt::TextSelectableByMouse);
  example->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  traceLayout->addWidget(example);
  FPageControl->addTab(tracePage, QStringLiteral("Trace"));

  FTimer = new QTimer(this);
  FTimer->setObjectName(QStringLiteral("Timer"));
  // The handler stops the timer and starts it again at its end, so the 100 ms count from the end
  // of one round to the start of the next.
  FTimer->setInterval(100);
  connect(FTimer, &QTimer::timeout, this, [this] { TimerTimer(); });
}

// Called once, after Build. The section name comes first because the settings below are read from
// it, and the timer is started last, when the thread is known to exist.
void TDialogLuaConsole::Setup(const std::string& name, const std::string& source, int width, int height) {
  FSection = SectionOf(name);
  FPageControl->setCurrentIndex(0);
  FVT100->SetTerminalFont(CodeFont());
  setWindowTitle(QString::fromUtf8(name));
  FMemo->SetSource(source);
  FMemo->SetModified(false);

  const TIniFile& settings = GetUsul().SettingsFile();
  // A value outside 0 to 2 falls back to 2: a stored 7 selects "VT100". The check is needed
  // because button(item) returns null for an unknown id.
  int item = settings.ReadInteger(FSection, QStringLiteral("Emulation"), 2);
  if (item < 0 || item > 2) item = 2;
  FEmulationGroup->button(item)->setChecked(true);
  FVT100->SetEmulation(item);
  FCatchTrace->setChecked(settings.ReadBool(FSection, QStringLiteral("CatchTrace"), false));

  // Width and height are judged separately, and 0 keeps the size from Build. A width of 400 with
  // height 0 asks for 400 by 563.
  if (width > 0) resize(width, this->height());
  if (height > 0) resize(this->width(), height);

  TLuaThread* thread = nullptr;
  try {
    // The thread is held in a local until it has started, so FThread never points to a
    // half-prepared one. The slot and the libraries are set before Start because the script may
    // use them from its first line.
    thread = new TLuaThread(QStringLiteral("LuaConsole:") + QString::fromUtf8(name), false, 0xFFFF, source);
    thread->Lua().SetSlot(ConsoleSlot, this);
    RunLibraries::AddAll(ConsoleLibraries, [thread](TLuaLibrary* library) { thread->AddLibrary(library, true); });
    thread->Start();
    FThread = thread;
  } catch (...) {
    // A console whose thread could not be prepared stays open without a thread.
    delete thread;
    FThread = nullptr;
    // Throwing the current exception again lets both kinds share the clean-up above. An exception
    // that is neither a TError nor a std::exception passes on to the caller.
    try {
      throw;
    } catch (const TError& e) {
      Services::ErrorDisplay().ShowError(e);
    } catch (const std::exception& e) {
      Services::ErrorDisplay().ShowError(TError(Source, __LINE__, e.what()));
    }
  }

  // Three entries per pin for pins 0 to 31, 96 in all: input, output low, output high. The entries
  // of a pin begin at index 3 * pin, so pin 5 has 15, 16 and 17.
  for (int pin = 0; pin < 32; ++pin) {
    char text[160];
    std::snprintf(text, sizeof text, "pio.pin.setdir(pio.INPUT, pio.GPIO%d)", pin);
    FComboBox->addItem(QString::fromUtf8(text));
    std::snprintf(text, sizeof text, "pio.pin.setdir(pio.OUTPUT, %d); pio.pin.setlow(%d)", pin, pin);
    FComboBox->addItem(QString::fromUtf8(text));
    std::snprintf(text, sizeof text, "pio.pin.setdir(pio.OUTPUT, %d); pio.pin.sethigh(%d)", pin, pin);
    FComboBox->addItem(QString::fromUtf8(text));
  }
  // Nothing is sent until the user chooses an entry.
  FComboBox->setCurrentIndex(-1);

  ShowState();
  // Without a thread there is nothing to fetch, so the timer stays off and the window only shows
  // its source.
  if (FThread) FTimer->start();
}

// ----------------------------------------------------------------------------
// Receiving

void TDialogLuaConsole::TimerTimer() {
  // Stopped while the round runs, so an event loop started from here cannot enter the handler a
  // second time. Only the normal end starts the timer again; a failed script leaves it off for
  // good.
  FTimer->stop();
  if (!FThread) return;
  // The limit keeps a script that prints without pause from holding the GUI thread: what is left
  // over waits for the next round.
  for (int k = 0; k < MessagesPerTick; ++k) {
    TLuaThread::TMessage* message = FThread->Fetch();
    if (!message) break;
    message->Received();
    if (auto* print = dynamic_cast<TLuaThread::TMessagePrint*>(message)) {
      // With "Active" unticked the message is still fetched and released, so the queue keeps
      // moving. A line begun before unticking stays in FLineBuffer and is continued by the first
      // text printed after ticking again.
      if (FActive->isChecked()) Printed(print->Text());
    } else if (dynamic_cast<TLuaThread::TMessageError*>(message)) {
      // Released before ScriptFailed, which deletes the thread the message came from. Messages
      // still waiting behind the error are not shown.
      message->Release();
      ScriptFailed();
      return;
    }
    message->Release();
  }
  ShowState();
  FTimer->start();
}

void TDialogLuaConsole::Printed(const std::string& text) {
  // The thread joins consecutive print pieces, so one message may hold several lines:
  // every line feed ends a line.
  size_t start = 0;
  // With "x" in the buffer, the text "ab\ncd" ends the line "xab" and leaves "cd" for the next
  // message. A carriage return before the line feed stays part of the line.
  for (;;) {
    const size_t feed = text.find('\n', start);
    if (feed == std::string::npos) {
      FLineBuffer.append(text, start, std::string::npos);
      return;
    }
    FLineBuffer.append(text, start, feed - start);
    EndLine();
    start = feed + 1;
  }
}

// The buffer is emptied by the swap before the line is handed on, so the next piece of text starts
// a new line whether this one is shown or hidden.
void TDialogLuaConsole::EndLine() {
  std::string line;
  line.swap(FLineBuffer);
  if (FCatchTrace->isChecked() && !CatchTraceItem(line)) return;
  FVT100->AddLine(line);
}

// Uses the first "{" and the first "}" of the line; a "}" standing before the "{" leaves the line
// as it is. For "{@a.lua;3}hello" the positions are 0 and 9: the receiver gets "@a.lua;3" and the
// line becomes "hello". "{ab}" has a distance of 3 and is shown unchanged.
bool TDialogLuaConsole::CatchTraceItem(std::string& line) {
  const size_t open = line.find('{');
  const size_t close = line.find('}');
  // A line without "{" is no trace item, whatever it holds.
  if (open == std::string::npos || close == std::string::npos || close < open || close - open < 4) return true;
  DialogsServices::LuaConsoleTraceReceiver().Receive(line.substr(open + 1, close - open - 1), TracePeer);
  line.erase(open, close - open + 1);
  // A script that prints CR LF leaves a "\r" behind, which counts as nothing. Lines that were
  // empty from the start do not get here: they return true above and are shown as blank lines.
  return !(line.empty() || line == "\r" || line == "\r\n");
}

// Without a thread the text is left alone, so the last state stays readable after a failure.
void TDialogLuaConsole::ShowState() {
  if (FThread) FEditState->setText(QStringLiteral("Lua Thread: ") + QString::fromStdString(FThread->State().Text()));
}

// State text and error record are taken while the thread still exists, since both are read from
// it. The record is owned here and outlives the thread. FThread is null before the error is shown,
// so code running meanwhile sees a console without a thread. With no record only the state line
// tells of the failure.
void TDialogLuaConsole::ScriptFailed() {
  FEditState->setText(QStringLiteral("Lua Thread: ") + QString::fromStdString(FThread->State().Text()));
  const std::unique_ptr<TLuaError> record = FThread->State().Record();
  // The window stays open without a thread; its output stays.
  delete FThread;
  FThread = nullptr;
  if (record) {
    ShowLuaError(*record);
    FMemo->ShowLuaError(*record, true);
  }
}

// ----------------------------------------------------------------------------
// Sending

void TDialogLuaConsole::Send(const std::string& text) {
  // Does nothing when the program has no token store. The text is passed as it is; the callers add
  // their own line ends.
  if (TTokens* tokens = ProgramTokens()) tokens->Set(SendToken, text, true);
}

// Built from a count and a character, so the token holds exactly one byte.
void TDialogLuaConsole::ButtonSendCtrlCClick() { Send(std::string(1, '\x03')); }
void TDialogLuaConsole::ButtonCRClick() { Send("\r"); }
void TDialogLuaConsole::ButtonLFClick() { Send("\n"); }
void TDialogLuaConsole::ButtonCRLFClick() { Send("\r\n"); }
// The line is not cleared, so pressing Return again sends the same text again. An empty line sends
// just CR LF.
void TDialogLuaConsole::EditSendKeyPress() { Send(FEditSend->text().toStdString() + "\r\n"); }
void TDialogLuaConsole::ButtonStringClick(QPushButton* button) { Send(button->text().toStdString() + "\r\n"); }

void TDialogLuaConsole::ComboBoxClick(int index) {
  // The list stands at -1 while nothing is chosen, and that must not send anything.
  if (index < 0 || index >= FComboBox->count()) return;
  Send(FComboBox->itemText(index).toStdString() + "\r\n");
}

// ----------------------------------------------------------------------------
// Options

int TDialogLuaConsole::EmulationItem() const { return FEmulationGroup->checkedId(); }

// For callers in code: a number outside 0 to 2 is ignored, and a valid one is applied and stored
// like a click.
void TDialogLuaConsole::ChooseEmulation(int item) {
  if (item < 0 || item > 2) return;
  FEmulationGroup->button(item)->setChecked(true);
  RadioGroupEmulationClick();
}

// Applies the item to the terminal and stores it at once, so the next console of the same name
// starts with it.
void TDialogLuaConsole::RadioGroupEmulationClick() {
  const int item = EmulationItem();
  FVT100->SetEmulation(item);
  GetUsul().SettingsFile().WriteInteger(FSection, QStringLiteral("Emulation"), item);
}

void TDialogLuaConsole::CheckBoxCatchTraceClick() {
  GetUsul().SettingsFile().WriteBool(FSection, QStringLiteral("CatchTrace"), FCatchTrace->isChecked());
}

// The unfinished line goes too; otherwise its beginning would turn up in front of the first text
// printed after clearing.
void TDialogLuaConsole::ButtonClearClick() {
  FLineBuffer.clear();
  FVT100->Clear();
}

// ----------------------------------------------------------------------------
// Closing

void TDialogLuaConsole::FormCloseQuery() {
  // The timer is stopped before the thread goes, so no further round is started for it. Setting
  // the pointer to null keeps the destructor from deleting the thread twice.
  FTimer->stop();
  delete FThread;
  FThread = nullptr;
}

void TDialogLuaConsole::closeEvent(QCloseEvent* event) {
  // Closing is never refused.
  // (QDialog's own handler would reject, which closes again.)
  FormCloseQuery();
  event->accept();
}

// Escape arrives here. Going through close() takes the same way as the window frame, by
// closeEvent, so the script is ended and the window freed instead of merely being hidden.
void TDialogLuaConsole::reject() { close(); }
