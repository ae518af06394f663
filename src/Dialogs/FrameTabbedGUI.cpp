/*
 * Builds a dashboard of tabs from the blocks of the open project and keeps it alive while a
 * simulation runs. Build gives a top-level generic block a page driven by the block's own Lua
 * state; a subsystem gets a page whose code is gathered from its nested blocks into one generated
 * program, run in FLua. One timer steps that program for the visible subsystem page, another sets
 * the button states. Before Lua code draws, SwapGUI points its state at the page's frame. FPages
 * and the tabs share one index, and the host's callbacks may be empty.
 */
#include "Dialogs/FrameTabbedGUI.h"
#include "Base/StandardIcons.h"

#include "Base/MiniHtml.h"
#include "Base/ModalAnswerer.h"
#include "Base/WindowPlacement.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/Error.h"
#include "Core/Format.h"
#include "Core/Generator.h"
#include "Core/Services.h"
#include "Core/Tokens.h"
#include "Core/UUID.h"
#include "Core/Utils.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Frames/FrameQuickStart.h"
#include "Frames/GUI/GUIFrm.h"
#include "Frames/GUI/LuaLibGUI.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibrary.h"
#include "Model/Model.h"
#include "Model/Project.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <cmath>

extern "C" {
#include <lua.h>
}

QWidget* MakeTabbedGUIPerformanceGraph(QWidget* parent);
void AddTabbedGUIPerformanceValue(QWidget* graph, std::int64_t stepsPerSecond);

namespace {

const char SourceName[] = "Frames\\TabbedGUIFrm";
// Only this answer lets a reset go on; any other leaves the pages as they are.
constexpr int AnswerYes = 6;
constexpr unsigned QuestionYesNo = 36;
constexpr unsigned StateMask = 1487;
const char NameToken[] = ".tabbedGUI.block.name";
const char UUIDToken[] = ".tabbedGUI.block.uuid";

// A text for a line comment: control bytes would end the comment.
std::string CommentLineText(std::string text) {
  // The cast matters for UTF-8 names: where char is signed, a byte such as 0xC3 would be negative,
  // count as below 32 and become a blank. A name "A", line feed, "B" comes out as "A B".
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return text;
}

// Does nothing when the program has no token store.
void SetToken(const char* name, const std::string& value) {
  if (TTokens* tokens = ProgramTokens()) tokens->Set(name, value);
}

// The frame's program has no block of its own: its "block" table is empty.
class TNoBlockLibrary final : public TLuaLibrary {
public:
  void Open(lua_State* L) override {
    lua_newtable(L);
    lua_setglobal(L, "block");
  }
};

// The libraries of the frame's state in the order they open.
struct TStateLibrary {
  const char* ClassName;
  const char* LuaName;
};
// RunProgram looks a library up by its class name. The Lua name is needed only when that lookup
// finds nothing and a placeholder takes its place.
constexpr TStateLibrary StateLibraries[] = {{"Sys", "sys"},         {"Block", "block"},
                                            {"GUI", "gui"},         {"Solve", "solve"},
                                            {"Token", "token"},     {"BASE64", "base64"},
                                            {"MessagePack", "messagePack"}, {"TinkerForge", "tinkerForge"},
                                            {"SV", "sv"}};

// Rethrows the stored exception to sort it by type; the first handler that fits wins, so the more
// special types must stay in front. The extra line is added to Lua errors only. Must be given a
// real exception, as from std::current_exception() inside a catch block.
void ShowFailure(const std::exception_ptr& failure, const char* extra = nullptr) {
  try {
    std::rethrow_exception(failure);
  } catch (TLuaError& e) {
    if (extra) e.AddTextObject(0xFFFFFF, QString::fromLatin1(extra));
    ShowLuaError(e);
  } catch (const TError& e) {
    TError::Show(e);
  } catch (const std::exception& e) {
    TError::Show(TError(SourceName, __LINE__, e.what()));
  }
}

// The object name is what Button() searches for later, so it must be unique within the frame. The
// caller puts the button into a layout.
QPushButton* BarButton(QWidget* parent, const char* name, const char* caption, const char* hint,
                       QStyle::StandardPixmap icon) {
  auto* button = new QPushButton(CachedStandardIcon(parent->style(), icon), QString::fromLatin1(caption), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setToolTip(QString::fromLatin1(hint));
  button->setFlat(true);
  button->setMinimumHeight(42);
  return button;
}

// Gives back two things: the framed panel, and through "row" the empty layout above the caption,
// which the caller fills. The panel's column layout owns that row.
QWidget* CaptionedPanel(QWidget* parent, const char* name, const char* caption, QHBoxLayout*& row) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QString::fromLatin1(name));
  panel->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(2, 2, 2, 2);
  column->setSpacing(0);
  row = new QHBoxLayout;
  row->setSpacing(2);
  column->addLayout(row, 1);
  auto* label = new QLabel(QString::fromLatin1(caption), panel);
  label->setAlignment(Qt::AlignCenter);
  column->addWidget(label);
  return panel;
}

}  // namespace

// One tab. The sheet owns the GUI frame as its child, so deleting the sheet is enough; the block
// belongs to the project's model and is only pointed to. SubSystem tells which Lua state draws on
// the page: FLua if true, the block's own if false.
struct TFrameTabbedGUI::TPage {
  QWidget* Sheet = nullptr;
  TFrameGUI* GUI = nullptr;
  TBlock* Block = nullptr;
  bool SubSystem = false;
};

