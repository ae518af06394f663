/*
 * Builds the window that edits a remote Lua block and tries its scripts on a target over a command
 * channel. The constructor copies the block's pins, scripts and settings into widgets, a 200 ms
 * timer carries the editors' modified marks over to the window, and Save writes the widgets back
 * and stores the block. The test bench runs beside this: a checkbox creates or deletes the single
 * channel object FBackdoor, and the bench controls send nothing while it is null. Starting a run,
 * closing and destroying the window each drop the channel.
 */
#include "Blocks/Forms/LuaEditorRemoteFrm.h"

#include "Blocks/Forms/Backdoor.h"
#include "Blocks/Forms/FramePinEdit.h"
#include "Blocks/BackdoorDatagram.h"
#include "Blocks/LuaEditorRemote.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Base/ModalAnswerer.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Frames/FrameAdvMemo.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Targets/ICMP.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTime>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace {

constexpr std::uint32_t NewPinTypes = 8;

// The object name is what findChild and other look-ups use, so it must stay unique within the
// window. The parent owns the button.
QPushButton* ToolButton(QWidget* parent, const char* name, const char* caption) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(QString::fromUtf8(name));
  button->setFlat(true);
  return button;
}

// Collects the names in pool order; an empty pool gives an empty string. DefaultClick puts the
// result inside a single line of Lua, hence the width limit of 0x7FFFFFFF, the largest 32-bit
// signed value.
std::string PinNames(TPinPool& pool) {
  std::string list;
  for (int i = 0; i < pool.Count(); ++i) AppendWrapped(list, pool.GetPin(i)->GetName(), 0x7FFFFFFF);
  return list;
}

// A combo box that asks for its items each time it drops down.
class TDropDownComboBox : public QComboBox {
public:
  TDropDownComboBox(QWidget* parent, std::function<void()> dropDown) : QComboBox(parent), FDropDown(std::move(dropDown)) {}
  void showPopup() override {
    // The callback has to run before the base class opens the list, or the popup would show the
    // items of the previous drop-down. An empty function is skipped because calling it would
    // throw.
    if (FDropDown) FDropDown();
    QComboBox::showPopup();
  }

private:
  std::function<void()> FDropDown;
};

}  // namespace

// Kinds outside 1 to 5, with 0 among them, end in the default branch and give black, so an unknown
// kind still yields a readable line.
QColor TFormLuaEditorRemote::KindColor(int kind) {
  switch (kind) {
    case 1: return QColor(0x00, 0x80, 0x00);
    case 2: return QColor(0x80, 0x80, 0x00);
    case 3: return QColor(0xFF, 0x00, 0x00);
    case 4: return QColor(0x00, 0x00, 0xFF);
    case 5: return QColor(0xFF, 0x00, 0xFF);
    default: return QColor(0, 0, 0);
  }
}

