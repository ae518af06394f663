// The generic block window: its layout, the script protocol calls it drives, the
// source page and the window-menu commands.
#include "Blocks/Forms/FormGeneric.h"

#include "Base/WindowPlacement.h"

#include "Blocks/Forms/FormHost.h"
#include "Blocks/Forms/FramePinEdit.h"
#include "Blocks/Generic.h"
#include "Blocks/LibraryPath.h"
#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/Usul.h"
#include "Dialogs/DialogListBrowser.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Frames/FrameAdvMemo.h"
#include "Frames/GUI/GUIFrm.h"
#include "Frames/GUI/LuaLibGUI.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Pins/PinPool.h"
#include "Base/ModalAnswerer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int PinPanelWidth = 184;

// The panel is returned and its pin list comes back through edit. The list has no pool until Init
// is called on it, which the constructor does only when there is a block.
QWidget* MakePinPanel(QWidget* parent, const char* name, const QString& caption, TFramePinEdit*& edit) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(QLatin1String(name));
  panel->setFixedWidth(PinPanelWidth);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* label = new QLabel(caption, panel);
  label->setStyleSheet(QStringLiteral("background: #d8d8d8; padding: 2px;"));
  layout->addWidget(label);
  edit = new TFramePinEdit(panel);
  layout->addWidget(edit, 1);
  // An explicit hide is needed: a child that was never hidden would appear together with its
  // window. ShowInputPinsPanel and ShowOutputPinsPanel bring the panels up when the block asks for
  // them.
  panel->hide();
  return panel;
}

// The pin lists that scripts place with gui.add("InputPinEditor", ...) and
// gui.add("OutputPinEditor", ...): list editors of the pools of the block in item slot 1
// of the calling state. A window that holds the frame takes the editors' changes as
// its own (TFramePinEdit finds its enclosing block window).
class TPinEditorMaker final : public TGUIPinEditorMaker {
public:
  QWidget* MakePinEditor(QWidget* parent, void* block, bool input, std::uint32_t newPinTypes,
                         std::uint8_t options) override {
    // The cast undoes a conversion to void*, so the caller must have passed a TBlock pointer, not
    // a pointer to a derived class turned into void* directly.
    auto* owner = static_cast<TBlock*>(block);
    if (!owner) return nullptr;
    auto* edit = new TFramePinEdit(parent);
    // The second argument is the same as for the window's own side panels, 1 for inputs and 2 for
    // outputs; the pin types and options are the caller's here instead of fixed.
    if (input)
      edit->Init(&owner->Inputs(), 1, newPinTypes, options);
    else
      edit->Init(&owner->Outputs(), 2, newPinTypes, options);
    return edit;
  }
};

// A single instance without state serves every script. Register hands out its address, so it has
// to live as long as the registration; Unregister takes the address back.
TPinEditorMaker PinEditorMaker;

}  // namespace

// The main window is the parent, and the base class sets the window to delete itself on close, so
// a caller must not delete it after it has closed.
TFormBase* TFormGeneric::Create(TBlockGeneric& block, bool asParent) {
  return new TFormGeneric(FormServices::Host().MainWindow(), asParent, &block);
}

void TFormGeneric::Register() {
  TBlockGeneric::SetFormMaker(&TFormGeneric::Create);
  GUIServices::SetPinEditorMaker(&PinEditorMaker);
}

void TFormGeneric::Unregister() {
  TBlockGeneric::SetFormMaker(nullptr);
  GUIServices::SetPinEditorMaker(nullptr);
}

