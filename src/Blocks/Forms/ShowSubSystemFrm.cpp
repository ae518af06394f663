// The sub-system window: layout, tool bar, pin avatars, timer, probe and commands. The
// script state that the frame calls lives in ShowSubSystemSarvo.cpp.
#include "Blocks/Forms/ShowSubSystemFrm.h"

#include "Base/WindowPlacement.h"
#include "Libraries/BlockVersionsDlg.h"
#include "Libraries/LibraryDlg.h"

#include "Avatar/Avatar.h"
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/BlockForms.h"
#include "Blocks/Forms/FormHost.h"
#include "Blocks/Forms/ToolBar.h"
#include "Blocks/Forms/FramePinEdit.h"
#include "Blocks/Generic.h"
#include "Blocks/Issues.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/LuaText.h"
#include "Core/UUID.h"
#include "Core/Services.h"
#include "Core/Signature.h"
#include "Core/Tokens.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Dialogs/DialogIssues.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Dialogs/DialogWireOverview.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Frames/FrameBar.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/MessagePack.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Base/ModalAnswerer.h"
#include "Base/Theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QSplitter>
#include <QSvgGenerator>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <lua.hpp>

#include <cstdio>
#include <unordered_map>

namespace {

constexpr const char* SourceName = "Blocks\\ShowSubSystemFrm";

bool LeftShiftHeld() { return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier; }

// A Lua value as the probe hint shows a table key or a scalar.
QString ScalarText(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TNIL:
      return QStringLiteral("nil");
    case LUA_TBOOLEAN:
      return lua_toboolean(L, index) ? QStringLiteral("true") : QStringLiteral("false");
    default: {
      size_t length = 0;
      const char* text = luaL_tolstring(L, index, &length);
      QString result = QString::fromUtf8(text, qsizetype(length)).toHtmlEscaped();
      lua_pop(L, 1);
      return result;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction

// The script gateway (ShowSubSystemSarvo.cpp).
TFrameDiagram::TSarvo* MakeShowSubSystemSarvo(TFormShowSubSystem* form);

TFormBase* TFormShowSubSystem::Create(TBlock& block, bool) {
  auto* subSystem = dynamic_cast<TBlockShowSubSystem*>(&block);
  if (!subSystem) return nullptr;
  if (TBlock* mask = subSystem->GetMaskBlock(); mask && !LeftShiftHeld()) {
    mask->ShowForm(true);
    return nullptr;
  }
  return new TFormShowSubSystem(FormServices::Host().MainWindow(), subSystem);
}

TFormShowSubSystem::TFormShowSubSystem(QWidget* owner, TBlockShowSubSystem* block)
    : TFormBase(owner, block), FBlock(block) {
  setObjectName(QStringLiteral("FormShowSubSystem"));
  resize(1209, 586);
  if (TBlockPool* pool = FBlock->GetNestedBlockPool()) {
    const QString folder = FBlock->GetOwnHiddenDataPath(true);
    if (!folder.isEmpty()) pool->SetFolder(folder);
  }

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("Splitter"));
  FInputPanel = BuildPinPanel(QStringLiteral("Inputs"), FInputPins, FInputContent, FInputCollapse);
  FInputPanel->setObjectName(QStringLiteral("AdvPanelInputPins"));
  auto* center = new QWidget(splitter);
  center->setObjectName(QStringLiteral("Panel1"));
  auto* centerLayout = new QVBoxLayout(center);
  centerLayout->setContentsMargins(0, 0, 0, 0);
  centerLayout->setSpacing(0);
  centerLayout->addWidget(BuildToolBar());
  FFrame = new TFrameDiagram(center);
  FFrame->setObjectName(QStringLiteral("FrameDiagram"));
  centerLayout->addWidget(FFrame, 1);
  FOutputPanel = BuildPinPanel(QStringLiteral("Outputs"), FOutputPins, FOutputContent, FOutputCollapse);
  FOutputPanel->setObjectName(QStringLiteral("AdvPanelOutputPins"));
  splitter->addWidget(FInputPanel);
  splitter->addWidget(center);
  splitter->addWidget(FOutputPanel);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({187, 1209 - 2 * 187, 187});
  setCentralWidget(splitter);

  FFrame->SetLocked(FBlock->IsLocked());
  FFrame->SetGrid(static_cast<std::uint32_t>(FBlock->GetGrid()));

  const std::uint8_t options = FBlock->GetMaskBlock() ? 0 : TFramePinEdit::OptionNoAppearance;
  FInputPins->Init(&FBlock->Inputs(), TPin::KindInput, 8, options);
  FOutputPins->Init(&FBlock->Outputs(), TPin::KindOutput, 8, options);
  SetInputPanelCollapsed(FBlock->Inputs().Flags().Test(0));
  SetOutputPanelCollapsed(FBlock->Outputs().Flags().Test(0));

  // The window's timer step runs the frame's own step last, every 250 ms.
  QObject::disconnect(FFrame->Timer(), &QTimer::timeout, FFrame, nullptr);
  connect(FFrame->Timer(), &QTimer::timeout, this, [this] { TimerTimer(); });
  FFrame->Timer()->setInterval(250);
  if (!DiagramPackagePath().empty()) FFrame->SetPackagePath(DiagramPackagePath());
  FFrame->SetModel(true, FBlock->GetAvatarPool(), MakeShowSubSystemSarvo(this),
                   FBlock->GetWireAttributePool());
  FFrame->Timer()->setInterval(250);
  connect(FFrame, &TFrameDiagram::EditWireRequested, this, [](const QString&) {});
  ExtendPopupMenu();
  UpdateControls();
  QTimer::singleShot(0, this, [this] { CheckLibraryBlocks(); });
}

void TFormShowSubSystem::CompareBlockVersions() {
  TBlockPool* pool = FBlock->GetNestedBlockPool();
  if (!pool) return;
  TDialogBlockVersionsCompare dialog(this, *pool);
  ExecModal(dialog);
  if (dialog.Modified()) SetModified(true);
}

void TFormShowSubSystem::CheckLibraryBlocks() {
  TBlockPool* pool = FBlock->GetNestedBlockPool();
  if (!pool || !TDialogBlockVersionsCompare::LibraryBlocksDiffer(*pool)) return;
  const int answer = Services::MessageBox().ShowMessageBox(
      QStringLiteral("There are one or more blocks fount witch differ from the block stored in the library.\n"
                     "Do you want to open the 'block version compare' dialog?\n\n"
                     "Note: You can open these dialog all the time with local popup menu."),
      QStringLiteral("Different blocks found"), 4 | 32);
  if (answer != 6) return;
  try {
    CompareBlockVersions();
  } catch (const TError& e) {
    TError::Show(e);
  }
}

TFormShowSubSystem::~TFormShowSubSystem() {
  if (FFrame && !FUnbound) FFrame->Unbind();
}

QWidget* TFormShowSubSystem::BuildPinPanel(const QString& caption, TFramePinEdit*& edit, QWidget*& content,
                                           QToolButton*& collapse) {
  auto* panel = new QWidget(this);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* strip = new QWidget(panel);
  auto* stripLayout = new QVBoxLayout(strip);
  stripLayout->setContentsMargins(0, 0, 0, 0);
  collapse = new QToolButton(strip);
  collapse->setObjectName(QStringLiteral("Collapse"));
  collapse->setCheckable(true);
  collapse->setAutoRaise(true);
  collapse->setText(QStringLiteral("\u2212"));
  stripLayout->addWidget(collapse);
  // The caption written vertically at the panel's edge.
  QString vertical;
  for (QChar c : caption) vertical += QString(c) + QLatin1Char('\n');
  auto* label = new QLabel(vertical.trimmed(), strip);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  stripLayout->addWidget(label);
  stripLayout->addStretch(1);
  strip->setFixedWidth(20);
  row->addWidget(strip);
  content = new QWidget(panel);
  auto* contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  edit = new TFramePinEdit(content);
  contentLayout->addWidget(edit);
  row->addWidget(content, 1);
  const bool input = caption == QLatin1String("Inputs");
  connect(collapse, &QToolButton::toggled, this, [this, input](bool collapsed) {
    if (input)
      SetInputPanelCollapsed(collapsed);
    else
      SetOutputPanelCollapsed(collapsed);
  });
  return panel;
}

QWidget* TFormShowSubSystem::BuildToolBar() {
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("Panel5"));
  bar->setFixedHeight(61);
  bar->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* debug = new QMenu(bar);
  debug->setObjectName(QStringLiteral("PopupMenuDebug"));
  connect(debug->addAction(QStringLiteral("Summery...")), &QAction::triggered, this, [this] { Summery(); });
  connect(bar, &QWidget::customContextMenuRequested, this,
          [bar, debug](const QPoint& point) { debug->popup(bar->mapToGlobal(point)); });
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  const QString wiress = QStringLiteral("Delete one ore more wiress");
  QToolButton* save = MakeToolButton(bar, "ButtonSave", QStringLiteral("Save"), false);
  QToolButton* saveAs = MakeToolButton(bar, "ButtonSaveAs", QStringLiteral("Save as..."), false);
  saveAs->setEnabled(false);
  QToolButton* undo = MakeToolButton(bar, "ButtonUndo", QStringLiteral("Undo"), false);
  QToolButton* edit = MakeToolButton(bar, "ButtonEdit", QStringLiteral("Edit"), true, wiress);
  QToolButton* library = MakeToolButton(bar, "ButtonLibrary", QStringLiteral("Library"), false,
                                    QStringLiteral("[Alt+L] Create a new local block from the library"));
  library->setShortcut(QKeySequence(Qt::ALT | Qt::Key_L));
  QToolButton* cut = MakeToolButton(bar, "ButtonCut", QStringLiteral("Cut"), false);
  QToolButton* copy = MakeToolButton(bar, "ButtonCopy", QStringLiteral("Copy"), false);
  QToolButton* paste = MakeToolButton(bar, "ButtonPaste", QStringLiteral("Paste"), false);
  QToolButton* blockDelete =
      MakeToolButton(bar, "ButtonBlockDelete", QStringLiteral("Delete"), true, QStringLiteral("Delete one ore more blocks"));
  QToolButton* wireAdd =
      MakeToolButton(bar, "ButtonWireAdd", QStringLiteral("Add"), true, QStringLiteral("Add one ore more wires"));
  QToolButton* wireEdit =
      MakeToolButton(bar, "ButtonWireEdit", QStringLiteral("Propertys"), true,
                 QStringLiteral("Edit a wire or, with [SHIFT] show the wire editor"));
  QToolButton* wireDelete = MakeToolButton(bar, "ButtonWireDelete", QStringLiteral("Delete"), true, wiress);
  QToolButton* check = MakeToolButton(bar, "ButtonCheck", QStringLiteral("Check"), false);
  row->addWidget(MakeToolPanel(bar, QStringLiteral("Sub System"), {save, saveAs}));
  row->addWidget(MakeToolPanel(bar, QStringLiteral("Undo"), {undo}));
  row->addWidget(MakeToolPanel(bar, QStringLiteral("Local Block"), {edit, library, cut, copy, paste, blockDelete}));
  row->addWidget(MakeToolPanel(bar, QStringLiteral("Wire"), {wireAdd, wireEdit, wireDelete}));
  row->addWidget(MakeToolPanel(bar, QStringLiteral("Utils"), {check}));
  row->addStretch(1);

  connect(save, &QToolButton::clicked, this, Guarded([this] { Save(); }));
  connect(edit, &QToolButton::clicked, this, Guarded([this] { FFrame->SetEditMode(); }));
  connect(library, &QToolButton::clicked, this, Guarded([this] { Library(); }));
  connect(cut, &QToolButton::clicked, this, Guarded([this] { FFrame->Cut(); }));
  connect(copy, &QToolButton::clicked, this, Guarded([this] { FFrame->Copy(); }));
  connect(paste, &QToolButton::clicked, this, Guarded([this] { FFrame->Paste(); }));
  connect(blockDelete, &QToolButton::clicked, this, Guarded([this] { FFrame->SetBlockDeleteMode(); }));
  connect(wireAdd, &QToolButton::clicked, this, Guarded([this] { FFrame->SetWireAddMode(); }));
  connect(wireEdit, &QToolButton::clicked, this, Guarded([this] {
            if (LeftShiftHeld())
              WireOverview();
            else
              FFrame->SetWireEditMode();
          }));
  connect(wireDelete, &QToolButton::clicked, this, Guarded([this] { FFrame->SetWireDeleteMode(); }));
  connect(check, &QToolButton::clicked, this, Guarded([this] { Check(); }));
  return bar;
}

void TFormShowSubSystem::ExtendPopupMenu() {
  QMenu* menu = FFrame->PopupMenu();
  if (!menu) return;
  QAction* pasteAsSubSystem = nullptr;
  QAction* afterRefresh = nullptr;
  const QList<QAction*> actions = menu->actions();
  for (int i = 0; i < actions.size(); ++i) {
    if (actions[i]->text() == QLatin1String("Paste as &subsystem")) pasteAsSubSystem = actions[i];
    if (actions[i]->text() == QLatin1String("&Refresh"))
      for (int j = i + 1; j < actions.size(); ++j)
        if (actions[j]->isSeparator()) {
          afterRefresh = j + 1 < actions.size() ? actions[j + 1] : nullptr;
          break;
        }
  }
  if (pasteAsSubSystem) pasteAsSubSystem->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V));
  QAction* next = nullptr;
  if (pasteAsSubSystem) {
    const int index = int(actions.indexOf(pasteAsSubSystem));
    next = index + 1 < actions.size() ? actions[index + 1] : nullptr;
  }
  auto* wmf = new QAction(QStringLiteral("Copy to WMF"), menu);
  auto* compare = new QAction(QStringLiteral("Blocks version compare..."), menu);
  menu->insertAction(next, wmf);
  menu->insertAction(next, compare);
  connect(wmf, &QAction::triggered, this, Guarded([this] { CopyToWMF(); }));
  connect(compare, &QAction::triggered, this, Guarded([this] { CompareBlockVersions(); }));
  FLockItem = new QAction(QStringLiteral("Lock"), menu);
  FLockItem->setCheckable(true);
  menu->insertAction(afterRefresh, FLockItem);
  connect(FLockItem, &QAction::triggered, this, [this] {
    FFrame->ToggleLocked();
    UpdateControls();
  });
  QAction* library = menu->addAction(QStringLiteral("Save subsystem as library block..."));
  connect(library, &QAction::triggered, this, Guarded([this] { SaveAsLibraryBlock(); }));
  connect(menu, &QMenu::aboutToShow, this, [this] { UpdateControls(); });
}

