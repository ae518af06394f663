// Block files that another vela (or another program) saved while this one has the project
// open: every save path of the main window and of the block windows keeps such a file
// instead of overwriting it, asks where the block has a window, and names the kept files
// in one message; and a block window whose save failed at its own close stays in front.
#include "Shell/FormMain.h"

#include "Blocks/Block.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/FormBase.h"
#include "Blocks/Forms/ShowSubSystemFrm.h"
#include "Dialogs/DialogSimulationSettings.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Dialogs/DialogError.h"
#include "Dialogs/DialogMessageBox.h"
#include "Dialogs/DialogSaveAll.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Frames/FrameConsole.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Shell/CommandLine.h"
#include "Shell/MainModel.h"
#include "Base/ModalAnswerer.h"
#include "MainWindowStart.h"
#include "ProjectWindowSuite.h"
#include "TestProgram.h"
#include "WindowStack.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>

#include <unistd.h>

namespace {

// The blocks of every kind that has a file of its own, each by its file within the
// project: the sample's start level holds a generic block and a chart, the top level
// the sub-system and the blocks the fixture adds.
struct TKind {
  const char* Name;
  QString File;
};
const TKind Kinds[] = {
    {"generic", ".ShowSubSystem--ShowSubSystem/Gain--gain"},
    {"chart", ".ShowSubSystem--ShowSubSystem/ChartShow--chart"},
    {"sub-system", "ShowSubSystem--ShowSubSystem"},
    {"diagram", "ShowDiagram--diagram"},
    {"table show", "TableShow--tableShow"},
    {"table read", "TableRead--tableRead"},
    {"system read", "SystemRead--systemRead"},
    {"Lua source", "LuaEditor--luaSource"},
    {"remote Lua", "LuaEditorRemote--remoteLua"},
};

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

class FormMainOutsideChange : public TProjectWindowSuite {
protected:

  // Every dialog is recorded as its title and label texts. The save-all query is
  // answered Ok and a closing window's "Modified" question Yes; the question whether to
  // overwrite a file changed outside is answered No (it keeps the file); everything else
  // is closed as by its frame. An error box raises the main window, as a window manager
  // raises a dialog's owner with it.
  bool Answer(QDialog& dialog) override {
    Shown << DialogTexts(dialog);
    if (First && First(dialog)) return true;
    if (auto* d = qobject_cast<TDialogSaveAll*>(&dialog)) {
      d->ButtonOk()->click();
    } else if (auto* d = qobject_cast<TDialogMessageBox*>(&dialog);
               d && d->windowTitle() == "Modified" && d->PositiveButton()) {
      d->PositiveButton()->click();
    } else {
      if (qobject_cast<TDialogError*>(&dialog) && Window && Behind) {
        Window->raise();
        Window->activateWindow();
        RaisedMain = bool(StandsAbove(*Window, *Behind));
      }
      dialog.reject();
    }
    return true;
  }
  int CountShown(const QString& text) const {
    int count = 0;
    for (const QString& s : Shown)
      if (s.contains(text)) ++count;
    return count;
  }
  QStringList ShownWith(const QString& text) const {
    QStringList found;
    for (const QString& s : Shown)
      if (s.contains(text)) found << s;
    return found;
  }
  int ConsoleLines(const QString& text) const {
    int lines = 0;
    for (int i = 0; i < Window->Console()->LineCount(); ++i)
      if (Window->Console()->LineText(i).contains(text)) ++lines;
    return lines;
  }

  // A copy of the sample project with a block of each kind that the sample lacks at its
  // top level, written as a vela of before wrote them: this process never wrote them.
  QString MakeProject(const QString& name) {
    const QString folder = Root + "/" + name;
    EXPECT_TRUE(CopyDirectory(TestDataPath("../../samples/FirstRun"), folder));
    for (const TKind& kind : Kinds) {
      if (kind.File.contains('/') || kind.File.startsWith("ShowSubSystem--")) continue;
      const std::string file = kind.File.toStdString();
      std::unique_ptr<TBlock> block = BlockFactory::Create(TextBeforeDashes(file), TextAfterDashes(file));
      EXPECT_NE(block, nullptr) << file;
      if (block) EXPECT_TRUE(WriteFile(folder + "/" + kind.File, QByteArray::fromStdString(block->FileText().Bytes)));
    }
    return folder;
  }

