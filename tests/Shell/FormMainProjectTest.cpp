// The main window's project commands on real folders and copies of the sample project:
// new, open, save, save as, the save-all query before work is thrown away, the
// recent-projects menu, and what a running model leaves enabled.
#include "Shell/FormMain.h"
#include "Blocks/Forms/FormGeneric.h"
#include "Blocks/Forms/ShowDiagramFrm.h"
#include "Blocks/Forms/ShowSubSystemFrm.h"

#include "Avatar/Avatar.h"
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Dialogs/DialogBlockSettings.h"
#include "Dialogs/DialogMessageBox.h"
#include "Dialogs/DialogNewProject.h"
#include "Dialogs/DialogSaveAll.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Frames/FrameConsole.h"
#include "Model/Main.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Shell/CommandLine.h"
#include "Base/DirectoryHistory.h"
#include "Shell/FormPool.h"
#include "Shell/MainModel.h"
#include "Base/ModalAnswerer.h"
#include "MainWindowStart.h"
#include "SubSystemWindow.h"
#include "TestProgram.h"
#include "common/TestSupport.h"
#include "FormMainProjectFixture.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include "Blocks/Forms/FormBase.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace {

// A block window as the shell sees one: it saves its block and keeps a modified mark.
class TTestBlockWindow : public TFormBase {
  Q_OBJECT

public:
  // Its edit: the block's requested divider steps on, so that the block's file changes.
  explicit TTestBlockWindow(TBlock* block) : TFormBase(nullptr, block) {
    block->StepRate().SetRequested(block->StepRate().GetRequested() + 1);
    SetModified(true);
  }
  void Save() override {
    ++Saves;
    GetBlock()->Store();
    SetModified(false);
  }

  int Saves = 0;
};



TEST_F(FormMainProjectTest, NewCreatesAProjectFolderInTheUsersDocumentsAndOpensIt) {
  Create(A);
  ASSERT_EQ(Directory(), A);
  QString title, proposedFolder, proposedName;
  OnNewProject = [&](TDialogNewProject& d) {
    title = d.windowTitle();
    proposedFolder = QDir::cleanPath(d.EditDirectory()->text());
    proposedName = d.EditName()->text();
    d.EditName()->setText("Fresh");
    d.ButtonOk()->click();
  };
  Button("ButtonProjectNew")->click();
  EXPECT_EQ(title, "New Project");
  // Guards: a new project never lands beside the open one (a sample in the program's
  // folder) but in the user's documents.
  EXPECT_EQ(proposedFolder, QDir::cleanPath(Usul->DocumentsFolder()));
  EXPECT_EQ(proposedName, "New project");

  const QString fresh = QDir::cleanPath(Usul->DocumentsFolder()) + "/Fresh";
  EXPECT_EQ(Directory(), fresh);
  EXPECT_TRUE(QFileInfo(fresh + "/Project.vela").isFile());
  EXPECT_TRUE(QFileInfo(fresh + "/ShowSubSystem--ShowSubSystem").isFile()) << "the start block is stored";
  ASSERT_NE(StartBlock(), nullptr);
  // The start block's window is open with its pin lists folded away.
  auto* top = dynamic_cast<TFormShowSubSystem*>(StartBlock()->GetForm());
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(top->IsInputPanelCollapsed());
  EXPECT_TRUE(top->IsOutputPanelCollapsed());
  EXPECT_TRUE(HasLine("Create new project '" + fresh + "'"));
  EXPECT_EQ(FolderBox(), fresh);
  EXPECT_EQ(QDir::cleanPath(GetDirectoryHistory().Latest()), fresh) << "the new project enters the recent list";
  EXPECT_FALSE(Window->MainModel().IsProjectModified());
  Window->TimerTimer();
  EXPECT_TRUE(Button("ButtonProjectSave")->isEnabled());
  EXPECT_EQ(Shown.size(), 1) << Shown.join('\n').toStdString();

  // A name typed over an existing folder is refused and the folder is left alone.
  QDir().mkpath(Root + "/Taken");
  QFile marker(Root + "/Taken/keep.txt");
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.close();
  OnNewProject = [&](TDialogNewProject& d) {
    d.EditName()->setText(Root + "/Taken");
    d.ButtonOk()->click();
  };
  Window->MenuAction("MenuItemProjectNew")->trigger();
  EXPECT_TRUE(WasShown("already exists")) << Shown.join('\n').toStdString();
  EXPECT_FALSE(QFileInfo::exists(Root + "/Taken/Project.vela"));
  EXPECT_EQ(QDir(Root + "/Taken").entryList(QDir::Files | QDir::Hidden), QStringList{"keep.txt"});

  // Cancelling the dialog changes nothing.
  Window->OpenProject(fresh);
  Shown.clear();
  OnNewProject = [](TDialogNewProject& d) { d.ButtonCancel()->click(); };
  Button("ButtonProjectNew")->click();
  EXPECT_EQ(Directory(), fresh);
  EXPECT_EQ(Shown.size(), 1);
}