// ---------------------------------------------------------------------------------------
// Pin panels and pin avatars

bool TFormShowSubSystem::IsInputPanelCollapsed() const { return FInputContent->isHidden(); }
bool TFormShowSubSystem::IsOutputPanelCollapsed() const { return FOutputContent->isHidden(); }

void TFormShowSubSystem::SetInputPanelCollapsed(bool collapsed) {
  FInputContent->setHidden(collapsed);
  FInputCollapse->setChecked(collapsed);
  FInputCollapse->setText(collapsed ? QStringLiteral("+") : QStringLiteral("\u2212"));
  FInputPanel->setMaximumWidth(collapsed ? 22 : QWIDGETSIZE_MAX);
  // The block file remembers the state.
  if (collapsed)
    FBlock->Inputs().Flags().Set(0);
  else
    FBlock->Inputs().Flags().Clear(0);
}

void TFormShowSubSystem::SetOutputPanelCollapsed(bool collapsed) {
  FOutputContent->setHidden(collapsed);
  FOutputCollapse->setChecked(collapsed);
  FOutputCollapse->setText(collapsed ? QStringLiteral("+") : QStringLiteral("\u2212"));
  FOutputPanel->setMaximumWidth(collapsed ? 22 : QWIDGETSIZE_MAX);
  if (collapsed)
    FBlock->Outputs().Flags().Set(0);
  else
    FBlock->Outputs().Flags().Clear(0);
}