// All widgets are made before FormCreate and UpdateState run at the end, since both reach into the
// pin lists, the frame, the editor and the buttons. New controls that a script or UpdateState
// touches must be made before those calls.
TFormGeneric::TFormGeneric(QWidget* owner, bool asParent, TBlockGeneric* block)
    : TFormBase(owner, block), FBlock(block), FAsParent(asParent) {
  setObjectName(QStringLiteral("FormGeneric"));
  resize(829, 453);
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  FPageControl = new QTabWidget(central);
  FPageControl->setObjectName(QStringLiteral("PageControl"));
  FPageControl->setDocumentMode(true);
  auto* sheet1 = new QWidget;
  sheet1->setObjectName(QStringLiteral("TabSheet1"));
  auto* guiLayout = new QHBoxLayout(sheet1);
  guiLayout->setContentsMargins(0, 0, 0, 0);
  guiLayout->setSpacing(0);
  FInputPanel = MakePinPanel(sheet1, "AdvPanelInputPins", QStringLiteral("Inputs"), FInputPins);
  FFrameGUI = new TFrameGUI(sheet1);
  FFrameGUI->setObjectName(QStringLiteral("FrameGUI"));
  FOutputPanel = MakePinPanel(sheet1, "AdvPanelOutputPins", QStringLiteral("Outputs"), FOutputPins);
  guiLayout->addWidget(FInputPanel);
  guiLayout->addWidget(FFrameGUI, 1);
  guiLayout->addWidget(FOutputPanel);
  FPageControl->addTab(sheet1, QStringLiteral("GUI"));

  auto* sheet2 = new QWidget;
  sheet2->setObjectName(QStringLiteral("TabSheet2"));
  auto* editLayout = new QVBoxLayout(sheet2);
  editLayout->setContentsMargins(0, 0, 0, 0);
  auto* tools = new QWidget(sheet2);
  tools->setObjectName(QStringLiteral("Panel5"));
  tools->setFixedHeight(63);
  auto* toolLayout = new QHBoxLayout(tools);
  toolLayout->setContentsMargins(2, 0, 2, 2);
  // Two captioned groups: "Lua" (saving) and "Utils" (checks, browsing, the legend of the
  // GUI page's free and used rectangles).
  auto group = [&](const char* name, const QString& caption) {
    auto* box = new QGroupBox(caption, tools);
    box->setObjectName(QLatin1String(name));
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(4, 2, 4, 2);
    toolLayout->addWidget(box);
    return box;
  };
  QGroupBox* groupLua = group("AdvPanel1", QStringLiteral("Lua"));
  QGroupBox* groupUtils = group("AdvPanel2", QStringLiteral("Utils"));
  auto tool = [&](QGroupBox* box, const char* name, const QString& caption, const QString& hint) {
    auto* button = new QPushButton(caption, box);
    button->setObjectName(QLatin1String(name));
    button->setToolTip(hint);
    box->layout()->addWidget(button);
    return button;
  };
  FButtonSave = tool(groupLua, "ButtonSave", QStringLiteral("Save"), QStringLiteral("Save the modificatins and show GUI"));
  FButtonSaveAs = tool(groupLua, "ButtonSaveAs", QStringLiteral("Save as"),
                       QStringLiteral("Save with different name. Useful for library updates. Press [SHIFT] for direct "
                                      "library update"));
  auto* check = tool(groupUtils, "ButtonInit", QStringLiteral("Check"), QStringLiteral("Check syntax"));
  auto* browse = tool(groupUtils, "ButtonBrowse", QStringLiteral("Browse"), QStringLiteral("Browse variables"));
  auto* update = tool(groupUtils, "ButtonUpdate", QStringLiteral("Update"), QStringLiteral("Update form library"));
  update->setEnabled(false);
  // The legend: a swatch in the rectangle's colour and hatch beside its name.
  auto legend = [&](const char* name, const QString& caption, const QColor& colour, Qt::BrushStyle hatch) {
    auto* label = new QLabel(groupUtils);
    label->setObjectName(QLatin1String(name));
    QPixmap swatch(14, 14);
    swatch.fill(Qt::white);
    QPainter painter(&swatch);
    painter.setPen(colour);
    painter.setBrush(QBrush(colour, hatch));
    // With a one-pixel pen the outline lies one pixel beyond the given width and height, so 13
    // covers the pixels 0 to 13 of the 14-pixel swatch.
    painter.drawRect(0, 0, 13, 13);
    // Painting has to end before the pixmap is handed on, because a pixmap should not be copied
    // while a painter is active on it.
    painter.end();
    label->setPixmap(swatch);
    auto* text = new QLabel(caption, groupUtils);
    text->setObjectName(QLatin1String(name) + QStringLiteral("Caption"));
    groupUtils->layout()->addWidget(label);
    groupUtils->layout()->addWidget(text);
  };
  legend("LegendFree", QStringLiteral("Free"), QColor(Qt::green), Qt::BDiagPattern);
  legend("LegendUsed", QStringLiteral("Used"), QColor(Qt::red), Qt::DiagCrossPattern);
  FCheckShowFreeRect = new QCheckBox(QStringLiteral("Show container, free and used rectangle"), groupUtils);
  FCheckShowFreeRect->setObjectName(QStringLiteral("CheckBoxShowFreeRect"));
  groupUtils->layout()->addWidget(FCheckShowFreeRect);
  // The empty widget takes all the spare width, which keeps the two groups at the left at their
  // natural size.
  auto* empty = new QWidget(tools);
  empty->setObjectName(QStringLiteral("AdvPanelEmpty"));
  toolLayout->addWidget(empty, 1);
  // The tool panel's popup menu.
  tools->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* summary = new QAction(QStringLiteral("Summery..."), tools);
  summary->setObjectName(QStringLiteral("MenuItemSummery"));
  tools->addAction(summary);
  connect(summary, &QAction::triggered, this, &TFormGeneric::MenuItemSummeryClick);
  editLayout->addWidget(tools);
  FEditor = new TFrameAdvMemo(sheet2);
  FEditor->setObjectName(QStringLiteral("FrameAdvMemo"));
  editLayout->addWidget(FEditor, 1);
  FPageControl->addTab(sheet2, QStringLiteral("Edit"));
  layout->addWidget(FPageControl, 1);

  auto* lower = new QWidget(central);
  lower->setObjectName(QStringLiteral("PanelLower"));
  lower->setFixedHeight(25);
  auto* lowerLayout = new QHBoxLayout(lower);
  lowerLayout->setContentsMargins(0, 0, 8, 4);
  lowerLayout->addStretch(1);
  FButtonApply = new QPushButton(QStringLiteral("&Apply"), lower);
  FButtonApply->setObjectName(QStringLiteral("ButtonApply"));
  FButtonApply->setFixedSize(75, 21);
  FButtonOk = new QPushButton(QStringLiteral("&Ok"), lower);
  FButtonOk->setObjectName(QStringLiteral("ButtonOk"));
  FButtonOk->setFixedSize(75, 21);
  lowerLayout->addWidget(FButtonApply);
  lowerLayout->addWidget(FButtonOk);
  layout->addWidget(lower);
  setCentralWidget(central);

  connect(FButtonApply, &QPushButton::clicked, this, &TFormGeneric::ButtonApplyClick);
  connect(FButtonOk, &QPushButton::clicked, this, &TFormGeneric::ButtonOkClick);
  connect(FButtonSave, &QPushButton::clicked, this, &TFormGeneric::ButtonSaveClick);
  connect(FButtonSaveAs, &QPushButton::clicked, this, &TFormGeneric::ButtonSaveAsClick);
  connect(check, &QPushButton::clicked, this, &TFormGeneric::ButtonInitClick);
  connect(browse, &QPushButton::clicked, this, &TFormGeneric::ButtonBrowseClick);
  connect(FCheckShowFreeRect, &QCheckBox::toggled, this, &TFormGeneric::CheckBoxShowFreeRectClick);
  // Connected only after both pages are in place: adding the first page already makes it current,
  // and PageControlChange would then use the editor and the Apply button before they exist.
  connect(FPageControl, &QTabWidget::currentChanged, this, &TFormGeneric::PageControlChange);

  // The window menu: "Content..." with reset, load and save, then "Modify...".
  if (QMenu* menu = SystemMenu()) {
    menu->addSeparator();
    QMenu* content = menu->addMenu(QStringLiteral("Content..."));
    content->setObjectName(QStringLiteral("ContentMenu"));
    // These entries sit in the submenu, so Command(id) does not find them: it looks only at the
    // direct entries of the "Block" menu. They still carry their id as data and run through
    // SysCommand like the others.
    for (const auto& entry : {std::pair{"Reset", int(CommandReset)}, std::pair{"Load...", int(CommandLoad)},
                              std::pair{"Save...", int(CommandSaveAs)}}) {
      const int id = entry.second;  // a plain variable: clang cannot capture a structured binding
      QAction* action = content->addAction(QLatin1String(entry.first));
      action->setData(id);
      connect(action, &QAction::triggered, this, [this, id] {
        bool handled = false;
        SysCommand(id, handled);
      });
    }
    menu->addSeparator();
    // The part after the tab is only shown as the key. F4 itself works through the shortcut below,
    // which also serves a window that has no "Block" menu.
    AddCommand(QStringLiteral("Modify...\tF4"), CommandModify);
  }
  // F4 belongs to this window only (not to every window of the program).
  auto* f4 = new QShortcut(QKeySequence(Qt::Key_F4), this);
  f4->setContext(Qt::WindowShortcut);
  connect(f4, &QShortcut::activated, this, [this] {
    // No exception may leave the slot into Qt's event loop, so whatever is thrown ends here,
    // without a message.
    try {
      SysMenuModify();
    } catch (...) {
    }
  });

  if (block) {
    // The lists get their pools before FormCreate, which offers them to the GUI frame and then
    // runs the script's open function.
    FInputPins->Init(&block->Inputs(), 1, 8, 0);
    FOutputPins->Init(&block->Outputs(), 2, 8, 0);
  }
  FPageControl->setCurrentIndex(0);
  // Without the tab bar the user stays on the GUI page; the source page comes within reach when
  // SysMenuModify shows the bar.
  FPageControl->tabBar()->hide();
  if (block) {
    ShowInputPinsPanel(block->ShowInputPinsPanel());
    ShowOutputPinsPanel(block->ShowOutputPinsPanel());
  }
  // The modified flags of the pin lists and the editor are polled ten times a second. The timer is
  // a child of the window and ends with it.
  auto* idle = new QTimer(this);
  connect(idle, &QTimer::timeout, this, &TFormGeneric::UpdateState);
  idle->start(100);
  FormCreate();
  UpdateState();
}