TEST_F(FormMainProjectTest, OpenTakesAProjectFolderAndRefusesAPlainOne) {
  Create(A);
  const QString second = Copy("Second");
  ChosenFolder = second;
  Button("ButtonProjectOpen")->click();
  EXPECT_EQ(Directory(), second);
  EXPECT_EQ(FolderBox(), second);
  EXPECT_EQ(QDir::cleanPath(GetDirectoryHistory().Latest()), second);
  EXPECT_NE(StartBlock(), nullptr) << "the blocks of the opened project are loaded";
  EXPECT_FALSE(WasShown("not a vela project")) << Shown.join('\n').toStdString();

  // A folder without "Project.vela": the warning, then the error; the open project
  // stays open with its blocks, and Save stays on.
  const QString plain = Root + "/Plain";
  QDir().mkpath(plain);
  ChosenFolder = plain;
  Window->MenuAction("MenuItemProjectOpen")->trigger();
  EXPECT_TRUE(WasShown("This is not a vela project folder")) << Shown.join('\n').toStdString();
  EXPECT_TRUE(WasShown("Can't find 'Project.vela'")) << Shown.join('\n').toStdString();
  EXPECT_EQ(Directory(), second);
  EXPECT_NE(StartBlock(), nullptr);
  EXPECT_EQ(FolderBox(), second);
  Window->TimerTimer();
  EXPECT_TRUE(Button("ButtonProjectSave")->isEnabled());
  EXPECT_TRUE(Window->MenuAction("MenuItemProjectSave")->isEnabled());
  EXPECT_TRUE(Button("ButtonProjectOpen")->isEnabled());
}

// Guards: the folder box offers the recent projects, and choosing one opens it (after
// the save-all query); a cancelled query keeps the open project and the box shows it.
TEST_F(FormMainProjectTest, ChoosingAFolderInTheFolderBoxOpensThatProject) {
  const QString second = Copy("Second");
  Create(second);
  Window->OpenProject(A);
  QComboBox* box = Window->ComboBoxDirectory();
  ASSERT_EQ(FolderBox(), A);
  const int index = box->findText(second);
  ASSERT_GE(index, 0) << "the other project is offered";

  Window->MainModel().SetProjectModified(true);
  OnSaveAll = [](TDialogSaveAll& d) { d.ButtonCancel()->click(); };
  box->setCurrentIndex(index);
  emit box->activated(index);
  QCoreApplication::processEvents();
  EXPECT_EQ(SaveAllEntries.size(), 1) << "the save-all query runs first";
  EXPECT_EQ(Directory(), A);
  EXPECT_EQ(FolderBox(), A) << "the box shows the project that stays open";

  OnSaveAll = [](TDialogSaveAll& d) { d.ButtonOk()->click(); };
  box->setCurrentIndex(box->findText(second));
  emit box->activated(box->findText(second));
  QCoreApplication::processEvents();
  EXPECT_EQ(Directory(), second);
  EXPECT_NE(StartBlock(), nullptr);
  EXPECT_EQ(FolderBox(), second);
}

TEST_F(FormMainProjectTest, SaveWritesTheBlockWindowsAndTheProjectAndZipsFromLevelNine) {
  for (const int level : {2, 9}) {
    SCOPED_TRACE(level);
    Usul->SettingsFile().WriteInteger("Licence", "Level", level);
    const QString project = Copy(QString("Level%1").arg(level));
    Create(project);
    ASSERT_EQ(Directory(), project);
    ASSERT_TRUE(Button("ButtonProjectSave")->isEnabled());
    const QByteArray before = ReadFile(project + "/ShowSubSystem--ShowSubSystem");
    auto* window = new TTestBlockWindow(StartBlock());
    Window->BlockWindows().Add(window);
    Window->Main()->GetProject().GetSettings().EndTimeS += 1;  // a change the project file must take
    Window->Main()->SetProjectModified(true);

    Button("ButtonProjectSave")->click();
    EXPECT_EQ(window->Saves, 1);
    EXPECT_TRUE(QFileInfo(project + "/ShowSubSystem--ShowSubSystem").isFile());
    EXPECT_NE(ReadFile(project + "/ShowSubSystem--ShowSubSystem"), before) << "the window's edit was written";
    EXPECT_TRUE(QFileInfo::exists(project + "/.backup/Project.vela.~001")) << "Project.vela was written";
    EXPECT_FALSE(Window->MainModel().IsProjectModified());
    EXPECT_EQ(QFileInfo::exists(project + ".zip"), level >= 9);
    EXPECT_TRUE(Shown.isEmpty()) << Shown.join('\n').toStdString();
    Window.reset();
  }
}