void TFormShowSubSystem::CollapsePinPanels() {
  SetInputPanelCollapsed(true);
  SetOutputPanelCollapsed(true);
}

std::string TFormShowSubSystem::PinAvatarSource(const TPin& pin, bool input) const {
  TGenerator g;
  g.Line("{");
  g.Indent(1);
  g.Line("uuid = " + LuaQuoteString(UUIDToString(pin.GetUUID())) + ",");
  g.Line("name = " + LuaQuoteString(pin.GetName()) + ",");
  g.Line("signal = " + LuaQuoteString(pin.GetSignal(1)) + ",");
  g.Line("typeRestrains = " + std::to_string(pin.TypeRestraints().GetWord()) + ",");
  g.Line("");
  for (const char* line :
       {"onDraw = function(self)", "  avatar.find(self.uuid)", "  local x, y, w, h = avatar.getRect()",
        "  draw.setOrgin(x, y)", "", "  if avatar.isSelected() then", "    draw.setColorA(0.8, 0.8, 1.0)",
        "    draw.roundBox(-5, -5, w + 10, h + 10)", "  end", "  draw.setColorA(1.0, 1.0, 1.0)",
        "  draw.setColorB(0.8, 0.8, 0.8)", "  draw.roundBox(0, 0, w, h, h, 3)", "  draw.setColorA(0.0, 0.0, 0.0)",
        "  draw.roundRect(0, 0, w, h, h)", ""})
    g.Line(line);
  if (input) {
    g.Line("  draw.line(w, 10, w + 20, 10)");
    g.Line("  draw.text(w - 5, 10, 0, 0, self.name, 5)");
    g.Line("  draw.text(w + 5, 10, 0, 0, self.signal, 6)");
  } else {
    g.Line("  draw.line(0, 10, -20, 10)");
    g.Line("  draw.text(5, 10, 0, 0, self.name, 3)");
    g.Line("  draw.text(-5, 10, 0, 0, self.signal, 8)");
  }
  g.Line("");
  g.Line("end,");
  g.Line("");
  for (const char* line : {"onGetPinInfos = function(self)", "  avatar.find(self.uuid)",
                           "  local x, y, w, h = avatar.getRect()", "  local inputs = {}", "  local outputs = {}"})
    g.Line(line);
  if (input)
    g.Line("  outputs[1] = {uuid = self.uuid, name = self.name, signal = self.signal, typeRestrains = "
           "self.typeRestrains, x = x + w + 20, y = y + 10}");
  else
    g.Line("  inputs[1] = {uuid = self.uuid, name = self.name, signal = self.signal, typeRestrains = "
           "self.typeRestrains, x = x - 20, y = y + 10}");
  g.Line("  return {inputs = inputs, outputs = outputs}");
  g.Line("end,");
  g.Line("");
  g.Line("onGetDragInfo = function(self)");
  g.Line("  return 0x38, false");
  g.Line("end,");
  g.Line("");
  g.Indent(-1);
  g.Line("}");
  return g.Text();
}

