#include "Shell/ShellServices.h"

#include "Core/Error.h"
#include "Core/ServiceSlot.h"
#include "Core/Services.h"
#include "Core/Tokens.h"
#include "Dialogs/DialogError.h"
#include "Dialogs/DialogListBrowser.h"
#include "Dialogs/DialogLuaError.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Dialogs/DialogMessageBox.h"
#include "Model/Licence.h"
#include "Model/ModelServices.h"
#include "Frames/FrameAdvMemo.h"
#include "Frames/FrameConsole.h"
#include "Frames/ValueBrowser.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibKorva.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Shell/ShellKorva.h"
#include "Base/ModalAnswerer.h"
#include "Shell/FormMain.h"
#include "Shell/WindowList.h"
#include "Shell/FormGenerator.h"
#include "Shell/SaveWait.h"
#include "Shell/ScriptLibraries.h"
#include "Targets/StatusCodeServer.h"
#include "Tools/EditTools.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QThread>

namespace {

bool OnGuiThread() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs work on the GUI thread and waits for it.
template <class Work>
void RunOnGuiThread(Work work) {
  if (OnGuiThread() || !QCoreApplication::instance()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::BlockingQueuedConnection);
}

class TFrameConsoleService final : public TConsoleService {
public:
  explicit TFrameConsoleService(TFrameConsole& console) : FConsole(&console) {}

  void Print(std::string_view text) override {
    Post([text = std::string(text)](TFrameConsole& c) { c.Print(text); }, [text] { return std::string(text); });
  }
  void AddLine(int level, const QString& text) override {
    Post([level, text](TFrameConsole& c) { c.AddLine(level, text); }, [&text] { return text.toStdString() + "\n"; });
  }
  void AddLines(int level, const QStringList& lines, int padTo) override {
    Post([level, lines, padTo](TFrameConsole& c) { c.AddLines(level, lines, padTo); }, [&lines] {
      std::string text;
      for (const QString& line : lines) text += line.toStdString() + "\n";
      return text;
    });
  }
  void AddLatin1Lines(int level, const std::string_view* lines, std::size_t count, int padTo) override {
    // On the GUI thread straight into the console; from elsewhere as QStrings, queued.
    if (FConsole && OnGuiThread()) FConsole->AddLatin1Lines(level, lines, count, padTo);
    else TConsoleService::AddLatin1Lines(level, lines, count, padTo);
  }
  void Clear() override {
    Post([](TFrameConsole& c) { c.Clear(); }, [] { return std::string(); });
  }

private:
  // On the GUI thread at once; from another thread queued in call order. Without a
  // console the fallback's text goes to standard error (made only then).
  template <class Work, class Fallback>
  void Post(Work work, Fallback fallback) {
    QPointer<TFrameConsole> console = FConsole;
    if (!console) {
      WriteToStandardError(fallback());
      return;
    }
    if (OnGuiThread()) {
      work(*console);
      return;
    }
    QMetaObject::invokeMethod(console, [console, work] {
      if (console) work(*console);
    }, Qt::QueuedConnection);
  }

  QPointer<TFrameConsole> FConsole;
};

class TDialogErrorDisplay final : public TErrorDisplayService {
public:
  void ShowError(const TError& error) override {
    RunOnGuiThread([&error] { ShowErrorDialog(error); });
  }
  void ShowLuaTextError(const QString& name, const std::string& message, const QString& sourceFile,
                        const std::string& sourceText) override {
    RunOnGuiThread([&] { ShowLuaTextErrorDialog(name, message, sourceFile, sourceText); });
  }
};

// Every failed Lua call the program shows goes to the Lua error dialog, on the GUI
// thread (the record is copied before it leaves a Lua thread). On a platform without a
// screen (offscreen, minimal) nobody could close the modal window, and a project being
// opened would wait for ever: the record goes to standard error instead, unless a test
// answers the dialog.
class TDialogLuaErrorDisplay final : public TLuaErrorDisplayService {
public:
  void ShowLuaError(const TLuaError& error) override {
    if (NoScreen() && !ModalAnswerer::HasAnswerer()) {
      std::string text = "Lua error";
      if (!error.StateName().empty()) text += " in " + error.StateName();
      text += ": " + LuaErrorShownMessage(error) + "\n";
      for (const auto& extra : error.Extras()) text += extra.Text.toStdString() + "\n";
      WriteToStandardError(text);
      return;
    }
    RunOnGuiThread([&error] { ShowLuaErrorDialog(error); });
  }

private:
  static bool NoScreen() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
  }
};

// The code editors offer their professional assistants by the user level of the
// program's licence.
class TFormMainAdvMemoHost final : public TAdvMemoHost {
public:
  int UserLevel() override {
    TFormMain* form = GetFormMain();
    if (!form) return 3;
    return form->Licence() ? form->Licence()->GetLevel() : 0;
  }
  bool EditFile(const QString& fileName) override {
    TDialogMemoEdit dialog(GetFormMain());
    try {
      dialog.LoadFromFile(fileName);
    } catch (const TError& e) {
      TError::Show(e);
      return true;
    }
    ExecModal(dialog);
    return true;
  }
};