TEST_F(FormMainProjectTest, SaveAsCopiesTheFolderAndOpensTheCopy) {
  Create(A);
  QString title, proposedName;
  OnNewProject = [&](TDialogNewProject& d) {
    title = d.windowTitle();
    proposedName = d.EditName()->text();
    d.ButtonOk()->click();
  };
  Button("ButtonProjectSaveAs")->click();
  EXPECT_EQ(title, "Save project as");
  EXPECT_EQ(proposedName, "FirstRun 1");
  const QString copy = Root + "/FirstRun 1";
  EXPECT_EQ(Directory(), copy);
  EXPECT_EQ(FolderBox(), copy);
  for (const char* file : {"Project.vela", "ShowSubSystem--ShowSubSystem", ".ShowSubSystem--ShowSubSystem"})
    EXPECT_TRUE(QFileInfo::exists(copy + "/" + file)) << file;
  EXPECT_TRUE(QFileInfo(A + "/Project.vela").isFile()) << "the original stays";
  EXPECT_NE(StartBlock(), nullptr);

  // Neither into the project itself nor over another folder.
  QDir().mkpath(Root + "/Other");
  struct TCase {
    const char* Name;
    QString Target;
  };
  const TCase cases[] = {{"inside", copy + "/sub/Copy"}, {"itself", copy}, {"existing", Root + "/Other"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Shown.clear();
    OnNewProject = [&](TDialogNewProject& d) {
      d.EditName()->setText(c.Target);
      d.ButtonOk()->click();
    };
    Window->MenuAction("MenuItemProjectSaveAs")->trigger();
    EXPECT_EQ(Shown.size(), 2) << "the dialog and the error\n" << Shown.join('\n').toStdString();
    EXPECT_EQ(Directory(), copy);
  }
  EXPECT_FALSE(QFileInfo::exists(copy + "/sub"));
  EXPECT_TRUE(QDir(Root + "/Other").isEmpty());
}

// A copy that cannot be made whole (a pipe in the project folder, which no copy takes)
// says so; the copy is removed and the original stays the open project.
TEST_F(FormMainProjectTest, SaveAsThatCannotCopyEverythingSaysSoAndKeepsTheOriginalOpen) {
  Create(A);
  ASSERT_EQ(::mkfifo(QFile::encodeName(A + "/pipe").constData(), 0600), 0);
  OnNewProject = [](TDialogNewProject& d) { d.ButtonOk()->click(); };
  Button("ButtonProjectSaveAs")->click();
  const QString copy = Root + "/FirstRun 1";
  EXPECT_TRUE(WasShown("Can't copy project '" + A + "' to '" + copy + "': '" + A +
                       "/pipe' could not be copied: " + QString::fromLocal8Bit(std::strerror(ENOTSUP)) +
                       " (a named pipe); the copy is incomplete and was removed"))
      << Shown.join('\n').toStdString();
  EXPECT_EQ(Directory(), A);
  EXPECT_EQ(FolderBox(), A);
  EXPECT_NE(StartBlock(), nullptr) << "the original's blocks stay loaded";
  EXPECT_FALSE(QFileInfo::exists(copy));
  EXPECT_TRUE(QDir(Root).entryList(QDir::AllEntries | QDir::Hidden).filter(".vela-copy-").isEmpty());
  EXPECT_FALSE(Window->MainModel().IsProjectModified()) << "the save before the copy went well";
}


// A save that fails in the save-all query (the disk is full) stops what asked: the
// program does not quit, the project is neither closed nor replaced by another or a new
// one, and Save as (whose save fails the same way) copies nothing. The message is shown;
// the project stays open and modified, its files as before. Once the disk has room, the
// same quit goes through.
TEST_F(FormMainProjectTest, AFailedSaveAtQuitCloseOpenOrSaveAsKeepsTheProjectOpenAndModified) {
  Create(A);
  const QString second = Copy("Second");
  const QString fresh = Root + "/Fresh";
  const QString copy = Root + "/FirstRun 1";
  OnSaveAll = [](TDialogSaveAll& d) { d.ButtonOk()->click(); };
  OnNewProject = [&](TDialogNewProject& d) {
    if (d.windowTitle() == "New Project") d.EditName()->setText(fresh);
    d.ButtonOk()->click();
  };
  QFile file(A + "/Project.vela");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray before = file.readAll();
  file.close();
  struct TCase {
    const char* Name;
    std::function<void()> Run;
  };
  const TCase cases[] = {
      {"quit", [&] { EXPECT_FALSE(Window->FormCloseQuery()); }},
      {"close", [&] { EXPECT_FALSE(Window->CloseProject()); }},
      {"open", [&] { EXPECT_FALSE(Window->OpenProject(second)); }},
      {"new", [&] { Button("ButtonProjectNew")->click(); }},
      {"save as", [&] { Button("ButtonProjectSaveAs")->click(); }},
  };
  TScopedSaveFault full(&DiskFull);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Window->Main()->GetProject().GetSettings().EndTimeS += 1;  // a change the save must write
    Window->MainModel().SetProjectModified(true);
    Shown.clear();
    c.Run();
    EXPECT_TRUE(WasShown("The disk is full")) << Shown.join('\n').toStdString();
    EXPECT_EQ(Directory(), A);
    EXPECT_NE(StartBlock(), nullptr);
    EXPECT_TRUE(Window->MainModel().IsProjectModified());
    QFile now(A + "/Project.vela");
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    EXPECT_EQ(now.readAll(), before);
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_FALSE(QFileInfo::exists(copy));
  }
  SetSaveFault(nullptr);
  Shown.clear();
  EXPECT_TRUE(Window->FormCloseQuery());
  EXPECT_FALSE(Window->MainModel().IsProjectModified());
  EXPECT_FALSE(WasShown("The disk is full")) << Shown.join('\n').toStdString();
}