TAvatar* TFormShowSubSystem::NewPinAvatar(const TPin& pin, bool input) {
  TAvatarPool* avatars = FBlock->GetAvatarPool();
  const int x = input ? 20 : (FFrame->width() / 20) * 20 - 80;
  const int y = 40 * avatars->Count() + 20;
  auto* avatar = new TAvatar(TRect{x, y, x + 51, y + 21}, pin.GetUUID());
  avatars->Add(avatar);
  return avatar;
}

void TFormShowSubSystem::AttachPinAvatar(const TPin& pin, bool input) {
  FFrame->AttachAvatar(pin.GetUUID(), PinAvatarSource(pin, input));
}

void TFormShowSubSystem::PinAdded(TPin* pin) {
  if (!pin) return;
  const bool input = pin->GetOwner() == &FBlock->Inputs();
  NewPinAvatar(*pin, input);
  AttachPinAvatar(*pin, input);
  FBlock->Touch();
  SetModified(true);
}

void TFormShowSubSystem::PinChanged(TPin* pin) {
  if (!pin) return;
  const bool input = pin->GetOwner() == &FBlock->Inputs();
  FFrame->DetachAvatar(pin->GetUUID());
  if (!FBlock->GetAvatarPool()->FindByUUID(pin->GetUUID())) NewPinAvatar(*pin, input);
  AttachPinAvatar(*pin, input);
  FBlock->Touch();
  SetModified(true);
}

