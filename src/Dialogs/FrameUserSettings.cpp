// The user settings page: its layout, the build of the script's GUI in a restricted
// state, and the buttons.
#include "Dialogs/FrameUserSettings.h"

#include "Blocks/BlockServices.h"
#include "Blocks/Generic.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/KeyOrder.h"
#include "Core/Services.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Frames/GUI/GUIFrm.h"
#include "Frames/GUI/LuaLibGUI.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibrary.h"
#include "Model/Project.h"
#include "Base/MiniHtml.h"
#include "Base/ModalAnswerer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

// The script libraries of the page's state, in the order they are added: class name
// (for the library factory) and the name a script requires.
constexpr std::pair<const char*, const char*> StateLibraries[] = {
    {"Sys", "sys"},         {"Socket", "socket"}, {"Token", "token"},
    {"BASE64", "base64"},   {"GUI", "gui"},       {"MessagePack", "messagePack"},
    {"M1COM", "bachmann_m1com"}, {"TinkerForge", "tinkerForge"}, {"Serial", "serial"}};

}  // namespace

// Builds the controls, wires the three buttons and lays them out: hint and GUI frame share the
// column above the button row, and UpdateControls shows one of the two at a time.
TFrameUserSettings::TFrameUserSettings(QWidget* owner)
    : QWidget(owner),
      FFrameGUI(new TFrameGUI(this)),
      FHint(new QLabel(this)),
      FButtonDefault(new QPushButton(QStringLiteral("Default"), this)),
      FButtonApply(new QPushButton(QStringLiteral("Apply"), this)),
      FButtonEditScript(new QPushButton(QStringLiteral("Edit script"), this)),
      FIdle(new QTimer(this)) {
  FFrameGUI->setObjectName(QStringLiteral("FrameGUI"));
  FHint->setObjectName(QStringLiteral("HTMLabelHint"));
  FHint->setTextFormat(Qt::RichText);
  FHint->setAlignment(Qt::AlignCenter);
  FHint->setWordWrap(true);
  FHint->setText(MiniHtmlToRichText(QStringLiteral(
      "<u>Simulation user settings</u><br><br>Use <i>Edit script</i> button to create a GUI for user settings")));
  FButtonDefault->setObjectName(QStringLiteral("ButtonDefault"));
  FButtonDefault->setToolTip(QStringLiteral("Reset to default parameters"));
  FButtonApply->setObjectName(QStringLiteral("ButtonApply"));
  FButtonEditScript->setObjectName(QStringLiteral("ButtonEditScript"));
  connect(FButtonDefault, &QPushButton::clicked, this, &TFrameUserSettings::ButtonDefaultClick);
  connect(FButtonApply, &QPushButton::clicked, this, &TFrameUserSettings::ButtonApplyClick);
  connect(FButtonEditScript, &QPushButton::clicked, this, &TFrameUserSettings::ButtonEditScriptClick);
  auto* column = new QVBoxLayout(this);
  column->addWidget(FHint, 1);
  column->addWidget(FFrameGUI, 1);
  auto* row = new QHBoxLayout();
  row->addWidget(FButtonDefault);
  row->addStretch(1);
  row->addWidget(FButtonApply);
  row->addWidget(FButtonEditScript);
  column->addLayout(row);
  connect(FIdle, &QTimer::timeout, this, &TFrameUserSettings::UpdateControls);
  // The buttons and the visible widget are polled every 100 ms; the direct call below sets them
  // before the first tick.
  FIdle->start(100);
  UpdateControls();
}

// The state has to go here, in the destructor's body: FLua as a member would be destroyed before
// QWidget deletes the child frame, whose event bindings still refer to the state.
TFrameUserSettings::~TFrameUserSettings() { CloseLua(); }

void TFrameUserSettings::CloseLua() {
  // The frame's event bindings hold references into the state: they go first.
  FFrameGUI->Clear();
  FLua.reset();
}

void TFrameUserSettings::SetUserSettings(ProjectSettings::TUserSettings& settings) {
  // Only the pointer is kept, so the object must live until the last Apply.
  FSettings = &settings;
  FSource = settings.FSource;
  FParameter = settings.FParameter;
  Build(true);
  UpdateControls();
}