  TFormMain& Create(const QString& project) {
    Window = StartMainWindow({"-Project", project});
    return *Window;
  }
  // The block of a file within the open project.
  TBlock* BlockOf(const QString& file) const {
    TBlockPool* pool = Window->Main()->GetProject().GetModel()->GetBlockPool();
    const QStringList parts = file.split('/');
    for (int i = 0; pool && i < parts.size(); ++i) {
      const std::string name = parts[i].startsWith('.') ? parts[i].mid(1).toStdString() : parts[i].toStdString();
      TBlock* block = pool->FindByClassAndName(TextBeforeDashes(name), TextAfterDashes(name));
      if (i + 1 == parts.size() || !block) return block;
      pool = block->GetNestedBlockPool();
    }
    return nullptr;
  }
  // The block's window, shown.
  TFormBase* OpenWindow(TBlock* block) {
    block->ShowForm(false);
    TFormBase* window = block->GetForm();
    if (!window) return nullptr;
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) return nullptr;
    if (auto* level = qobject_cast<TFormShowSubSystem*>(window)) {
      level->Frame()->Timer()->stop();
      level->Frame()->TimerTimer();
    }
    return window;
  }
  // Another vela's save of the block file: its rate divider 0 becomes 3.
  QByteArray RewriteBehindTheBack(const QString& path) {
    QByteArray bytes = ReadFile(path);
    if (!bytes.contains("rateDivider = 0,")) return {};
    bytes.replace("rateDivider = 0,", "rateDivider = 3,");
    return WriteFile(path, bytes) ? bytes : QByteArray();
  }

  QStringList Shown;
  // Answers a dialog before the answers above, where it returns true.
  std::function<bool(QDialog&)> First;
  // The window an error box puts behind the main window, and whether it did.
  QPointer<QWidget> Behind;
  bool RaisedMain = false;
};

const QString Question = QStringLiteral("was changed outside vela. Overwrite");
const QString Dropped = QStringLiteral("were not saved");
const QString Kept = QStringLiteral("was changed outside vela: the file is kept");

}  // namespace

// Guards: a block file another vela saved after this one opened the project, before this
// process ever wrote it, is never overwritten unasked, whatever the block's kind and
// whichever save stores it. Where a user is there to answer (the main window's Save, the
// quit query just answered, the block window's close), the user is asked once (No here:
// the file is kept and the block reloaded, with one console line), whether the block's
// window is open or not; only the project's save with nobody to answer (a script's or
// the command line's) keeps the file unasked and names it in the one message after it.
TEST_F(FormMainOutsideChange, EveryKindOnEverySavePathKeepsAFileAnotherVelaSaved) {
  struct TPath {
    const char* Name;
    bool Window;  // the block's window is open (and modified, where it saves on closing)
    bool Asked;   // a user is there to answer
    std::function<void(TFormBase*)> Save;
  };
  const TPath paths[] = {
      {"main window Save", false, true, [this](TFormBase*) { Button("ButtonProjectSave")->click(); }},
      {"main window Save, the block's window open", true, true,
       [this](TFormBase*) { Button("ButtonProjectSave")->click(); }},
      {"the block window's close, Yes", true, true,
       [](TFormBase* window) {
         window->SetModified(true);
         EXPECT_TRUE(window->close());
       }},
      {"quit query", false, true,
       [this](TFormBase*) {
         Window->MainModel().SetProjectModified(true);
         EXPECT_TRUE(Window->FormCloseQuery());
       }},
      {"quit query, the block's window open", true, true,
       [this](TFormBase* window) {
         window->SetModified(true);
         EXPECT_TRUE(Window->FormCloseQuery());
       }},
      {"the project's save, nobody to answer", false, false,
       [this](TFormBase*) { EXPECT_TRUE(Window->Main()->GetProject().Save()); }},
  };
  int counter = 0;
  for (const TKind& kind : Kinds)
    for (const TPath& path : paths) {
      SCOPED_TRACE(std::string(kind.Name) + ", " + path.Name);
      const QString project = MakeProject(QStringLiteral("P%1").arg(++counter));
      Create(project);
      ASSERT_EQ(Directory(), project);
      TBlock* block = BlockOf(kind.File);
      ASSERT_NE(block, nullptr);
      QPointer<TFormBase> window = path.Window ? OpenWindow(block) : nullptr;
      if (path.Window) ASSERT_FALSE(window.isNull()) << "the kind has a window";
      const QString file = project + "/" + kind.File;
      const QByteArray outside = RewriteBehindTheBack(file);
      ASSERT_FALSE(outside.isEmpty());
      block->StepRate().SetRequested(2);  // this vela's edit
      Shown.clear();
      path.Save(window.data());
      EXPECT_EQ(ReadFile(file), outside) << "the other vela's file is kept";
      if (Directory() == project) {
        ASSERT_EQ(BlockOf(kind.File), block);
        EXPECT_EQ(block->StepRate().GetRequested(), 3) << "reloaded from the kept file";
        EXPECT_EQ(ConsoleLines(Kept), 1);
      }
      const QStringList dropped = ShownWith(Dropped);
      if (path.Asked) {
        EXPECT_EQ(CountShown(Question), 1) << "asked once\n" << Shown.join('\n').toStdString();
        EXPECT_TRUE(dropped.isEmpty()) << "the user was asked about it\n" << Shown.join('\n').toStdString();
      } else {
        EXPECT_EQ(CountShown(Question), 0) << Shown.join('\n').toStdString();
        ASSERT_EQ(dropped.size(), 1) << Shown.join('\n').toStdString();
        EXPECT_TRUE(dropped[0].contains("The edits of 1 block(s) were not saved")) << dropped[0].toStdString();
        EXPECT_TRUE(dropped[0].contains(kind.File)) << dropped[0].toStdString();
      }
      Window.reset();
    }
}

