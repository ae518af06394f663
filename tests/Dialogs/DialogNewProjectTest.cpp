// The new-project dialog: where it starts, the free names it proposes and the path it
// gives back.
#include "Dialogs/DialogNewProject.h"

#include "Base/ModalAnswerer.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// A folder becomes a project for these tests once it holds a file named Project.vela; opening it
// for writing creates it empty, and that is enough. A failed ASSERT here returns from this helper
// alone, so the calling test still runs on.
void MakeProject(const QString& folder) {
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile file(QDir(folder).filePath(QStringLiteral("Project.vela")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

class DialogNewProject : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    // The expected paths are compared as plain strings, so Root is cleaned once here and
    // everything else is built from it by Path.
    Root = QDir::cleanPath(FDir.path());
  }
  QString Path(const QString& relative) const { return Root + QLatin1Char('/') + relative; }
  void Folder(const QString& relative) const { ASSERT_TRUE(QDir().mkpath(Path(relative))); }

  // Deletes the folder with all its content when the fixture goes, so each test starts with an
  // empty Root.
  QTemporaryDir FDir;
  QString Root;
};

TEST_F(DialogNewProject, TakenNamesGetTheNextFreeNumber) {
  for (const char* name : {"New project", "New project 1", "New project 2", "X 12", "X 13", "Demo", "2024", "Run 007",
                           "Step-3", "Model2"})
    Folder(QString::fromLatin1(name));
  {
    QFile file(Path(QStringLiteral("notes.txt")));  // a file takes its name too
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  struct TCase {
    const char* Wish;
    const char* Proposal;
  };
  // "Free" is not taken and comes back unchanged. "New project" passes over 1 and 2 and gets 3, "X
  // 12" passes over the taken 13. A name of digits alone counts on as a number, "Run 007" keeps
  // its leading zeros, and a hyphen sets off the number just as a space does.
  const TCase cases[] = {
      {"Free", "Free"},
      {"New project", "New project 3"},
      {"X 12", "X 14"},  // continues the trailing number
      {"Demo", "Demo 1"},
      {"2024", "2025"},
      {"Run 007", "Run 008"},
      {"Step-3", "Step-4"},
      {"Model2", "Model2 1"},  // digits right after a letter are part of the name
      {"notes.txt", "notes.txt 1"},
  };
  for (const TCase& c : cases) {
    // All cases share one EXPECT line, so the trace names the wish that failed.
    SCOPED_TRACE(c.Wish);
    EXPECT_EQ(UniqueFolderName(Root, QString::fromLatin1(c.Wish)), QString::fromLatin1(c.Proposal));
  }
}

TEST_F(DialogNewProject, NewProjectInsideAProjectStartsBesideIt) {
  MakeProject(Path(QStringLiteral("Outer/Proj")));
  Folder(QStringLiteral("Outer/Proj/sub/deeper"));
  // The last argument is true for a new project and false for saving an existing one under another
  // name.
  TDialogNewProject dialog(nullptr, Path(QStringLiteral("Outer/Proj/sub/deeper")), true);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("New Project"));
  // The start path lies two levels inside Outer/Proj, yet the dialog opens in the parent of the
  // project folder, so the new project does not land inside the old one.
  EXPECT_EQ(dialog.EditDirectory()->text(), Path(QStringLiteral("Outer")));
  EXPECT_EQ(dialog.EditName()->text(), QStringLiteral("New project"));
  EXPECT_TRUE(dialog.ComboBoxType()->isEnabled());
  EXPECT_EQ(dialog.ComboBoxType()->currentText(), QStringLiteral("Default (fix step solver)"));
  EXPECT_EQ(dialog.GetProjectPath(), Path(QStringLiteral("Outer/New project")));

  // The search goes upwards from the given folder. Outer has a project below it but none at or
  // above it, which gives an empty string.
  EXPECT_EQ(FindProjectFolder(Path(QStringLiteral("Outer/Proj/sub/deeper"))), Path(QStringLiteral("Outer/Proj")));
  EXPECT_EQ(FindProjectFolder(Path(QStringLiteral("Outer"))), QString());
}

TEST_F(DialogNewProject, NewProjectOutsideAProjectStartsInThePath) {
  // This folder has no Project.vela: a plain folder is enough to take the name.
  Folder(QStringLiteral("Work/New project"));
  TDialogNewProject dialog(nullptr, Path(QStringLiteral("Work")), true);
  EXPECT_EQ(dialog.EditDirectory()->text(), Path(QStringLiteral("Work")));
  EXPECT_EQ(dialog.EditName()->text(), QStringLiteral("New project 1"));
}

TEST_F(DialogNewProject, SaveAsProposesTheProjectNameWithANumber) {
  MakeProject(Path(QStringLiteral("Demo")));
  TDialogNewProject dialog(nullptr, Path(QStringLiteral("Demo")), false);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Save project as"));
  // The project's own folder supplies the name and its parent the directory. Demo exists there by
  // definition, so the proposal is Demo 1.
  EXPECT_EQ(dialog.EditDirectory()->text(), Root);
  EXPECT_EQ(dialog.EditName()->text(), QStringLiteral("Demo 1"));
  EXPECT_FALSE(dialog.ComboBoxType()->isEnabled());
  EXPECT_FALSE(dialog.EditDirectory()->isEnabled());
  EXPECT_EQ(dialog.GetProjectPath(), Path(QStringLiteral("Demo 1")));
}

TEST_F(DialogNewProject, PresetNameAndFolder) {
  Folder(QStringLiteral("Lib/Pump"));
  TDialogNewProject dialog(nullptr, QStringLiteral("Pump"), Path(QStringLiteral("Lib")));
  EXPECT_TRUE(dialog.IsNewProject());
  EXPECT_EQ(dialog.EditName()->text(), QStringLiteral("Pump 1"));
}

TEST_F(DialogNewProject, EmptyNamesAndMissingFolders) {
  TDialogNewProject dialog(nullptr, Root, true);
  EXPECT_EQ(dialog.EditName()->text(), QStringLiteral("New project"));
  // Made after the dialog was opened, so the name is taken only from the next MakeUniqueName on.
  // The emptied field first falls back to the default name, which then gets its number.
  Folder(QStringLiteral("New project"));
  dialog.EditName()->clear();
  dialog.MakeUniqueName();
  EXPECT_EQ(dialog.EditName()->text(), QStringLiteral("New project 1"));

  dialog.EditDirectory()->setText(Path(QStringLiteral("missing")));
  // New project does exist in Root, so an unchanged name shows that the missing directory is the
  // one looked at.
  dialog.EditName()->setText(QStringLiteral("New project"));
  dialog.MakeUniqueName();  // nothing to compare with: the name stays
  EXPECT_EQ(dialog.EditName()->text(), QStringLiteral("New project"));
  dialog.EditName()->clear();
  dialog.MakeUniqueName();
  EXPECT_EQ(dialog.EditName()->text(), QStringLiteral("New project"));

  dialog.EditName()->setText(Path(QStringLiteral("elsewhere/P")));  // an absolute name wins
  EXPECT_EQ(dialog.GetProjectPath(), Path(QStringLiteral("elsewhere/P")));
}

TEST_F(DialogNewProject, BrowseTakesTheChosenFolderAndCancelKeepsTheOld) {
  Folder(QStringLiteral("A"));
  Folder(QStringLiteral("B/New project"));
  TDialogNewProject dialog(nullptr, Path(QStringLiteral("A")), true);
  EXPECT_EQ(dialog.EditName()->text(), QStringLiteral("New project"));
  {
    // Must stand before the click, since the browse dialog is answered while
    // ButtonBrowseFolderClick is still running.
    TScopedModalAnswerer answerer([](QDialog& d) {
      d.reject();
      return true;
    });
    dialog.ButtonBrowseFolderClick();
  }
  EXPECT_EQ(dialog.EditDirectory()->text(), Path(QStringLiteral("A")));
  {
    const QString chosen = Path(QStringLiteral("B"));
    TScopedModalAnswerer answerer([&](QDialog& d) {
      // The cast is unchecked and holds only as long as browsing opens a QFileDialog.
      auto& files = static_cast<QFileDialog&>(d);
      EXPECT_EQ(files.windowTitle(), QStringLiteral("Select Project Directory"));
      files.setDirectory(chosen);
      files.selectFile(chosen);
      // accept is protected in QFileDialog, so it is called by name through the meta-object; the
      // direct connection runs it before the lambda returns.
      QMetaObject::invokeMethod(&files, "accept", Qt::DirectConnection);
      return true;
    });
    dialog.ButtonBrowseFolderClick();
  }
  EXPECT_EQ(QDir::cleanPath(dialog.EditDirectory()->text()), Path(QStringLiteral("B")));
  // B already holds a New project while A did not, so the name has to be worked out again for the
  // chosen folder.
  EXPECT_EQ(dialog.EditName()->text(), QStringLiteral("New project 1"));
}

}  // namespace

