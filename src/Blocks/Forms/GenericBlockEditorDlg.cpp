// The generic block editor (see GenericBlockEditorDlg.h): its layout, the registration
// that the library browser reaches, the files and the library, enabling and closing.
// The protocol calls and the two benches are in GenericBlockEditorBench.cpp.

#include "Blocks/Forms/GenericBlockEditorDlg.h"
#include "Targets/TargetTree.h"

#include "Avatar/Avatar.h"
#include "Base/FlowLayout.h"
#include "Base/ModalAnswerer.h"
#include "Blocks/Forms/FormGeneric.h"
#include "Blocks/Generic.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/IniFile.h"
#include "Core/LuaText.h"
#include "Core/ProjectWorkFolder.h"
#include "Core/Services.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Dialogs/DialogPinConfig.h"
#include "Frames/FrameAdvMemo.h"
#include "Libraries/LibraryEditorService.h"
#include "Libraries/LibraryFrm.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibDraw.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>

namespace {

const char SourceName[] = "Dialogs\\GenericBlockEditorDlg";
// Settings group that ties the two ends of the window state together: FormCreate reads
// "WindowState" from it and FormCloseQuery writes it there. Both must use the same section, or the
// state stored on closing is not found on the next start.
const QString Section = QStringLiteral("GenericBlockEditor");

// Number of editors alive. The constructor raises it and the destructor lowers it; Exists() and
// the pin dialog's stay-on-top setting are derived from it, so several editors may be open at once
// without one of them switching the setting off for the others.
std::atomic<int> EditorCount{0};

// Message box flags and answers.
constexpr unsigned MbYesNoCancel = 0x03, MbIconQuestion = 0x20;
// Answers that CheckModified tells apart. Whatever is neither Yes nor No counts as Cancel there
// and stops the action that asked.
constexpr int IdYes = 6, IdNo = 7;

// Adapter between the library services and this dialog: callers hold the abstract service and need
// not know the dialog class. OpenEditor returns only after the editor has been closed, since
// Execute runs it modally.
class TEditorService final : public TGenericBlockEditorService {
public:
  void OpenEditor(QWidget* owner, const QString& folder) override { TDialogGenericBlockEditor::Execute(owner, folder); }
};

// Register hands out the address of this object, not a copy. Static storage keeps that pointer
// valid until Unregister replaces it with null.
TEditorService EditorService;

// Builds a button and puts it into the layout. The object name is more than a label:
// ApplicationEventsIdle finds the buttons by it, and a name that is changed here but not there
// leaves the button in its last enabled state without any error.
QToolButton* MakeButton(QWidget* parent, QLayout* layout, const char* name, const QString& caption,
                        const QString& hint) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setText(caption);
  button->setToolTip(hint);
  button->setAutoRaise(false);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  layout->addWidget(button);
  return button;
}

// A group of the tool bar: its buttons over its status text.
QWidget* ToolGroup(QWidget* parent, const QString& text, QHBoxLayout*& row) {
  auto* group = new QFrame(parent);
  group->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(group);
  column->setContentsMargins(3, 3, 3, 1);
  column->setSpacing(1);
  // The inner row is handed back through the reference parameter. Callers reuse one variable for
  // all groups, so the buttons of a group must be added before the next ToolGroup call moves the
  // variable on to a new row.
  row = new QHBoxLayout;
  row->setSpacing(2);
  column->addLayout(row);
  auto* label = new QLabel(text, group);
  label->setAlignment(Qt::AlignHCenter);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: #606060;"));
  column->addWidget(label);
  return group;
}

// The remote path box: refilled on every drop-down with the target scripts of the
// target tree of the Resources' Remote folder (dotted names, a.b for Remote/a/b.lua, in
// tree order), then the tabbed GUI's special entry. The text stays editable.
class TRemotePathBox : public QComboBox {
public:
  explicit TRemotePathBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    Fill();
  }
  void showPopup() override {
    Fill();
    QComboBox::showPopup();
  }
  void Fill() {
    // Clearing an editable combo box empties its edit line too, so the typed text is kept here and
    // put back at the end. A path that is not among the entries survives the refill this way.
    const QString text = currentText();
    clear();
    // The empty first entry lets the user take the path away from the list, without deleting text
    // by hand.
    addItem(QString());
    // A tree that is never shown serves as the data source, so names and order come from the same
    // routine that fills the target tree. The iterator visits folders and scripts alike; only
    // nodes with the script image become entries.
    QTreeWidget tree;
    FillTargetTree(&tree, nullptr, QString());
    for (QTreeWidgetItemIterator it(&tree); *it; ++it)
      if (TargetNodeImage(*it) == TargetScriptImage) addItem(QString::fromStdString(TargetNodeName(*it)));
    addItem(QStringLiteral("tabbedGUI"));
    setCurrentText(text);
  }
};

}  // namespace

// The avatar bench's drawing surface.
class TDialogGenericBlockEditor::TPaintBox : public QWidget {
public:
  // The surface holds no avatar data of its own: each paint event goes back to the editor's
  // PaintAvatar. The editor pointer is borrowed and must stay valid as long as the box can be
  // painted.
  TPaintBox(QWidget* parent, TDialogGenericBlockEditor* editor) : QWidget(parent), FEditor(editor) {
    setObjectName(QStringLiteral("PaintBoxTestAvatar"));
    setAutoFillBackground(false);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Automatic background filling is switched off in the constructor, so the whole area has to be
    // painted here before the avatar is drawn over it.
    painter.fillRect(rect(), Qt::white);
    FEditor->PaintAvatar(painter, false);
  }

private:
  TDialogGenericBlockEditor* FEditor;
};

// ---------------------------------------------------------------------------------------
// Construction