// Builds the button bar, the centre with quick start, tabs and logo, and the zoom row, then starts
// the idle timer. The closing call of ApplicationEventsIdle uses the buttons, FQuickStart and
// FPageControl, so it must stay behind their creation.
TFrameTabbedGUI::TFrameTabbedGUI(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FrameTabbedGUI"));
  resize(1174, 608);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  FPanelButtonBar = new QWidget(this);
  FPanelButtonBar->setObjectName(QStringLiteral("PanelButtonBar"));
  auto* bar = new QHBoxLayout(FPanelButtonBar);
  bar->setContentsMargins(2, 2, 2, 2);
  // Used again for each panel: every CaptionedPanel call points it at the new panel's row, so a
  // panel's buttons must be added before the next call.
  QHBoxLayout* row = nullptr;
  QWidget* content = CaptionedPanel(FPanelButtonBar, "AdvPanelContent", "Content", row);
  auto addButton = [&](QHBoxLayout* to, QWidget* panel, const char* name, const char* caption, const char* hint,
                       QStyle::StandardPixmap icon, std::function<void()> action) {
    QPushButton* button = BarButton(panel, name, caption, hint, icon);
    to->addWidget(button);
    // An exception must not travel through Qt's event loop, so whatever an action throws is caught
    // here and shown.
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] {
      try {
        action();
      } catch (...) {
        ShowFailure(std::current_exception());
      }
    });
  };
  addButton(row, content, "ButtonApply", "Apply", "Apply content", QStyle::SP_DialogApplyButton, [this] { ApplyAll(); });
  addButton(row, content, "ButtonReset", "Reset", "Reset content. Use [Shift] to reset only selected tab",
            QStyle::SP_DialogResetButton, [this] {
              if (ShiftHeld()) ResetPage(FPageControl->currentIndex());
              else ResetAll();
            });
  addButton(row, content, "ButtonOpen", "Open", "Open content. Use [Shift] to open only selected tab",
            QStyle::SP_DialogOpenButton, [this] {
              if (ShiftHeld()) OpenPageContent(FPageControl->currentIndex());
              else OpenContent();
            });
  addButton(row, content, "ButtonSaveAs", "Save as", "Save content. Use [Shift] to save only selected tab",
            QStyle::SP_DialogSaveButton, [this] {
              if (ShiftHeld()) SavePageContentAs(FPageControl->currentIndex());
              else SaveContentAs();
            });
  bar->addWidget(content);
  QWidget* settings = CaptionedPanel(FPanelButtonBar, "AdvPanelSimulationSimulation", "Simulation", row);
  addButton(row, settings, "ButtonSimulationSettings", "Settings", "Adjust simulation settings",
            QStyle::SP_FileDialogDetailedView, [this] {
              if (FHost.SimulationSettings) FHost.SimulationSettings();
            });
  bar->addWidget(settings);
  QWidget* simulation = CaptionedPanel(FPanelButtonBar, "AdvPanelSimulation", "Simulation", row);
  addButton(row, simulation, "ButtonSimulationStart", "Start", "Start simulation", QStyle::SP_MediaPlay, [this] {
    if (FHost.StartSimulation) FHost.StartSimulation();
  });
  addButton(row, simulation, "ButtonSimulationStop", "Stop", "Stop simulation", QStyle::SP_MediaStop, [this] {
    if (FHost.StopSimulation) FHost.StopSimulation();
  });
  auto* labels = new QVBoxLayout;
  FSimulationLabel1 = new QLabel(simulation);
  FSimulationLabel1->setObjectName(QStringLiteral("SimulationLabel1"));
  FSimulationLabel1->setFixedWidth(109);
  FSimulationLabel2 = new QLabel(simulation);
  FSimulationLabel2->setObjectName(QStringLiteral("SimulationLabel2"));
  FSimulationLabel2->setFixedWidth(109);
  labels->addWidget(FSimulationLabel1);
  labels->addWidget(FSimulationLabel2);
  row->addLayout(labels);
  FPerformanceGraph = MakeTabbedGUIPerformanceGraph(simulation);
  FPerformanceGraph->setObjectName(QStringLiteral("FramePerformanceGraph"));
  FPerformanceGraph->setFixedSize(231, 42);
  row->addWidget(FPerformanceGraph);
  bar->addWidget(simulation);
  bar->addStretch(1);
  layout->addWidget(FPanelButtonBar);

  FPanelCenter = new QWidget(this);
  FPanelCenter->setObjectName(QStringLiteral("PanelCenter"));
  auto* center = new QHBoxLayout(FPanelCenter);
  center->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(Qt::Horizontal, FPanelCenter);
  // Stays hidden until ShowQuickStart. ApplicationEventsIdle asks whether it is hidden to decide
  // which buttons may be used.
  FQuickStart = new TFrameQuickStartTabbedGUI(splitter);
  FQuickStart->setObjectName(QStringLiteral("FrameQuickStartTabbedGUI"));
  FQuickStart->setMinimumWidth(249);
  FQuickStart->hide();
  FSplitterQuickStart = splitter;
  FPageControl = new QTabWidget(splitter);
  FPageControl->setObjectName(QStringLiteral("PageControl"));
  FPageControl->setUsesScrollButtons(false);
  splitter->addWidget(FQuickStart);
  splitter->addWidget(FPageControl);
  splitter->setStretchFactor(1, 1);
  center->addWidget(splitter, 1);
  FPanelLogo = new QWidget(FPanelCenter);
  FPanelLogo->setObjectName(QStringLiteral("PanelLogo"));
  FPanelLogo->setFixedWidth(54);
  auto* logo = new QVBoxLayout(FPanelLogo);
  logo->setContentsMargins(0, 0, 0, 0);
  FImage = new QLabel(FPanelLogo);
  FImage->setObjectName(QStringLiteral("Image"));
  FHTMLCredit = new QLabel(FPanelLogo);
  FHTMLCredit->setObjectName(QStringLiteral("HTMLCredit"));
  FHTMLCredit->setWordWrap(true);
  FHTMLCredit->setTextFormat(Qt::RichText);
  FHTMLCredit->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // fromUserInput also accepts a link written without a scheme. If the system cannot open it, the
  // user sees the link in the error text.
  connect(FHTMLCredit, &QLabel::linkActivated, this, [](const QString& link) {
    if (!QDesktopServices::openUrl(QUrl::fromUserInput(link))) {
      TError error(SourceName, __LINE__, "The link cannot be opened");
      error.AddLine("Try to open '" + link.toStdString() + "'");
      TError::Show(error);
    }
  });
  logo->addWidget(FImage);
  logo->addWidget(FHTMLCredit, 1);
  FPanelLogo->hide();
  center->addWidget(FPanelLogo);
  layout->addWidget(FPanelCenter, 1);

  auto* bottom = new QWidget(this);
  bottom->setObjectName(QStringLiteral("PanelBottom"));
  bottom->setFixedHeight(26);
  auto* bottomRow = new QHBoxLayout(bottom);
  bottomRow->setContentsMargins(2, 0, 2, 0);
  bottomRow->addStretch(1);
  auto* zoomOut = new QPushButton(QStringLiteral("-"), bottom);
  zoomOut->setObjectName(QStringLiteral("ButtonZoomOut"));
  zoomOut->setFixedSize(19, 20);
  auto* zoomIn = new QPushButton(QStringLiteral("+"), bottom);
  zoomIn->setObjectName(QStringLiteral("ButtonZoomIn"));
  zoomIn->setFixedSize(19, 20);
  FTrackBar = new QSlider(Qt::Horizontal, bottom);
  FTrackBar->setObjectName(QStringLiteral("AdvTrackBar"));
  FTrackBar->setRange(-5, 20);
  FTrackBar->setValue(0);
  FTrackBar->setFixedWidth(150);
  bottomRow->addWidget(zoomOut);
  bottomRow->addWidget(FTrackBar);
  bottomRow->addWidget(zoomIn);
  // Both buttons go through the slider, so its range also limits them, and at an end nothing
  // changes and no signal comes.
  connect(zoomOut, &QPushButton::clicked, this, [this] { FTrackBar->setValue(FTrackBar->value() - 1); });
  connect(zoomIn, &QPushButton::clicked, this, [this] { FTrackBar->setValue(FTrackBar->value() + 1); });
  // Position -5 gives a zoom of 0.5, position 0 gives 1.0 and position 20 gives 3.0.
  connect(FTrackBar, &QSlider::valueChanged, this, [this](int position) { SetZoom(position * 0.1 + 1); });
  layout->addWidget(bottom);

  connect(FPageControl, &QTabWidget::currentChanged, this, [this] { PageControlChange(); });
  // Only set up here: Build starts it once pages and program are ready, ClearAll stops it.
  FTimer = new QTimer(this);
  FTimer->setInterval(100);
  connect(FTimer, &QTimer::timeout, this, [this] { TimerTimer(); });
  FIdle = new QTimer(this);
  connect(FIdle, &QTimer::timeout, this, [this] { ApplicationEventsIdle(); });
  // Runs for the whole life of the frame, also while FTimer is stopped, so the buttons follow the
  // host's state within about 200 milliseconds.
  FIdle->start(200);
  ApplicationEventsIdle();
}