// Guards: an edit that sits in an open block window is never lost to a save that fails
// (the disk is full) at quitting, closing, opening, creating or saving as. The window's
// failed save stops the command as a failed project save does: its message is shown,
// and the window and the project stay open, the window modified, the file as it was,
// and the program runs on. With room on the disk the same command goes through, and the
// edit is on disk.
TEST_F(FormMainProjectTest, AFailedBlockWindowSaveStopsEachCommandAndKeepsTheWindowAndItsEdit) {
  Create(A);
  const QString second = Copy("Second");
  const QString fresh = Root + "/Fresh";
  const QString copy = Root + "/FirstRun 1";
  const QString file = A + "/ShowSubSystem--ShowSubSystem";
  OnSaveAll = [](TDialogSaveAll& d) { d.ButtonOk()->click(); };
  OnNewProject = [&](TDialogNewProject& d) {
    if (d.windowTitle() == "New Project") d.EditName()->setText(fresh);
    d.ButtonOk()->click();
  };
  struct TCase {
    const char* Name;
    std::function<bool()> Run;  // false: the command stopped
    bool Query;                 // the save-all query asks first (Save as saves all unasked)
    QString OpenAfter;          // the project open once the command went through
  };
  // The quit comes last: once it goes through, the main window has closed its project.
  const TCase cases[] = {
      {"close project", [&] { return Window->CloseProject(); }, true, A},
      {"open another", [&] { return Window->OpenProject(second); }, true, second},
      {"new project",
       [&] {
         Button("ButtonProjectNew")->click();
         return Directory() == fresh;
       },
       true, fresh},
      {"save as",
       [&] {
         Button("ButtonProjectSaveAs")->click();
         return Directory() == copy;
       },
       false, copy},
      {"quit (closing the main window)", [&] { return Window->close(); }, true, QString()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (Directory() != A) {
      ASSERT_TRUE(Window->OpenProject(A));
    }
    QPointer<TFormShowSubSystem> window = OpenStartWindow(StartBlock());
    ASSERT_FALSE(window.isNull());
    const QByteArray before = ReadFile(file);
    DragGainDown(*window);
    if (HasFatalFailure()) return;
    const std::string edited = StartBlock()->FileText().Bytes;
    ASSERT_NE(edited, before.toStdString());
    SaveAllEntries.clear();
    Shown.clear();
    const bool freshBefore = QFileInfo::exists(fresh), copyBefore = QFileInfo::exists(copy);
    {
      TScopedSaveFault full(&DiskFull);
      EXPECT_FALSE(c.Run());
    }
    if (c.Query) {
      ASSERT_EQ(SaveAllEntries.size(), 1);
      EXPECT_EQ(SaveAllEntries[0], QStringList{"ShowSubSystem--ShowSubSystem"}) << "one row: the window's block";
    }
    EXPECT_TRUE(WasShown("Can't write block file '" + file + "'")) << Shown.join('\n').toStdString();
    EXPECT_TRUE(WasShown("The disk is full")) << Shown.join('\n').toStdString();
    EXPECT_EQ(Directory(), A);
    ASSERT_NE(StartBlock(), nullptr);
    ASSERT_FALSE(window.isNull()) << "the window stays open";
    EXPECT_EQ(StartBlock()->GetForm(), window.data());
    EXPECT_EQ(Window->BlockWindows().Count(), 1);
    EXPECT_TRUE(window->IsModified());
    window->TimerTimer();
    window->Frame()->Timer()->stop();
    EXPECT_TRUE(window->IsModified()) << "the window's Save stays on";
    EXPECT_EQ(ReadFile(file), before) << "the file stays as it was";
    EXPECT_EQ(QFileInfo::exists(fresh), freshBefore) << "no new project";
    EXPECT_EQ(QFileInfo::exists(copy), copyBefore) << "no copy";

    // The disk has room again: the same command goes through with the edit saved.
    Shown.clear();
    EXPECT_TRUE(c.Run());
    EXPECT_FALSE(WasShown("Can't write")) << Shown.join('\n').toStdString();
    EXPECT_EQ(ReadFile(file).toStdString(), edited) << "the edit is on disk";
    EXPECT_TRUE(window.isNull()) << "the project's windows closed";
    EXPECT_EQ(Directory(), c.OpenAfter);
  }
}


// Guards: an edit applied to a block that its file does not hold yet (the generic
// window's Ok or Apply, the settings dialog or a drag in a level whose window then closes
// without saving) is offered by the save-all query of quit, new, open and close project,
// one row for the block, and stored when ticked; unticked, the file stays as it was and
// nothing asks again.
TEST_F(FormMainProjectTest, EditsAppliedToABlockAreOfferedByEverySaveAllQuery) {
  struct TWay {
    const char* Name;
    QString Entry;
    QString File;  // within the project folder
    // Applies the edit; the block whose file is compared.
    std::function<TBlock*(TFormMain&, TBlock* start)> Apply;
  };
  const QString gainFile = ".ShowSubSystem--ShowSubSystem/Gain--gain";
  const TWay ways[] = {
      {"the generic window's Ok", "Gain--gain", gainFile,
       [](TFormMain&, TBlock* start) -> TBlock* {
         TFormGeneric* window = OpenGainWithK3(start);
         if (!window) return nullptr;
         window->ButtonOk()->click();
         return GainOf(start);
       }},
      {"the generic window's Apply, the window left open", "Gain--gain", gainFile,
       [](TFormMain&, TBlock* start) -> TBlock* {
         TFormGeneric* window = OpenGainWithK3(start);
         if (!window) return nullptr;
         window->ButtonApply()->click();
         EXPECT_FALSE(window->IsModified());
         return GainOf(start);
       }},
      {"the settings dialog, its window closed without saving", "Gain--gain", gainFile,
       [this](TFormMain&, TBlock* start) -> TBlock* {
         TBlock* gain = GainOf(start);
         if (!gain) return nullptr;
         gain->ShowForm(false);
         QPointer<TFormBase> window = gain->GetForm();
         if (!window) return nullptr;
         OnDialog = [](QDialog& dialog) {
           auto* d = qobject_cast<TDialogBlockSettings*>(&dialog);
           if (!d) return false;
           d->DividerItem()->setChecked(true);
           d->DividerEdit()->setText(QStringLiteral("4"));
           if (d->ButtonOkClick()) d->accept();
           return true;
         };
         bool handled = false;
         window->SysCommand(TFormBase::CommandSettings, handled);
         OnDialog = nullptr;
         EXPECT_EQ(gain->StepRate().GetRequested(), 4);
         AnswerModifiedNo = true;
         EXPECT_TRUE(window->close());
         AnswerModifiedNo = false;
         return gain;
       }},
      {"a drag in the sub-system's window, closed without saving", "ShowSubSystem--ShowSubSystem",
       "ShowSubSystem--ShowSubSystem",
       [this](TFormMain&, TBlock* start) -> TBlock* {
         TFormShowSubSystem* window = OpenStartWindow(start);
         if (!window) return nullptr;
         DragGainDown(*window);
         AnswerModifiedNo = true;
         EXPECT_TRUE(window->close());
         AnswerModifiedNo = false;
         return start;
       }},
  };
  struct TCommand {
    const char* Name;
    std::function<bool()> Run;  // true: the command went through
  };
  int fresh = 0;
  int cell = 0;
  const TCommand commands[] = {
      {"quit", [&] { return Window->close(); }},
      {"new project", [&] { return NewProjectAt(Root + QStringLiteral("/New %1").arg(++fresh)); }},
      {"open project", [&] { return OpenOtherCopy(cell); }},
      {"close project", [&] { return Window->CloseProject(); }},
  };
  for (const TWay& way : ways)
    for (const TCommand& command : commands)
      for (const bool tick : {true, false}) {
        SCOPED_TRACE(std::string(way.Name) + ", " + command.Name + (tick ? ", ticked" : ", unticked"));
        const QString project = Copy(QStringLiteral("Cell %1").arg(++cell));
        ASSERT_TRUE(OpenOrStart(project));
        ASSERT_EQ(Directory(), project);
        const QString file = project + "/" + way.File;
        const QByteArray before = ReadFile(file);
        ASSERT_FALSE(before.isEmpty());
        TBlock* block = way.Apply(*Window, StartBlock());
        if (HasFatalFailure()) return;
        ASSERT_NE(block, nullptr);
        // The closed windows go, as the event loop lets them go before the next command.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const std::string edited = block->FileText().Bytes;
        ASSERT_NE(edited, before.toStdString()) << "the block holds an edit";
        EXPECT_EQ(ReadFile(file), before) << "applied, not stored";
        Shown.clear();
        SaveAllEntries.clear();
        AnswerSaveAll(tick);
        EXPECT_TRUE(command.Run());
        ASSERT_EQ(SaveAllEntries.size(), 1) << Shown.join('\n').toStdString();
        EXPECT_EQ(SaveAllEntries[0], QStringList{way.Entry}) << "one row for the block";
        EXPECT_FALSE(WasShown("Modified")) << "nothing asks twice: " << Shown.join('\n').toStdString();
        EXPECT_FALSE(WasShown("Error")) << Shown.join('\n').toStdString();
        if (tick)
          EXPECT_EQ(ReadFile(file).toStdString(), edited) << "the edit is on disk";
        else
          EXPECT_EQ(ReadFile(file), before) << "the file stays as it was";
        if (QString(command.Name) == "quit") Window.reset();
      }
}

// Guards: a modified block window left unticked by the save-all query is not asked for
// again with what it applied to its block itself (a pin renamed in its pin list): the
// project stays open after Close project, and quitting then asks nothing. The file stays
// as it was.
TEST_F(FormMainProjectTest, AnUntickedWindowIsNotAskedForAgainThroughItsBlock) {
  Create(A);
  const QString file = A + "/.ShowSubSystem--ShowSubSystem/Gain--gain";
  const QByteArray before = ReadFile(file);
  TBlock* gain = GainOf(StartBlock());
  ASSERT_NE(gain, nullptr);
  gain->ShowForm(false);
  QPointer<TFormBase> window = gain->GetForm();
  ASSERT_FALSE(window.isNull());
  gain->Inputs().GetPin(0)->SetName("input");  // as the window's pin list renames it
  window->SetModified(true);
  OnSaveAll = [](TDialogSaveAll& d) {
    d.ButtonNone()->click();
    d.ButtonOk()->click();
  };
  EXPECT_TRUE(Window->CloseProject());
  ASSERT_EQ(SaveAllEntries.size(), 1);
  EXPECT_EQ(SaveAllEntries[0], QStringList{"Gain--gain"});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull());
  SaveAllEntries.clear();
  EXPECT_TRUE(Window->close());
  EXPECT_TRUE(SaveAllEntries.isEmpty()) << "asked again: " << SaveAllEntries.value(0).join(", ").toStdString();
  EXPECT_EQ(ReadFile(file), before);
  Window.reset();
}