// The order of the steps matters: create the widgets, connect the actions, load the block, clear
// the modified marks, and connect the change signals last, so that loading does not count as an
// edit. A null block is accepted; the window then opens with default settings, and DefaultClick
// and Save do nothing.
TFormLuaEditorRemote::TFormLuaEditorRemote(QWidget* owner, TBlockLuaEditorRemote* block)
    : TFormBase(owner, block), FBlock(block) {
  setObjectName(QStringLiteral("FormLuaEditorRemote"));
  if (!block) setWindowTitle(QStringLiteral("Lua Editor Remote"));
  resize(980, 620);
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);

  // Tool bar: Lua, Find, Utils.
  auto* bar = new QHBoxLayout;
  FButtonSave = ToolButton(central, "ButtonSave", "Save");
  auto* find = ToolButton(central, "ButtonFind", "Find");
  auto* replace = ToolButton(central, "ButtonReplace", "Replace");
  FButtonDefault = ToolButton(central, "ButtonDefault", "Default");
  auto* check = ToolButton(central, "ButtonCheck", "Check");
  auto* browse = ToolButton(central, "ButtonBrowse", "Browse");
  browse->setEnabled(false);
  for (QPushButton* b : {FButtonSave, find, replace, FButtonDefault, check, browse}) bar->addWidget(b);
  bar->addStretch();
  layout->addLayout(bar);
  // Save can throw, for example on a Lua error in the target script, and Qt does not support
  // exceptions leaving a slot. The handler is therefore wrapped in Guarded.
  connect(FButtonSave, &QPushButton::clicked, this, Guarded([this] { Save(); }));
  connect(find, &QPushButton::clicked, this, &TFormLuaEditorRemote::Find);
  connect(replace, &QPushButton::clicked, this, &TFormLuaEditorRemote::Replace);
  connect(FButtonDefault, &QPushButton::clicked, this, &TFormLuaEditorRemote::DefaultClick);
  connect(check, &QPushButton::clicked, this, &TFormLuaEditorRemote::Check);

  auto* splitter = new QSplitter(central);
  // Besides returning the column, the call fills in FPanelInputs and FInputPins, which the loading
  // code further down dereferences.
  QWidget* inputs = AddPinEditColumn(splitter, FPanelInputs, FInputPins, "Inputs", "AdvPanelInputPins");

  FPages = new QTabWidget(splitter);
  FPages->setObjectName(QStringLiteral("PageControl"));
  FTarget = TFrameAdvMemo::CreateWithSyntax(FPages, 1);
  FTarget->setObjectName(QStringLiteral("FrameAdvMemoTarget"));
  FPages->addTab(FTarget, QStringLiteral("Target"));
  FSettingsPages = new QTabWidget(FPages);
  FSettingsPages->setObjectName(QStringLiteral("PageControlSettings"));
  FPages->addTab(FSettingsPages, QStringLiteral("Settings"));

  // Settings / Main.
  auto* main = new QWidget(FSettingsPages);
  auto* mainLayout = new QVBoxLayout(main);
  auto* generator = new QGroupBox(QStringLiteral("Code generator"), main);
  FBreakLoop = new QCheckBox(QStringLiteral("Break algebra loop"), generator);
  FBreakLoop->setObjectName(QStringLiteral("CheckBoxBreakAlgebraLoop"));
  (new QVBoxLayout(generator))->addWidget(FBreakLoop);
  mainLayout->addWidget(generator);
  auto* targets = new QTabWidget(main);
  auto* tolm = new QWidget(targets);
  auto* tolmLayout = new QVBoxLayout(tolm);
  auto* address = new QHBoxLayout;
  address->addWidget(new QLabel(QStringLiteral("IP"), tolm));
  // The list is read again at each drop-down instead of once here. The box is editable, so an
  // address that is not in the list can be typed as well.
  FIP = new TDropDownComboBox(tolm, [this] { FillIPList(); });
  FIP->setObjectName(QStringLiteral("ComboBoxTolmIP"));
  FIP->setEditable(true);
  FIP->setMinimumWidth(180);
  FIP->setInsertPolicy(QComboBox::InsertAtBottom);
  FIP->setDuplicatesEnabled(false);
  address->addWidget(FIP);
  address->addWidget(new QLabel(QStringLiteral(":"), tolm));
  // The same number is the fallback in Save when the port text cannot be read.
  FPort = new QLineEdit(QStringLiteral("11111"), tolm);
  FPort->setObjectName(QStringLiteral("EditTolmPort"));
  FPort->setMaximumWidth(80);
  address->addWidget(FPort);
  auto* ping = new QPushButton(QStringLiteral("Ping"), tolm);
  ping->setObjectName(QStringLiteral("ButtonTolmPing"));
  address->addWidget(ping);
  address->addStretch();
  tolmLayout->addLayout(address);
  auto* mode = new QGroupBox(QStringLiteral("Upload mode"), tolm);
  mode->setObjectName(QStringLiteral("RadioGroupTolmUploadMode"));
  auto* modeLayout = new QVBoxLayout(mode);
  FModeMemory = new QRadioButton(QStringLiteral("Tempory string list in Lua memory"), mode);
  FModeSDCard = new QRadioButton(QStringLiteral("File on the SD-Card if avail"), mode);
  FModeMemory->setChecked(true);
  modeLayout->addWidget(FModeMemory);
  modeLayout->addWidget(FModeSDCard);
  tolmLayout->addWidget(mode);
  auto* tolmGenerator = new QGroupBox(QStringLiteral("Code generator"), tolm);
  FDebug = new QCheckBox(QStringLiteral("Live coding debug output"), tolmGenerator);
  FDebug->setObjectName(QStringLiteral("CheckBoxDebug"));
  (new QVBoxLayout(tolmGenerator))->addWidget(FDebug);
  tolmLayout->addWidget(tolmGenerator);
  auto* description = new QGroupBox(QStringLiteral("Description"), tolm);
  auto* text = new QLabel(QStringLiteral(
                              "<b>Tolm controller</b> running its <i>bootloader project</i>, or any device with a Lua "
                              "command loop that runs each UDP datagram as a Lua chunk and answers "
                              "\"true &lt;results&gt;\" or \"false &lt;message&gt;\". The bootloader and its "
                              "installation tool come with the controller's support package."),
                          description);
  text->setWordWrap(true);
  (new QVBoxLayout(description))->addWidget(text);
  tolmLayout->addWidget(description);
  tolmLayout->addStretch();
  targets->addTab(tolm, QStringLiteral("Tolm"));
  mainLayout->addWidget(targets, 1);
  FSettingsPages->addTab(main, QStringLiteral("Main"));

  FGenerator = TFrameAdvMemo::CreateWithSyntax(FSettingsPages, 1);
  FGenerator->setObjectName(QStringLiteral("FrameAdvMemoGenerator"));
  FSettingsPages->addTab(FGenerator, QStringLiteral("Generator"));
  FAvatar = TFrameAdvMemo::CreateWithSyntax(FSettingsPages, 1);
  FAvatar->setObjectName(QStringLiteral("FrameAdvMemoAvatar"));
  FSettingsPages->addTab(FAvatar, QStringLiteral("Avatar"));

  // Settings / Testbench.
  auto* bench = new QWidget(FSettingsPages);
  auto* benchLayout = new QVBoxLayout(bench);
  FActive = new QCheckBox(QStringLiteral("Active"), bench);
  FActive->setObjectName(QStringLiteral("CheckBoxTestbenchActive"));
  benchLayout->addWidget(FActive);
  FBench = new QGroupBox(QStringLiteral("Remote control"), bench);
  FBench->setObjectName(QStringLiteral("GroupBoxTestbench"));
  auto* grid = new QGridLayout(FBench);
  FStepInputs = new QLineEdit(FBench);
  FStepInputs->setObjectName(QStringLiteral("EditTestbenchStepInputs"));
  FExecute = new QLineEdit(FBench);
  FExecute->setObjectName(QStringLiteral("EditTestbenchExecute"));
  // Upload and Step pass an empty text, which makes BenchButton leave them unconnected. What they
  // send is known only at the click, so their handlers are attached separately below.
  grid->addWidget(BenchButton(FBench, "ButtonTestbenchUpload", "Upload", QString()), 0, 0);
  grid->addWidget(BenchButton(FBench, "ButtonTestbenchPrint", "Print hello", QStringLiteral("print('hello!')")), 0, 1);
  grid->addWidget(BenchButton(FBench, "ButtonTestbenchPing", "Ping", QStringLiteral("return 'pong'")), 0, 2);
  grid->addWidget(BenchButton(FBench, "ButtonTestbenchStart", "Start", QStringLiteral("return block.start()")), 1, 0);
  grid->addWidget(BenchButton(FBench, "ButtonTestbenchStep", "Step", QString()), 1, 1);
  grid->addWidget(FStepInputs, 1, 2);
  grid->addWidget(BenchButton(FBench, "ButtonTestbenchStop", "Stop", QStringLiteral("return block.stop()")), 1, 3);
  grid->addWidget(BenchButton(FBench, "ButtonReboot", "Reboot", QStringLiteral("sys.reboot()")), 2, 0);
  grid->addWidget(BenchButton(FBench, "ButtonRestart", "Restart", QStringLiteral("sys.restart()")), 2, 1);
  grid->addWidget(BenchButton(FBench, "ButtonReset", "Reset", QStringLiteral("sys.reset()")), 2, 2);
  grid->addWidget(BenchButton(FBench, "ButtonInfo", "Print info", QStringLiteral("print(sys.info())")), 2, 3);
  grid->addWidget(
      BenchButton(FBench, "ButtonUsedMem", "Used memory", QStringLiteral("return collectgarbage('count')*1024.0")), 3, 0);
  grid->addWidget(BenchButton(FBench, "ButtonGC", "Call CG", QStringLiteral("collectgarbage()")), 3, 1);
  grid->addWidget(
      BenchButton(FBench, "ButtonG", "Dump _G", QStringLiteral("for k,v in pairs(_G) do print(k,v) end")), 3, 2);
  grid->addWidget(FExecute, 4, 0, 1, 4);
  benchLayout->addWidget(FBench);
  auto* logBox = new QGroupBox(QStringLiteral("Log"), bench);
  FLog = new QTreeWidget(logBox);
  FLog->setObjectName(QStringLiteral("TreeViewLog"));
  FLog->setHeaderHidden(true);
  FLog->setRootIsDecorated(false);
  (new QVBoxLayout(logBox))->addWidget(FLog);
  benchLayout->addWidget(logBox, 1);
  FSettingsPages->addTab(bench, QStringLiteral("Testbench"));

  QWidget* outputs = AddPinEditColumn(splitter, FPanelOutputs, FOutputPins, "Outputs", "AdvPanelOutputPins");
  // Adding a widget that is already in a splitter moves it to the end, so these three calls fix
  // the order as inputs, pages, outputs, whatever order the widgets were created in. The stretch
  // factor for index 1 then belongs to the pages.
  splitter->addWidget(inputs);
  splitter->addWidget(FPages);
  splitter->addWidget(outputs);
  splitter->setStretchFactor(1, 1);
  // 184 + 612 + 184 = 980, the width given to resize above.
  splitter->setSizes({184, 612, 184});
  layout->addWidget(splitter, 1);
  setCentralWidget(central);

  // The Step button sends the inputs edit's text between the parentheses.
  if (auto* step = FBench->findChild<QPushButton*>(QStringLiteral("ButtonTestbenchStep")))
    connect(step, &QPushButton::clicked, this, [this] {
      // The text goes in unchanged: "1, 2.5" sends "return block.step(1, 2.5)", and an empty edit
      // sends a call without arguments.
      if (FBackdoor) FBackdoor->SendToTarget("return block.step(" + FStepInputs->text().toUtf8() + ")");
    });
  if (auto* upload = FBench->findChild<QPushButton*>(QStringLiteral("ButtonTestbenchUpload")))
    connect(upload, &QPushButton::clicked, this, [this] {
      // Sends what the editor shows now, unsaved changes included, and not the source held by the
      // block.
      if (FBackdoor) FBackdoor->SendToTarget(QByteArray::fromStdString(FTarget->GetSource()));
    });
  // The edit is not cleared after sending, so pressing Enter again repeats the command.
  connect(FExecute, &QLineEdit::returnPressed, this, [this] {
    if (FBackdoor) FBackdoor->SendToTarget(FExecute->text().toUtf8());
  });
  // Guarded is needed because SetTestbenchActive throws on an invalid port.
  connect(FActive, &QCheckBox::toggled, this, Guarded([this] { SetTestbenchActive(FActive->isChecked()); }));
  // This ping goes out by ICMP to the address in the box and works without a channel. The bench's
  // own Ping button sends a Lua command instead and so needs a program on the target that answers.
  connect(ping, &QPushButton::clicked, this, [this] { GetIcmp().Ping(FIP->currentText().toStdString(), 1000); });

  // The tool bar's pop-up menu, and the window's "Block" menu, show the summary.
  auto showSummary = [this] {
    TDialogMemoEdit dialog(this);
    dialog.SetText(SummaryText());
    ExecModal(dialog);
  };
  for (QPushButton* b : {FButtonSave, find, replace, FButtonDefault, check, browse}) {
    b->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(b, &QWidget::customContextMenuRequested, this, [this, b, showSummary](const QPoint& at) {
      QMenu menu(this);
      menu.setObjectName(QStringLiteral("PopupMenuDebug"));
      menu.addAction(QStringLiteral("Summery..."), this, showSummary);
      // The signal reports the point in the button's coordinates, while exec expects screen
      // coordinates.
      menu.exec(b->mapToGlobal(at));
    });
  }
  if (QMenu* menu = SystemMenu()) menu->addAction(QStringLiteral("Summery..."), this, showSummary);

  if (FBlock) {
    FInputPins->Init(&FBlock->Inputs(), 1, NewPinTypes, 0);
    FOutputPins->Init(&FBlock->Outputs(), 2, NewPinTypes, 0);
    // Flag 0 of a pin pool stands for a folded panel, so it is the inverse of the check mark: with
    // the flag set the panel starts unchecked and its pin frame is hidden below.
    FPanelInputs->setChecked(!FBlock->Inputs().Flags().Test(0));
    FPanelOutputs->setChecked(!FBlock->Outputs().Flags().Test(0));
    FTarget->SetSource(FBlock->GetSource());
    FGenerator->SetSource(FBlock->SourceGenerator());
    FAvatar->SetSource(FBlock->SourceAvatar());
    const LuaEditorRemote::TConfig& config = FBlock->Config();
    FIP->setEditText(QString::fromUtf8(config.TolmRemoteIP));
    FPort->setText(QString::number(config.Port()));
    (config.TolmUploadMode == LuaEditorRemote::TConfig::SDCard ? FModeSDCard : FModeMemory)->setChecked(true);
    FDebug->setChecked(config.Debug);
    FBreakLoop->setChecked(FBlock->Flags().Test(TBlock::BreakAlgebraLoop));
  } else {
    FIP->setEditText(QStringLiteral("127.0.0.1"));
  }
  // Without this, the Idle call at the end of the constructor could take the text just loaded for
  // a user's change and mark the window modified.
  for (TFrameAdvMemo* editor : {FTarget, FGenerator, FAvatar}) editor->SetModified(false);
  // The toggled handlers are not connected yet, so the visibility that matches the loaded check
  // marks has to be set by hand.
  FInputPins->setVisible(FPanelInputs->isChecked());
  FOutputPins->setVisible(FPanelOutputs->isChecked());
  // Folding is written to the pin pool at the moment of the click, not in Save; marking the window
  // modified lets the user store it. Without a block there is no pool, and just the visibility
  // changes.
  auto panelToggled = [this](QGroupBox* panel, TPinPool* pool) {
    panel->findChild<TFramePinEdit*>()->setVisible(panel->isChecked());
    if (!pool) return;
    panel->isChecked() ? pool->Flags().Clear(0) : pool->Flags().Set(0);
    SetModified(true);
  };
  connect(FPanelInputs, &QGroupBox::toggled, this,
          [this, panelToggled] { panelToggled(FPanelInputs, FBlock ? &FBlock->Inputs() : nullptr); });
  connect(FPanelOutputs, &QGroupBox::toggled, this,
          [this, panelToggled] { panelToggled(FPanelOutputs, FBlock ? &FBlock->Outputs() : nullptr); });
  auto modified = [this] { SetModified(true); };
  // Both mode buttons share a parent and are auto-exclusive, so a switch in either direction
  // toggles FModeMemory and one connection covers the pair.
  connect(FModeMemory, &QRadioButton::toggled, this, modified);
  connect(FBreakLoop, &QCheckBox::toggled, this, modified);
  connect(FDebug, &QCheckBox::toggled, this, modified);
  connect(FIP, &QComboBox::editTextChanged, this, modified);
  connect(FIP, qOverload<int>(&QComboBox::activated), this, modified);
  // textEdited fires for typing but not for setText, unlike textChanged.
  connect(FPort, &QLineEdit::textEdited, this, modified);
  SetModified(false);
  FIdle = new QTimer(this);
  connect(FIdle, &QTimer::timeout, this, &TFormLuaEditorRemote::Idle);
  FIdle->start(200);
  // Stops the polling once the window reports that it has closed, even if the object lives on for
  // a while.
  connect(this, &TFormBase::Closed, FIdle, &QTimer::stop);
  // Sets the button states at once instead of leaving them wrong until the first tick 200 ms
  // later.
  Idle();
}