bool TFormShowSubSystem::PinDeleted(TPin* pin) {
  if (!pin) return true;
  FFrame->DetachAvatar(pin->GetUUID());
  FBlock->GetAvatarPool()->RemoveByUUID(pin->GetUUID());
  FBlock->Touch();
  SetModified(true);
  return true;
}

// ---------------------------------------------------------------------------------------
// Saving, running, closing

void TFormShowSubSystem::SysMenuSave() { Save(); }

void TFormShowSubSystem::Save() {
  FBlock->SetLocked(FFrame->IsLocked());
  FBlock->SetGrid(static_cast<std::int32_t>(FFrame->GetGrid()));
  FBlock->Store();
  FInputPins->SetModified(false);
  FOutputPins->SetModified(false);
  FFrame->SetModified(false);
  SetModified(false);
  UpdateControls();
}

void TFormShowSubSystem::BeforeRun() { FFrame->SetEditMode(); }

void TFormShowSubSystem::closeEvent(QCloseEvent* event) {
  TFormBase::closeEvent(event);
  if (event->isAccepted() && !FUnbound) {
    FFrame->Unbind();
    FUnbound = true;
  }
}

void TFormShowSubSystem::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() & Qt::ControlModifier && !(event->modifiers() & Qt::AltModifier)) {
    if (event->key() == Qt::Key_C) {
      FFrame->Copy();
      event->accept();
      return;
    }
    if (event->key() == Qt::Key_V) {
      FFrame->Paste();
      event->accept();
      return;
    }
  }
  if (event->modifiers() & Qt::ControlModifier && event->modifiers() & Qt::AltModifier &&
      event->key() == Qt::Key_V) {
    FFrame->PasteAsSubSystem();
    event->accept();
    return;
  }
  TFormBase::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------