void TDialogGenericBlockEditor::Register() { LibraryServices::SetGenericBlockEditor(&EditorService); }
void TDialogGenericBlockEditor::Unregister() { LibraryServices::SetGenericBlockEditor(nullptr); }
bool TDialogGenericBlockEditor::Exists() { return EditorCount.load() > 0; }

// Runs an editor that lives on this stack frame and is destroyed on return. The folder is set
// after construction instead of being passed in, so it decides where the Open and Save as dialogs
// start, not which folder the library frame is built with. An empty folder keeps the constructor's
// choice.
void TDialogGenericBlockEditor::Execute(QWidget* owner, const QString& folder) {
  TDialogGenericBlockEditor editor(owner);
  if (!folder.isEmpty()) editor.FStartFolder = folder;
  ExecModal(editor);
}

// Source of a new block, used both for the test block and as the editor's first text. The inner
// block code sits in a [==[ ]==] long string, which Lua takes literally, so it may hold quotes and
// ]]. In generate, gsub looks up each run of letters in replaces: with gain = 5 the word gain
// becomes 5, and words that are not in the table stay as they are.
std::string TDialogGenericBlockEditor::TemplateSource() {
  TGenerator g;
  for (const char* line :
       {"generic = {", "  parameter = {", "  },", "", "  init = function(self)", "  end,", "", "  open = function(self)",
        "  end,", "", "  apply = function(self)", "  end,", "", "  close = function()", "  end,", "",
        "  generate = function(self)", "    local source =", "      [==[", "        local block = {}", "",
        "        block.start = function()", "        end", "", "        block.step = function()", "        end", "",
        "        block.stop = function()", "        end", "", "        return block", "      ]==]",
        "    local replaces = {", "    }", "    return string.gsub(source, '%a+', replaces)", "  end,", "", "}"})
    g.Line(line);
  return g.Text();
}

// The order matters here. The test block comes before the avatar, which is tied to the block's
// UUID; BuildLayout comes before the template is put into the editor it creates; FormCreate comes
// last because it uses the library frame, the editor and the buttons. Without a library folder the
// general library path becomes the start folder.
TDialogGenericBlockEditor::TDialogGenericBlockEditor(QWidget* owner, const QString& libraryFolder) : QDialog(owner) {
  ++EditorCount;
  TDialogPinConfig::SetStayOnTop(true);
  setObjectName(QStringLiteral("DialogGenericBlockEditor"));
  setWindowTitle(QStringLiteral("Generic Block Editor"));
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
  resize(1575, 667);
  FTestBlock = std::make_unique<TBlockGeneric>("Generic", "Test", QString(), TemplateSource());
  // The bench starts without a state: "init()" makes it from the editor's text.
  FTestBlock->CloseLua();
  FDraw = std::make_unique<TDraw>();
  FTestAvatar = std::make_unique<TAvatar>(TAvatar::DefaultRect, FTestBlock->GetUUID());
  FStartFolder = libraryFolder.isEmpty() ? GetLibraryPath() : libraryFolder;
  BuildLayout(libraryFolder);
  FEditor->SetSource(TemplateSource());
  // The template is not the user's work. With the flag cleared after the text is set,
  // CheckModified lets an untouched editor close or load another block without asking.
  FEditor->SetModified(false);
  // Where the screen has less room, the window opens smaller (see ExecModal); the panels
  // shrink and the tool bars wrap down to the least width.
  resize(1575, 667);
  FormCreate();
}

// Tears down from the users to what they use: first the timers, whose ticks reach into the states
// and the test window, then the test window, then the source and avatar states, and last the block
// with its own Lua state. The child widgets are still alive here; the QWidget base destroys them
// afterwards.
TDialogGenericBlockEditor::~TDialogGenericBlockEditor() {
  FAvatarTimer->stop();
  FIdle->stop();
  DeleteTestWindow();
  FSourceState.reset();
  FAvatarState.reset();
  if (FTestBlock) FTestBlock->CloseLua();
  FTestBlock.reset();
  // Decrements and tests in one step. With two editors open, closing one leaves 1 and the pin
  // dialogs stay on top; closing the last one leaves 0 and switches that off.
  TDialogPinConfig::SetStayOnTop(--EditorCount > 0);
}