// Guards: a ticked block with applied edits is stored through the block's own store:
// a disk that takes no writes stops the quit with why, in the words of every save ("Save
// not done", what to do), and the block is offered again; a file another vela changed
// meanwhile is asked about, as the user who ticked the entry is there (No keeps it and
// reloads the block: nothing more is said); the quit then goes on.
TEST_F(FormMainProjectTest, AnAppliedEditIsStoredWithTheChecksOfEveryStore) {
  Create(A);
  const QString file = A + "/.ShowSubSystem--ShowSubSystem/Gain--gain";
  const QByteArray before = ReadFile(file);
  TFormGeneric* window = OpenGainWithK3(StartBlock());
  ASSERT_NE(window, nullptr);
  window->ButtonOk()->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  OnSaveAll = [](TDialogSaveAll& d) { d.ButtonOk()->click(); };
  {
    TScopedSaveFault full(&DiskFull);
    EXPECT_FALSE(Window->close());
  }
  EXPECT_TRUE(WasShown("The disk is full")) << Shown.join('\n').toStdString();
  EXPECT_TRUE(WasShown("Save not done")) << Shown.join('\n').toStdString();
  EXPECT_TRUE(WasShown("No space left on device")) << Shown.join('\n').toStdString();
  EXPECT_TRUE(WasShown("Project > Save as")) << Shown.join('\n').toStdString();
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_EQ(Directory(), A) << "the quit stopped";

  // Another vela saves its own gain meanwhile.
  QByteArray other = before;
  other.replace("rateDivider = 0,", "rateDivider = 3,");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(other);
  }
  Shown.clear();
  SaveAllEntries.clear();
  EXPECT_TRUE(Window->close());
  ASSERT_EQ(SaveAllEntries.size(), 1);
  EXPECT_EQ(SaveAllEntries[0], QStringList{"Gain--gain"}) << "offered again";
  EXPECT_EQ(ReadFile(file), other) << "the other vela's file is kept";
  QStringList questions;
  for (const QString& text : Shown)
    if (text.contains("was changed outside vela. Overwrite")) questions << text;
  ASSERT_EQ(questions.size(), 1) << Shown.join('\n').toStdString();
  EXPECT_TRUE(questions[0].contains(file)) << questions[0].toStdString();
  EXPECT_FALSE(WasShown("were not saved")) << Shown.join('\n').toStdString();
  Window.reset();
}