// Timer and controls

namespace {

// The level's blocks by UUID for one pass over the avatars: a pass asks for the block of
// every avatar, and the pool's own look-up walks the whole level each time. An entry is
// taken only while the pool still holds a block of that UUID at that index and is as
// long as it was; anything else is looked up in the pool itself, so a tick that changes
// the level still finds every block.
class TInnerBlocks {
public:
  explicit TInnerBlocks(TBlockPool* pool) : FPool(pool) { Build(); }

  TBlock* Find(const TUUID& uuid) {
    if (!FPool) return nullptr;
    if (FPool->Count() == FCount) {
      const auto it = FIndex.find(uuid);
      if (it != FIndex.end())
        if (TBlock* block = FPool->Get(it->second); block && EqualUUID(block->GetUUID(), uuid)) return block;
    }
    Build();
    return FPool->FindByUUID(uuid);
  }

private:
  void Build() {
    FIndex.clear();
    FCount = FPool ? FPool->Count() : 0;
    FIndex.reserve(std::size_t(FCount));
    for (int i = 0; i < FCount; ++i)
      if (const TBlock* block = FPool->Get(i)) FIndex.emplace(block->GetUUID(), i);  // the first of a UUID
  }

  TBlockPool* FPool;
  int FCount = 0;
  std::unordered_map<TUUID, int> FIndex;
};

}  // namespace

void TFormShowSubSystem::TimerStamps() {
  TAvatarPool* avatars = FBlock->GetAvatarPool();
  TInnerBlocks blocks(FBlock->GetNestedBlockPool());
  for (int i = 0; i < avatars->Count(); ++i) {
    if (auto* generic = dynamic_cast<TBlockGeneric*>(blocks.Find(avatars->Get(i)->GetUUID()))) {
      try {
        generic->Tick();
      } catch (const TLuaError& e) {
        ShowLuaError(e);
      } catch (const TError& e) {
        TError::Show(e);
      }
    }
  }
  ReloadChangedAvatars();
}

void TFormShowSubSystem::ReloadChangedAvatars() {
  TAvatarPool* avatars = FBlock->GetAvatarPool();
  TInnerBlocks blocks(FBlock->GetNestedBlockPool());
  std::vector<TUUID> reload;
  const auto changed = [](const TSignature& source, TSignature& seen, const std::string& name) {
    // The label is made only for a stamp that moved on.
    return source.Value() != seen.Value() && TSignature::Update(source, seen, "TFormShowSubSystem " + name);
  };
  for (int i = 0; i < avatars->Count(); ++i) {
    TAvatar* avatar = avatars->Get(i);
    const TUUID uuid = avatar->GetUUID();
    if (TBlock* block = blocks.Find(uuid)) {
      if (changed(block->Stamp(), avatar->SeenStamp(), block->GetName())) reload.push_back(uuid);
    }
    if (TPin* pin = FBlock->Inputs().FindByUUID(uuid))
      if (changed(pin->Stamp(), avatar->SeenStamp(), pin->GetName())) reload.push_back(uuid);
    if (TPin* pin = FBlock->Outputs().FindByUUID(uuid))
      if (changed(pin->Stamp(), avatar->SeenStamp(), pin->GetName())) reload.push_back(uuid);
  }
  for (const TUUID& uuid : reload) FFrame->ReloadAvatar(uuid);
}

std::string TFormShowSubSystem::ProbeName(const std::string& signal) const {
  std::string access = FBlock->SequencerTag().Access;
  if (access.empty()) access = "_G.block." + FBlock->GetName();
  return access + "." + signal;
}