// The channel was handed this window when it was created, so it must go while the window's members
// still exist. The child widgets are destroyed later, by the base class.
TFormLuaEditorRemote::~TFormLuaEditorRemote() {
  delete FBackdoor;
  FBackdoor = nullptr;
}

// A non-empty text is captured by value and sent at the click. The lambda reads FBackdoor at that
// moment, so one connection serves whichever channel is open then, and a click without a channel
// does nothing.
QPushButton* TFormLuaEditorRemote::BenchButton(QWidget* parent, const char* name, const char* caption,
                                               const QString& text) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(QString::fromUtf8(name));
  if (!text.isEmpty())
    connect(button, &QPushButton::clicked, this, [this, text] {
      if (FBackdoor) FBackdoor->SendToTarget(text.toUtf8());
    });
  return button;
}

void TFormLuaEditorRemote::FillIPList() {
  // The known targets' addresses are the keys of the settings file's section.
  const QString text = FIP->currentText();
  // clear and setEditText would emit editTextChanged, which is connected to SetModified. Blocking
  // the signals keeps a mere look at the list from marking the window modified.
  FIP->blockSignals(true);
  FIP->clear();
  FIP->addItems(GetUsul().SettingsFile().ReadSection(QStringLiteral("Remote.51514")));
  // clear also emptied the edit line, so the text saved above is put back.
  FIP->setEditText(text);
  FIP->blockSignals(false);
}

