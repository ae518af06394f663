// The save-all query and the saves a user asks for, against edits applied to blocks and
// another vela's saves: a file changed outside asked about wherever a user answers,
// unticked entries left as they are, the blocks of a level offered and stored as one, and
// the project kept modified where its settings could not be written.
#include "FormMainProjectFixture.h"

#include "Blocks/Generic.h"
#include "Dialogs/DialogSimulationSettings.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace {

class FormMainSaveQuery : public FormMainProjectTest {};

}  // namespace

namespace {

// Another vela's save of a block file: its rate divider 0 becomes 3, put in place by a
// rename as a save does. The bytes written; empty where the file holds no divider 0.
QByteArray SaveAsAnotherVela(const QString& path) {
  QByteArray bytes = ReadFile(path);
  if (!bytes.contains("rateDivider = 0,")) return {};
  bytes.replace("rateDivider = 0,", "rateDivider = 3,");
  QFile file(path + ".other");
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
  file.close();
  return std::rename(QFile::encodeName(path + ".other").constData(), QFile::encodeName(path).constData()) == 0
             ? bytes
             : QByteArray();
}

// The entries of the save-all dialog whose texts are listed lose their ticks.
void Untick(TDialogSaveAll& d, const QStringList& texts) {
  for (int i = 0; i < d.ListView()->count(); ++i)
    if (texts.contains(d.ListView()->item(i)->text())) d.ListView()->item(i)->setCheckState(Qt::Unchecked);
}

const QString OverwriteQuestion = QStringLiteral("was changed outside vela. Overwrite it with the block's state");

}  // namespace