class TDialogMessageBoxService final : public TMessageBoxService {
public:
  int ShowMessageBox(const QString& text, const QString& caption, unsigned flags) override {
    int result = 0;
    RunOnGuiThread([&] { result = ::ShowMessageBox(text, caption, flags); });
    return result;
  }
  int AskForEach(const QString& text, const QString& caption) override {
    static_assert(MR_YESTOALL == AnswerYesToAll && MR_NOTOALL == AnswerNoToAll);
    int result = 0;
    RunOnGuiThread([&] { result = ::AskForEach(text, caption); });
    return result;
  }
};

// What the sys script library asks of the shell: the clipboard (touched on the GUI
// thread), the window list, stopping the model through its stop token, and the status
// codes of the main window's status-code server.
class TShellSysService final : public TSysService {
public:
  bool ClipboardGet(std::string& text) override {
    bool available = false;
    RunOnGuiThread([&] {
      if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        text = app->clipboard()->text().toStdString();
        available = true;
      }
    });
    return available;
  }
  bool ClipboardSet(const std::string& text) override {
    bool available = false;
    RunOnGuiThread([&] {
      if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        app->clipboard()->setText(QString::fromStdString(text));
        available = true;
      }
    });
    return available;
  }
  void StopModel() override {
    if (TTokens* tokens = ProgramTokens()) tokens->Set("sim.stop", "yes");
  }
  int SendKeyToWindow(const std::string& mask, int key) override {
    TWindowList windows;
    return static_cast<int>(windows.SendToWindow(QString::fromStdString(mask), key));
  }
  // The main loop answers them with the breakpoint dialog.
  bool HandlesBreakpoints() override { return true; }
  int PushStatusCodes(lua_State* L, const std::string& ip, bool always) override {
    return PushProgramStatusCodes(L, ip, always);
  }
};

// The model's text window (an avatar's source, for example): the editor dialog on the
// main window, for reading.
class TMemoEditTextDialog final : public TTextDialogService {
public:
  void ShowText(const std::string& text) override {
    RunOnGuiThread([&text] {
      QWidget* owner = nullptr;
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QMainWindow") && widget->objectName() == QStringLiteral("FormMain")) owner = widget;
      ShowTextInEditor(owner, QStringLiteral("Editor"), QString::fromStdString(text));
    });
  }
};

// The value browser of the frames: the list browser dialog.
class TDialogValueBrowser final : public TValueBrowserService {
public:
  void Show(QWidget* owner, TLua& lua, bool globals, const QString& find, int itemLimit, int depth) override {
    ShowValueBrowserDialog(owner, lua, globals, find, itemLimit, depth);
  }
};

class TRegisteredShellServices final : public TShellServices {
public:
  explicit TRegisteredShellServices(TFrameConsole& console) : FConsole(console), FProgress(RegisterProgressService()) {
    Services::SetConsole(&FConsole);
    Services::SetErrorDisplay(&FErrorDisplay);
    LuaServices::SetLuaErrorDisplay(&FLuaErrorDisplay);
    FramesServices::SetAdvMemoHost(&FAdvMemoHost);
    FramesServices::SetValueBrowser(&FValueBrowser);
    FramesServices::SetEditTools(&FEditTools);
    Services::SetMessageBox(&FMessageBox);
    SetSysService(&FSys);
    SetKorvaService(&FKorva);
    ModelServices::SetTextDialog(&FTextDialog);
    Services::SetSaveWait(&FSaveWait);
  }
  ~TRegisteredShellServices() override {
    Services::SetConsole(nullptr);
    Services::SetErrorDisplay(nullptr);
    LuaServices::SetLuaErrorDisplay(nullptr);
    FramesServices::SetAdvMemoHost(nullptr);
    FramesServices::SetValueBrowser(nullptr);
    FramesServices::SetEditTools(nullptr);
    Services::SetMessageBox(nullptr);
    SetSysService(nullptr);
    SetKorvaService(nullptr);
    ModelServices::SetTextDialog(nullptr);
    Services::SetSaveWait(nullptr);
  }

private:
  TFrameConsoleService FConsole;
  TToolsEditService FEditTools;
  TDialogErrorDisplay FErrorDisplay;
  TDialogLuaErrorDisplay FLuaErrorDisplay;
  TFormMainAdvMemoHost FAdvMemoHost;
  TDialogValueBrowser FValueBrowser;
  TDialogMessageBoxService FMessageBox;
  TShellSysService FSys;
  TShellKorvaService FKorva;
  TMemoEditTextDialog FTextDialog;
  TSaveWait FSaveWait;
  std::unique_ptr<TProgressServiceRegistration> FProgress;
  TRunLibraryRegistration FRunLibraries;
};

}  // namespace

std::unique_ptr<TShellServices> RegisterShellServices(TFrameConsole& console) {
  return std::make_unique<TRegisteredShellServices>(console);
}