// Builds the three panels, library, editor and test pages, in one splitter, then sizes them and
// starts the two timers. The timers come last, so that all widgets their handlers look at exist by
// then.
void TDialogGenericBlockEditor::BuildLayout(const QString& libraryFolder) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("Splitter"));
  FSplitter = splitter;
  layout->addWidget(splitter);

  auto* left = new QGroupBox(QStringLiteral("Library"), splitter);
  left->setObjectName(QStringLiteral("AdvPanel1"));
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(2, 2, 2, 2);
  FFrameLibrary = new TFrameLibrary(left, libraryFolder);
  leftLayout->addWidget(FFrameLibrary);
  auto* showInEditor = new QAction(QStringLiteral("Show in new editor window..."), this);
  showInEditor->setObjectName(QStringLiteral("MenuItemShowInNewEditorWindow"));
  FFrameLibrary->PopupMenuListView()->addAction(showInEditor);
  connect(showInEditor, &QAction::triggered, this, [this] { MenuItemShowInNewEditorWindowClick(); });
  // A plain click loads the entry into the editor; with Ctrl held the block is initialised right
  // after loading. The modifier is read when the click is handled.
  connect(FFrameLibrary->List(), &QListWidget::itemClicked, this, [this] {
    FrameLibraryListViewClick(QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier);
  });

  auto* middle = new QWidget(splitter);
  auto* middleLayout = new QVBoxLayout(middle);
  middleLayout->setContentsMargins(0, 0, 0, 0);
  middleLayout->addWidget(BuildToolBar(middle));
  FEditor = new TFrameAdvMemo(middle);
  FEditor->setObjectName(QStringLiteral("FrameAdvMemo"));
  middleLayout->addWidget(FEditor, 1);
  // The editor's GUI wizard item also sets the GUI bookmarks afterwards.
  if (QAction* wizard = FEditor->Action(QStringLiteral("MenuItemGUIWizard"))) {
    // Passing null for receiver and slot drops every connection of this signal. Any handler that
    // was connected before would otherwise run in addition to the one below, which opens the
    // wizard itself.
    disconnect(wizard, &QAction::triggered, nullptr, nullptr);
    connect(wizard, &QAction::triggered, this, [this] { FrameAdvMemoMenuItemGUIWizardClick(); });
  }

  auto* right = new QGroupBox(QStringLiteral("Test"), splitter);
  right->setObjectName(QStringLiteral("AdvPanel2"));
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(2, 2, 2, 2);
  FPageControlTest = new QTabWidget(right);
  FPageControlTest->setObjectName(QStringLiteral("PageControlTest"));
  auto* summaryPage = new QScrollArea;
  summaryPage->setObjectName(QStringLiteral("TabSheetSummary"));
  summaryPage->setWidgetResizable(true);
  FSummary = new QLabel;
  FSummary->setObjectName(QStringLiteral("HTMLabelSummary"));
  FSummary->setTextFormat(Qt::RichText);
  FSummary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FSummary->setMargin(6);
  FSummary->setStyleSheet(QStringLiteral("background: white;"));
  summaryPage->setWidget(FSummary);
  FPageControlTest->addTab(summaryPage, QStringLiteral("Summary"));
  FPageControlTest->addTab(BuildSourcePage(), QStringLiteral("Source"));
  FPageControlTest->addTab(BuildAvatarPage(), QStringLiteral("Avatar"));
  rightLayout->addWidget(FPageControlTest);

  // Adding the panels in this order fixes their splitter indexes: 0 library, 1 editor, 2 test. The
  // sizes below, the stretch factor and showEvent all address the panels by these numbers.
  splitter->addWidget(left);
  splitter->addWidget(middle);
  splitter->addWidget(right);
  // The library as narrow as its contents allow, the test panel as wide as its page
  // wants; the editor takes the rest of the window's width and gives up first where the
  // window is made narrower.
  const int leftWidth = left->minimumSizeHint().width();
  const int rightWidth = std::max(right->minimumSizeHint().width(), 440);
  // What remains of the planned window width after the layout margins (4 + 4 = 8), two handles and
  // the outer panels. With handles of 5, a library of 200 and a test panel of 440 this gives 1575
  // - 8 - 10 - 200 - 440 = 917, unless the editor needs more.
  const int middleWidth = std::max(middle->minimumSizeHint().width(),
                                   1575 - 8 - 2 * splitter->handleWidth() - leftWidth - rightWidth);
  splitter->setSizes({leftWidth, middleWidth, rightWidth});
  splitter->setStretchFactor(1, 1);

  FAvatarTimer = new QTimer(this);
  FAvatarTimer->setObjectName(QStringLiteral("TimerTestAvatarCheck"));
  FAvatarTimer->setInterval(200);
  connect(FAvatarTimer, &QTimer::timeout, this, [this] { TimerTestAvatarCheckTimer(); });
  FAvatarTimer->start();
  // Button states are polled ten times a second instead of being updated by each handler, so a
  // command may change the states, the file name or the test window without touching the buttons.
  // A pending request of the test window is picked up on the same tick.
  FIdle = new QTimer(this);
  FIdle->setInterval(100);
  connect(FIdle, &QTimer::timeout, this, [this] { ApplicationEventsIdle(); });
  FIdle->start();
}