// Guards: with the sub-system's window open, an edit of one of its inner blocks (which
// has no window) that another vela's save overtook is asked about once, whichever save
// the user asked for stores it: the main window's Save, the window's own Save, the
// window's close (Yes) or the quit query; No keeps the other vela's file and tells
// nothing more. Only the project's save with nobody to answer drops it unasked, with the
// one message that names the block.
TEST_F(FormMainOutsideChange, AnInnerEditOvertakenWithTheLevelsWindowOpenIsAskedAboutWhereAUserIsThere) {
  struct TPath {
    const char* Name;
    bool Asked;
    bool Quits;  // the project and its blocks are gone afterwards: only the file tells
    std::function<void(TFormShowSubSystem&)> Save;
  };
  const TPath paths[] = {
      {"main window Save", true, false, [this](TFormShowSubSystem&) { Button("ButtonProjectSave")->click(); }},
      {"the window's Save", true, false,
       [](TFormShowSubSystem& w) { w.Command(TFormBase::CommandSave)->trigger(); }},
      {"the window's close, Yes", true, false,
       [](TFormShowSubSystem& w) {
         w.SetModified(true);
         EXPECT_TRUE(w.close());
       }},
      {"quit query", true, true,
       [this](TFormShowSubSystem& w) {
         w.SetModified(true);
         EXPECT_TRUE(Window->FormCloseQuery());
       }},
      {"the project's save, nobody to answer", false, false,
       [this](TFormShowSubSystem&) { EXPECT_TRUE(Window->Main()->GetProject().Save()); }},
  };
  const QString gain = ".ShowSubSystem--ShowSubSystem/Gain--gain";
  int counter = 0;
  for (const TPath& path : paths) {
    SCOPED_TRACE(path.Name);
    const QString project = MakeProject(QStringLiteral("Q%1").arg(++counter));
    Create(project);
    TBlock* level = BlockOf("ShowSubSystem--ShowSubSystem");
    ASSERT_NE(level, nullptr);
    QPointer<TFormShowSubSystem> window = qobject_cast<TFormShowSubSystem*>(OpenWindow(level));
    ASSERT_FALSE(window.isNull());
    TBlock* block = BlockOf(gain);
    ASSERT_NE(block, nullptr);
    block->StepRate().SetRequested(2);  // the edit of its window, closed with Ok
    block->Touch();
    const QByteArray outside = RewriteBehindTheBack(project + "/" + gain);
    ASSERT_FALSE(outside.isEmpty());
    Shown.clear();
    path.Save(*window);
    EXPECT_EQ(ReadFile(project + "/" + gain), outside);
    if (path.Quits) {
      EXPECT_EQ(BlockOf(gain), nullptr) << "the quit closed the project";
    } else {
      ASSERT_EQ(BlockOf(gain), block);
      EXPECT_EQ(block->StepRate().GetRequested(), 3) << "reloaded from the kept file";
    }
    const QStringList dropped = ShownWith(Dropped);
    if (path.Asked) {
      const QStringList asked = ShownWith(Question);
      ASSERT_EQ(asked.size(), 1) << Shown.join('\n').toStdString();
      EXPECT_TRUE(asked[0].contains(gain)) << asked[0].toStdString();
      EXPECT_TRUE(asked[0].contains("No keeps the file")) << asked[0].toStdString();
      EXPECT_TRUE(dropped.isEmpty()) << Shown.join('\n').toStdString();
    } else {
      ASSERT_EQ(dropped.size(), 1) << Shown.join('\n').toStdString();
      EXPECT_TRUE(dropped[0].contains("The edits of 1 block(s) were not saved")) << dropped[0].toStdString();
      EXPECT_TRUE(dropped[0].contains(gain)) << dropped[0].toStdString();
      EXPECT_EQ(CountShown(Question), 0) << Shown.join('\n').toStdString();
    }
    Window.reset();
  }
}