// Guards: a block window's own close ("Modified ... Do you want to save the block?", Yes)
// whose save fails keeps the window open and modified, shows why and ends nothing;
// with room again the same close saves the edit and the window goes.
TEST_F(FormMainProjectTest, ABlockWindowWhoseSaveFailsOnClosingStaysOpenAndModified) {
  Create(A);
  const QString file = A + "/ShowSubSystem--ShowSubSystem";
  QPointer<TFormShowSubSystem> window = OpenStartWindow(StartBlock());
  ASSERT_FALSE(window.isNull());
  const QByteArray before = ReadFile(file);
  DragGainDown(*window);
  if (HasFatalFailure()) return;
  const std::string edited = StartBlock()->FileText().Bytes;
  AnswerModifiedYes = true;
  {
    TScopedSaveFault full(&DiskFull);
    EXPECT_FALSE(window->close());
  }
  EXPECT_TRUE(WasShown("Modified")) << Shown.join('\n').toStdString();
  EXPECT_TRUE(WasShown("Can't write block file '" + file + "'")) << Shown.join('\n').toStdString();
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->IsModified());
  EXPECT_EQ(StartBlock()->GetForm(), window.data());
  EXPECT_EQ(Window->BlockWindows().Count(), 1);
  EXPECT_EQ(ReadFile(file), before);

  Shown.clear();
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(WasShown("Can't write")) << Shown.join('\n').toStdString();
  EXPECT_EQ(ReadFile(file).toStdString(), edited);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(Window->BlockWindows().Count(), 0);
}

// Guards: a project save that finds block files changed since this vela read them
// (another vela saved the same project meanwhile) keeps those files, as for any file
// changed outside, and drops this vela's edits of those blocks with one console line
// each. Where nobody can answer (the project's save from a script or the command line),
// one message after the save names the blocks and says why; Ctrl+S asks about each block
// instead (No keeps its file) and says nothing more.
TEST_F(FormMainProjectTest, ASaveThatKeepsFilesAnotherVelaSavedNamesTheirBlocksOnce) {
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "Ctrl+S" : "nobody to answer");
    const QString project = asked ? Copy("Asked") : A;
    Window.reset();
    Create(project);
    TBlockPool* level = StartBlock()->GetNestedBlockPool();
    ASSERT_NE(level, nullptr);
    ASSERT_GE(level->Count(), 2);
    const QString folder = QStringLiteral(".ShowSubSystem--ShowSubSystem");
    QStringList names;
    for (int i = 0; i < level->Count(); ++i) {
      TBlock* block = level->Get(i);
      const QString name = folder + "/" + QString::fromStdString(block->GetClassName() + "--" + block->GetName());
      names << name;
      // The other vela's save, behind this one's back.
      QByteArray bytes = ReadFile(project + "/" + name);
      ASSERT_TRUE(bytes.contains("rateDivider = 0,")) << name.toStdString();
      bytes.replace("rateDivider = 0,", "rateDivider = 3,");
      QFile file(project + "/" + name);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(file.write(bytes), bytes.size());
      file.close();
      // This vela's own edit of the block.
      block->StepRate().SetRequested(2);
    }
    const auto consoleLines = [this] {
      int lines = 0;
      for (int i = 0; i < Window->Console()->LineCount(); ++i)
        if (Window->Console()->LineText(i).contains("was changed outside vela")) ++lines;
      return lines;
    };
    const int linesBefore = consoleLines();
    const auto save = [&] {
      if (asked)
        Button("ButtonProjectSave")->click();
      else
        EXPECT_TRUE(Window->Main()->GetProject().Save());
    };
    Window->MainModel().SetProjectModified(true);
    Shown.clear();
    save();
    QStringList messages;
    QStringList questions;
    for (const QString& text : Shown) {
      if (text.contains("were not saved")) messages << text;
      if (text.contains("was changed outside vela. Overwrite")) questions << text;
    }
    if (asked) {
      EXPECT_TRUE(messages.isEmpty()) << Shown.join('\n').toStdString();
      ASSERT_EQ(questions.size(), level->Count()) << Shown.join('\n').toStdString();
      for (int i = 0; i < level->Count(); ++i) EXPECT_TRUE(questions[i].contains(names[i])) << names[i].toStdString();
    } else {
      EXPECT_TRUE(questions.isEmpty()) << Shown.join('\n').toStdString();
      ASSERT_EQ(messages.size(), 1) << Shown.join('\n').toStdString();
      EXPECT_TRUE(messages[0].startsWith("vela ")) << messages[0].toStdString();
      EXPECT_TRUE(messages[0].contains("changed outside this vela")) << messages[0].toStdString();
      for (const QString& name : names) EXPECT_TRUE(messages[0].contains(name)) << name.toStdString();
    }
    EXPECT_EQ(consoleLines() - linesBefore, level->Count());
    for (int i = 0; i < level->Count(); ++i) {
      SCOPED_TRACE(names[i].toStdString());
      EXPECT_EQ(level->Get(i)->StepRate().GetRequested(), 3) << "reloaded from the kept file";
      EXPECT_TRUE(ReadFile(project + "/" + names[i]).contains("rateDivider = 3,")) << "the other vela's file is kept";
    }
    if (asked) EXPECT_FALSE(Window->MainModel().IsProjectModified());

    // The next save has nothing to tell or ask.
    Shown.clear();
    Window->MainModel().SetProjectModified(true);
    save();
    EXPECT_FALSE(WasShown("were not saved")) << Shown.join('\n').toStdString();
    EXPECT_FALSE(WasShown("Overwrite")) << Shown.join('\n').toStdString();
    EXPECT_EQ(consoleLines() - linesBefore, level->Count());
  }
}