TFrameTabbedGUI::~TFrameTabbedGUI() {
  if (FWatchingPresses) QCoreApplication::instance()->removeEventFilter(this);
  // The host may be going too (the main window's model goes before its child widgets):
  // the owner clears the frame while its blocks still stand, here nothing is asked.
  FHost = THost();
  // With the host emptied, IsLive answers false for each page, so ClearAll does not reach into a
  // block that may already be gone.
  ClearAll();
}

// Sets the buttons at once instead of waiting for the next idle tick.
void TFrameTabbedGUI::SetHost(THost host) {
  FHost = std::move(host);
  ApplicationEventsIdle();
}

// Gives null for an unknown name. ApplicationEventsIdle uses the result without a test, so the
// names there must match those set in the constructor.
QPushButton* TFrameTabbedGUI::Button(const QString& name) const { return findChild<QPushButton*>(name); }

TDialogMemoEdit* TFrameTabbedGUI::ProgramWindow() const { return FProgramWindow.data(); }

// The editor window comes up once its owner is on the screen. An owner that is not on
// the screen yet (the tabbed-GUI window and the main window build the frame before they
// show) would leave the editor without an owner on the screen, so that the owner, shown
// later, opened over it: the editor waits for its owner's show.
void TFrameTabbedGUI::ShowProgramWindow() {
  if (!FProgramWindow) return;
  QWidget* owner = FProgramWindow->parentWidget() ? FProgramWindow->parentWidget()->window() : nullptr;
  if (owner && !owner->isVisible()) {
    // Waits for one owner at a time: a new owner takes over the filter from the old one, and a
    // second call with the same owner installs nothing.
    if (FProgramOwner != owner) {
      if (FProgramOwner) FProgramOwner->removeEventFilter(this);
      FProgramOwner = owner;
      owner->installEventFilter(this);
    }
    return;
  }
  PlaceWindowOfKind(*FProgramWindow, QStringLiteral("DialogMemoEditTabbedGUI"), owner);
  if (FProgramWindowPlace == TProgramWindowPlace::BehindTheDashboard) {
    // Shown without the focus and lowered under the dashboard; a window manager that
    // puts a new window on top leaves it there only until the dashboard comes forward.
    FProgramWindow->setAttribute(Qt::WA_ShowWithoutActivating);
    // This way out skips KeepProgramWindowOver, so a click into the dashboard does not bring the
    // editor forward; RaiseProgramWindow checks the place as well.
    FProgramWindow->show();
    FProgramWindow->lower();
    return;
  }
  FProgramWindow->show();
  QWindow* handle = FProgramWindow->windowHandle();
  // The platform window is certain to exist only after show(), so the transient parent is set
  // behind it. It ties the editor to its owner for the window manager.
  if (handle && owner && owner->windowHandle()) handle->setTransientParent(owner->windowHandle());
  KeepProgramWindowOver(owner);
  FProgramWindow->raise();
  FProgramWindow->activateWindow();
}