QWidget* TDialogGenericBlockEditor::BuildToolBar(QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setObjectName(QStringLiteral("PanelBar"));
  // The groups wrap into a second row where the editor is too narrow for one.
  auto* row = new TFlowLayout(bar, 3);
  row->setContentsMargins(0, 0, 0, 0);
  // Evaluated when a command runs, not while the bar is built, so it reports the Shift key as it
  // is at the click.
  const auto shift = [] { return bool(QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier); };
  QHBoxLayout* g = nullptr;
  // Wraps a command so that nothing it throws leaves the slot, because Qt does not support
  // exceptions passing through its signal delivery. The commands themselves may therefore throw
  // freely. This bar reports errors without an editor; the Source and Avatar pages pass their own
  // one to ShowScriptError.
  auto guarded = [this](auto command) {
    return [this, command] {
      try {
        command();
      } catch (...) {
        ShowScriptError(std::current_exception(), nullptr);
      }
    };
  };

  QWidget* group = ToolGroup(bar, QStringLiteral("Avatar"), g);
  auto* avatar = MakeButton(group, g, "ButtonCallAvatar", QStringLiteral("avatar()"), QStringLiteral("Call avatar funktion"));
  connect(avatar, &QToolButton::clicked, this, guarded([this, shift] { ButtonCallAvatarClick(false, shift()); }));
  row->addWidget(group);

  group = ToolGroup(bar, QStringLiteral("File"), g);
  auto* open = MakeButton(group, g, "ButtonOpen", QStringLiteral("Open"), QStringLiteral("Open a generic block"));
  auto* save = MakeButton(group, g, "ButtonSave", QStringLiteral("Save"),
                          QStringLiteral("Save a generic block. Hold [SHIFT] for toggle auto save "));
  auto* saveAs = MakeButton(group, g, "ButtonSaveAs", QStringLiteral("Save as..."),
                            QStringLiteral("Save a generic block under a new name"));
  connect(open, &QToolButton::clicked, this, guarded([this] { ButtonOpenClick(); }));
  // With Shift held the handler toggles auto save first and then saves as well.
  connect(save, &QToolButton::clicked, this, guarded([this, shift] { ButtonSaveClick(shift()); }));
  connect(saveAs, &QToolButton::clicked, this, guarded([this] { ButtonSaveAsClick(); }));
  row->addWidget(group);

  group = ToolGroup(bar, QStringLiteral("Generic"), g);
  auto* reset = MakeButton(group, g, "ButtonReset", QStringLiteral("Reset"), QStringLiteral("Reset the block, stop Lua"));
  auto* init = MakeButton(group, g, "ButtonCallInit", QStringLiteral("init()"),
                          QStringLiteral("Init the block, start Lua, call Init function. Hold [SHIFT} for quick mode."));
  auto* browse = MakeButton(group, g, "ButtonBrowse", QStringLiteral("Browse"), QStringLiteral("Browse variables"));
  connect(reset, &QToolButton::clicked, this, guarded([this] { ButtonResetClick(); }));
  connect(init, &QToolButton::clicked, this, guarded([this, shift] { ButtonCallInitClick(shift()); }));
  connect(browse, &QToolButton::clicked, this, guarded([this] { ButtonBrowseClick(); }));
  row->addWidget(group);

  group = ToolGroup(bar, QStringLiteral("Simualtion"), g);
  auto* generate = MakeButton(group, g, "ButtonCallGenerate", QStringLiteral("generate()"),
                              QStringLiteral("Call generate funktion"));
  connect(generate, &QToolButton::clicked, this, guarded([this] { ButtonCallGenerateClick(); }));
  auto* remoteLabel = new QLabel(QStringLiteral("Remote path"), group);
  g->addWidget(remoteLabel);
  FRemotePath = new TRemotePathBox(group);
  FRemotePath->setObjectName(QStringLiteral("AdvTreeComboBoxGenerateForRemote"));
  FRemotePath->setMinimumWidth(110);
  g->addWidget(FRemotePath);
  row->addWidget(group);

  group = ToolGroup(bar, QStringLiteral("GUI"), g);
  auto* callOpen = MakeButton(group, g, "ButtonCallOpen", QStringLiteral("open()"), QStringLiteral("Call open funktion"));
  auto* apply = MakeButton(group, g, "ButtonCallApply", QStringLiteral("apply()"), QStringLiteral("Call apply funktion"));
  auto* close = MakeButton(group, g, "ButtonCallClose", QStringLiteral("close()"), QStringLiteral("Call close funktion"));
  FShapeApply = new QFrame(group);
  FShapeApply->setObjectName(QStringLiteral("ShapeApply"));
  FShapeApply->setFixedSize(5, 14);
  FShapeApply->setAutoFillBackground(true);
  FShapeApply->setToolTip(QStringLiteral("Apply indicator"));
  g->addWidget(FShapeApply);
  SetIndicator(0, QStringLiteral("Apply indicator"));
  connect(callOpen, &QToolButton::clicked, this, guarded([this] { ButtonCallOpenClick(); }));
  connect(apply, &QToolButton::clicked, this, guarded([this] { ButtonCallApplyClick(); }));
  connect(close, &QToolButton::clicked, this, guarded([this] { ButtonCallCloseClick(); }));
  row->addWidget(group);
  return bar;
}

QWidget* TDialogGenericBlockEditor::BuildSourcePage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("TabSheetSource"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(2, 2, 2, 2);
  // The layout has no parent until addLayout attaches it to the column further down. The buttons
  // are therefore given the page as their parent explicitly.
  auto* tools = new TFlowLayout(nullptr, 2);
  auto guarded = [this](auto command) {
    return [this, command] {
      try {
        command();
      } catch (...) {
        // FModuleEditor is read through this when an error occurs, not when the wrapper is made.
        // That is why the wrapper may be defined before the editor is created below.
        ShowScriptError(std::current_exception(), FModuleEditor);
      }
    };
  };
  auto* check = MakeButton(page, tools, "ButtonTestSourceCheck", QStringLiteral("Check"), QString());
  auto* browse = MakeButton(page, tools, "ButtonTestSourceBrowse", QStringLiteral("Browse"), QString());
  auto* start = MakeButton(page, tools, "ButtonTestSourceStart", QStringLiteral("start()"),
                           QStringLiteral("Call start function"));
  auto* step = MakeButton(page, tools, "ButtonTestSourceStep", QStringLiteral("step()"), QStringLiteral("Call step function"));
  auto* stop = MakeButton(page, tools, "ButtonTestSourceStop", QStringLiteral("stop()"), QStringLiteral("Call stop function"));
  auto* first = MakeButton(page, tools, "ButtonTestSourceStepFirst", QStringLiteral("first()"),
                           QStringLiteral("Call stepFirst function"));
  auto* last = MakeButton(page, tools, "ButtonTestSourceStepLast", QStringLiteral("last()"),
                          QStringLiteral("Call stepLast function"));
  column->addLayout(tools);
  connect(check, &QToolButton::clicked, this, guarded([this] { ButtonTestSourceCheckClick(); }));
  connect(browse, &QToolButton::clicked, this, guarded([this] { ButtonTestSourceBrowseClick(); }));
  connect(start, &QToolButton::clicked, this, guarded([this] { ButtonTestSourceStartClick(); }));
  connect(step, &QToolButton::clicked, this, guarded([this] { ButtonTestSourceStepClick(); }));
  connect(stop, &QToolButton::clicked, this, guarded([this] { ButtonTestSourceStopClick(); }));
  connect(first, &QToolButton::clicked, this, guarded([this] { ButtonTestSourceStepFirstClick(); }));
  connect(last, &QToolButton::clicked, this, guarded([this] { ButtonTestSourceStepLastClick(); }));

  auto* split = new QSplitter(Qt::Vertical, page);
  FModuleEditor = TFrameAdvMemo::CreateWithSyntax(split, TFrameAdvMemo::SyntaxLua);
  FModuleEditor->setObjectName(QStringLiteral("FrameAdvMemoSource"));
  auto* parameters = new QGroupBox(QStringLiteral("Parameters and results"), split);
  parameters->setObjectName(QStringLiteral("PanelParameters"));
  auto* pcol = new QVBoxLayout(parameters);
  pcol->setContentsMargins(4, 4, 4, 4);
  auto* pages = new QTabWidget(parameters);
  pages->setObjectName(QStringLiteral("PageControlParameters"));
  pages->setDocumentMode(true);
  // Puts one line edit on a tab of its own and returns it, so that the caller can keep the pointer
  // for reading the parameters later. The holder has no parent at first; addTab gives it to the
  // tab widget.
  auto edit = [&](const char* name, const QString& caption, const QString& text) {
    auto* holder = new QWidget;
    auto* l = new QHBoxLayout(holder);
    l->setContentsMargins(2, 2, 2, 2);
    auto* e = new QLineEdit(text, holder);
    e->setObjectName(QLatin1String(name));
    l->addWidget(e);
    pages->addTab(holder, caption);
    return e;
  };
  FEditStart = edit("EditParameterStart", QStringLiteral("start()"), QStringLiteral("1,2,3"));
  FEditStep = edit("EditParameterStep", QStringLiteral("step()"), QString());
  FEditStepLast = edit("EditParameterStepLast", QStringLiteral("stepLast()"), QString());
  // The tabs need to show just one line of input. The cap keeps them low, and the result list,
  // added with stretch 1, takes the rest of the height.
  pages->setMaximumHeight(60);
  pcol->addWidget(pages);
  FResults = new QTreeWidget(parameters);
  FResults->setObjectName(QStringLiteral("ListViewResults"));
  FResults->setRootIsDecorated(false);
  FResults->setHeaderLabels({QStringLiteral("Number"), QStringLiteral("Type"), QStringLiteral("Value")});
  FResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FResults->header()->resizeSection(0, 70);
  FResults->header()->resizeSection(1, 90);
  pcol->addWidget(FResults, 1);
  split->addWidget(FModuleEditor);
  split->addWidget(parameters);
  split->setSizes({360, 220});
  column->addWidget(split, 1);
  return page;
}