bool TFormShowSubSystem::ProbeHint(const std::string& packed, QString& hint) {
  TLua lua(QStringLiteral("Probe"), std::string(), 0u);
  lua_State* L = lua.State();
  std::string error;
  if (MessagePackTryDecode(L, packed.data(), packed.size(), 1, error) < 1) return false;
  switch (lua_type(L, -1)) {
    case LUA_TTABLE: {
      hint = QStringLiteral("<b>table</b><br>");
      int count = 0;
      lua_pushnil(L);
      while (lua_next(L, -2) != 0) {
        if (count++ < 100) {
          hint += QLatin1Char('[') + ScalarText(L, -2) + QLatin1Char(']');
          switch (lua_type(L, -1)) {
            case LUA_TBOOLEAN:
            case LUA_TNUMBER:
              hint += QStringLiteral(" = ") + ScalarText(L, -1) + QStringLiteral("<br>");
              break;
            case LUA_TSTRING:
              hint += QStringLiteral(" = '") + ScalarText(L, -1) + QStringLiteral("'<br>");
              break;
            default:
              hint += QStringLiteral(" = <i>") + QString::fromUtf8(luaL_typename(L, -1)) + QStringLiteral("</i><br>");
          }
        }
        lua_pop(L, 1);
      }
      break;
    }
    default:
      hint = ScalarText(L, -1);
  }
  return true;
}

void TFormShowSubSystem::TimerProbe() {
  TTokens* tokens = ProgramTokens();
  const TFrameDiagram::THoverOverPin& hover = FFrame->HoverOverPin();
  if (!tokens || hover.Kind == 0 || hover.Signal.empty()) {
    if (!FProbeHint.isEmpty()) QToolTip::hideText();
    FProbeHint.clear();
    return;
  }
  const std::string name = ProbeName(hover.Signal);
  tokens->Set(".probe.signal", name, true);
  const std::string value = tokens->Get(".probe.value");
  const auto equal = value.find('=');
  if (value.empty() || equal == std::string::npos || value.compare(0, equal, name) != 0) {
    if (!FProbeHint.isEmpty()) QToolTip::hideText();
    FProbeHint.clear();
    return;
  }
  QString hint;
  // A value that does not decode leaves the hint as it was.
  if (!ProbeHint(value.substr(equal + 1), hint)) return;
  FProbeHint = hint;
  QWidget* box = FFrame->PaintBox();
  const QPoint at = hover.Point + FFrame->ViewOffset();
  QToolTip::showText(box->mapToGlobal(at), hint, box);
}

void TFormShowSubSystem::TimerTimer() {
  if (FUnbound) return;
  TimerStamps();
  TimerProbe();
  FFrame->TimerTimer();
  UpdateControls();
}

void TFormShowSubSystem::UpdateControls() {
  if (FInputPins->IsModified() || FOutputPins->IsModified() || FFrame->IsModified()) SetModified(true);
  if (FLockItem) FLockItem->setChecked(FFrame->IsLocked());
  const auto set = [this](const char* name, bool enabled, int pressed = -1) {
    if (QToolButton* button = Button(name)) {
      button->setEnabled(enabled);
      if (pressed >= 0) button->setChecked(pressed != 0);
    }
  };
  set("ButtonSave", IsModified());
  set("ButtonEdit", FFrame->CanSetEditMode(), FFrame->IsEditMode());
  set("ButtonLibrary", !FFrame->IsLocked());
  set("ButtonUndo", FFrame->CanUndo());
  set("ButtonCut", FFrame->CanCut());
  set("ButtonCopy", FFrame->CanCopy());
  set("ButtonPaste", FFrame->CanPaste());
  set("ButtonBlockDelete", FFrame->CanSetBlockDeleteMode(), FFrame->IsBlockDeleteMode());
  set("ButtonWireAdd", FFrame->CanSetWireAddMode(), FFrame->IsWireAddMode());
  set("ButtonWireEdit", FFrame->CanSetWireEditMode(), FFrame->IsWireEditMode());
  set("ButtonWireDelete", FFrame->CanSetWireDeleteMode(), FFrame->IsWireDeleteMode());
}

QToolButton* TFormShowSubSystem::Button(const char* name) const {
  return findChild<QToolButton*>(QString::fromLatin1(name));
}

// ---------------------------------------------------------------------------------------
// Commands