// Polls the editors and only ever raises the window's mark; lowering it is up to Save, which must
// reset the editors too, or the next tick would raise it again.
void TFormLuaEditorRemote::Idle() {
  for (TFrameAdvMemo* editor : {FTarget, FGenerator, FAvatar})
    if (editor->IsModified()) SetModified(true);
  UpdateControls();
}

void TFormLuaEditorRemote::UpdateControls() {
  FButtonSave->setEnabled(IsModified());
  // DefaultClick writes to the target editor, so its button is enabled on that page alone.
  FButtonDefault->setEnabled(FPages->currentIndex() == 0);
  // FBench holds the command buttons but not the Active checkbox or the log, so the bench can
  // still be switched on, and the log read, while the group is disabled.
  FBench->setEnabled(FBackdoor && FBackdoor->IsActive());
}

void TFormLuaEditorRemote::Log(int kind, const QString& text) {
  auto* item = new QTreeWidgetItem(FLog);
  item->setText(0, QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") +
                       Backdoor::LogLine(text));
  // Keeps the kind itself with the item, so code that reads the log need not deduce it from the
  // colour.
  item->setData(0, Qt::UserRole, kind);
  item->setForeground(0, KindColor(kind));
  // The new line becomes the current one and is scrolled into view, so the list follows the
  // traffic.
  FLog->setCurrentItem(item);
  FLog->scrollToItem(item);
}