QWidget* TDialogGenericBlockEditor::BuildAvatarPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("TabSheetAvatar"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(2, 2, 2, 2);
  auto guarded = [this](auto command) {
    return [this, command] {
      try {
        command();
      } catch (...) {
        ShowScriptError(std::current_exception(), FAvatarEditor);
      }
    };
  };
  auto* top = new QHBoxLayout;
  const char* names[] = {"EditTestAvatarX", "EditTestAvatarY", "EditTestAvatarW", "EditTestAvatarH"};
  const char* captions[] = {"x", "y", "w", "h"};
  const char* values[] = {"50", "50", "51", "51"};
  // The three arrays are read in step, so index 0 to 3 means x, y, w and h in FAvatarEdits as
  // well. Adding or reordering a field means changing all three arrays alike.
  for (int i = 0; i < 4; ++i) {
    top->addWidget(new QLabel(QLatin1String(captions[i]), page));
    FAvatarEdits[i] = new QLineEdit(QLatin1String(values[i]), page);
    FAvatarEdits[i]->setObjectName(QLatin1String(names[i]));
    FAvatarEdits[i]->setFixedWidth(44);
    top->addWidget(FAvatarEdits[i]);
    // The Enter key asks for the repaint, not each keystroke, so a half-typed number does not
    // trigger one from here.
    connect(FAvatarEdits[i], &QLineEdit::returnPressed, this, [this] { RepaintAvatar(); });
  }
  auto* checks = new TFlowLayout(nullptr, 6);
  const char* checkNames[] = {"CheckBoxTestAvatarSelected", "CheckBoxTestAvatarScheduledToCut",
                              "CheckBoxTestAvatarShowDragBoxes"};
  const char* checkCaptions[] = {"Selected", "Scheduled to cut", "Show drag boxes"};
  for (int i = 0; i < 3; ++i) {
    auto* box = new QCheckBox(QLatin1String(checkCaptions[i]), page);
    box->setObjectName(QLatin1String(checkNames[i]));
    // The clicked signal comes from the user's action and not from setChecked, so setting a box
    // from code does not repaint the avatar by itself. The boxes are not kept in members;
    // CheckBox() finds them by object name.
    connect(box, &QCheckBox::clicked, this, [this] { RepaintAvatar(); });
    checks->addWidget(box);
  }
  top->addStretch(1);
  column->addLayout(top);
  column->addLayout(checks);

  auto* buttons = new TFlowLayout(nullptr, 2);
  auto* check = MakeButton(page, buttons, "ButtonTestAvatarCheck", QStringLiteral("Check"),
                           QStringLiteral("Check avatar source code"));
  auto* browse = MakeButton(page, buttons, "ButtonTestAvatarBrowse", QStringLiteral("Browse"), QString());
  auto* onDraw = MakeButton(page, buttons, "ButtonTestAvatarOnDraw", QStringLiteral("onDraw()"), QString());
  // ApplicationEventsIdle looks up this button and the next one by exactly these object names. The
  // spelling has to stay the same in both places.
  auto* pinInfos = MakeButton(page, buttons, "ButtonTestAvataOnGetPinInfos", QStringLiteral("onGetPinInfos()"), QString());
  auto* dragInfo = MakeButton(page, buttons, "ButtonTestAvataOnGetDragInfo", QStringLiteral("onGetDragInfo()"), QString());
  check->setCheckable(true);
  auto* note = new QLabel(QStringLiteral("Hold [SHIFT] on Check for live coding"), page);
  note->setStyleSheet(QStringLiteral("color: #606060;"));
  note->setWordWrap(true);
  column->addLayout(buttons);
  column->addWidget(note);
  connect(check, &QToolButton::clicked, this, guarded([this, check] {
            const bool live = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
            // Qt has already toggled the checkable button when this runs. A plain click takes the
            // check mark back, so the button can stay pressed only after a click with Shift, which
            // stands for live coding.
            if (!live) check->setChecked(false);
            ButtonTestAvatarCheckClick(live);
          }));
  connect(browse, &QToolButton::clicked, this, guarded([this] { ButtonTestAvatarBrowseClick(); }));
  connect(onDraw, &QToolButton::clicked, this, guarded([this] { ButtonTestAvatarOnDrawClick(); }));
  connect(pinInfos, &QToolButton::clicked, this, guarded([this] { ButtonTestAvataOnGetPinInfosClick(); }));
  connect(dragInfo, &QToolButton::clicked, this, guarded([this] {
            const QString names = ButtonTestAvataOnGetDragInfoClick();
            // A null string means there is nothing to report and no box appears. An empty string
            // that is not null still opens one.
            if (!names.isNull()) Services::MessageBox().ShowMessageBox(names, windowTitle(), 0x40);
          }));

  auto* split = new QSplitter(Qt::Vertical, page);
  auto* scroll = new QScrollArea(split);
  scroll->setObjectName(QStringLiteral("ScrollBoxTestAvatar"));
  FPaintBox = new TPaintBox(scroll, this);
  FPaintBox->resize(1051, 1051);
  // The scroll area is not told to resize its widget, so the paint box keeps its own size and is
  // scrolled where the view is smaller.
  scroll->setWidget(FPaintBox);
  FAvatarEditor = TFrameAdvMemo::CreateWithSyntax(split, TFrameAdvMemo::SyntaxLua);
  FAvatarEditor->setObjectName(QStringLiteral("FrameAdvMemoAvatar"));
  split->addWidget(scroll);
  split->addWidget(FAvatarEditor);
  split->setSizes({260, 320});
  column->addWidget(split, 1);
  return page;
}