// Guards: an edit applied to gain (its window's Ok, the window gone) whose file another
// vela saved meanwhile is asked about wherever a user is there to answer: the save-all
// query of quit, New, Open and Close project where its entry is ticked, Ctrl+S, and the
// close (Yes) of its level's window. Yes writes this vela's edit, No keeps the other
// vela's file (the block reloaded from it); either way nothing says the edits "were not
// saved". Where no other vela saved, nothing is asked and the edit is written; an
// unticked entry is neither asked about nor written.
TEST_F(FormMainSaveQuery, AnAppliedEditOverAnotherVelasSaveIsAskedAboutWhereverAUserAnswers) {
  struct TCommand {
    const char* Name;
    bool Query;  // through the save-all query, which may leave the entry unticked
    std::function<bool()> Run;  // true: the command went through
  };
  int cell = 0;
  const TCommand commands[] = {
      {"quit", true, [&] { return Window->close(); }},
      {"new project", true, [&] { return NewProjectAt(Root + QStringLiteral("/New %1").arg(cell)); }},
      {"open project", true, [&] { return OpenOtherCopy(cell); }},
      {"close project", true, [&] { return Window->CloseProject(); }},
      {"Ctrl+S", false,
       [&] {
         Button("ButtonProjectSave")->click();
         return true;
       }},
      {"the level's window closed, Yes", false,
       [&] {
         TFormShowSubSystem* window = OpenStartWindow(StartBlock());
         if (!window) return false;
         Shown.clear();  // what the window's drawing said is no part of the save
         window->SetModified(true);
         AnswerModifiedYes = true;
         const bool closed = window->close();
         AnswerModifiedYes = false;
         return closed;
       }},
  };
  const QString gainFile = ".ShowSubSystem--ShowSubSystem/Gain--gain";
  for (const TCommand& command : commands)
    for (const bool other : {true, false})
      for (const int answer : {6, 7})  // Yes, No to the question
        for (const bool tick : {true, false}) {
          if ((!other && answer == 7) || (!command.Query && !tick)) continue;
          SCOPED_TRACE(std::string(command.Name) + (other ? ", another vela saved" : ", nobody else saved") +
                       (other ? (answer == 6 ? ", Yes" : ", No") : "") + (tick ? ", ticked" : ", unticked"));
          const QString project = Copy(QStringLiteral("Cell %1").arg(++cell));
          ASSERT_TRUE(OpenOrStart(project));
          ASSERT_EQ(Directory(), project);
          const QString file = project + "/" + gainFile;
          std::string edited;
          ASSERT_NO_FATAL_FAILURE(ApplyGainK3(edited));
          const QByteArray before = other ? SaveAsAnotherVela(file) : ReadFile(file);
          ASSERT_FALSE(before.isEmpty());
          ASSERT_NE(before.toStdString(), edited);
          Shown.clear();
          SaveAllEntries.clear();
          AnswerSaveAll(tick);
          OnDialog = [answer](QDialog& dialog) {
            auto* d = qobject_cast<TDialogMessageBox*>(&dialog);
            if (!d || !DialogTexts(dialog).contains(OverwriteQuestion)) return false;
            (answer == 6 ? d->PositiveButton() : d->NegativeButton())->click();
            return true;
          };
          EXPECT_TRUE(command.Run());
          OnDialog = nullptr;
          if (command.Query) {
            ASSERT_EQ(SaveAllEntries.size(), 1) << Shown.join('\n').toStdString();
            EXPECT_EQ(SaveAllEntries[0], QStringList{"Gain--gain"});
          }
          int asked = 0;
          for (const QString& text : Shown)
            if (text.contains(OverwriteQuestion)) {
              ++asked;
              EXPECT_TRUE(text.contains(file)) << text.toStdString();
              EXPECT_TRUE(text.contains("No keeps the file and reloads the block from it")) << text.toStdString();
            }
          EXPECT_EQ(asked, other && tick ? 1 : 0) << Shown.join('\n').toStdString();
          EXPECT_FALSE(WasShown("were not saved")) << Shown.join('\n').toStdString();
          EXPECT_FALSE(WasShown("Error")) << Shown.join('\n').toStdString();
          if (!tick || (other && answer == 7))
            EXPECT_EQ(ReadFile(file), before) << "the file stays as it was";
          else
            EXPECT_EQ(ReadFile(file).toStdString(), edited) << "this vela's edit is on disk";
          if (Directory() == project && tick && other && answer == 7)
            EXPECT_NE(GainOf(StartBlock())->FileText().Bytes, edited) << "reloaded from the kept file";
          if (QString(command.Name) == "quit") Window.reset();
        }
}

// Guards: a block whose edit this vela saved (Ctrl+S) and whose file another vela saved
// since holds nothing of this vela's that is not saved: quit, New, Open and Close project
// offer nothing and tell nothing, and the other vela's file stays.
TEST_F(FormMainSaveQuery, ABlockThisVelaSavedAndAnotherVelaSavedSinceIsNotOfferedAgain) {
  const QString gainFile = ".ShowSubSystem--ShowSubSystem/Gain--gain";
  int cell = 0;
  const auto commands = ClosingCommands(cell);
  for (const auto& [name, run] : commands) {
    SCOPED_TRACE(name);
    const QString project = Copy(QStringLiteral("Cell %1").arg(++cell));
    ASSERT_TRUE(OpenOrStart(project));
    const QString file = project + "/" + gainFile;
    std::string edited;
    ASSERT_NO_FATAL_FAILURE(ApplyGainK3(edited));
    Button("ButtonProjectSave")->click();
    ASSERT_EQ(ReadFile(file).toStdString(), edited) << "saved";
    const QByteArray others = SaveAsAnotherVela(file);
    ASSERT_FALSE(others.isEmpty());
    Shown.clear();
    SaveAllEntries.clear();
    OnSaveAll = [](TDialogSaveAll& d) { d.ButtonOk()->click(); };
    EXPECT_TRUE(run());
    EXPECT_TRUE(SaveAllEntries.isEmpty()) << SaveAllEntries.value(0).join(", ").toStdString();
    EXPECT_FALSE(WasShown("were not saved")) << Shown.join('\n').toStdString();
    EXPECT_FALSE(WasShown("Overwrite")) << Shown.join('\n').toStdString();
    EXPECT_EQ(ReadFile(file), others);
    if (QString(name) == "quit") Window.reset();
  }
}