// Any existing channel goes first, also when switching on, so at most one exists and a new IP or
// port takes effect by calling this again with true.
void TFormLuaEditorRemote::SetTestbenchActive(bool on) {
  delete FBackdoor;
  FBackdoor = nullptr;
  if (on) {
    bool ok = false;
    const uint port = FPort->text().trimmed().toUInt(&ok);
    // Blanks around the number are trimmed before this test. Empty text and letters fail the
    // conversion, and 65536 fails the range, which keeps the cast to 16 bits below from changing
    // the value.
    if (!ok || port > 65535) {
      // Unchecking the box emits toggled, whose handler calls this method again. The blocker
      // prevents that re-entry until the scope is left.
      const QSignalBlocker blocker(FActive);
      FActive->setChecked(false);
      UpdateControls();
      throw TError("Blocks\\LuaEditorRemoteFrm", __LINE__,
                   "'" + FPort->text().toStdString() + "' is not a valid port number");
    }
    FBackdoor = new TBackdoorLuaEditorRemote(this, FIP->currentText(), std::uint16_t(port));
    // A channel that did not open is deleted at once and the box goes back to off, so a non-null
    // FBackdoor left by this method was active when it was created.
    if (!FBackdoor->IsActive()) {
      delete FBackdoor;
      FBackdoor = nullptr;
      const QSignalBlocker blocker(FActive);
      FActive->setChecked(false);
    }
  }
  UpdateControls();
}