// Guards: a block window whose save fails at its own close ("Modified", Yes; the disk is
// full) stands in front of the main window again once the error is shown, although the
// error's box belongs to the main window, which a window manager raises with it (the
// answer to the box raises it here). The control image is the screen afterwards.
TEST_F(FormMainOutsideChange, UnderXABlockWindowWhoseSaveFailedOnClosingStandsAboveTheMainWindow) {
  if (!CanReadStacking()) GTEST_SKIP() << "runs in the entry FormBlockFailedClose_screenshot (under Xvfb)";
  // The avatars' shared module beside the program, as the program ships it, so that the
  // picture shows the level's blocks as a user sees them.
  QFile::copy(TestDataPath("../../resources/Lua/avatarBase.lua"), Usul->ProgramFolder() + "/Resources/Lua/avatarBase.lua");
  Create(MakeProject("R"));
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  QPointer<TFormBase> window = OpenWindow(BlockOf("ShowSubSystem--ShowSubSystem"));
  ASSERT_FALSE(window.isNull());
  window->raise();
  ASSERT_TRUE(StandsAbove(*window, *Window));
  // A real edit of the window's level: a save with nothing changed writes nothing.
  TBlock* gain = BlockOf(".ShowSubSystem--ShowSubSystem/Gain--gain");
  ASSERT_NE(gain, nullptr);
  gain->StepRate().SetRequested(2);
  gain->Touch();
  window->SetModified(true);
  Behind = window.data();
  Shown.clear();
  {
    TScopedSaveFault full(&DiskFull);
    EXPECT_FALSE(window->close());
  }
  ASSERT_EQ(CountShown("The disk is full"), 1) << Shown.join('\n').toStdString();
  ASSERT_TRUE(RaisedMain) << "the error box put the main window in front";
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(StandsAbove(*window, *Window)) << "the window is back in front";
  EXPECT_TRUE(window->IsModified());
  QTest::qWait(100);  // a short settle for late paints before the picture
  SaveControlImage(QGuiApplication::primaryScreen()->grabWindow(0).toImage());
}

// Guards: a sub-system whose own file another vela saved keeps that file and takes its
// own settings from it, but drops none of the edits of its level's blocks, whose files
// did not change: they are saved. The sub-system itself was not edited here, so nothing
// of this vela's was dropped and nothing is said.
TEST_F(FormMainOutsideChange, AKeptSubSystemFileKeepsTheEditsOfItsLevel) {
  const QString project = MakeProject("S");
  Create(project);
  TBlock* gain = BlockOf(".ShowSubSystem--ShowSubSystem/Gain--gain");
  ASSERT_NE(gain, nullptr);
  gain->StepRate().SetRequested(2);
  const QByteArray outside = RewriteBehindTheBack(project + "/ShowSubSystem--ShowSubSystem");
  ASSERT_FALSE(outside.isEmpty());
  Shown.clear();
  Button("ButtonProjectSave")->click();
  EXPECT_EQ(ReadFile(project + "/ShowSubSystem--ShowSubSystem"), outside);
  EXPECT_EQ(BlockOf("ShowSubSystem--ShowSubSystem")->StepRate().GetRequested(), 3);
  ASSERT_EQ(BlockOf(".ShowSubSystem--ShowSubSystem/Gain--gain"), gain) << "the level's blocks stay";
  EXPECT_EQ(gain->StepRate().GetRequested(), 2);
  EXPECT_TRUE(ReadFile(project + "/.ShowSubSystem--ShowSubSystem/Gain--gain").contains("rateDivider = 2,"));
  EXPECT_TRUE(Shown.isEmpty()) << Shown.join('\n').toStdString();
  EXPECT_EQ(ConsoleLines("changed outside vela"), 0);
}