// The frame is still alive at this point, as Qt deletes child widgets in the base destructor,
// after this body. A state that meanwhile shows another frame is left alone, so closing this
// window does not take the GUI from a different one.
TFormGeneric::~TFormGeneric() {
  // The block's state must not keep a frame that goes with this window.
  if (FBlock && FBlock->Lua() && TLuaLibGUI::GetGUI(FBlock->Lua()->State()) == FFrameGUI)
    TLuaLibGUI::SwapGUI(FBlock->Lua()->State(), nullptr);
}

void TFormGeneric::FormCreate() {
  // Both lists are made known to the frame under their names before the script opens and builds
  // its page.
  FFrameGUI->AddPinEditor("InputPinsPanel", FInputPins);
  FFrameGUI->AddPinEditor("OutputPinsPanel", FOutputPins);
  OpenScript(true);
  // Holding Shift while the window opens leads straight to the source. OpenScript handles script
  // errors itself, so this line is reached even when the script fails, and an error line it
  // recorded is then marked in the editor.
  if (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) SysMenuModify();
}

void TFormGeneric::OpenScript(bool takeParameters) {
  if (!FBlock) return;
  try {
    TLua* lua = FBlock->GetLua();
    // A script without an open function is no error: the GUI page just stays as it is.
    if (!lua || !lua->IsFunction("generic.open")) return;
    // The state must point to this window's frame before the script runs, as the script's GUI
    // calls go to the frame set in its state.
    TLuaLibGUI::SwapGUI(lua->State(), FFrameGUI);
    // Taken before the open function can change anything; ButtonOkClick goes back to these
    // parameters when applying is refused or fails.
    if (takeParameters) FParameterAtOpen = FBlock->GetParameterText();
    lua->CallFormat("generic:open", "b", FAsParent);
    if (QWidget* first = FFrameGUI->FirstFocusableControl()) first->setFocus();
  } catch (...) {
    ShowScriptError(std::current_exception());
  }
}