// Guards: an entry left unticked in the save-all query keeps its file byte for byte and
// pushes no backup, whatever else is ticked: the project (whose save stores every block),
// or the level's window after a drag (whose save stores its level). Everything ticked is
// the control: the edit is written. For quit, New, Open and Close project.
TEST_F(FormMainSaveQuery, AnUntickedEntryStaysAsItWasWhateverElseIsTicked) {
  struct TRow {
    const char* Name;
    bool Drag;  // the level's window is open and modified after a drag
    QStringList Unticked;
  };
  const TRow rows[] = {
      {"the project ticked", false, {"Gain--gain"}},
      {"the level's window ticked", true, {"Gain--gain", "vela project"}},
      {"the level's window and the project ticked", true, {"Gain--gain"}},
      {"everything ticked", true, {}},
  };
  int cell = 0;
  const auto commands = ClosingCommands(cell);
  const QString gainFile = ".ShowSubSystem--ShowSubSystem/Gain--gain";
  for (const TRow& row : rows)
    for (const auto& [name, run] : commands) {
      SCOPED_TRACE(std::string(row.Name) + ", " + name);
      const QString project = Copy(QStringLiteral("Cell %1").arg(++cell));
      ASSERT_TRUE(OpenOrStart(project));
      const QString file = project + "/" + gainFile;
      const QString levelFile = project + "/ShowSubSystem--ShowSubSystem";
      const QByteArray before = ReadFile(file);
      const QByteArray levelBefore = ReadFile(levelFile);
      std::string edited;
      ASSERT_NO_FATAL_FAILURE(ApplyGainK3(edited));
      Window->MainModel().SetProjectModified(true);  // as a setting changed
      if (row.Drag) {
        TFormShowSubSystem* window = OpenStartWindow(StartBlock());
        ASSERT_NE(window, nullptr);
        DragGainDown(*window);
        if (HasFatalFailure()) return;
      }
      const QStringList backups = QDir(project + "/.ShowSubSystem--ShowSubSystem/.backup").entryList(QDir::Files);
      Shown.clear();
      SaveAllEntries.clear();
      OnSaveAll = [&row](TDialogSaveAll& d) {
        Untick(d, row.Unticked);
        d.ButtonOk()->click();
      };
      EXPECT_TRUE(run());
      ASSERT_EQ(SaveAllEntries.size(), 1);
      QStringList expected{"Gain--gain", "vela project"};
      if (row.Drag) expected.insert(1, "ShowSubSystem--ShowSubSystem");
      EXPECT_EQ(SaveAllEntries[0], expected);
      EXPECT_FALSE(WasShown("Error")) << Shown.join('\n').toStdString();
      if (row.Unticked.contains("Gain--gain")) {
        EXPECT_EQ(ReadFile(file), before) << "the unticked file stays as it was";
        EXPECT_EQ(QDir(project + "/.ShowSubSystem--ShowSubSystem/.backup").entryList(QDir::Files).filter("Gain--gain"),
                  backups.filter("Gain--gain"))
            << "no backup pushed";
      } else {
        EXPECT_EQ(ReadFile(file).toStdString(), edited) << "the control writes";
      }
      if (row.Drag) EXPECT_NE(ReadFile(levelFile), levelBefore) << "the ticked level's window saved its drag";
      if (QString(name) == "quit") Window.reset();
    }
}

// Another vela's deletion of a block: its file moved into ".deleted" beside it, as a vela
// deletes a block. False where it could not be moved.
bool DeleteAsAnotherVela(const QString& path) {
  const QFileInfo info(path);
  return QDir().mkpath(info.path() + "/.deleted") &&
         QFile::rename(path, info.path() + "/.deleted/" + info.fileName());
}