// Performs the same teardown as switching off by hand. The box is cleared with its signals
// blocked, since the toggled handler would run the teardown a second time.
void TFormLuaEditorRemote::BeforeRun() {
  delete FBackdoor;
  FBackdoor = nullptr;
  const QSignalBlocker blocker(FActive);
  FActive->setChecked(false);
  UpdateControls();
}

// The channel is dropped before the base class handles the event, so the bench is off whatever
// becomes of the close request; the box is cleared to match.
void TFormLuaEditorRemote::closeEvent(QCloseEvent* event) {
  delete FBackdoor;
  FBackdoor = nullptr;
  {
    const QSignalBlocker blocker(FActive);
    FActive->setChecked(false);
  }
  TFormBase::closeEvent(event);
}

// The target editor is the first tab, hence index 0. The generator and avatar editors are
// themselves the tab widgets of the settings pages, so comparing pointers is enough; Main and
// Testbench match neither and give null, which Find, Replace and Check ignore.
TFrameAdvMemo* TFormLuaEditorRemote::VisibleEditor() const {
  if (FPages->currentIndex() == 0) return FTarget;
  if (FSettingsPages->currentWidget() == FGenerator) return FGenerator;
  if (FSettingsPages->currentWidget() == FAvatar) return FAvatar;
  return nullptr;
}