// Rethrows the stored exception to sort it by type and show it, then closes the state whatever the
// type was. Callers must therefore not go on using a TLua pointer they fetched before; the next
// GetLua builds a new state.
void TFormGeneric::ShowScriptError(const std::exception_ptr& error, bool atLine) {
  try {
    std::rethrow_exception(error);
  } catch (const TLuaError& e) {
    if (atLine) {
      // Line and message are kept as well as shown, because SysMenuModify loads the source anew
      // and then has to mark the line again. Save clears the line once the block is stored.
      FErrorLine = e.Line();
      FErrorMessage = QString::fromStdString(e.Message());
      FEditor->ShowLuaError(e, true);
    }
    ShowLuaError(e);
  } catch (const TError& e) {
    TError::Show(e);
  } catch (const std::exception& e) {
    TError::Show(TError("Blocks\\Forms\\FormGeneric", __LINE__, e.what()));
  }
  if (FBlock) FBlock->CloseLua();
}

void TFormGeneric::ShowInputPinsPanel(bool show) { FInputPanel->setVisible(show); }
void TFormGeneric::ShowOutputPinsPanel(bool show) { FOutputPanel->setVisible(show); }

// isVisibleTo asks whether a panel would show if the window were shown, so the answer is also
// right while the constructor runs the script, before the window is visible. With both panels on
// it is 184 + 184 = 368, with one 184.
int TFormGeneric::GetPinPanelsWidth() {
  return (FInputPanel->isVisibleTo(this) ? FInputPanel->width() : 0) +
         (FOutputPanel->isVisibleTo(this) ? FOutputPanel->width() : 0);
}