// Guards: an edit applied to gain (its window's Ok) whose file another vela deleted
// meanwhile is written again only where the user says so: quit with gain's own entry
// ticked, quit with its level's entry ticked (a second block of the level edited), and
// Ctrl+S ask once (Yes writes the edit, No keeps the file deleted, and nothing says the
// edits "were not saved"); the project's save with nobody to answer keeps it deleted and
// names it in its one message. The level's other edit is written either way, and the
// deleted file stays in ".deleted" as the other vela left it.
TEST_F(FormMainSaveQuery, AnEditOfABlockAnotherVelaDeletedIsWrittenAgainOnlyWhereTheUserSaysSo) {
  struct TCommand {
    const char* Name;
    bool Level;  // chart of the same level holds an edit too
    bool Asked;  // a user is there to answer
    std::function<bool()> Run;
  };
  const auto ctrlS = [this] {
    Button("ButtonProjectSave")->click();
    return true;
  };
  const TCommand commands[] = {
      {"quit, the block's entry ticked", false, true, [this] { return Window->close(); }},
      {"quit, the level's entry ticked", true, true, [this] { return Window->close(); }},
      {"Ctrl+S", false, true, ctrlS},
      {"Ctrl+S, two blocks of the level edited", true, true, ctrlS},
      {"the project's save, nobody to answer", true, false,
       [this] { return Window->Main()->GetProject().Save(); }},
  };
  const QString gainFile = ".ShowSubSystem--ShowSubSystem/Gain--gain";
  const QString question = QStringLiteral("was deleted outside vela. Write it again with the block's state in vela?");
  int cell = 0;
  for (const TCommand& command : commands)
    for (const int answer : {6, 7}) {  // Yes, No to the question
      if (!command.Asked && answer == 7) continue;
      SCOPED_TRACE(std::string(command.Name) + (command.Asked ? (answer == 6 ? ", Yes" : ", No") : ""));
      const QString project = Copy(QStringLiteral("Cell %1").arg(++cell));
      Create(project);
      ASSERT_EQ(Directory(), project);
      const QString file = project + "/" + gainFile;
      const QString chartFile = project + "/.ShowSubSystem--ShowSubSystem/ChartShow--chart";
      std::string edited, chartEdited;
      ASSERT_NO_FATAL_FAILURE(ApplyGainK3(edited));
      if (command.Level) {
        TBlock* chart = StartBlock()->GetNestedBlockPool()->FindByName("chart");
        ASSERT_NE(chart, nullptr);
        chart->StepRate().SetRequested(2);
        chart->Touch();
        chartEdited = chart->FileText().Bytes;
      }
      const QByteArray theirs = ReadFile(file);
      ASSERT_TRUE(DeleteAsAnotherVela(file));
      Shown.clear();
      SaveAllEntries.clear();
      AnswerSaveAll(true);
      OnDialog = [&](QDialog& dialog) {
        auto* d = qobject_cast<TDialogMessageBox*>(&dialog);
        if (!d || !DialogTexts(dialog).contains(question)) return false;
        (answer == 6 ? d->PositiveButton() : d->NegativeButton())->click();
        return true;
      };
      EXPECT_TRUE(command.Run());
      OnDialog = nullptr;
      if (QString(command.Name).startsWith("quit")) {
        ASSERT_EQ(SaveAllEntries.size(), 1) << Shown.join('\n').toStdString();
        EXPECT_EQ(SaveAllEntries[0], QStringList{command.Level ? "Level of ShowSubSystem--ShowSubSystem: 2 blocks\n"
                                                                 "  ChartShow--chart\n  Gain--gain"
                                                               : "Gain--gain"});
      }
      const QStringList asked = Shown.filter(question);
      if (command.Asked) {
        ASSERT_EQ(asked.size(), 1) << Shown.join('\n').toStdString();
        EXPECT_TRUE(asked[0].contains("Block file '" + file + "' " + question)) << asked[0].toStdString();
        EXPECT_FALSE(WasShown("were not saved")) << Shown.join('\n').toStdString();
      } else {
        EXPECT_TRUE(asked.isEmpty()) << Shown.join('\n').toStdString();
        const QStringList told = Shown.filter("were deleted outside this vela");
        ASSERT_EQ(told.size(), 1) << Shown.join('\n').toStdString();
        EXPECT_TRUE(told[0].contains("The edits of 1 block(s) were not saved")) << told[0].toStdString();
        EXPECT_TRUE(told[0].contains("\n  " + gainFile)) << told[0].toStdString();
      }
      EXPECT_FALSE(WasShown("Error")) << Shown.join('\n').toStdString();
      if (command.Asked && answer == 6) {
        EXPECT_EQ(ReadFile(file).toStdString(), edited) << "written again with this vela's edit";
      } else {
        EXPECT_FALSE(QFile::exists(file)) << "kept deleted";
      }
      EXPECT_EQ(ReadFile(project + "/.ShowSubSystem--ShowSubSystem/.deleted/Gain--gain"), theirs);
      if (command.Level) {
        EXPECT_EQ(ReadFile(chartFile).toStdString(), chartEdited) << "the level's other edit";
      }
      Window.reset();
    }
}