// Divides the width anew on the first showing only, when the real window size is known. FShown
// keeps later showings from overriding a division the user has made with the splitter.
void TDialogGenericBlockEditor::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (FShown) return;
  FShown = true;
  // Lays out the window now; otherwise the splitter could still report sizes from before the
  // window got its final width.
  if (QLayout* own = layout()) own->activate();
  const QList<int> sizes = FSplitter->sizes();
  // value() gives 0 for a missing index, so the sum may be formed before the number of panels is
  // checked. Where the planned width is there (1575 - 8 - 10 = 1557 with handles of 5), the sizes
  // set by BuildLayout stay.
  const int room = sizes.value(0) + sizes.value(1) + sizes.value(2);
  if (sizes.size() != 3 || room >= 1575 - 8 - 2 * FSplitter->handleWidth()) return;
  // The library as narrow as it goes; of the rest the test panel takes two fifths, at
  // most its width on a wide screen and at least its least width.
  const int left = FSplitter->widget(0)->minimumSizeHint().width();
  const int rightLeast = FSplitter->widget(2)->minimumSizeHint().width();
  // With a room of 1000, a library of 180 and a test panel of 440 the rest is 820 and two fifths
  // of it are 328. That is less than 440, so the panel gets 328, provided its least width is not
  // larger, and the editor gets 1000 - 180 - 328 = 492.
  const int right = std::max(rightLeast, std::min(sizes[2], (room - left) * 2 / 5));
  const int middle = room - left - right;
  // If the editor would fall below its least width, the division is dropped and the splitter keeps
  // the sizes it has worked out itself.
  if (middle >= FSplitter->widget(1)->minimumSizeHint().width()) FSplitter->setSizes({left, middle, right});
}

void TDialogGenericBlockEditor::FormCreate() {
  // wsNormal 0, wsMinimized 1, wsMaximized 2.
  const int current = isMaximized() ? 2 : isMinimized() ? 1 : 0;
  // The window's present state is the default, so a missing entry changes nothing. Only a stored 2
  // is acted on: a window that was closed while minimized comes back at its normal size.
  const int state = GetUsul().SettingsFile().ReadInteger(Section, QStringLiteral("WindowState"), current);
  if (state == 2) setWindowState(windowState() | Qt::WindowMaximized);
  FFrameLibrary->Init(this, true);
  FEditor->setFocus();
  // Sets the buttons once by hand, so they are right before the first timer tick.
  ApplicationEventsIdle();
}

// Searches the whole widget tree of the dialog by object name and gives null where nothing
// matches, so callers have to test the result.
QToolButton* TDialogGenericBlockEditor::Button(const QString& name) const { return findChild<QToolButton*>(name); }
QCheckBox* TDialogGenericBlockEditor::CheckBox(const QString& name) const { return findChild<QCheckBox*>(name); }
TFormGeneric* TDialogGenericBlockEditor::TestWindow() const { return FTestWindow.data(); }
// Null as long as the block is not initialised or after its state has been closed. The enabling of
// the commands that need a running block rests on this.
TLua* TDialogGenericBlockEditor::GenericState() const { return FTestBlock ? FTestBlock->Lua() : nullptr; }

// The flag is set after the text, so the caller's value holds whatever the text change did to it.
// Passing true makes the next CheckModified ask, or save where auto save applies.
void TDialogGenericBlockEditor::SetSource(const std::string& text, bool modified) {
  FEditor->SetSource(text);
  FEditor->SetModified(modified);
}

void TDialogGenericBlockEditor::SetFileName(const QString& fileName) { FFileName = fileName; }

// ---------------------------------------------------------------------------------------
// Enabling and the test window's requests