void TFormGeneric::ButtonApplyClick() {
  if (!FBlock) return;
  // A guarded pointer, because the script may remove or rebuild its controls while applying; it
  // then turns null and no focus is set.
  QPointer<QWidget> last = FFrameGUI->GetLastActiveControl();
  try {
    // Set again before each call into the script: after an error the state was closed, and the one
    // GetLua then gives has not been given this frame.
    if (TLua* lua = FBlock->GetLua()) TLuaLibGUI::SwapGUI(lua->State(), FFrameGUI);
    FBlock->Apply();
  } catch (...) {
    ShowScriptError(std::current_exception());
  }
  if (last) last->setFocus();
}

void TFormGeneric::ButtonOkClick() {
  if (!FBlock) return;
  try {
    if (TLua* lua = FBlock->GetLua()) {
      TLuaLibGUI::SwapGUI(lua->State(), FFrameGUI);
      const bool ok = FBlock->Apply();
      // The block is closed whether or not the script accepted the values. After a refusal the
      // parameters from the opening are put back and the window stays open.
      FBlock->Close();
      if (!ok) {
        FBlock->SetParameterText(FParameterAtOpen);
        return;
      }
    }
  } catch (...) {
    // With false the error is shown but neither recorded nor marked in the source editor.
    ShowScriptError(std::current_exception(), false);
    // The state was closed; the rebuilt one gets the parameters the window opened
    // with, not the script's defaults.
    try {
      if (FBlock->GetLua()) FBlock->SetParameterText(FParameterAtOpen);
    } catch (...) {
    }
    return;
  }
  // Only a modal use reads a result. The close that follows still passes the close query, so a
  // modified window asks about saving even after Ok.
  if (isModal() || windowModality() != Qt::NonModal) SetModalResult(1);
  close();
}