// A block of the library's Math/Gain added to the top level of the window's project, as
// the library's picker adds it, and stored; null where the library file is missing.
TBlock* AddTopGain(TFormMain& window, const std::string& name) {
  QFile file(TestDataPath(QStringLiteral("../../library/Math/Gain")));
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  TBlockPool* top = window.Main()->GetProject().GetModel()->GetBlockPool();
  TBlock* block = top->Get(
      top->Add(std::make_unique<TBlockGeneric>("Gain", name, QStringLiteral("Math/Gain"), file.readAll().toStdString())));
  if (block) block->StoreOwnFile();
  return block;
}

// An edit applied to a block (its rate divider), as its settings dialog applies it.
void EditRate(TBlock& block) {
  block.StepRate().SetRequested(block.StepRate().GetRequested() + 2);
  block.Touch();
}

// The files of a folder (not those of its sub-folders) with their bytes, by name.
std::map<QString, QByteArray> FilesOf(const QString& folder) {
  std::map<QString, QByteArray> files;
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
    files[name] = ReadFile(folder + "/" + name);
  return files;
}

// Guards: a level's entry left unticked in the save-all query leaves exactly the files of
// the blocks it names (its text lists them), not the other files of its folder: a ticked
// window whose file lies in that level (a block's window with k = 3.0 applied; the start
// block's sub-system window after a drag, for the top level) writes its file, for quit,
// New, Open and Close project, and so does the level's own window where the inner level
// is unticked; every other file of the unticked level stays byte for byte, and the
// ticked level's blocks are stored.
TEST_F(FormMainSaveQuery, AnUntickedLevelLeavesExactlyTheBlocksItNamesAndATickedWindowThereIsSaved) {
  const QString innerEntry = QStringLiteral("Level of ShowSubSystem--ShowSubSystem: 2 blocks\n  Integrator--integrator\n"
                                            "  Print--sink");
  const QString topEntry = QStringLiteral("Top level: 2 blocks\n  Gain--ta\n  Gain--tb");
  int cell = 0;
  const auto commands = ClosingCommands(cell);
  for (const bool top : {false, true})
    for (const bool subSystem : {false, true})
      for (const auto& [name, run] : commands) {
        SCOPED_TRACE(std::string(top ? "the top level" : "the inner level") + " unticked, " +
                     (subSystem ? "the sub-system's window" : "a block's window") + " ticked, " + name);
        const QString project = Copy(QStringLiteral("Cell %1").arg(++cell));
        ASSERT_TRUE(OpenOrStart(project));
        TBlock* start = StartBlock();
        ASSERT_NE(start, nullptr);
        TBlockPool* inner = start->GetNestedBlockPool();
        ASSERT_NE(inner, nullptr);
        TBlock* const innerBlocks[] = {inner->FindByName("integrator"), inner->FindByName("sink")};
        TBlock* const topBlocks[] = {AddTopGain(*Window, "ta"), AddTopGain(*Window, "tb")};
        TBlock* const topWindowBlock = AddTopGain(*Window, "tw");
        ASSERT_NE(topWindowBlock, nullptr);
        for (TBlock* block : {innerBlocks[0], innerBlocks[1], topBlocks[0], topBlocks[1]}) ASSERT_NE(block, nullptr);

        // The ticked window and the file it writes.
        QString windowFile;
        QString windowEntry;
        if (subSystem) {
          TFormShowSubSystem* window = OpenStartWindow(start);
          ASSERT_NE(window, nullptr);
          DragGainDown(*window);
          if (HasFatalFailure()) return;
          windowFile = start->GetOwnDataPath(false);
          windowEntry = QStringLiteral("ShowSubSystem--ShowSubSystem");
        } else {
          TBlock* gain = top ? topWindowBlock : GainOf(start);
          TFormGeneric* window = OpenWithK3(gain);
          ASSERT_NE(window, nullptr);
          // k = 3.0 applied, and the window changed again (as its pin lists mark it).
          window->ButtonApply()->click();
          window->SetModified(true);
          windowFile = gain->GetOwnDataPath(false);
          windowEntry = QString::fromStdString("Gain--" + gain->GetName());
        }
        const QByteArray windowBefore = ReadFile(windowFile);
        ASSERT_FALSE(windowBefore.isEmpty());
        ASSERT_FALSE(windowBefore.contains("k = 3.0"));
        // Two blocks of each level hold applied edits; one level is left unticked.
        std::vector<std::pair<QString, QByteArray>> ticked;
        for (TBlock* block : top ? innerBlocks : topBlocks)
          ticked.emplace_back(block->GetOwnDataPath(false), ReadFile(block->GetOwnDataPath(false)));
        for (TBlock* block : {innerBlocks[0], innerBlocks[1], topBlocks[0], topBlocks[1]}) EditRate(*block);
        const QString folder = top ? project : project + "/.ShowSubSystem--ShowSubSystem";
        std::map<QString, QByteArray> before = FilesOf(folder);
        const bool windowInFolder = before.erase(QFileInfo(windowFile).fileName()) > 0;
        ASSERT_EQ(windowInFolder, top || !subSystem) << "the ticked window's file lies in the unticked level";

        Shown.clear();
        SaveAllEntries.clear();
        const QString unticked = top ? topEntry : innerEntry;
        OnSaveAll = [&unticked](TDialogSaveAll& d) {
          Untick(d, {unticked});
          d.ButtonOk()->click();
        };
        EXPECT_TRUE(run());
        ASSERT_EQ(SaveAllEntries.size(), 1) << Shown.join('\n').toStdString();
        EXPECT_EQ(SaveAllEntries[0], subSystem ? QStringList({innerEntry, windowEntry, topEntry})
                                               : QStringList({windowEntry, innerEntry, topEntry}));
        EXPECT_FALSE(WasShown("Error")) << Shown.join('\n').toStdString();
        const QByteArray windowAfter = ReadFile(windowFile);
        if (subSystem)
          EXPECT_NE(windowAfter, windowBefore) << "the ticked window saved its drag";
        else
          EXPECT_TRUE(windowAfter.contains("k = 3.0")) << "the ticked window saved its edit\n" << windowAfter.toStdString();
        std::map<QString, QByteArray> after = FilesOf(folder);
        after.erase(QFileInfo(windowFile).fileName());
        for (const auto& [file, bytes] : before) EXPECT_EQ(after[file], bytes) << file.toStdString() << " stays as it was";
        for (const auto& [file, bytes] : ticked) EXPECT_NE(ReadFile(file), bytes) << file.toStdString() << " is stored";
        if (QString(name) == "quit") Window.reset();
      }
}