void TFormLuaEditorRemote::Find() {
  if (TFrameAdvMemo* editor = VisibleEditor()) editor->MenuItemFindClick();
}

void TFormLuaEditorRemote::Replace() {
  if (TFrameAdvMemo* editor = VisibleEditor()) editor->MenuItemReplaceClick();
}

void TFormLuaEditorRemote::Check() {
  if (TFrameAdvMemo* editor = VisibleEditor()) editor->Check();
}

// With one input u and one output y, the plain skeleton has block.step = function(u) with "return
// y" in it. When the block's BreakAlgebraLoop flag is set, this is split into stepFirst, which
// returns y without seeing u, and stepLast, which takes u and returns nothing. The flag is read
// from the block, which takes the checkbox over in Save.
void TFormLuaEditorRemote::DefaultClick() {
  if (!FBlock) return;
  const QString in = QString::fromStdString(PinNames(FBlock->Inputs()));
  const QString out = QString::fromStdString(PinNames(FBlock->Outputs()));
  QStringList lines = {"block = {}", "", "block.start = function()", "  return true", "end", ""};
  if (FBlock->Flags().Test(TBlock::BreakAlgebraLoop))
    lines << "block.stepFirst = function()" << "  return " + out << "end" << ""
          << "block.stepLast = function(" + in + ")" << "end";
  else
    lines << "block.step = function(" + in + ")" << "  return " + out << "end";
  lines << "" << "block.stop = function()" << "  return true" << "end" << "";
  for (const QString& line : lines) line.isEmpty() ? FTarget->AddEmptyLine() : FTarget->AddLine(line);
  // Marks the window here so that UpdateControls enables Save right away, without waiting for the
  // next Idle.
  SetModified(true);
  UpdateControls();
}

QString TFormLuaEditorRemote::SummaryText() {
  if (!FBlock) return {};
  QStringList lines;
  lines << QStringLiteral("GetName: '") + QString::fromStdString(FBlock->GetName()) + "'";
  lines << QStringLiteral("Modify: ") + (IsModified() ? "yes" : "no");
  lines << QStringLiteral("MakePath: '") + FBlock->GetOwnDataPath(false) + "'";
  lines << QStringLiteral("MakeDirectory: '") + FBlock->GetOwnHiddenDataPath(false) + "'";
  lines << QString::fromStdString(FBlock->FlagsDescription());
  return lines.join('\n');
}

void TFormLuaEditorRemote::SysMenuSave() { Save(); }

// SetSource comes first because it can throw: the generator and avatar scripts, the settings and
// the modified marks are then still untouched, and the window stays modified so the user can
// correct the text and save again.
void TFormLuaEditorRemote::Save() {
  if (!FBlock) return;
  // A Lua error of the target script leaves here, before anything is stored.
  FBlock->SetSource(FTarget->GetSource());
  FBlock->SourceGenerator() = FGenerator->GetSource();
  FBlock->SourceAvatar() = FAvatar->GetSource();
  // Bound by reference, so the assignments below change the block's own settings, which Store then
  // writes.
  LuaEditorRemote::TConfig& config = FBlock->Config();
  config.TolmRemoteIP = FIP->currentText().toUtf8();
  bool ok = false;
  const int port = FPort->text().trimmed().toInt(&ok);
  // The text is trimmed, so " 502 " gives 502; empty or non-numeric text gives 11111 and does not
  // stop the save.
  config.TolmRemotePort = ok ? int(std::uint16_t(port)) : 11111;
  FBreakLoop->isChecked() ? FBlock->Flags().Set(TBlock::BreakAlgebraLoop)
                          : FBlock->Flags().Clear(TBlock::BreakAlgebraLoop);
  config.TolmUploadMode = FModeSDCard->isChecked() ? LuaEditorRemote::TConfig::SDCard : LuaEditorRemote::TConfig::Memory;
  config.Debug = FDebug->isChecked();
  FBlock->Store();
  // Reached only if Store did not throw. The editors' marks must be cleared along with the
  // window's, because Idle would otherwise copy them back.
  for (TFrameAdvMemo* editor : {FTarget, FGenerator, FAvatar}) editor->SetModified(false);
  SetModified(false);
  UpdateControls();
}