void TFormGeneric::SysMenuModify() {
  if (!FBlock) return;
  // Kept as a fallback: Save uses these parameters when the state is gone by then, for instance
  // after a script error.
  FParameterAtModify = FBlock->GetParameterText();
  FPageControl->tabBar()->show();
  FEditor->SetSource(FBlock->GetSource());
  // Loading the source is not an edit; a flag left set would make UpdateState mark the whole
  // window as modified.
  FEditor->SetModified(false);
  if (FErrorLine > 0) FEditor->ShowError(FErrorLine, FErrorMessage, true);
  FPageControl->setCurrentIndex(1);
  // Ctrl asks for 80 percent of the main window: 1600 x 1000 gives 1280 x 800. With neither a main
  // window nor a screen, 1280 x 960 gives 1024 x 768, the same as without Ctrl.
  if (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) {
    QWidget* main = FormServices::Host().MainWindow();
    const QSize size = main ? main->size() : (screen() ? screen()->availableSize() : QSize(1280, 960));
    FMinimumWidth = size.width() * 8 / 10;
    FMinimumHeight = size.height() * 8 / 10;
  } else {
    FMinimumWidth = 1024;
    FMinimumHeight = 768;
  }
  GrowToMinimum(true);
  FEditor->SetGUIBookmarks();
  FEditor->setFocus();
}

// Only grows, never shrinks. With move the window grows to both sides: at left 300 and width 829,
// a minimum of 1024 lacks 195, so left becomes 300 - 97 = 203. The shift has to come before
// setWidth, after which the difference would be zero.
void TFormGeneric::GrowToMinimum(bool move) {
  QRect g = geometry();
  if (g.width() < FMinimumWidth) {
    if (move) g.moveLeft(g.left() - (FMinimumWidth - g.width()) / 2);
    g.setWidth(FMinimumWidth);
  }
  if (g.height() < FMinimumHeight) {
    if (move) g.moveTop(g.top() - (FMinimumHeight - g.height()) / 2);
    g.setHeight(FMinimumHeight);
  }
  // Growing upwards can push the title bar off the top: top 100 and height 453 with a minimum of
  // 768 gives 100 - 157 = -57, which becomes 0. moveTop keeps the height.
  if (g.top() < 0) g.moveTop(0);
  setGeometry(g);
  // Grown, the window still lies fully on its screen.
  if (isVisible()) PlaceOnScreen(*this);
}

void TFormGeneric::PageControlChange() {
  if (FPageControl->currentIndex() != 0) {
    // Switching pages by hand grows the window only to the right and downwards, so it does not
    // jump. Going back to the GUI page leaves the size alone.
    GrowToMinimum(false);
    FEditor->SetGUIBookmarks();
  }
  // Brings the Apply button in line with the page at once instead of at the next timer tick.
  UpdateState();
}

// Stores in a fixed order: source into the block, state rebuilt with the old parameters, then the
// file. Any failure leaves by exception before the window's own flag is cleared, and callers such
// as the close query rely on that to keep the window open.
void TFormGeneric::Save() {
  if (!FBlock) return;
  FInputPins->SetModified(false);
  FOutputPins->SetModified(false);
  // The parameters as they are now (applied or not), so that saving never resets them
  // to the script's defaults; the ones taken at "Modify..." when the state is gone.
  std::string parameters = FBlock->Lua() ? FBlock->GetParameterText() : std::string();
  if (parameters.empty()) parameters = FParameterAtModify;
  // The source is taken over only after an edit: before "Modify..." the editor was never given the
  // block's text, and copying it regardless would overwrite the script.
  if (FEditor->IsModified()) {
    FBlock->SetSource(FEditor->GetSource());
    FEditor->SetModified(false);
  }
  // A block without a script (one of a kind this vela does not know, or one whose file
  // held none) has no state to build again: it is stored as it is.
  if (!FBlock->GetSource().empty()) {
    try {
      // The controls of the old script are removed before its state is closed, and the rebuilt
      // script fills an empty frame.
      FFrameGUI->Clear();
      FBlock->CloseLua();
      if (TLua* lua = FBlock->CreateLua()) {
        TLuaLibGUI::SwapGUI(lua->State(), FFrameGUI);
        // The parameters go in before init and open run, so both see the user's values rather than
        // the defaults.
        FBlock->SetParameterText(parameters);
        lua->Call("generic:init");
        if (lua->IsFunction("generic.open")) lua->CallFormat("generic:open", "b", FAsParent);
        // Only a script that started well leads back to the GUI page; after an error the user
        // stays with the source.
        FPageControl->setCurrentIndex(0);
      }
    } catch (...) {
      ShowScriptError(std::current_exception(), false);
      // Without its state the block would be stored without its parameters: it is not
      // stored, and the window stays modified (a close or a quit that asked stops).
      throw TError("Blocks\\Forms\\FormGeneric", __LINE__,
                   "Block '" + FBlock->GetClassName() + "--" + FBlock->GetName() +
                       "' was not saved: its script failed (see the error before)");
    }
  }
  // A block of a kind this vela does not know keeps its file's text: where that text
  // cannot take the window's changes, they are not saved, and the user is told.
  const bool lost = !FBlock->KeptTextTakesChanges();
  // A store that fails passes its error on: the window stays modified.
  FBlock->Store();
  // Told after the store, so the message that the file was kept appears only when storing did not
  // fail.
  if (lost)
    Services::MessageBox().ShowMessageBox(
        QStringLiteral("Block '%1' is of a kind this vela does not know: its file '%2' was kept as it was read, "
                       "without the changes of its pins and settings, which this vela cannot write into it.")
            .arg(QString::fromStdString(FBlock->GetClassName() + "--" + FBlock->GetName()), FBlock->GetOwnDataPath(false)),
        QStringLiteral("vela"), 48);
  SetModified(false);
  FErrorLine = 0;
}