// Guards: a save that could not write the project's settings (a folder in place of
// "Project.vela"; a file without a setting, "simulationsettings = {}", after No to the
// question) keeps the project marked modified: Ctrl+S says why and leaves the mark, quit
// offers the project again and stops where the settings are still not written, and once
// the folder is moved away (or on Yes) quit writes the end time set in Simulation >
// Settings and goes through. The file without a setting is asked about, never taken for
// a set of defaults.
TEST_F(FormMainSaveQuery, ASaveThatCouldNotWriteTheSettingsKeepsTheProjectModified) {
  struct TForm {
    const char* Name;
    const char* Bytes;  // null: a folder
    const char* Said;
  };
  const TForm forms[] = {
      {"a folder in place of the project file", nullptr, "is no file (a folder)"},
      {"a project file without a setting", "simulationsettings = {}\r\n", "holds no project settings"},
  };
  const QString question = QStringLiteral("was changed outside vela. Overwrite it with the project's settings");
  int cell = 0;
  for (const TForm& form : forms) {
    SCOPED_TRACE(form.Name);
    const QString project = Copy(QStringLiteral("Cell %1").arg(++cell));
    const QString file = project + "/Project.vela";
    Create(project);
    ASSERT_EQ(Directory(), project);
    QString answer = QStringLiteral("No");
    int asked = 0;
    OnDialog = [&](QDialog& dialog) {
      if (auto* settings = dynamic_cast<TDialogSimulationSettings*>(&dialog)) {
        settings->EditEndTimeS()->setText(QStringLiteral("7"));
        settings->ButtonOkClick();
        return true;
      }
      auto* box = qobject_cast<TDialogMessageBox*>(&dialog);
      if (!box || !DialogTexts(dialog).contains(question) || !box->Button(answer)) return false;
      ++asked;
      box->Button(answer)->click();
      return true;
    };
    Window->RunButton("ButtonSimulationSettings")->click();
    ASSERT_DOUBLE_EQ(Window->Main()->GetProject().GetSettings().EndTimeS, 7);
    ASSERT_TRUE(Window->MainModel().IsProjectModified());
    // Another program replaces the project file.
    ASSERT_TRUE(QFile::remove(file));
    if (form.Bytes) {
      QFile other(file);
      ASSERT_TRUE(other.open(QIODevice::WriteOnly));
      ASSERT_EQ(other.write(form.Bytes), qint64(std::strlen(form.Bytes)));
    } else {
      ASSERT_TRUE(QDir().mkdir(file));
    }

    Shown.clear();
    Button("ButtonProjectSave")->click();
    EXPECT_TRUE(WasShown(QStringLiteral("Project file '%1' %2").arg(file, form.Said))) << Shown.join('\n').toStdString();
    EXPECT_EQ(asked, form.Bytes ? 1 : 0);
    EXPECT_TRUE(Window->MainModel().IsProjectModified()) << "the settings were not written";
    EXPECT_DOUBLE_EQ(Window->Main()->GetProject().GetSettings().EndTimeS, 7) << "no defaults taken";

    // Quit offers the project again; where its settings are still not written, the quit
    // stops.
    SaveAllEntries.clear();
    Shown.clear();
    OnSaveAll = [](TDialogSaveAll& d) { d.ButtonOk()->click(); };
    EXPECT_FALSE(Window->close());
    ASSERT_EQ(SaveAllEntries.size(), 1) << Shown.join('\n').toStdString();
    EXPECT_EQ(SaveAllEntries[0], QStringList{"vela project"});
    EXPECT_EQ(asked, form.Bytes ? 2 : 0);
    EXPECT_EQ(Directory(), project);
    EXPECT_TRUE(Window->MainModel().IsProjectModified());

    // The folder moved away, or Yes: the settings are written and the quit goes through.
    if (form.Bytes)
      answer = QStringLiteral("Yes");
    else
      ASSERT_TRUE(QDir().rename(file, project + "/Project.vela moved"));
    SaveAllEntries.clear();
    Shown.clear();
    EXPECT_TRUE(Window->close()) << Shown.join('\n').toStdString();
    EXPECT_EQ(SaveAllEntries.size(), 1);
    EXPECT_TRUE(ReadFile(file).contains("endTimeS = 7,")) << ReadFile(file).toStdString();
    OnDialog = nullptr;
    Window.reset();
  }
}