// Tools > "Syslog on port 51514..." marks the open project modified, and nothing while
// no project is open: quitting or opening a project then asks nothing, and the project
// opened starts unmodified.
TEST_F(FormMainProjectTest, TheSyslogItemMarksOnlyAnOpenProjectAndNoQueryNamesAMissingOne) {
  OnSaveAll = [](TDialogSaveAll& d) { d.ButtonCancel()->click(); };
  for (const bool quit : {true, false}) {
    SCOPED_TRACE(quit ? "quit" : "open");
    Window = StartMainWindow({});
    ASSERT_TRUE(Window->MainModel().ProjectDirectory().isEmpty());
    QAction* item = Window->MenuAction("MenuItemSyslog51514");
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_FALSE(Window->MainModel().IsProjectModified());
    if (quit) {
      EXPECT_TRUE(Window->FormCloseQuery());
      EXPECT_TRUE(SaveAllEntries.isEmpty());
      EXPECT_TRUE(Shown.isEmpty()) << Shown.join('\n').toStdString();
      Window.reset();
      continue;
    }
    EXPECT_TRUE(Window->OpenProject(A));
    EXPECT_TRUE(SaveAllEntries.isEmpty());
    EXPECT_EQ(Directory(), A);
    EXPECT_FALSE(Window->MainModel().IsProjectModified());
    EXPECT_TRUE(Shown.isEmpty()) << Shown.join('\n').toStdString();

    // With the project open the click marks it, and the query names it.
    item->trigger();
    EXPECT_TRUE(Window->MainModel().IsProjectModified());
    EXPECT_FALSE(Window->FormCloseQuery());
    ASSERT_EQ(SaveAllEntries.size(), 1);
    EXPECT_EQ(SaveAllEntries[0], QStringList{"vela project"});
    Window->MainModel().SetProjectModified(false);
  }
}

TEST_F(FormMainProjectTest, TheSaveAllQueryAsksBeforeOpeningAndCancelKeepsEverything) {
  Create(A);
  const QString second = Copy("Second");
  QPointer<TTestBlockWindow> window = new TTestBlockWindow(StartBlock());
  Window->BlockWindows().Add(window);
  Window->Main()->SetProjectModified(true);

  OnSaveAll = [](TDialogSaveAll& d) { d.ButtonCancel()->click(); };
  ChosenFolder = second;
  Button("ButtonProjectOpen")->click();
  ASSERT_EQ(SaveAllEntries.size(), 1);
  EXPECT_EQ(SaveAllEntries[0].join(", ").toStdString(), "ShowSubSystem--ShowSubSystem, vela project");
  EXPECT_EQ(Directory(), A) << "Cancel keeps the project";
  EXPECT_TRUE(Window->MainModel().IsProjectModified());
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(window->IsModified());
  EXPECT_EQ(window->Saves, 0);
  EXPECT_EQ(Window->BlockWindows().Count(), 1);

  // OK with the project unticked: the window saves, the project file is not written,
  // both marks go, and the other project opens.
  OnSaveAll = [](TDialogSaveAll& d) {
    for (QListWidgetItem* item : d.ListView()->findItems("vela project", Qt::MatchExactly))
      item->setCheckState(Qt::Unchecked);
    d.ButtonOk()->click();
  };
  Button("ButtonProjectOpen")->click();
  EXPECT_EQ(Directory(), second);
  EXPECT_FALSE(QFileInfo::exists(A + "/.backup/Project.vela.~001")) << "the project file was not written";
  EXPECT_TRUE(QFileInfo::exists(A + "/.backup/ShowSubSystem--ShowSubSystem.~001")) << "the window stored its block";
  EXPECT_FALSE(Window->MainModel().IsProjectModified());
  EXPECT_TRUE(window.isNull()) << "the block windows of the old project are closed";
  EXPECT_EQ(Window->BlockWindows().Count(), 0);

  // Nothing modified: no question.
  SaveAllEntries.clear();
  Window->OpenProject(A);
  EXPECT_TRUE(SaveAllEntries.isEmpty());
  EXPECT_EQ(Directory(), A);
}

TEST_F(FormMainProjectTest, TheRecentMenuListsOpenedProjectsAndOpensOne) {
  Create(A);
  const QString gone = Copy("Gone");
  const QString second = Copy("Second");
  Window->OpenProject(gone);
  Window->OpenProject(second);
  ASSERT_TRUE(QFile::remove(gone + "/Project.vela"));

  Button("ButtonProjectOpenRescent")->click();
  QMenu* menu = Window->PopupMenuRescent();
  const QList<QAction*> items = menu->actions();
  ASSERT_FALSE(items.isEmpty());
  EXPECT_TRUE(items.first()->isSeparator());
  QStringList listed;
  QAction* itemA = nullptr;
  for (QAction* item : items) {
    if (item->isSeparator() || !item->text().startsWith(Root)) continue;
    listed << item->text();
    if (item->text() == A) itemA = item;
  }
  // Newest first; a folder without its project file is left out.
  EXPECT_EQ(listed.join(", ").toStdString(), (second + ", " + A).toStdString());
  menu->close();

  ASSERT_NE(itemA, nullptr);
  itemA->trigger();
  EXPECT_EQ(Directory(), A);
  EXPECT_EQ(FolderBox(), A);

  // The Project menu's sub-menu is the same menu, filled when it opens.
  menu->clear();
  emit menu->aboutToShow();
  EXPECT_GT(menu->actions().size(), 1);
}