void TFormShowSubSystem::Library() {
  FFrame->SetEditMode();
  TDialogLibrary dialog(this);
  if (ExecModal(dialog) != QDialog::Accepted) return;
  std::unique_ptr<TBlock> block = dialog.NewBlock();
  if (!block) return;
  const std::string className = block->GetClassName();
  TBlock* placed = PlaceNewBlock(std::move(block));
  // Issues of the new block are shown before the user goes on.
  auto* issuesDialog = new TDialogIssues(this);
  issuesDialog->setAttribute(Qt::WA_DeleteOnClose);
  issuesDialog->setObjectName(QStringLiteral("DialogIssuesAddBlock"));
  issuesDialog->setWindowTitle(QStringLiteral("Add block ") + QString::fromStdString(className) +
                               QStringLiteral(" issues"));
  TIssues issues(issuesDialog);
  placed->Check(FBlock->GetProject(), &issues, true);
  if (issues.Count(1, 4) > 0) {
    PlaceOnFirstShow(*issuesDialog, this);
    issuesDialog->show();
  }
  else
    issuesDialog->close();
}

TBlock* TFormShowSubSystem::PlaceNewBlock(std::unique_ptr<TBlock> block) {
  TBlock* placed = block.get();
  const TRect size = placed->GetDefaultRect();
  const TRect place = FFrame->FindFreePlace(50, 50, 50, 50, 25, 25, size.Width(), size.Height());
  FBlock->GetNestedBlockPool()->Add(std::move(block));
  AddAvatar(*placed, place);
  FBlock->Touch();
  return placed;
}

void TFormShowSubSystem::Check() {
  auto* dialog = new TDialogIssues(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(QStringLiteral("DialogIssuesCheck"));
  dialog->setWindowTitle(QStringLiteral("Issues for ") + windowTitle());
  PlaceOnFirstShow(*dialog, this);
  dialog->show();
  TBlockPool* pool = FBlock->GetNestedBlockPool();
  const int count = pool ? pool->Count() : 0;
  TFrameBarProgressBar* bar = dialog->AddProgressBar("Check", count, 0xFFFFFF);
  TIssues issues(dialog);
  for (int i = 0; i < count; ++i) {
    if (bar) bar->SetPosition(i + 1);
    pool->Get(i)->Check(FBlock->GetProject(), &issues, false);
  }
  dialog->AddSeparator(0xFFFFFF);
  dialog->AddSummary(issues.Count(2, 4));
}

void TFormShowSubSystem::WireOverview() {
  TDialogWireOverview dialog(this, FBlock->GetWireAttributePool(), &FBlock->Outputs(), &FBlock->Inputs(),
                             FBlock->GetNestedBlockPool(), FFrame);
  ExecModal(dialog);
}

void TFormShowSubSystem::CopyToWMF() { CopyDiagramPicture(*FFrame); }

void TFormShowSubSystem::SaveAsLibraryBlock() {
  QFileDialog dialog(this, QString(), QString(), QStringLiteral("Library block (*);;Lua (*.lua)"));
  dialog.setObjectName(QStringLiteral("DialogSave"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDirectory(GetLibraryPath());
  if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  FBlock->SaveAsLibraryBlock(dialog.selectedFiles().first());
}

void TFormShowSubSystem::Summery() {
  TDialogMemoEdit dialog(this);
  dialog.AddLine(QStringLiteral("GetName: '%1'").arg(QString::fromStdString(FBlock->GetName())));
  dialog.AddLine(QStringLiteral("Modify: ") + (IsModified() ? QStringLiteral("yes") : QStringLiteral("no")));
  dialog.AddLine(QStringLiteral("MakePath: '%1'").arg(FBlock->GetOwnDataPath(false)));
  dialog.AddLine(QStringLiteral("MakeDirectory: '%1'").arg(FBlock->GetOwnHiddenDataPath(false)));
  dialog.AddLine(QString::fromStdString(FBlock->FlagsDescription()));
  dialog.AddLine(QStringLiteral("BlockVariable: ") + QString::fromStdString(ProbeName("").substr(0, ProbeName("").size() - 1)));
  if (TBlockPool* pool = FBlock->GetNestedBlockPool())
    for (int i = 0; i < pool->Count(); ++i) {
      TBlock* block = pool->Get(i);
      dialog.AddLine(QString::fromStdString(block->GetName()));
      dialog.AddLine(QStringLiteral("  ClassName: ") + QString::fromStdString(block->GetClassName()));
      dialog.AddLine(QStringLiteral("  Flags: ") + QString::fromStdString(block->FlagsDescription()));
      char text[32];
      std::snprintf(text, sizeof text, "%08X",
                    static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(block->GetNestedBlockPool())));
      dialog.AddLine(QStringLiteral("  Nested blook pool: 0x") + QString::fromLatin1(text));
    }
  ExecModal(dialog);
}