void TDialogGenericBlockEditor::ApplicationEventsIdle() {
  TLua* generic = GenericState();
  // Request 1 means apply, any other nonzero value close. Without a Lua state the request is not
  // dropped: it stays pending until a later tick finds one.
  if (generic && FPendingRequest != 0) {
    const int request = FPendingRequest;
    // Cleared before the call. A command that fails, or that runs an event loop of its own such as
    // a message box, would otherwise have the same request carried out again on the next tick.
    FPendingRequest = 0;
    try {
      if (request == 1)
        ButtonCallApplyClick();
      else
        ButtonCallCloseClick();
    } catch (...) {
      ShowScriptError(std::current_exception(), nullptr);
    }
    // The command may have closed or replaced the Lua state, so the pointer read at the top must
    // not be used for the enabling below.
    generic = GenericState();
  }
  const auto enable = [this](const char* name, bool on) {
    if (QToolButton* button = Button(QLatin1String(name))) button->setEnabled(on);
  };
  // Saving needs a file name and something to do. Auto save alone keeps the button enabled too,
  // because a Shift click on it is the way to switch auto save off again.
  enable("ButtonSave", !FFileName.isEmpty() && (FEditor->IsModified() || FAutoSave));
  for (const char* name : {"ButtonBrowse", "ButtonCallOpen", "ButtonCallGenerate", "ButtonCallAvatar"}) enable(name, generic);
  // These two act on the test window, so a running block alone is not enough.
  for (const char* name : {"ButtonCallApply", "ButtonCallClose"}) enable(name, generic && FTestWindow);
  for (const char* name : {"ButtonTestSourceBrowse", "ButtonTestSourceStart", "ButtonTestSourceStep",
                           "ButtonTestSourceStepFirst", "ButtonTestSourceStepLast", "ButtonTestSourceStop"})
    enable(name, FSourceState != nullptr);
  for (const char* name : {"ButtonTestAvatarBrowse", "ButtonTestAvatarOnDraw", "ButtonTestAvataOnGetPinInfos",
                           "ButtonTestAvataOnGetDragInfo"})
    enable(name, FAvatarState != nullptr);
  if (QToolButton* save = Button(QStringLiteral("ButtonSave"))) {
    // Auto save shows as a held button.
    save->setCheckable(true);
    // A checkable button toggles itself on every click, including a plain save. Setting it from
    // FAutoSave on each tick brings it back to the real mode.
    save->setChecked(FAutoSave);
  }
}

// ---------------------------------------------------------------------------------------
// Files

bool TDialogGenericBlockEditor::SaveTo(const QString& fileName) {
  // The write is confined to the folder it goes to: a link there cannot lead it out.
  const QString folder = QFileInfo(fileName).absolutePath();
  // Works through its lifetime: it must exist before the write starts and it lasts until the
  // function returns.
  TWriteConfinement confinement(folder);
  FEditor->SaveToFile(fileName);
  FEditor->SetGUIBookmarks();
  // Each normal return gives true, so a failure can reach the callers only as an exception.
  // CheckModified passes this value on as its own answer.
  return true;
}

// Answers whether the text in the editor may be replaced or dropped. It may if it is unmodified,
// has been saved, or the user answered No; Cancel gives false and the caller has to stop. Closing
// and the library list allow the silent auto save, while opening a file passes false and asks.
bool TDialogGenericBlockEditor::CheckModified(bool autoSaveAllowed) {
  if (!FEditor->IsModified()) return true;
  if (autoSaveAllowed && FAutoSave && !FFileName.isEmpty()) return SaveTo(FFileName);
  const int answer = Services::MessageBox().ShowMessageBox(QStringLiteral("Block was modifyed. Save the block?"),
                                                           QStringLiteral("Confirm"), MbYesNoCancel | MbIconQuestion);
  if (answer == IdNo) return true;
  if (answer != IdYes) return false;
  if (FFileName.isEmpty()) {
    ButtonSaveAsClick();
    // The user may have left the Save as dialog without saving. The text is then still modified,
    // and the caller is told not to go on.
    return !FEditor->IsModified();
  }
  return SaveTo(FFileName);
}