namespace {

TEST_F(DialogNewProject, FolderDropDownShowsTheChainAndListsSubFolders) {
  Folder(QStringLiteral("Work/Sub/Deep"));
  Folder(QStringLiteral("Work/Other"));
  Folder(QStringLiteral("Work/.hidden"));
  Folder(QStringLiteral("Work/Other/New project"));
  TDialogNewProject dialog(nullptr, Path(QStringLiteral("Work/Sub")), true);
  // isVisible on the tree is true only when its parent window is shown too.
  dialog.show();
  dialog.EditDirectoryDropDown();
  QTreeWidget* tree = dialog.FolderTree();
  ASSERT_TRUE(tree->isVisible());
  QTreeWidgetItem* last = tree->currentItem();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->text(0), QStringLiteral("Sub"));
  EXPECT_EQ(TDialogNewProject::NodePath(last), Path(QStringLiteral("Work/Sub")));
  // The chain begins at the file system root, written here in its Unix form.
  EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("/"));

  QTreeWidgetItem* work = last->parent();
  dialog.TreeItemClicked(work);
  QStringList names;
  for (int i = 0; i < work->childCount(); ++i) names.append(work->child(i)->text(0));
  // Sub comes first because the chain put it there before the listing added Other. The extra
  // parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(names, (QStringList{"Sub", "Other"}));  // the chain's node once, no hidden folder
  dialog.TreeItemClicked(work);                      // listed once only
  EXPECT_EQ(work->childCount(), 2);
  QTreeWidgetItem* other = work->child(1);
  dialog.TreeItemClicked(other);  // a listed sub-folder is not listed further
  // Work/Other does contain New project, so the zero does not come from an empty folder.
  EXPECT_EQ(other->childCount(), 0);

  // A double click makes the choice: it closes the tree, takes over the directory and renumbers
  // the name against the new folder.
  dialog.TreeItemDoubleClicked(other);
  EXPECT_FALSE(tree->isVisible());
  EXPECT_EQ(dialog.EditDirectory()->text(), Path(QStringLiteral("Work/Other")));
  EXPECT_EQ(dialog.EditName()->text(), QStringLiteral("New project 1"));

  // Closed without a choice: the directory stays.
  dialog.EditDirectoryDropDown();
  tree->hide();
  EXPECT_EQ(dialog.EditDirectory()->text(), Path(QStringLiteral("Work/Other")));
}

}  // namespace