// Guards: the project file another vela saved (its end time 10 s) while this one edited a
// block is never overwritten unasked by the main window's Save: where this vela changed no
// setting, the file is kept and its settings taken without a word; where Simulation >
// Settings changed one, the user is asked once (Yes overwrites, No keeps the file and
// reloads the settings). The block's edit is saved either way.
TEST_F(FormMainOutsideChange, TheProjectFileAnotherVelaSavedIsKeptOrAskedAbout) {
  struct TCase {
    const char* Name;
    const char* EndTime;  // typed into Simulation > Settings; null: the dialog is not opened
    const char* Answer;   // to the question
    bool Overwritten;
  };
  const TCase cases[] = {
      {"no setting changed", nullptr, "Yes", false},
      {"end time set in the settings, Yes", "7", "Yes", true},
      {"end time set in the settings, No", "7", "No", false},
  };
  const QString gain = ".ShowSubSystem--ShowSubSystem/Gain--gain";
  int counter = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString project = MakeProject(QStringLiteral("T%1").arg(++counter));
    const QString file = project + "/Project.vela";
    Create(project);
    TProject& own = Window->Main()->GetProject();
    First = [&](QDialog& dialog) {
      if (auto* settings = dynamic_cast<TDialogSimulationSettings*>(&dialog)) {
        settings->EditEndTimeS()->setText(QString::fromLatin1(c.EndTime));
        settings->ButtonOkClick();
        return true;
      }
      auto* box = qobject_cast<TDialogMessageBox*>(&dialog);
      if (!box || !box->Button(c.Answer) || !DialogTexts(dialog).contains("Project file '")) return false;
      box->Button(c.Answer)->click();
      return true;
    };
    if (c.EndTime) {
      Window->RunButton("ButtonSimulationSettings")->click();
      ASSERT_DOUBLE_EQ(own.GetSettings().EndTimeS, 7);
    }
    TBlock* block = BlockOf(gain);
    ASSERT_NE(block, nullptr);
    block->StepRate().SetRequested(2);  // this vela's edit of a block
    block->Touch();
    // The other vela's save of its settings: end time 10 s.
    QByteArray theirs = ReadFile(file);
    ASSERT_TRUE(theirs.contains("endTimeS = 1,"));
    theirs.replace("endTimeS = 1,", "endTimeS = 10,");
    ASSERT_TRUE(WriteFile(file, theirs));
    Shown.clear();
    Button("ButtonProjectSave")->click();
    const QString question = QStringLiteral(
                                 "Project file '%1' was changed outside vela. Overwrite it with the project's settings "
                                 "in vela?\nNo keeps the file and reloads the settings from it.")
                                 .arg(file);
    EXPECT_EQ(CountShown(question), c.EndTime ? 1 : 0) << Shown.join('\n').toStdString();
    EXPECT_EQ(Shown.size(), c.EndTime ? 1 : 0) << "nothing else is said\n" << Shown.join('\n').toStdString();
    if (c.Overwritten) {
      EXPECT_TRUE(ReadFile(file).contains("endTimeS = 7,")) << ReadFile(file).toStdString();
      EXPECT_EQ(ReadFile(project + "/.backup/Project.vela.~001"), theirs);
      EXPECT_DOUBLE_EQ(own.GetSettings().EndTimeS, 7);
    } else {
      EXPECT_EQ(ReadFile(file), theirs) << "the other vela's file is kept";
      EXPECT_DOUBLE_EQ(own.GetSettings().EndTimeS, 10) << "and its settings hold";
    }
    EXPECT_TRUE(ReadFile(project + "/" + gain).contains("rateDivider = 2,")) << "the block's edit is saved";
    First = nullptr;
    Window.reset();
  }
}