bool TFormGeneric::IsModified() {
  // Polls first, so an edit made since the last timer tick is not missed when a closing window
  // asks.
  UpdateState();
  return TFormBase::IsModified();
}

void TFormGeneric::ButtonSaveClick() {
  // Save reports failure by exception, which must be shown here and not leave the slot.
  RunShowingErrors([this] { Save(); });
}

void TFormGeneric::SysMenuReset() {
  if (!FBlock || FPageControl->currentIndex() != 0) return;
  const int answer = Services::MessageBox().ShowMessageBox(
      QStringLiteral("Do you want to reset the block to the default paramters?"), windowTitle(), 4 | 32);
  // 6 is the Yes answer and 4 | 32 = 36 the question with Yes and No, the same values that the
  // close query in FormBase.cpp names.
  if (answer != 6) return;
  FFrameGUI->Clear();
  try {
    // Unlike in Save, no parameters are put into the rebuilt state, so the script starts from its
    // defaults; Apply below then takes them into the block.
    FBlock->CloseLua();
    if (TLua* lua = FBlock->GetLua()) {
      TLuaLibGUI::SwapGUI(lua->State(), FFrameGUI);
      if (lua->IsFunction("generic.open")) lua->CallFormat("generic:open", "b", FAsParent);
      FBlock->Apply();
    }
  } catch (...) {
    ShowScriptError(std::current_exception());
  }
}