// A click into the owner, or its activation, lets a window manager raise the owner; a
// modal owner goes over its own non-modal windows then. The editor follows at once,
// without taking the focus from the window the user clicked; again as the button goes
// up, as a window manager may raise the owner only after the press has reached it. A click reaches the
// platform window under the pointer, which may be a native child of the owner's: the
// presses are watched program-wide and matched by their top-level window.
void TFrameTabbedGUI::KeepProgramWindowOver(QWidget* owner) {
  // The same owner keeps its filter. A null owner takes the filter off the old one and ends the
  // following, as IsClickInKeptOwner then answers false.
  if (owner == FKeptOwner) return;
  if (FKeptOwner) FKeptOwner->removeEventFilter(this);
  FKeptOwner = owner;
  if (owner) owner->installEventFilter(this);
  if (owner && !FWatchingPresses) {
    // Installed once, whatever the number of owners that follow, and removed in the destructor.
    QCoreApplication::instance()->installEventFilter(this);
    FWatchingPresses = true;
  }
}

bool TFrameTabbedGUI::IsClickInKeptOwner(QObject* watched, QEvent* event) const {
  if ((event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease) || !FKeptOwner)
    return false;
  // The application's filter sees a click more than once, for the platform window and again for
  // the widget. Only the platform window counts here; its parents are then climbed to the
  // top-level window.
  auto* window = qobject_cast<QWindow*>(watched);
  if (!window) return false;
  while (window->parent()) window = window->parent();
  return window == FKeptOwner->windowHandle();
}

void TFrameTabbedGUI::RaiseProgramWindow() {
  // A closed editor, or one still waiting for its owner's show, is left alone.
  if (FProgramWindow && FProgramWindow->isVisible() && FProgramWindowPlace == TProgramWindowPlace::OverTheDashboard)
    FProgramWindow->raise();
}

// Brings the dashboard in front of another window. If that window has a platform window that is
// not exposed yet, the raise waits for its expose event; with null or an exposed window it happens
// at once. A later call replaces an earlier wait.
void TFrameTabbedGUI::RaiseDashboardOver(QWidget* other) {
  QWindow* handle = other ? other->windowHandle() : nullptr;
  if (handle && !handle->isExposed()) {
    if (FRaiseAfter) FRaiseAfter->removeEventFilter(this);
    FRaiseAfter = handle;
    handle->installEventFilter(this);
    return;
  }
  RaiseDashboard();
}

void TFrameTabbedGUI::RaiseDashboard() {
  QWidget* dashboard = window();
  // A hidden dashboard is not brought up by this.
  if (!dashboard->isVisible()) return;
  dashboard->raise();
  dashboard->activateWindow();
  // Comes last, so that the editor ends up over the dashboard just raised.
  RaiseProgramWindow();
}

// Serves three waits: the show of the editor's owner, the exposure of the window in FRaiseAfter,
// and clicks or activation of the kept owner. The work is put off with a zero timer bound to this
// frame, so it is dropped if the frame goes first. The event itself is not swallowed but handed to
// the base class.
bool TFrameTabbedGUI::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FProgramOwner && event->type() == QEvent::Show) {
    FProgramOwner->removeEventFilter(this);
    FProgramOwner = nullptr;
    // Once the owner's show has gone through (a maximised window has its size then).
    QTimer::singleShot(0, this, [this] {
      // Tested again because the editor may have been closed or shown between the event and this
      // call.
      if (FProgramWindow && !FProgramWindow->isVisible()) ShowProgramWindow();
    });
  }
  // An expose event also comes when a window stops being exposed, so the state is asked as well.
  if (watched == FRaiseAfter && event->type() == QEvent::Expose && FRaiseAfter->isExposed()) {
    FRaiseAfter->removeEventFilter(this);
    FRaiseAfter = nullptr;
    // After the focus that window takes as it comes on the screen.
    QTimer::singleShot(0, this, [this] { RaiseDashboard(); });
  }
  if (IsClickInKeptOwner(watched, event) || (watched == FKeptOwner && event->type() == QEvent::WindowActivate)) {
    // After the window manager's raise of the owner, which came before the event.
    QTimer::singleShot(0, this, [this] { RaiseProgramWindow(); });
  }
  return QWidget::eventFilter(watched, event);
}

int TFrameTabbedGUI::PageCount() const { return int(FPages.size()); }
// An index out of range gives null, also the -1 that currentIndex() returns when there are no
// tabs.
TBlock* TFrameTabbedGUI::PageBlock(int page) const {
  return page >= 0 && page < PageCount() ? FPages[std::size_t(page)]->Block : nullptr;
}
TFrameGUI* TFrameTabbedGUI::PageGUI(int page) const {
  return page >= 0 && page < PageCount() ? FPages[std::size_t(page)]->GUI : nullptr;
}
// False for an index out of range too, so "not a subsystem" does not by itself mean a generic
// page; the block must be tested as well.
bool TFrameTabbedGUI::IsSubSystemPage(int page) const {
  return page >= 0 && page < PageCount() && FPages[std::size_t(page)]->SubSystem;
}

bool TFrameTabbedGUI::ShiftHeld() const {
  // Asks for the state of the keys at this moment, not the one of the last event handled.
  return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
}

// A page's block may only be touched while the open project still holds it.
bool TFrameTabbedGUI::IsLive(TBlock* block) const {
  // Compares pointers and does not look into the block, so a pointer to a deleted block may be
  // passed. Searching the top-level pool is enough, since pages are made only for its blocks.
  TProject* project = FHost.Project ? FHost.Project() : nullptr;
  if (!block || !project || !project->GetModel()) return false;
  TBlockPool* pool = project->GetModel()->GetBlockPool();
  for (int i = 0; i < pool->Count(); ++i)
    if (pool->Get(i) == block) return true;
  return false;
}

// The block's state must not keep a frame that goes with its page.
void TFrameTabbedGUI::ReleaseGUI(TBlock* block, TFrameGUI* frame) const {
  // Lets go only if the state still points at this very frame; a frame set in the meantime stays.
  auto* generic = dynamic_cast<TBlockGeneric*>(block);
  if (generic && generic->Lua() && TLuaLibGUI::GetGUI(generic->Lua()->State()) == frame)
    TLuaLibGUI::SwapGUI(generic->Lua()->State(), nullptr);
}