// Guards: after another vela saved every file of the project, a save tells only of this
// vela's own edits: with none, every block and the settings are taken from the other
// files without a word (no question, no message, no console line); with two block
// edits, Ctrl+S asks about those two and no other (No keeps the files), and the project's
// save with nobody to answer names those two and no other in its one message.
TEST_F(FormMainOutsideChange, AfterAnotherVelaSavedEveryFileOnlyThisVelasEditsAreTold) {
  for (const bool asked : {true, false})
  for (const int edited : {0, 2}) {
    SCOPED_TRACE(std::to_string(edited) + (asked ? ", Ctrl+S" : ", nobody to answer"));
    const QString project = MakeProject(QStringLiteral("U%1%2").arg(edited).arg(asked));
    Create(project);
    // This vela's edits, before the other vela saves.
    for (int i = 0; i < edited; ++i) {
      TBlock* block = BlockOf(Kinds[i].File);
      ASSERT_NE(block, nullptr);
      block->StepRate().SetRequested(2);
      block->Touch();
    }
    // The other vela saves every block (rate divider 3) and its settings.
    for (const TKind& kind : Kinds) ASSERT_FALSE(RewriteBehindTheBack(project + "/" + kind.File).isEmpty()) << kind.Name;
    QByteArray settings = ReadFile(project + "/Project.vela");
    settings.replace("endTimeS = 1,", "endTimeS = 10,");
    ASSERT_TRUE(WriteFile(project + "/Project.vela", settings));
    Shown.clear();
    if (asked)
      Button("ButtonProjectSave")->click();
    else
      EXPECT_TRUE(Window->Main()->GetProject().Save());
    for (const TKind& kind : Kinds) {
      EXPECT_TRUE(ReadFile(project + "/" + kind.File).contains("rateDivider = 3,")) << kind.Name;
      EXPECT_EQ(BlockOf(kind.File)->StepRate().GetRequested(), 3) << kind.Name << ": reloaded";
    }
    EXPECT_DOUBLE_EQ(Window->Main()->GetProject().GetSettings().EndTimeS, 10);
    EXPECT_EQ(ConsoleLines("changed outside vela"), edited);
    if (edited == 0) {
      EXPECT_TRUE(Shown.isEmpty()) << Shown.join('\n').toStdString();
    } else if (asked) {
      ASSERT_EQ(Shown.size(), edited) << Shown.join('\n').toStdString();
      for (int i = 0; i < int(std::size(Kinds)); ++i)
        EXPECT_EQ(CountShown(Question + " it with the block's state") == edited &&
                      CountShown("/" + Kinds[i].File + "' was changed outside vela. Overwrite") == 1,
                  i < edited)
            << Kinds[i].Name << "\n" << Shown.join('\n').toStdString();
    } else {
      ASSERT_EQ(Shown.size(), 1) << Shown.join('\n').toStdString();
      EXPECT_TRUE(Shown[0].contains("The edits of 2 block(s) were not saved")) << Shown[0].toStdString();
      // The message names one file a line.
      QStringList named;
      for (const QString& line : Shown[0].split('\n')) named << line.trimmed();
      for (int i = 0; i < int(std::size(Kinds)); ++i)
        EXPECT_EQ(named.contains(Kinds[i].File), i < edited) << Kinds[i].Name << "\n" << Shown[0].toStdString();
    }
    Window.reset();
  }
}

