#pragma once
// TDialogGenericBlockEditor: the modal window in which a user writes and tries out the
// Lua source of a generic library block without putting it into a model. The block
// library at the left picks a source; the source editor in the middle has a tool bar
// that drives the block protocol (generic:init, open, apply, close, generate, avatar)
// on a test block; the test panel at the right shows the test block's pins, runs the
// generated module's start, step and stop functions, and draws the avatar.
//
// Every script runs with the limits of a block window: the protocol in the test block's
// own sandboxed state (TBlockGeneric), the generated module and the avatar each in a
// sandboxed state of their own (restricted standard libraries, instruction and memory
// caps, sys functions that reach outside refused). A script that loops or fails stops
// with its message; the editor stays usable.
//
// Saving writes through the replacing writer confined to the chosen folder; a file name
// that is no identifier is offered as one before anything is written.
//
// The section [GenericBlockEditor] of the settings file keeps "WindowState".
//
// GUI thread only.

#include <QDialog>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidgetItem;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeWidget;
class QWidget;
class TAvatar;
class TBlockGeneric;
class TDraw;
class TFormGeneric;
class TFrameAdvMemo;
class TFrameLibrary;
class TLua;
class TProxyLibrary;

class TDialogGenericBlockEditor : public QDialog {
  Q_OBJECT

public:
  // libraryFolder empty: the program's Library folder.
  explicit TDialogGenericBlockEditor(QWidget* owner, const QString& libraryFolder = QString());
  ~TDialogGenericBlockEditor() override;

  // Makes the editor the answer of the library browser's "New" button and of the code
  // editor's GUI wizard's host; Unregister takes it back.
  static void Register();
  static void Unregister();
  // True while an editor exists (the pin configuration dialog stays on top then).
  static bool Exists();
  // Opens an editor modally over owner on the template; "Save as..." starts in folder.
  static void Execute(QWidget* owner, const QString& folder);

  // Puts a source into the block source editor with the editor's modified flag.
  void SetSource(const std::string& text, bool modified);
  // The folder and file name the file dialogs start with (and "Save" writes to).
  void SetFileName(const QString& fileName);
  const QString& FileName() const { return FFileName; }
  // The file the last "Save as..." wrote.
  const QString& LastSaved() const { return FLastSaved; }

  // The template source of a new block.
  static std::string TemplateSource();

  // Parts (tests).
  TFrameLibrary* FrameLibrary() const { return FFrameLibrary; }
  TFrameAdvMemo* Editor() const { return FEditor; }
  TFrameAdvMemo* ModuleEditor() const { return FModuleEditor; }
  TFrameAdvMemo* AvatarEditor() const { return FAvatarEditor; }
  QTabWidget* PageControlTest() const { return FPageControlTest; }
  QLabel* Summary() const { return FSummary; }
  QTreeWidget* ListViewResults() const { return FResults; }
  QLineEdit* EditParameterStart() const { return FEditStart; }
  QLineEdit* EditParameterStep() const { return FEditStep; }
  QLineEdit* EditParameterStepLast() const { return FEditStepLast; }
  QComboBox* RemotePath() const { return FRemotePath; }
  QFrame* ShapeApply() const { return FShapeApply; }
  // The indicator's colour (0x00BBGGRR): black 0, lime 0x00FF00, red 0x0000FF.
  std::uint32_t ApplyColor() const { return FApplyColor; }
  QToolButton* Button(const QString& name) const;
  QCheckBox* CheckBox(const QString& name) const;
  QLineEdit* AvatarEdit(int index) const { return FAvatarEdits[index]; }
  QWidget* PaintBoxTestAvatar() const { return FPaintBox; }
  TBlockGeneric* TestBlock() const { return FTestBlock.get(); }
  TFormGeneric* TestWindow() const;
  TLua* GenericState() const;
  TLua* SourceState() const { return FSourceState.get(); }
  TLua* AvatarState() const { return FAvatarState.get(); }
  bool AutoSave() const { return FAutoSave; }
  int PendingRequest() const { return FPendingRequest; }