// A disk that takes the first write of a save and fails the second.
int SecondWriteFails(TSaveStep step) {
  static int writes = 0;
  if (step != TSaveStep::Write) return 0;
  return ++writes % 2 == 0 ? ENOSPC : 0;
}

// Guards: after a failed save of a level whose blocks all hold edits (the disk full), the
// quit query offers the level as one entry with the count of its blocks and their names
// (not one entry per block), and stores its blocks as one group: where a write fails, none of its files
// changes, the failure is told in the words of every save ("Save not done", what to do)
// and the quit stops; with room again the quit stores every one of them.
TEST_F(FormMainSaveQuery, TheBlocksOfALevelAreOfferedAsOneEntryAndStoredWholeOrNotAtAll) {
  Create(A);
  TBlockPool* level = StartBlock()->GetNestedBlockPool();
  ASSERT_NE(level, nullptr);
  ASSERT_EQ(level->Count(), 5);
  QStringList files;
  QList<QByteArray> before;
  std::vector<std::string> edited;
  for (int i = 0; i < level->Count(); ++i) {
    TBlock* block = level->Get(i);
    files << block->GetOwnDataPath(false);
    before << ReadFile(files.back());
    block->StepRate().SetRequested(block->StepRate().GetRequested() + 2);
    block->Touch();
    edited.push_back(block->FileText().Bytes);
  }
  Window->MainModel().SetProjectModified(true);  // as a setting changed
  {
    TScopedSaveFault full(&DiskFull);
    Button("ButtonProjectSave")->click();
  }
  ASSERT_TRUE(WasShown("Save not done")) << Shown.join('\n').toStdString();
  const QString entry = QStringLiteral("Level of ShowSubSystem--ShowSubSystem: 5 blocks\n  ChartShow--chart\n  Gain--gain\n"
                                       "  Integrator--integrator\n  Print--sink\n  Sine--source");
  OnSaveAll = [](TDialogSaveAll& d) {
    Untick(d, {"vela project"});
    d.ButtonOk()->click();
  };
  Shown.clear();
  {
    TScopedSaveFault second(&SecondWriteFails);
    EXPECT_FALSE(Window->close());
  }
  ASSERT_EQ(SaveAllEntries.size(), 1);
  EXPECT_EQ(SaveAllEntries[0], (QStringList{entry, "vela project"}));
  EXPECT_TRUE(WasShown("Save not done")) << Shown.join('\n').toStdString();
  EXPECT_TRUE(WasShown("No space left on device")) << Shown.join('\n').toStdString();
  EXPECT_FALSE(WasShown("Error")) << Shown.join('\n').toStdString();
  for (int i = 0; i < files.size(); ++i) EXPECT_EQ(ReadFile(files[i]), before[i]) << files[i].toStdString();
  EXPECT_EQ(Directory(), A) << "the quit stopped";

  Shown.clear();
  SaveAllEntries.clear();
  EXPECT_TRUE(Window->close());
  ASSERT_EQ(SaveAllEntries.size(), 1);
  EXPECT_EQ(SaveAllEntries[0], (QStringList{entry, "vela project"}));
  EXPECT_FALSE(WasShown("Save not done")) << Shown.join('\n').toStdString();
  for (int i = 0; i < files.size(); ++i) EXPECT_EQ(ReadFile(files[i]).toStdString(), edited[i]) << files[i].toStdString();
  Window.reset();
}

