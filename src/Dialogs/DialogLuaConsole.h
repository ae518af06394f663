#pragma once
// TDialogLuaConsole: a named Lua console. The window runs one Lua script on a Lua
// thread of its own ("LuaConsole:" + name, all standard libraries and the program's
// script libraries of a console) and shows what the script prints in a terminal view,
// line by line. What the user types or picks is handed to the script through the
// volatile token ".console.send": the text of the send line, CR, LF, CR LF, Ctrl-C (the
// byte 3), the command buttons and the pin commands of the drop-down list, each command
// followed by CR LF. The script takes it with token.get(".console.send", true) and may
// forward it to a target, printing what comes back. A value the script has not taken
// yet is replaced by the next one.
//
// Every 100 ms the window takes up to ten messages of its thread. Printed text ends a
// terminal line at each line feed; while "Active" is not ticked, printed text is
// dropped. With "Catch and hide trace items" ticked, a line's first "{...}" of at least
// three characters goes to the trace receiver, and the line is shown without it (or
// not at all when nothing else remains). A script that fails is shown once in the Lua
// error dialog and at its line in the Source page; its thread is deleted and the
// window stays open with its output. Closing the window ends the script (through the
// thread's hook) and frees the window.
//
// Each console keeps its emulation choice and its trace option in the settings section
// "LuaConsole." + its name with blanks turned into "_". The last console opened with
// parameters is remembered (TLast) for the main window's "Reopen last Lua console...".
//
// GUI thread only.

#include <QDialog>

#include <memory>
#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;
class TFrameAdvMemo;
class TFrameVT100;
class TLuaThread;

// Where caught trace items go: the tracer server, under a fixed peer name. The
// headless default drops them (this build has no tracer server).
class TLuaConsoleTraceReceiver {
public:
  virtual ~TLuaConsoleTraceReceiver() = default;
  virtual void Receive(const std::string& datagram, const std::string& peer) = 0;
};

namespace DialogsServices {
TLuaConsoleTraceReceiver& LuaConsoleTraceReceiver();
// Registers an implementation (null: the default); the caller keeps ownership.
void SetLuaConsoleTraceReceiver(TLuaConsoleTraceReceiver* receiver);
}  // namespace DialogsServices

class TDialogLuaConsole : public QDialog {
  Q_OBJECT

public:
  // The parameters of the last console opened with parameters.
  struct TLast {
    std::string Name;
    std::string Source;
    int FontColor = 0;
    int BackColor = 0;
    int Width = 0;
    int Height = 0;
    std::string Emulation;
  };

  // A console with its parameters (colours as 0x00BBGGRR values, width and height 0 for
  // the default size); remembered as the last console. The caller shows it.
  TDialogLuaConsole(QWidget* owner, const std::string& name, const std::string& source, int fontColor,
                    int backColor, int width, int height, const std::string& emulation);
  // A console made from a remembered record (the record is not changed).
  TDialogLuaConsole(QWidget* owner, const TLast& last);
  ~TDialogLuaConsole() override;

  // The last console opened with parameters; null while there is none.
  static const TLast* Last();
  // Forgets it (tests).
  static void ForgetLast();
  // Closes every console window whose caption is name.
  static void CloseConsoles(const QString& name);

  // The settings section of a console name.
  static QString SectionOf(const std::string& name);
  const QString& Section() const { return FSection; }

  // The text a line leaves after catching its trace item (the item's text goes to the
  // trace receiver); false when the line is to be hidden.
  static bool CatchTraceItem(std::string& line);

  // Handlers.
  void TimerTimer();
  void RadioGroupEmulationClick();
  void CheckBoxCatchTraceClick();
  void ButtonClearClick();
  void ButtonSendCtrlCClick();
  void ButtonCRClick();
  void ButtonLFClick();
  void ButtonCRLFClick();
  void EditSendKeyPress();
  void ButtonStringClick(QPushButton* button);
  void ComboBoxClick(int index);

  // The emulation item chosen (0 "None ", 1 "Show ctrl chars", 2 "VT100").
  int EmulationItem() const;
  // Chooses an item as a click does.
  void ChooseEmulation(int item);

  // Parts of the window.
  QTabWidget* PageControl() const { return FPageControl; }
  TFrameVT100* FrameVT100() const { return FVT100; }
  TFrameAdvMemo* FrameAdvMemo() const { return FMemo; }
  QCheckBox* CheckBoxActive() const { return FActive; }
  QCheckBox* CheckBoxCatchTrace() const { return FCatchTrace; }
  QLineEdit* EditSend() const { return FEditSend; }
  QLineEdit* EditState() const { return FEditState; }
  QComboBox* ComboBox() const { return FComboBox; }
  QTimer* Timer() const { return FTimer; }
  // The console's thread; null after its script failed.
  TLuaThread* Thread() const { return FThread; }

  // The token that carries what is sent to the script.
  static constexpr const char* SendToken = ".console.send";
  static constexpr const char* TracePeer = "Lua Console debug catch";

protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

private:
  void Build();
  void Setup(const std::string& name, const std::string& source, int width, int height);
  void FormCloseQuery();
  void Send(const std::string& text);
  void Printed(const std::string& text);
  void EndLine();
  void ShowState();
  void ScriptFailed();

  QString FSection;
  int FFontColor = 0;
  int FBackColor = 0;
  std::string FEmulation;
  TLuaThread* FThread = nullptr;
  std::string FLineBuffer;

  QTabWidget* FPageControl = nullptr;
  TFrameVT100* FVT100 = nullptr;
  TFrameAdvMemo* FMemo = nullptr;
  QCheckBox* FActive = nullptr;
  QButtonGroup* FEmulationGroup = nullptr;
  QCheckBox* FCatchTrace = nullptr;
  QLineEdit* FEditSend = nullptr;
  QLineEdit* FEditState = nullptr;
  QComboBox* FComboBox = nullptr;
  QTimer* FTimer = nullptr;
};