// A model that runs as long as the test says.
class TRunningModel : public TNoMainModel {
public:
  bool OpenProject(const QString& folder) override {
    Directory = folder;
    ++Opens;
    return true;
  }
  QString ProjectDirectory() override { return Directory; }
  bool IsRunning() override { return Running; }
  QString Directory;
  bool Running = false;
  int Opens = 0;
};

// Opening or creating a project under a running run thread would replace the model it
// works on: those commands are disabled and refused while a run is active.
TEST_F(FormMainProjectTest, WhileARunIsActiveOnlySaveStaysAvailable) {
  TRunningModel model;
  Window = std::make_unique<TFormMain>(TCommandLine::Parse({"-Project", A}, QDir::currentPath()), &model);
  Window->SetTerminator([](int) {});
  Window->FormCreate();
  Window->FinishStart();
  Window->Timer()->stop();
  ASSERT_EQ(model.Directory, A);
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running);
    model.Running = running;
    Window->TimerTimer();
    for (const char* name :
         {"ButtonProjectNew", "ButtonProjectOpen", "ButtonProjectOpenRescent", "ButtonProjectSaveAs"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(Button(name)->isEnabled(), !running);
      const QString item = "MenuItem" + QString(name).mid(6);
      QAction* action = Window->MenuAction(item);
      ASSERT_NE(action, nullptr) << item.toStdString();
      EXPECT_EQ(action->isEnabled(), !running);
    }
    EXPECT_TRUE(Button("ButtonProjectSave")->isEnabled());
    EXPECT_TRUE(Window->MenuAction("MenuItemProjectSave")->isEnabled());
  }

  // Called by other commands all the same, they refuse.
  bool asked = false;
  OnNewProject = [&](TDialogNewProject& d) {
    asked = true;
    d.ButtonOk()->click();
  };
  Window->NewProject(QString());
  EXPECT_FALSE(asked);
  EXPECT_TRUE(WasShown("A simulation is running")) << Shown.join('\n').toStdString();
  EXPECT_THROW(Window->OpenProject(Root), TError);
  EXPECT_EQ(model.Opens, 1);
  Window.reset();
}

// The Model page adds top-level blocks: a free name is proposed, the block is stored and
// the project marked modified; a kind this build lacks, a taken name and a cancelled
// dialog add nothing.
TEST_F(FormMainProjectTest, TheModelPageAddsTopLevelBlocks) {
  Create(A);
  TBlockPool* pool = Window->Main()->GetProject().GetModel()->GetBlockPool();
  QPushButton* subSystem = Window->findChild<QPushButton*>("ButtonGlobalBlockSubSystem");
  ASSERT_NE(subSystem, nullptr);
  ASSERT_TRUE(subSystem->isEnabled()) << "the project folder holds its project file";
  const int before = pool->Count();

  OnInput = [](QInputDialog& d) { d.accept(); };
  subSystem->click();
  // The sample's start block takes "ShowSubSystem" (names are unique without regard to
  // case), so the proposal is the next free one.
  const QString name = Proposed.value(0);
  ASSERT_EQ(name, "ShowSubsystem1");
  ASSERT_EQ(pool->Count(), before + 1);
  EXPECT_NE(pool->FindByClassAndName("ShowSubSystem", name.toStdString()), nullptr);
  EXPECT_TRUE(QFileInfo::exists(A + "/ShowSubSystem--" + name)) << "the new block is stored";
  EXPECT_TRUE(Window->MainModel().IsProjectModified());

  // The proposal moves on to a free name; a taken name is refused with an error.
  OnInput = [name](QInputDialog& d) {
    d.setTextValue(name);
    d.accept();
  };
  subSystem->click();
  EXPECT_EQ(Proposed.value(1), "ShowSubsystem2");
  EXPECT_TRUE(WasShown("already exists"));
  EXPECT_EQ(pool->Count(), before + 1);

  OnInput = [](QInputDialog& d) { d.reject(); };
  subSystem->click();
  EXPECT_EQ(pool->Count(), before + 1);

  // A Lua block joins the top level with its file.
  OnInput = [](QInputDialog& d) { d.accept(); };
  Window->findChild<QPushButton*>("ButtonGlobalBlockEditor")->click();
  EXPECT_EQ(Proposed.value(3), "luaeditor");
  EXPECT_FALSE(WasShown("not available"));
  EXPECT_NE(pool->FindByClassAndName("LuaEditor", "luaeditor"), nullptr);
  EXPECT_TRUE(QFileInfo::exists(A + "/LuaEditor--luaeditor"));
  // The Library button opens the block picker; cancelled, it adds nothing.
  Shown.clear();
  Window->findChild<QPushButton*>("ButtonGlobalBlockLibrary")->click();
  ASSERT_FALSE(Shown.isEmpty());
  EXPECT_TRUE(Shown.front().startsWith("Library")) << Shown.join('\n').toStdString();
  EXPECT_FALSE(WasShown("not available"));
  EXPECT_EQ(pool->Count(), before + 2);

  // A diagram block joins the top level with its window open.
  Window->findChild<QPushButton*>("ButtonGlobalBlockDiagram")->click();
  EXPECT_EQ(Proposed.value(4), "ShowDiagram");
  TBlock* diagram = pool->FindByClassAndName("ShowDiagram", "ShowDiagram");
  ASSERT_NE(diagram, nullptr);
  EXPECT_NE(dynamic_cast<TFormShowDiagram*>(diagram->GetForm()), nullptr);
  EXPECT_TRUE(QFileInfo::exists(A + "/ShowDiagram--ShowDiagram"));
}

}  // namespace

#include "FormMainProjectTest.moc"