void TFormGeneric::SysMenuLoad() {
  QFileDialog dialog(this, QString(), QString(), QStringLiteral("Content (*.txt);;All files (*)"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  try {
    LoadControlValues(*FFrameGUI, QString::fromStdString(FBlock->GetName()), dialog.selectedFiles().first());
  } catch (const TError& e) {
    TError::Show(e);
  }
}

void TFormGeneric::SysMenuSaveAs() {
  QFileDialog dialog(this, QString(), QString(), QStringLiteral("Content (*.txt);;All files (*)"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // A name typed without a suffix gets this one: "values" becomes "values.txt".
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  try {
    SaveControlValues(*FFrameGUI, QString::fromStdString(FBlock->GetName()), dialog.selectedFiles().first());
  } catch (const TError& e) {
    TError::Show(e);
  }
}

// Runs the script and its init function in a new state, without calling open. The state is closed
// either way, by ShowScriptError after an error and by the last line otherwise, so later calls
// start from a fresh one.
void TFormGeneric::ButtonInitClick() {
  if (!FBlock) return;
  try {
    TLua* lua = FBlock->CreateLua();
    lua->Run(0);
    lua->Call("generic:init");
  } catch (...) {
    ShowScriptError(std::current_exception());
    return;
  }
  FBlock->CloseLua();
}

void TFormGeneric::ButtonBrowseClick() {
  if (!FBlock) return;
  // The browser only reads the state's globals; nothing of the script runs.
  if (TLua* lua = FBlock->GetLua()) ShowListBrowserGlobals(this, *lua, QStringLiteral("generic"), 100, 5);
}

void TFormGeneric::ButtonSaveAsClick() {
  if (!FBlock) return;
  // The stored path is relative to a library folder: the file it names there.
  const QString library = LibraryPath::Resolve(FBlock->GetLibraryPath());
  const QFileInfo info(library);
  try {
    if ((QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) && !library.isEmpty() && info.isFile()) {
      // Only a file of the program's own Library folder is written without asking: the
      // library path comes from the block file, which a project may carry from anywhere.
      const QString root = QDir(GetLibraryPath()).canonicalPath();
      const QString target = info.canonicalFilePath();
      // The canonical paths have links and ".." resolved, and are empty for something that does
      // not exist. An empty root would leave "/" as the prefix, which fits every absolute Unix
      // path. The added slash keeps out neighbours: root "/a/Library" does not match
      // "/a/Library2/x".
      if (!root.isEmpty() && target.startsWith(root + QLatin1Char('/'))) {
        // The file is the one the block already names, so the library path needs no change.
        FEditor->SaveToFile(target);
        return;
      }
    }
    QFileDialog dialog(this, QString(), QString(), QStringLiteral("Library block (*);;Lua (*.lua)"));
    dialog.setObjectName(QStringLiteral("DialogSave"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (!library.isEmpty() && info.exists()) {
      dialog.setDirectory(info.absolutePath());
      dialog.selectFile(info.fileName());
    }
    if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString chosen = dialog.selectedFiles().first();
    FEditor->SaveToFile(chosen);
    // Set only after the write: an exception from SaveToFile skips it, and the block goes on
    // naming its former library file.
    FBlock->SetLibraryPath(LibraryPath::Relative(chosen));
    // The block file names its library file: the block changed.
    FBlock->Touch();
  } catch (const TError& e) {
    TError::Show(e);
  }
}

QStringList TFormGeneric::SummaryLines() {
  if (!FBlock) return {};
  const std::string name = FBlock->GetName();
  QStringList lines;
  lines << QStringLiteral("GetName: '") + QString::fromStdString(name) + QLatin1Char('\'');
  // The base class's version only reads the flag; the window's own would run UpdateState first.
  lines << QStringLiteral("Modify: ") + (TFormBase::IsModified() ? QStringLiteral("yes") : QStringLiteral("no"));
  lines << QStringLiteral("LibraryPath: '") + FBlock->GetLibraryPath() + QLatin1Char('\'');
  lines << QStringLiteral("MakePath: '") + FBlock->GetDataPath(name, false) + QLatin1Char('\'');
  lines << QStringLiteral("MakeDirectory: '") + FBlock->GetHiddenDataPath(name, false) + QLatin1Char('\'');
  lines << QString::fromStdString(FBlock->FlagsDescription());
  return lines;
}

void TFormGeneric::MenuItemSummeryClick() {
  TDialogMemoEdit dialog(this);
  dialog.AddLines(SummaryLines());
  ExecModal(dialog);
}

void TFormGeneric::CheckBoxShowFreeRectClick() { FFrameGUI->SetShowFreeRect(FCheckShowFreeRect->isChecked()); }

void TFormGeneric::UpdateState() {
  // The flag is only ever raised here, since other causes such as the settings dialog set it too;
  // Save lowers it.
  if (FInputPins->IsModified() || FOutputPins->IsModified() || FEditor->IsModified()) SetModified(true);
  // The base version must be named: IsModified of this class calls UpdateState, and a plain call
  // would recurse without end.
  FButtonSave->setEnabled(TFormBase::IsModified());
  FButtonApply->setEnabled(FPageControl->currentIndex() == 0);
}