void TDialogGenericBlockEditor::ButtonOpenClick() {
  QFileDialog dialog(this, QStringLiteral("Open"), FFileName.isEmpty() ? FStartFolder : QFileInfo(FFileName).absolutePath(),
                     QStringLiteral("*"));
  dialog.setObjectName(QStringLiteral("OpenDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  // Asked only after a file has been chosen, so leaving the file dialog changes nothing. If the
  // answer here is Cancel, the text, the file name and the library selection all stay.
  if (!CheckModified(false)) return;
  const QString file = dialog.selectedFiles().first();
  FEditor->LoadFromFile(file);
  FFileName = file;
  // The text now comes from a file the user picked. The library selection and the entry kept with
  // it would otherwise still point to the block shown before.
  FFrameLibrary->ClearSelection();
  FSelectedEntry = nullptr;
}

// Auto save can be toggled even without a file name, but then nothing is written. With a name the
// save follows in either case, also when auto save has just been switched off.
void TDialogGenericBlockEditor::ButtonSaveClick(bool toggleAutoSave) {
  if (toggleAutoSave) FAutoSave = !FAutoSave;
  if (FFileName.isEmpty()) return;
  SaveTo(FFileName);
}

void TDialogGenericBlockEditor::ButtonSaveAsClick() {
  // FFileName is emptied after each Save as, so FLastSaved remembers the place: the next dialog
  // opens in the folder of the last block saved. Only when both are empty does the start folder
  // apply.
  const QString last = FFileName.isEmpty() ? FLastSaved : FFileName;
  const QString wanted = last.isEmpty() ? FStartFolder : QFileInfo(last).absolutePath();
  // A folder this account may not write (the library of an installed vela) would only
  // refuse the file: the dialog starts in the user's documents then.
  QString why;
  QString folder = WritableFolderFor(wanted, why);
  // With no writable folder found, the dialog still opens at the wanted place instead of an
  // arbitrary one.
  if (folder.isEmpty()) folder = wanted;
  QFileDialog dialog(this, QStringLiteral("Save as"), folder, QStringLiteral("*"));
  dialog.setObjectName(QStringLiteral("SaveDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (!FFileName.isEmpty()) dialog.selectFile(QFileInfo(FFileName).fileName());
  if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QFileInfo chosen(dialog.selectedFiles().first());
  QString name = chosen.fileName();
  // A library block is named by its file: a name that is no identifier is offered as one
  // and never written as given.
  const QString identifier = QString::fromStdString(ToIdentifier(name.toStdString()));
  if (identifier != name) {
    QInputDialog query(this);
    query.setObjectName(QStringLiteral("DialogConfirmFileName"));
    query.setWindowTitle(QStringLiteral("Confirm vaild file name"));
    query.setLabelText(QStringLiteral("Name"));
    query.setTextValue(identifier);
    if (ExecModal(query) != QDialog::Accepted) return;
    // The confirmed name goes through ToIdentifier again, because the user can type anything into
    // the box. What is written is thus the converted name, whichever way it came about.
    name = QString::fromStdString(ToIdentifier(query.textValue().toStdString()));
  }
  const QString file = QDir(chosen.absolutePath()).filePath(name);
  // The save comes before everything is reset. If it throws, the lines below are skipped, and the
  // editor keeps its text and its file name for another try.
  SaveTo(file);
  FEditor->Clear();
  FFrameLibrary->ClearSelection();
  FSelectedEntry = nullptr;
  // The editor is empty now: "Save" must not write it over the block just saved.
  FFileName.clear();
  FLastSaved = file;
  // The list is read again only after the file is in place, so that a block saved into the library
  // folder can appear in it.
  FFrameLibrary->RefreshList();
}

// ---------------------------------------------------------------------------------------
// The library

void TDialogGenericBlockEditor::FrameLibraryListViewClick(bool initAtOnce) {
  // This slot is connected without the guarded wrapper used for the buttons, so it has to catch
  // everything itself, from the auto save to the loading and the init call.
  try {
    if (CheckModified(true)) {
      FEditor->Clear();
      // Undoes the lock a read-only entry may have left behind. The new entry's own flag is
      // applied further down, after its text is in the editor.
      FEditor->SetReadOnly(false);
      FSelectedEntry = FFrameLibrary->GetSelectedProxy();
      if (FSelectedEntry) {
        FFileName = FSelectedEntry->GetFileName();
        FEditor->setFocus();
        FEditor->SetSource(FSelectedEntry->LoadSource());
        // Loading is not an edit. Without this, a user who only browses the library could be asked
        // to save on the next click.
        FEditor->SetModified(false);
        FEditor->SetReadOnly(FSelectedEntry->Has(ProxyReadOnly));
        FEditor->SetGUIBookmarks();
        // Comes last because init works from the editor's text, which must be complete by then.
        // The argument false means without quick mode.
        if (initAtOnce) ButtonCallInitClick(false);
      } else {
        // No entry is selected: the editor stays empty and loses its file name, so the next tick
        // disables Save and the empty text cannot replace the earlier block.
        FFileName.clear();
      }
    }
  } catch (...) {
    ShowScriptError(std::current_exception(), nullptr);
  }
}

void TDialogGenericBlockEditor::MenuItemShowInNewEditorWindowClick() {
  FEditor->Clear();
  FSelectedEntry = FFrameLibrary->GetSelectedProxy();
  if (!FSelectedEntry) return;
  try {
    auto* memo = new TDialogMemoEdit(this);
    // The memo window is shown without waiting for it and no pointer to it is kept, so it has to
    // delete itself when the user closes it.
    memo->setAttribute(Qt::WA_DeleteOnClose);
    const QString file = FSelectedEntry->GetFileName();
    // An entry without a file name has nothing to open from disk, so its source is fetched through
    // the proxy instead.
    if (file.isEmpty())
      memo->SetText(QString::fromStdString(FSelectedEntry->LoadSource()));
    else
      memo->LoadFromFile(file);
    memo->show();
  } catch (const TError& e) {
    TError::Show(e);
  }
}

// Opens the wizard first and sets the bookmarks afterwards, because the wizard may have changed
// the text they refer to.
void TDialogGenericBlockEditor::FrameAdvMemoMenuItemGUIWizardClick() {
  FEditor->ShowGUIWizard();
  FEditor->SetGUIBookmarks();
}

// ---------------------------------------------------------------------------------------
// Closing

bool TDialogGenericBlockEditor::FormCloseQuery() {
  bool ok = false;
  try {
    ok = CheckModified(true);
  } catch (...) {
    ShowScriptError(std::current_exception(), nullptr);
    // An error while saving keeps the window open, so the unsaved text is not lost with it.
    return false;
  }
  if (!ok) return false;
  // Reached only once closing is agreed, so a cancelled close leaves the stored state alone. The
  // numbers must match those FormCreate reads: 0 normal, 1 minimized, 2 maximized.
  const int state = isMaximized() ? 2 : isMinimized() ? 1 : 0;
  GetUsul().SettingsFile().WriteInteger(Section, QStringLiteral("WindowState"), state);
  return true;
}

// Returning before QDialog::done keeps the dialog open, which is how a Cancel takes effect. A
// dialog that is already hidden is not asked about again and goes straight through.
void TDialogGenericBlockEditor::done(int result) {
  // Escape and the window frame end here as well: the same question first.
  if (isVisible() && !FormCloseQuery()) return;
  // The test window goes before the modal loop ends, so it does not remain on the screen after its
  // editor has closed.
  DeleteTestWindow();
  QDialog::done(result);
}