void TFrameUserSettings::Apply() {
  // Nothing to write back to until SetUserSettings has bound an object.
  if (!FSettings) return;
  FSettings->FSource = FSource;
  FSettings->FParameter = FParameter;
}

void TFrameUserSettings::Build(bool withValues) {
  if (FSource.isEmpty()) return;
  try {
    // The old state is closed before the new one is made; a plain assignment to FLua would free it
    // while the frame still holds bindings into it.
    CloseLua();
    FLua = std::make_unique<TLua>(QStringLiteral("TFrameUserSettings"), FSource.toStdString(), TLua::MaskRestricted);
    // The script comes with the project: opening the dialog must be safe whatever it holds.
    FLua->Sandbox(TBlockGeneric::ScriptInstructionLimit, TBlockGeneric::ScriptMemoryLimit);
    for (const auto& [className, luaName] : StateLibraries) {
      // The GUI library is created directly; the others come from the factory, and where that
      // returns null a TLuaLibUnavailable takes the place under the same script name.
      TLuaLibrary* library = std::string_view(className) == "GUI"
                                 ? new TLuaLibGUI
                                 : BlockServices::GenericLibraries().CreateLibrary(className);
      FLua->AddLibrary(library ? library : new TLuaLibUnavailable(luaName), true);
    }
    // The gui library must point at this page's frame before any script code runs.
    TLuaLibGUI::SwapGUI(FLua->State(), FFrameGUI);
    FLua->Run(0);
    // The stored text holds only the fields, so it is wrapped in a table constructor: "a = 1,"
    // becomes userSettings.parameter = { a = 1, }. This comes after Run, which defines
    // userSettings, and before init, which may read the values. Without values the script's own
    // table stays.
    if (withValues && !FParameter.isEmpty())
      FLua->DoString("userSettings.parameter = {\n" + FParameter.toStdString() + "\n}");
    FLua->Call("userSettings:init");
    FLua->Call("userSettings:open");
  } catch (const TLuaError& e) {
    ShowLuaError(e);
  } catch (const TError& e) {
    TError::Show(e);
    CloseLua();
  }
  UpdateControls();
}

void TFrameUserSettings::ButtonApplyClick() {
  if (!FLua) return;
  try {
    FLua->Call("userSettings:apply");
    lua_State* L = FLua->State();
    // The stack height is noted so that both lua_settop calls below drop whatever was pushed,
    // table or not.
    const int top = lua_gettop(L);
    if (lua_getglobal(L, "userSettings") == LUA_TTABLE) {
      lua_getfield(L, -1, "parameter");
      TGenerator generator;
      // The keys keep the order of the text they were read from.
      const TKeyOrder order = TKeyOrder::OfFields(FParameter.toStdString());
      if (lua_istable(L, -1)) generator.DumpTable(L, ' ', &order);
      lua_settop(L, top);
      // FParameter is replaced last, so an error thrown earlier leaves the previous values in
      // place.
      FParameter = QByteArray::fromStdString(generator.Text());
    }
    lua_settop(L, top);
  } catch (const TLuaError& e) {
    ShowLuaError(e);
    // Unlike in Build, a Lua error here ends the state, and UpdateControls then disables "Apply"
    // until the next successful build.
    CloseLua();
  } catch (const TError& e) {
    TError::Show(e);
  }
  UpdateControls();
}

void TFrameUserSettings::ButtonDefaultClick() {
  const int answer = Services::MessageBox().ShowMessageBox(
      QStringLiteral("Do you want to reset to the default paramter set?"), window()->windowTitle(), 4 | 32);
  // Building without values leaves FParameter alone; the defaults become the working values only
  // when "Apply" is pressed.
  if (answer == 6) Build(false);
}

void TFrameUserSettings::ButtonEditScriptClick() {
  TDialogMemoEdit editor(this);
  editor.setWindowTitle(QStringLiteral("User settings script"));
  editor.SetText(QString::fromUtf8(FSource));
  ExecModal(editor);
  FSource = QByteArray::fromStdString(editor.GetSource());
  // Built with the current FParameter, so values applied earlier are carried over into the edited
  // script.
  Build(true);
}

void TFrameUserSettings::UpdateControls() {
  const bool script = !FSource.isEmpty();
  FFrameGUI->setVisible(script);
  FHint->setVisible(!script);
  FButtonApply->setEnabled(FLua != nullptr);
}