// Order matters: the timer stops and the program's state goes before the frames it draws on.
// Generic blocks live on with their states, so these are detached from the frame before its sheet
// is deleted.
void TFrameTabbedGUI::ClearAll() {
  FTimer->stop();
  FLua.reset();
  // Removing tabs changes the current one. Without the block, PageControlChange would run while
  // FPages still holds pages that are already deleted.
  const bool blocked = FPageControl->blockSignals(true);
  for (auto& page : FPages) {
    if (!page->SubSystem && IsLive(page->Block)) ReleaseGUI(page->Block, page->GUI);
    delete page->Sheet;
  }
  FPages.clear();
  FPageControl->clear();
  FPageControl->blockSignals(blocked);
  SetToken(NameToken, "");
  SetToken(UUIDToken, "");
}

int TFrameTabbedGUI::AddPage(TBlock* block, bool subSystem) {
  // ClearAll does not set the counter back, so a rebuilt page gets a new object name.
  const int number = FNextNumber++;
  auto page = std::make_unique<TPage>();
  page->Sheet = new QWidget;
  page->Sheet->setObjectName(QStringLiteral("TabSheet") + QString::number(number));
  auto* sheetLayout = new QVBoxLayout(page->Sheet);
  sheetLayout->setContentsMargins(0, 0, 0, 0);
  page->GUI = new TFrameGUI(page->Sheet);
  page->GUI->setObjectName(QStringLiteral("FrameGUI") + QString::number(number));
  page->GUI->setToolTip(QString::fromStdString(block->GetName()));
  page->GUI->SetResizeParent(false);
  // A page added while the dashboard is zoomed starts at the current zoom.
  ZoomPage(*page->GUI);
  sheetLayout->addWidget(page->GUI);
  page->Block = block;
  page->SubSystem = subSystem;
  const QIcon icon = style()->standardIcon(subSystem ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  // The first tab added becomes current at once, and its signal would come before the page is in
  // FPages.
  const bool blocked = FPageControl->blockSignals(true);
  FPageControl->addTab(page->Sheet, icon, QString::fromStdString(block->GetName()));
  FPageControl->blockSignals(blocked);
  FPages.push_back(std::move(page));
  return PageCount() - 1;
}

// The caller has checked the type, as the cast does not. The page is made before any Lua runs,
// because generic:open needs a frame to put its controls on. On failure the error is shown and the
// block's state closed, but the page stays and the build goes on.
void TFrameTabbedGUI::AddGenericPage(TBlock& block) {
  auto& generic = static_cast<TBlockGeneric&>(block);
  const int index = AddPage(&block, false);
  try {
    generic.Reload();
    if (TLua* lua = generic.GetLua()) {
      TLuaLibGUI::SwapGUI(lua->State(), PageGUI(index));
      // The function is optional: a script without it leaves the page empty.
      if (lua->IsFunction("generic.open")) lua->Call("generic:open");
    }
  } catch (...) {
    ShowFailure(std::current_exception());
    generic.CloseLua();
  }
}

// Collects depth first, in pool order, the enabled generic blocks that carry the TabbedGUI flag. A
// nested subsystem gets no page of its own: its blocks land on the page of the outermost one. If a
// subsystem is disabled, its whole content is left out.
void TFrameTabbedGUI::ListTabbedBlocks(TBlockShowSubSystem& level, std::vector<TBlock*>& list) {
  TBlockPool* pool = level.GetNestedBlockPool();
  if (!pool) return;
  for (int i = 0; i < pool->Count(); ++i) {
    TBlock* block = pool->Get(i);
    if (!block || block->IsDisabled()) continue;
    if (auto* nested = dynamic_cast<TBlockShowSubSystem*>(block)) {
      ListTabbedBlocks(*nested, list);
    } else if (dynamic_cast<TBlockGeneric*>(block) && block->Flags().Test(TBlock::TabbedGUI)) {
      list.push_back(block);
    }
  }
}

void TFrameTabbedGUI::AddSubSystemPage(TBlockShowSubSystem& level, TGenerator& g) {
  std::vector<TBlock*> tabbed;
  ListTabbedBlocks(level, tabbed);
  // A subsystem without such blocks gets neither a page nor a part in the program.
  if (tabbed.empty()) return;
  AddPage(&level, true);
  // The number of the tab in Lua, one more than the page index. Generic pages count too: with one
  // generic page in front, the first subsystem is items[2]. RunProgram and TimerTimer pass page +
  // 1 to match.
  const int n = PageCount();
  const std::string rule(80, '-');
  g.Line("");
  g.Line(rule);
  g.Printf("-- Tab %d: %s", n, CommentLineText(level.GetName()).c_str());
  g.Line(rule);
  g.Printf("items[%d] = {}", n);
  int k = 0;
  for (TBlock* block : tabbed) {
    ++k;
    auto* generic = static_cast<TBlockGeneric*>(block);
    try {
      generic->Reload();
      TLua* lua = generic->GetLua();
      if (!lua) continue;
      if (!lua->IsFunction("generic.generate"))
        throw TError(SourceName, __LINE__, "Can't find function generic:generate");
      std::string code;
      // The block's script writes its own part of the program: it is called with "tabbedGUI" and
      // returns Lua source as text.
      if (lua->CallFormat("generic:generate", "A>A", std::string("tabbedGUI"), &code) < 1)
        throw TError(SourceName, __LINE__, "generic:generate('tabbedGUI') must return a result");
      g.Line("");
      g.Line("-- " + CommentLineText(generic->GetName()));
      g.Line("do");
      // Wrapped in a function of its own, the block's code can keep its locals to itself and end
      // with a return. What it returns is stored in items and must offer start, step and stop,
      // which the loops below call.
      g.Line("  local f = function()");
      g.Line(code);
      g.Line("  end");
      g.Printf("  items[%d][%d] = f()", n, k);
      g.Line("end");
    } catch (...) {
      // The first failing block ends the work on this subsystem, so its tab gets no start, step or
      // stop functions in the program.
      ShowFailure(std::current_exception(), "Call generic:generate('tabbedGUI')");
      generic->CloseLua();
      return;
    }
  }
  // For tab 2 and "start" this writes items[2].start, a function that calls self[i].start() for
  // each block in turn. The tab's function takes self, the blocks' functions are called without
  // it.
  for (const char* name : {"start", "step", "stop"}) {
    g.Line("");
    g.Printf("items[%d].%s = function(self)", n, name);
    g.Line("  for i = 1, #self do");
    g.Printf("    self[i].%s()", name);
    g.Line("  end");
    g.Line("end");
  }
}

bool TFrameTabbedGUI::RunProgram(const std::string& text) {
  try {
    // Held locally until its main part has run; FLua takes it over only then, so a program that
    // fails to load or run does not get there.
    auto lua = std::make_unique<TLua>(QStringLiteral("TFrameTabbedGUI"), text, StateMask);
    // Block code outside a run: the same limits as the blocks' own states.
    lua->Sandbox(TBlockGeneric::ScriptInstructionLimit, TBlockGeneric::ScriptMemoryLimit);
    for (const TStateLibrary& entry : StateLibraries) {
      if (std::string_view(entry.ClassName) == "Block") {
        lua->AddLibrary(new TNoBlockLibrary, true);
      } else if (std::string_view(entry.ClassName) == "GUI") {
        lua->AddLibrary(new TLuaLibGUI, true);
      } else if (TLuaLibrary* library = BlockServices::GenericLibraries().CreateLibrary(entry.ClassName)) {
        lua->AddLibrary(library, true);
      } else {
        lua->AddLibrary(new TLuaLibUnavailable(entry.LuaName), true);
      }
    }
    // Running the text fills items and defines the global functions, so it must come before the
    // first call of start.
    lua->Run(0);
    FLua = std::move(lua);
    for (int page = 0; page < PageCount(); ++page) {
      if (!IsSubSystemPage(page)) continue;
      // start draws on whichever frame the state points at, so the frame is changed before each
      // call. Afterwards the last subsystem's frame is still set, until PageControlChange picks
      // the visible one.
      TLuaLibGUI::SwapGUI(FLua->State(), PageGUI(page));
      FLua->CallFormat("start", "i", page + 1);
    }
    return true;
  } catch (...) {
    ShowFailure(std::current_exception(), "Calling start()");
    // Without the state the timer has no program to step.
    FLua.reset();
    return false;
  }
}

// Rebuilds everything from the open project and answers whether the generated program started.
// Without a project it still runs a program, one with no tabs. On false the pages stay, but
// FTimer, stopped in ClearAll, is not started again.
bool TFrameTabbedGUI::Build() {
  ClearAll();
  FPanelButtonBar->show();
  TGenerator g;
  g.Line("items = {}");
  TProject* project = FHost.Project ? FHost.Project() : nullptr;
  if (project && project->GetModel()) {
    TBlockPool* pool = project->GetModel()->GetBlockPool();
    for (int i = 0; i < pool->Count(); ++i) {
      TBlock* block = pool->Get(i);
      if (!block || project->GetSettings().IsHiddenName(QString::fromStdString(block->GetName()))) continue;
      // At the top level a generic block gets its page whether or not it has the TabbedGUI flag;
      // the flag counts only inside subsystems.
      if (dynamic_cast<TBlockGeneric*>(block)) AddGenericPage(*block);
      else if (auto* level = dynamic_cast<TBlockShowSubSystem*>(block)) AddSubSystemPage(*level, g);
    }
  }
  const std::string rule(80, '-');
  // The entry points for the C++ side: each takes a tab number and passes the call on to that
  // tab's entry in items. Only start is framed by gui.updateBegin and gui.updateEnd.
  for (const std::string& line : {std::string(), rule, std::string("-- Interface"), rule, std::string(),
                                  std::string("start = function(tabNumber)"), std::string("  gui.updateBegin()"),
                                  std::string("  items[tabNumber]:start()"), std::string("  gui.updateEnd()"),
                                  std::string("end"), std::string(), std::string("step = function(tabNumber)"),
                                  std::string("  items[tabNumber]:step()"), std::string("end"), std::string(),
                                  std::string("stop = function(tabNumber)"), std::string("  items[tabNumber]:stop()"),
                                  std::string("end")})
    g.Line(line);
  const std::string text = g.Text();
  FProgramText = text;
  // The generated program, for reading, in the editor window beside the dashboard: it
  // holds back neither the dashboard nor the window that shows it. Its owner is the
  // window the frame lies on, so that it can be read beside a modal tabbed-GUI window
  // (a modal window leaves its own windows usable). Behind the dashboard it is a plain
  // window, which window managers do not keep over its owner.
  if (!FProgramWindow) {
    // Made only if there is none, so a rebuild keeps an open editor and just replaces its text.
    FProgramWindow = new TDialogMemoEdit(window());
    FProgramWindow->setAttribute(Qt::WA_DeleteOnClose);
    FProgramWindow->setModal(false);
    if (FProgramWindowPlace == TProgramWindowPlace::BehindTheDashboard)
      FProgramWindow->setWindowFlags((FProgramWindow->windowFlags() & ~Qt::WindowType_Mask) | Qt::Window);
  }
  FProgramWindow->SetText(QString::fromStdString(text));
  ShowProgramWindow();
  if (!RunProgram(text)) {
    // The editor does not stay open with a program that failed to start.
    delete FProgramWindow.data();
    return false;
  }
  ShowLogo();
  // Called by hand, because the tabs were added with signals blocked: sets the tokens and the
  // frame for the tab now in front.
  PageControlChange();
  ApplicationEventsIdle();
  FTimer->start();
  return true;
}

void TFrameTabbedGUI::ShowLogo() {
  TProject* project = FHost.Project ? FHost.Project() : nullptr;
  const QString folder = project ? project->GetDirectory() : QString();
  const QString bitmap = QDir(folder).filePath(QStringLiteral(".logo.bmp"));
  QImage image;
  // The empty folder is tested first, since QDir takes an empty path as the working directory and
  // would look for a logo there.
  if (folder.isEmpty() || !QFileInfo(bitmap).isFile() || !image.load(bitmap)) {
    FPanelLogo->hide();
    return;
  }
  FImage->setPixmap(QPixmap::fromImage(image));
  // The panel takes the width of the picture, and the credit text gets the height left under it.
  FImage->setFixedHeight(image.height());
  FPanelLogo->setFixedWidth(image.width());
  QFile html(QDir(folder).filePath(QStringLiteral(".logo.html")));
  // A credit text, not a document: a bounded read. Its mini-HTML may name its colours as
  // the program does ("clNavy").
  if (html.open(QIODevice::ReadOnly))
    FHTMLCredit->setText(MiniHtmlToRichText(QString::fromUtf8(html.read(64 * 1024))));
  FPanelLogo->show();
}

// Acts on subsystem pages only, as generic pages draw through their own states. While a generic
// page is in front, the tokens keep the values of the last subsystem shown.
void TFrameTabbedGUI::PageControlChange() {
  const int page = FPageControl->currentIndex();
  if (!IsSubSystemPage(page)) return;
  TBlock* block = PageBlock(page);
  SetToken(NameToken, block->GetName());
  SetToken(UUIDToken, UUIDToString(block->GetUUID()));
  if (FLua) TLuaLibGUI::SwapGUI(FLua->State(), PageGUI(page));
}

// Refreshes the labels and the graph, then steps the visible subsystem page. The step is made
// whether or not a simulation runs; only the page's grid depends on that. Pages in the background
// are not stepped.
void TFrameTabbedGUI::TimerTimer() {
  const bool running = FHost.Running && FHost.Running();
  if (running) {
    const std::int64_t step = FHost.Step ? FHost.Step() : 0;
    const double rate = FHost.Rate ? FHost.Rate() : 0.0;
    FSimulationLabel1->setText(QStringLiteral("Step ") + QString::number(static_cast<std::uint64_t>(step)));
    FSimulationLabel2->setText(FormatSI(rate) + QStringLiteral(" steps/sec"));
    AddTabbedGUIPerformanceValue(FPerformanceGraph, static_cast<std::int64_t>(rate));
  } else {
    FSimulationLabel1->clear();
    FSimulationLabel2->clear();
  }
  // Leaves the timer running, so the labels go on without a program.
  if (!FLua) return;
  // A step may open a message box, whose event loop would let the timer fire again inside the
  // step. Stopped here and started at the end, it also counts a full interval after a slow step.
  FTimer->stop();
  const int page = FPageControl->currentIndex();
  if (IsSubSystemPage(page)) {
    PageGUI(page)->SetGridHidden(running);
    try {
      TLuaLibGUI::SwapGUI(FLua->State(), PageGUI(page));
      FLua->CallFormat("step", "i", page + 1);
    } catch (...) {
      ShowFailure(std::current_exception());
      // Dropping the state means a failing step is reported once, not ten times a second.
      FLua.reset();
    }
  }
  FTimer->start();
}

// Apply and Reset need a generic page in front; Open and Save as need at least one page and a
// hidden quick start. Start and Stop stay disabled while the host has no callback for them.
void TFrameTabbedGUI::ApplicationEventsIdle() {
  const bool generic = PageBlock(FPageControl->currentIndex()) && !IsSubSystemPage(FPageControl->currentIndex());
  // isHidden() tells whether the widget itself was hidden. Unlike isVisible() it does not depend
  // on the parents, so the answer also holds before the frame is on the screen.
  const bool quickHidden = FQuickStart->isHidden();
  Button(QStringLiteral("ButtonApply"))->setEnabled(generic);
  Button(QStringLiteral("ButtonReset"))->setEnabled(generic);
  const bool open = PageCount() > 0 && quickHidden;
  Button(QStringLiteral("ButtonOpen"))->setEnabled(open);
  Button(QStringLiteral("ButtonSaveAs"))->setEnabled(open && quickHidden);
  Button(QStringLiteral("ButtonSimulationSettings"))->setEnabled(quickHidden);
  Button(QStringLiteral("ButtonSimulationStart"))->setEnabled(FHost.StartEnabled && FHost.StartEnabled());
  Button(QStringLiteral("ButtonSimulationStop"))->setEnabled(FHost.StopEnabled && FHost.StopEnabled());
}

// Takes over and stores the values of the generic pages whose blocks still exist. Each page has
// its own try block: a failure is shown and closes that block's state, and the next page still
// gets its turn.
void TFrameTabbedGUI::ApplyAll() {
  for (int page = 0; page < PageCount(); ++page) {
    if (IsSubSystemPage(page) || !IsLive(PageBlock(page))) continue;
    auto* generic = static_cast<TBlockGeneric*>(PageBlock(page));
    try {
      if (TLua* lua = generic->GetLua()) TLuaLibGUI::SwapGUI(lua->State(), PageGUI(page));
      generic->Apply();
      generic->Store();
    } catch (...) {
      ShowFailure(std::current_exception());
      generic->CloseLua();
    }
  }
}

void TFrameTabbedGUI::ResetPage(int page) {
  // Also ends the call when there is no tab and the index is -1, before the tab's text is asked
  // for.
  if (page < 0 || page >= PageCount()) return;
  const QString text = QStringLiteral("Do you want to reset page '") + FPageControl->tabText(page) +
                       QStringLiteral("' to the default parameter set?");
  if (Services::MessageBox().ShowMessageBox(text, QStringLiteral("Confirmation"), QuestionYesNo) != AnswerYes)
    return;
  if (IsSubSystemPage(page) || !IsLive(PageBlock(page))) return;
  auto* generic = static_cast<TBlockGeneric*>(PageBlock(page));
  try {
    // The old controls and the old state go first; generic:open then fills the empty frame anew
    // and Apply takes over what it set. Unlike ApplyAll, nothing calls Store here.
    PageGUI(page)->Clear();
    generic->CloseLua();
    if (TLua* lua = generic->GetLua()) {
      TLuaLibGUI::SwapGUI(lua->State(), PageGUI(page));
      if (lua->IsFunction("generic.open")) lua->Call("generic:open");
      generic->Apply();
    }
  } catch (...) {
    ShowFailure(std::current_exception());
    generic->CloseLua();
  }
}

// Asks once for all pages, then treats each generic page as ResetPage does. A failure on one page
// does not stop the others.
void TFrameTabbedGUI::ResetAll() {
  if (Services::MessageBox().ShowMessageBox(QStringLiteral("Do you want to reset all pages to the default paramters?"),
                                            QStringLiteral("Confirmation"), QuestionYesNo) != AnswerYes)
    return;
  for (int page = 0; page < PageCount(); ++page) {
    if (IsSubSystemPage(page) || !IsLive(PageBlock(page))) continue;
    auto* generic = static_cast<TBlockGeneric*>(PageBlock(page));
    try {
      PageGUI(page)->Clear();
      generic->CloseLua();
      if (TLua* lua = generic->GetLua()) {
        TLuaLibGUI::SwapGUI(lua->State(), PageGUI(page));
        if (lua->IsFunction("generic.open")) lua->Call("generic:open");
        generic->Apply();
      }
    } catch (...) {
      ShowFailure(std::current_exception());
      generic->CloseLua();
    }
  }
}

// Returns an empty string when the user cancels, which the callers test for.
QString TFrameTabbedGUI::AskFile(bool save) {
  QFileDialog dialog(this, QString(), QString(), QStringLiteral("Contens (*.txt);;All files (*)"));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // A name typed without an ending gets this one: "values" becomes "values.txt".
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

// A negative page means all pages, otherwise only that one is loaded. Subsystem pages are
// included, unlike in ApplyAll and ResetAll. The tab's text goes along with each page, as it does
// in SaveContent, so both sides use the same name.
void TFrameTabbedGUI::LoadContent(const QString& fileName, int page) {
  for (int p = 0; p < PageCount(); ++p)
    if (page < 0 || p == page) LoadControlValues(*PageGUI(p), FPageControl->tabText(p), fileName);
}

// Called page by page with the same file name, following the same rule for a negative page as
// LoadContent.
void TFrameTabbedGUI::SaveContent(const QString& fileName, int page) {
  for (int p = 0; p < PageCount(); ++p)
    if (page < 0 || p == page) SaveControlValues(*PageGUI(p), FPageControl->tabText(p), fileName);
}

void TFrameTabbedGUI::OpenContent() {
  const QString file = AskFile(false);
  if (!file.isEmpty()) LoadContent(file, -1);
}

void TFrameTabbedGUI::SaveContentAs() {
  const QString file = AskFile(true);
  if (!file.isEmpty()) SaveContent(file, -1);
}

void TFrameTabbedGUI::OpenPageContent(int page) {
  // Needed before LoadContent, where the -1 of an empty tab row would mean all pages; it also
  // saves asking for a file in vain.
  if (page < 0 || page >= PageCount()) return;
  const QString file = AskFile(false);
  if (!file.isEmpty()) LoadContent(file, page);
}

void TFrameTabbedGUI::SavePageContentAs(int page) {
  // Same guard as in OpenPageContent, here in front of SaveContent.
  if (page < 0 || page >= PageCount()) return;
  const QString file = AskFile(true);
  if (!file.isEmpty()) SaveContent(file, page);
}

// Shows the side panel and gives it a host of its own, whose callbacks lead back to this frame.
// They capture "this", which is sound because the panel is a child of the frame. The host is asked
// at each call, so a later SetHost takes effect here too.
void TFrameTabbedGUI::ShowQuickStart(const QString& folder) {
  FQuickStart->show();
  TFrameQuickStartTabbedGUI::THost host;
  host.StopSimulation = [this] {
    // Passed on only while a simulation runs.
    if (FHost.Running && FHost.Running() && FHost.StopSimulation) FHost.StopSimulation();
  };
  // Answers false when the host cannot open projects.
  host.OpenProject = [this](const QString& project) { return FHost.OpenProject && FHost.OpenProject(project); };
  host.Rebuild = [this] { Build(); };
  host.ProjectDirectory = [this] {
    TProject* project = FHost.Project ? FHost.Project() : nullptr;
    return project ? project->GetDirectory() : QString();
  };
  FQuickStart->Init(std::move(host), folder);
}

void TFrameTabbedGUI::SetZoom(double zoom) {
  // The centre scales by one plus the change (the way it always has), not by the ratio.
  const int m = int((zoom - FZoom) * 10000 + 10000);
  // From zoom 1.0 to 1.5, m is 15000 and a 10 point font becomes 15 points.
  QFont font = FPanelCenter->font();
  // A font set in pixels reports a point size of -1 and is left as it is.
  if (font.pointSizeF() > 0) font.setPointSizeF(std::max(1.0, font.pointSizeF() * m / 10000.0));
  FPanelCenter->setFont(font);
  // Must be set before the loop, since ZoomPage reads it. The pages are sized from the zoom
  // itself, not from the change.
  FZoom = zoom;
  for (int page = 0; page < PageCount(); ++page) ZoomPage(*PageGUI(page));
}

// The pages' texts scale with the zoom: a page's frame has a font of its own, which the
// centre's font does not reach.
void TFrameTabbedGUI::ZoomPage(TFrameGUI& gui) const {
  // At zoom 1.5 the grid is 75, at 0.5 it is 25; a fraction is cut off.
  gui.SetGridSize(int(FZoom * 50));
  QFont font = gui.font();
  // Rounded to whole pixels and kept at 1 or more, as Qt does not accept a pixel size of 0.
  font.setPixelSize(std::max(1, int(std::lround(TFrameGUI::FontPixelSize * FZoom))));
  gui.setFont(font);
}