  // Commands. The flags stand for the keys the buttons read (Shift: quick mode, auto
  // save or live mode; Ctrl on a library pick: init at once).
  void ButtonResetClick();
  void ButtonCallInitClick(bool quick);
  void ButtonCallOpenClick();
  void ButtonCallApplyClick();
  void ButtonCallCloseClick();
  void ButtonCallGenerateClick();
  // fromOperation: called by another command, whose error handling takes a failure.
  void ButtonCallAvatarClick(bool fromOperation, bool paint);
  void ButtonBrowseClick();
  void ButtonOpenClick();
  void ButtonSaveClick(bool toggleAutoSave);
  void ButtonSaveAsClick();
  void FrameLibraryListViewClick(bool initAtOnce);
  void MenuItemShowInNewEditorWindowClick();
  void FrameAdvMemoMenuItemGUIWizardClick();
  void ButtonTestSourceCheckClick();
  void ButtonTestSourceStartClick();
  void ButtonTestSourceStepClick();
  void ButtonTestSourceStepLastClick();
  void ButtonTestSourceStepFirstClick();
  void ButtonTestSourceStopClick();
  void ButtonTestSourceBrowseClick();
  void ButtonTestAvatarCheckClick(bool live);
  void ButtonTestAvatarBrowseClick();
  void ButtonTestAvatarOnDrawClick();
  void ButtonTestAvataOnGetPinInfosClick();
  // The names of the drag handles the avatar offers, as the message box shows them.
  QString ButtonTestAvataOnGetDragInfoClick();
  void TimerTestAvatarCheckTimer();
  // Enables the buttons from the states; runs a pending request of the test window.
  void ApplicationEventsIdle();
  // The modified check: false when the user cancelled.
  bool CheckModified(bool autoSaveAllowed);

  // Paints the avatar bench into the painter's device (the paint box and tests).
  void PaintAvatar(class QPainter& painter, bool reportErrors);

protected:
  // The window frame, Escape and accept end here: the modified check first.
  void done(int result) override;
  // The test window closed by its frame asks nothing.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Opened narrower than its own width (a small screen), the window shares the room
  // between the editor and the test panel.
  void showEvent(QShowEvent* event) override;

private:
  class TPaintBox;
  void BuildLayout(const QString& libraryFolder);
  QWidget* BuildToolBar(QWidget* parent);
  QWidget* BuildSourcePage();
  QWidget* BuildAvatarPage();
  void FormCreate();
  bool FormCloseQuery();
  void SetIndicator(std::uint32_t color, const QString& hint);
  // Closes the test window (not the states).
  void DeleteTestWindow();
  // Apply with the indicator; errors pass on.
  void CallApply();
  void FillSummary();
  // Builds the avatar-test state from the avatar editor (errors shown).
  void BuildAvatarState();
  // A new avatar-test state that has run the text; errors pass on.
  std::unique_ptr<TLua> MakeAvatarState(const std::string& text);
  // Runs __block.<name> with the arguments of the text in the source-test state and
  // lists the results (listResults).
  void CallSourceFunction(const char* name, const QString& parameters, bool listResults);
  void BringTestWindowToFront();
  // Shows an error of a command: a Lua error also at its line in the editor given.
  void ShowScriptError(const std::exception_ptr& error, TFrameAdvMemo* editor);
  bool SaveTo(const QString& fileName);
  void RepaintAvatar();

  TProxyLibrary* FSelectedEntry = nullptr;
  bool FAutoSave = false;
  std::unique_ptr<TLua> FSourceState;
  std::unique_ptr<TLua> FAvatarState;
  int FPendingRequest = 0;
  std::unique_ptr<TBlockGeneric> FTestBlock;
  QPointer<TFormGeneric> FTestWindow;
  std::unique_ptr<TDraw> FDraw;
  std::unique_ptr<TAvatar> FTestAvatar;
  QString FFileName;
  QString FStartFolder;
  QString FLastSaved;
  std::uint32_t FApplyColor = 0;
  bool FLive = false;

  class QSplitter* FSplitter = nullptr;
  bool FShown = false;
  TFrameLibrary* FFrameLibrary = nullptr;
  TFrameAdvMemo* FEditor = nullptr;
  TFrameAdvMemo* FModuleEditor = nullptr;
  TFrameAdvMemo* FAvatarEditor = nullptr;
  QTabWidget* FPageControlTest = nullptr;
  QLabel* FSummary = nullptr;
  QTreeWidget* FResults = nullptr;
  QLineEdit* FEditStart = nullptr;
  QLineEdit* FEditStep = nullptr;
  QLineEdit* FEditStepLast = nullptr;
  QComboBox* FRemotePath = nullptr;
  QFrame* FShapeApply = nullptr;
  QLineEdit* FAvatarEdits[4] = {};
  QWidget* FPaintBox = nullptr;
  QTimer* FAvatarTimer = nullptr;
  QTimer* FIdle = nullptr;
};