// Guards: after another vela saved many blocks of a level that this vela edited, and
// deleted a few more of them, a save a user asked for (Ctrl+S, or the quit query) asks
// once about the changed files and once about the deleted ones where the first question
// of each is answered for the rest of the save: "Yes to all" writes every edit of this
// vela, "No to all" keeps every file of the other vela (the blocks reloaded) and every
// deletion; nothing says the edits "were not saved". While a question waits with the
// level's lock held, the lock file says that this vela's save waits for its user, which
// another vela that waits for the lock tells its own user.
TEST_F(FormMainOutsideChange, ManyFilesAnotherVelaChangedOrDeletedAreAnsweredForAllAtTheFirstQuestion) {
  constexpr int Many = 40, Deleted = 4;
  const QString deletedQuestion = QStringLiteral("was deleted outside vela. Write it again");
  struct TCase {
    const char* Name;
    bool Quit;
    const char* Answer;
  };
  const TCase cases[] = {
      {"Ctrl+S, Yes to all", false, "Yes to all"},
      {"Ctrl+S, No to all", false, "No to all"},
      {"quit, Yes to all", true, "Yes to all"},
      {"quit, No to all", true, "No to all"},
  };
  int counter = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString project = MakeProject(QStringLiteral("M%1").arg(++counter));
    for (int i = 0; i < Many; ++i) {
      const std::unique_ptr<TBlock> block = BlockFactory::Create("TableShow", "many" + std::to_string(i));
      ASSERT_NE(block, nullptr);
      ASSERT_TRUE(WriteFile(project + QStringLiteral("/TableShow--many%1").arg(i),
                            QByteArray::fromStdString(block->FileText().Bytes)));
    }
    Create(project);
    // This vela edits them all; in the order the level stores them, the other vela saves
    // the first ones and deletes the last ones.
    TBlockPool* top = Window->Main()->GetProject().GetModel()->GetBlockPool();
    QStringList changed, deleted;
    for (int i = 0; i < top->Count(); ++i) {
      TBlock* block = top->Get(i);
      if (block->GetName().rfind("many", 0) != 0) continue;
      block->StepRate().SetRequested(2);
      block->Touch();
      (changed.size() < Many - Deleted ? changed : deleted) << block->GetOwnDataPath(false);
    }
    ASSERT_EQ(deleted.size(), Deleted);
    for (const QString& file : changed) ASSERT_FALSE(RewriteBehindTheBack(file).isEmpty());
    for (const QString& file : deleted) {
      ASSERT_TRUE(QDir().mkpath(project + "/.deleted"));
      ASSERT_TRUE(QFile::rename(file, project + "/.deleted/" + QFileInfo(file).fileName()));
    }
    int underLock = 0, marked = 0;
    First = [&](QDialog& dialog) {
      auto* box = qobject_cast<TDialogMessageBox*>(&dialog);
      const QString text = DialogTexts(dialog);
      if (!box || !(text.contains(Question) || text.contains(deletedQuestion))) return false;
      bool asks = false;
      if (!LockHolderText(ReadFile(project + "/.backup/.lock").toStdString(), ::getpid(), &asks).isEmpty()) {
        ++underLock;
        marked += asks;
      }
      if (!box->Button(c.Answer)) return false;
      box->Button(c.Answer)->click();
      return true;
    };
    Shown.clear();
    if (c.Quit) {
      Window->MainModel().SetProjectModified(true);
      EXPECT_TRUE(Window->FormCloseQuery());
    } else {
      Button("ButtonProjectSave")->click();
    }
    First = nullptr;
    EXPECT_EQ(CountShown(Question), 1) << Shown.join('\n').toStdString();
    EXPECT_EQ(CountShown(deletedQuestion), 1) << Shown.join('\n').toStdString();
    EXPECT_EQ(ShownWith(Dropped).size(), 0) << Shown.join('\n').toStdString();
    const bool yes = QString(c.Answer) == "Yes to all";
    for (const QString& file : changed)
      EXPECT_TRUE(ReadFile(file).contains(yes ? "rateDivider = 2," : "rateDivider = 3,")) << file.toStdString();
    for (const QString& file : deleted) {
      EXPECT_EQ(QFile::exists(file), yes) << file.toStdString();
      if (yes) {
        EXPECT_TRUE(ReadFile(file).contains("rateDivider = 2,")) << file.toStdString();
      }
    }
    if (!c.Quit) {
      for (const QString& file : changed)
        EXPECT_EQ(BlockOf(QFileInfo(file).fileName())->StepRate().GetRequested(), yes ? 2 : 3) << file.toStdString();
    }
    // With Yes to all the deleted files' question comes once the changed files took the
    // level's lock.
    if (yes) {
      EXPECT_GE(underLock, 1);
    }
    EXPECT_EQ(marked, underLock);
    First = nullptr;
    Window.reset();
  }
}
