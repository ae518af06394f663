// The project browser on a copy of the sample project: entries and images, opening,
// New, delete and snapshot, drops, the folder watcher, and the guards that keep its
// commands on the folder it shows.
#include "Frames/FrameProject.h"

#include "Core/Utils.h"
#include "Base/ModalAnswerer.h"
#include "common/TestSupport.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs the project panel against a real folder in a temporary directory, with a host that answers
// its questions from plain fields and writes the commands it gets into Calls. The tests call the
// panel's handlers directly, then compare Calls, the collected errors and the files on disk.
// Commands on an entry act on the current tree node, so a selection comes first. The tree is a
// listing made at one moment, and files written later show up only once the panel lists the folder
// again.
class TRecordingHost : public TFrameProjectHost {
public:
  QString ProjectDirectory() override { return Folder; }
  bool HasProjectFile() override { return QFileInfo::exists(Folder + "/Project.vela"); }
  bool IsTabbedGUILayout() override { return GUI; }
  bool IsHiddenName(const QString& name) override { return Hidden.contains(name.toLower()); }
  // removeOne returns false when the name was not in the list, and only then is it added. Names
  // are kept in lower case, so a test that fills Hidden itself must do the same.
  void ToggleHiddenName(const QString& name) override {
    if (!Hidden.removeOne(name.toLower())) Hidden << name.toLower();
  }
  // Ignores the lookup function it is given and works from the name alone, so the images do not
  // depend on the desktop. A block is a name without a dot, at least 5 characters long, with '--'
  // in it: Gain--copy gives 3, notes.txt gives -1.
  int FileIconIndex(const std::function<int(const QString&)>&, const QString& path) override {
    const QString name = QFileInfo(path).fileName();
    if (name.endsWith(".vela")) return 1;
    if (!name.contains('.') && name.size() >= 5 && name.contains("--")) return 3;
    if (name.endsWith(".png")) return 16;  // a type with a system icon
    return -1;
  }
  bool ShowBlock(const QString& blockFileName) override {
    Calls << "ShowBlock " + blockFileName;
    return blockFileName == "ShowSubSystem--ShowSubSystem";
  }
  void SetDirectory(const QString& folder) override { Calls << "SetDirectory " + folder; }
  void OpenProject(const QString& folder) override { Calls << "OpenProject " + folder; }
  void AddBlock(const QString& className, const QString& name) override {
    Calls << "AddBlock " + className + " " + name;
  }
  // The error must be caught inside the panel's NewLibraryBlock: a test calls that directly, and
  // an exception getting out would fail it.
  void NewLibraryBlock() override { throw TError("test", __LINE__, "The block library is not available here"); }
  void MoveBlockToDeleted(const QString& blockFileName) override { Calls << "MoveBlockToDeleted " + blockFileName; }
  void SnapshotBlock(const QString& blockFileName) override { Calls << "SnapshotBlock " + blockFileName; }
  void CompareBlockVersions() override {}
  void ViewFile(const QString& path) override { Calls << "ViewFile " + path; }
  void OpenWithShell(const QString& path) override { Calls << "OpenWithShell " + path; }
  bool IsShiftDown() override { return Shift; }

  QString Folder;
  bool GUI = false;
  bool Shift = false;
  QStringList Hidden;
  QStringList Calls;
};

void Write(const QString& path, const QByteArray& bytes = "text\n") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

class FrameProjectTest : public ::testing::Test {
protected:
  // The order matters: the folder is filled first, the host is pointed at it, and only then is the
  // panel made and told to list it.
  void SetUp() override {
    Root = QDir::cleanPath(Temp.path()) + "/FirstRun";
    ASSERT_TRUE(CopyDirectory(TestDataPath("../../samples/FirstRun"), Root));
    Write(Root + "/notes.txt");
    Write(Root + "/picture.png");
    // This file and the next three are ones the listing must leave out: .bak, .INI in capitals, an
    // extension starting with '~', and a name starting with a dot.
    Write(Root + "/old.bak");
    Write(Root + "/settings.INI");
    Write(Root + "/draft.~lua");
    Write(Root + "/.hidden");
    // Its own project file makes Sub a nested project, which gets another image, can be opened as
    // a project and takes no drops; Plain is the ordinary folder to compare with.
    Write(Root + "/Sub/Project.vela");
    Write(Root + "/Plain/readme.txt");
    // Named like a block but outside the top level, so block commands must not mistake it for one.
    Write(Root + "/Plain/Gain--copy");
    Host.Folder = Root;
    Frame = std::make_unique<TFrameProject>(Host);
    Frame->Update();
  }

  // An unknown folder gives an empty list, just as an empty folder does. An empty path stands for
  // the root.
  QStringList Children(const QString& relative) {
    QStringList texts;
    QTreeWidgetItem* node = Frame->FindNode(relative);
    for (int i = 0; node && i < node->childCount(); ++i) texts << node->child(i)->text(0);
    return texts;
  }
  void Select(const QString& relative) {
    QTreeWidgetItem* node = Frame->FindNode(relative);
    ASSERT_NE(node, nullptr) << relative.toStdString();
    Frame->TreeView()->setCurrentItem(node);
  }

  // Declared first and so destroyed last: the panel, the host and the services are gone before the
  // folder is removed.
  QTemporaryDir Temp;
  QString Root;
  // The name typed into the folder dialog. The answerers read it when the dialog opens, so it can
  // change between two calls of NewFolder.
  QString FolderName;
  TScopedServices Services;
  TRecordingHost Host;
  std::unique_ptr<TFrameProject> Frame;
};

// Guards that a long name in a narrow panel ends in "..." within the panel and shows in
// full as its tip, instead of being cut off under the panel's edge.
TEST_F(FrameProjectTest, LongNamesAreShortenedVisiblyAndShowInFullAsTheirTip) {
  Write(Root + "/a-very-long-file-name-that-does-not-fit-into-the-project-panel.txt");
  Frame->Update();
  Frame->resize(160, 300);
  Frame->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Frame.get()));
  QTreeWidget* tree = Frame->TreeView();
  EXPECT_NE(tree->textElideMode(), Qt::ElideNone);
  EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
  EXPECT_LE(tree->columnWidth(0), tree->viewport()->width());
  QTreeWidgetItem* node = Frame->FindNode("a-very-long-file-name-that-does-not-fit-into-the-project-panel.txt");
  ASSERT_NE(node, nullptr);
  // The item keeps its full name as text and only the painting shortens it, so the tip can be
  // compared with text(0); startsWith leaves room for more behind the name.
  EXPECT_TRUE(node->toolTip(0).startsWith(node->text(0))) << node->toolTip(0).toStdString();
  EXPECT_TRUE(Frame->FindNode("")->toolTip(0).startsWith(QDir::toNativeSeparators(Root)));
}

TEST_F(FrameProjectTest, TheTreeListsTheProjectFolderWithItsImagesAndLeavesOutWhatIsNotShown) {
  QTreeWidgetItem* root = Frame->FindNode("");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text(0), QDir::toNativeSeparators(Root));
  EXPECT_EQ(Children(""), (QStringList{"Plain", "Project.vela", "ShowSubSystem--ShowSubSystem", "Sub", "notes.txt",
                                       "picture.png"}));
  const struct {
    const char* Path;
    int Image;
  } images[] = {{"", 0},
                {"Plain", 0},
                {"Sub", 1},
                {"Project.vela", 1},
                {"ShowSubSystem--ShowSubSystem", 3},
                {"notes.txt", -1},
                {"picture.png", 16},
                {"Plain\\Gain--copy", 3}};
  for (const auto& c : images) {
    SCOPED_TRACE(c.Path);
    ASSERT_NE(Frame->FindNode(c.Path), nullptr);
    EXPECT_EQ(Frame->ImageIndex(Frame->FindNode(c.Path)), c.Image);
  }
  EXPECT_EQ(Children("Sub"), QStringList{"Project.vela"});
  // Paths within the tree use backslashes, while SelectedFullPath gives forward slashes.
  EXPECT_EQ(Frame->NodePath(Frame->FindNode("Plain\\readme.txt")), "Plain\\readme.txt");
  Select("Plain\\readme.txt");
  EXPECT_EQ(Frame->SelectedFullPath(), Root + "/Plain/readme.txt");
  // Blocks are drawn as links, hidden ones in gray italics.
  QTreeWidgetItem* block = Frame->FindNode("ShowSubSystem--ShowSubSystem");
  EXPECT_TRUE(block->font(0).underline());
  EXPECT_FALSE(block->font(0).italic());
  Select("ShowSubSystem--ShowSubSystem");
  Frame->MenuItemBlockHideClick();
  EXPECT_EQ(Host.Hidden, QStringList{"showsubsystem"});
  // block is still the item found before the click, so hiding must restyle that item and not
  // rebuild the tree under it.
  EXPECT_TRUE(block->font(0).italic());
  // The modules page takes every node above image 3.
  QTreeWidgetItem modules;
  Frame->FillModulesNode(&modules);
  ASSERT_EQ(modules.childCount(), 1);
  EXPECT_EQ(modules.child(0)->text(0), "picture.png");
}

TEST_F(FrameProjectTest, TheTabbedGUILayoutShowsNeitherFoldersNorTheProjectFileNorHiddenBlocks) {
  Host.GUI = true;
  Host.Hidden = {"showsubsystem"};
  Frame->Update();
  EXPECT_EQ(Children(""), (QStringList{"notes.txt", "picture.png"}));
}

TEST_F(FrameProjectTest, ADoubleClickOpensABlockAFileOrAFolder) {
  Select("ShowSubSystem--ShowSubSystem");
  Frame->TreeViewDblClick();
  Select("Plain\\readme.txt");
  Frame->TreeViewDblClick();
  Select("Plain");
  Frame->TreeViewDblClick();
  Select("Sub");
  Frame->TreeViewDblClick();
  // Sub is still selected. With Shift, a folder that has a project file is entered and then opened
  // as a project, which adds two calls, and a file goes to the desktop instead of the viewer.
  Host.Shift = true;
  Frame->TreeViewDblClick();
  Select("notes.txt");
  Frame->TreeViewDblClick();
  EXPECT_EQ(Host.Calls, (QStringList{"ShowBlock ShowSubSystem--ShowSubSystem", "ViewFile " + Root + "/Plain/readme.txt",
                                     "SetDirectory " + Root + "/Plain", "SetDirectory " + Root + "/Sub",
                                     "SetDirectory " + Root + "/Sub", "OpenProject " + Root + "/Sub",
                                     "OpenWithShell " + Root + "/notes.txt"}));
}

// Opening a file with the desktop must never start a program the project holds.
TEST_F(FrameProjectTest, AProgramFileIsNeverStartedWithTheDesktop) {
  Write(Root + "/start.sh", "#!/bin/sh\n");
  // The two files cover different cases: start.sh has the execute bit, launch.desktop does not but
  // can start a program all the same.
  QFile(Root + "/start.sh").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  Write(Root + "/launch.desktop", "[Desktop Entry]\n");
  Frame->Update();
  // Shift is what sends a file to the desktop; without it the refusal under test would not be
  // reached.
  Host.Shift = true;
  for (const char* name : {"start.sh", "launch.desktop"}) {
    Select(name);
    Frame->TreeViewDblClick();
  }
  EXPECT_TRUE(Host.Calls.isEmpty()) << Host.Calls.join(", ").toStdString();
  EXPECT_EQ(Services.ErrorDisplay.Errors.size(), 2u);
}

TEST_F(FrameProjectTest, NewBlocksAskForANameFromTheNamePoolAndFolderErrorsAreShown) {
  QStringList titles;
  // Accepts each input dialog with the name it proposes; only the folder dialog gets a text of its
  // own.
  TScopedModalAnswerer answerer([&](QDialog& dialog) {
    titles << dialog.windowTitle();
    auto* input = qobject_cast<QInputDialog*>(&dialog);
    if (!input) return false;
    if (dialog.windowTitle().startsWith("Create folder")) input->setTextValue(FolderName);
    dialog.accept();
    return true;
  });
  Frame->NewEditor();
  Frame->NewDiagram();
  Frame->NewSubSystem();
  ASSERT_EQ(Host.Calls.size(), 3);
  EXPECT_TRUE(Host.Calls[0].startsWith("AddBlock LuaEditor luaeditor"));
  EXPECT_TRUE(Host.Calls[1].startsWith("AddBlock ShowDiagram ShowDiagram"));
  EXPECT_TRUE(Host.Calls[2].startsWith("AddBlock ShowSubSystem ShowSubsystem"));
  EXPECT_EQ(titles, (QStringList{"New LuaEditor", "New Diagram", "New Subsystem"}));
  Frame->NewLibraryBlock();

  Select("Plain");
  // The order of the rows counts: the first Made creates the folder that the second one runs into.
  const struct {
    const char* Name;
    const char* Error;
  } folders[] = {{"readme.txt", "There is aready a file with the name 'readme.txt'"},
                 {"Made", nullptr},
                 {"Made", "There is aready a directory with the name 'Made'"},
                 {"../Outside", "Can't create directory '../Outside'"}};
  for (const auto& f : folders) {
    FolderName = f.Name;
    Services.ErrorDisplay.Errors.clear();
    Frame->NewFolder();
    if (f.Error) {
      ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u) << f.Name;
      EXPECT_NE(Services.ErrorDisplay.Errors[0].find(f.Error), std::string::npos) << Services.ErrorDisplay.Errors[0];
    } else {
      EXPECT_TRUE(Services.ErrorDisplay.Errors.empty());
    }
  }
  EXPECT_TRUE(QFileInfo(Root + "/Plain/Made").isDir());
  // From Plain, '../Outside' would land here, in the project root.
  EXPECT_FALSE(QFileInfo::exists(Root + "/Outside"));
  EXPECT_EQ(titles.last(), "Create folder Plain");
}

TEST_F(FrameProjectTest, DeleteMovesATopLevelBlockDeletesAFileAndLeavesFolders) {
  Services.MessageBox.Answer = 6;  // Yes
  Select("ShowSubSystem--ShowSubSystem");
  Frame->MenuItemDeleteClick();
  EXPECT_EQ(Host.Calls, QStringList{"MoveBlockToDeleted ShowSubSystem--ShowSubSystem"});
  EXPECT_EQ(Services.MessageBox.Texts.back(), "Delete file 'ShowSubSystem--ShowSubSystem' from the project?");
  // A block file in a sub-folder is that file, not the top-level block of its name.
  Select("Plain\\Gain--copy");
  Frame->MenuItemDeleteClick();
  EXPECT_FALSE(QFileInfo::exists(Root + "/Plain/Gain--copy"));
  // Still the one call from the top-level block: the file in Plain was deleted without going
  // through the host.
  EXPECT_EQ(Host.Calls.size(), 1);
  // The answer is still Yes here, so the folder stays because of the panel and not the user.
  Select("Plain");
  Frame->MenuItemDeleteClick();
  EXPECT_TRUE(QFileInfo(Root + "/Plain").isDir());
  // No is no.
  Services.MessageBox.Answer = 7;
  Select("notes.txt");
  Frame->MenuItemDeleteClick();
  EXPECT_TRUE(QFileInfo::exists(Root + "/notes.txt"));
}

// Delete can never remove a file the user did not see: when the project's folder
// changed after the tree was listed, the tree's node names a file of another folder.
TEST_F(FrameProjectTest, DeleteRefusesWhenTheTreeNoLongerShowsTheProjectFolder) {
  Services.MessageBox.Answer = 6;
  const QString other = QDir::cleanPath(Temp.path()) + "/Other";
  Write(other + "/notes.txt");
  Select("notes.txt");
  // No Update follows, so the selected node still comes from the old folder while its name exists
  // in both.
  Host.Folder = other;
  Frame->MenuItemDeleteClick();
  EXPECT_TRUE(QFileInfo::exists(other + "/notes.txt"));
  EXPECT_TRUE(QFileInfo::exists(Root + "/notes.txt"));
  ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
  // The next idle turn lists the project's folder again.
  Frame->ApplicationEventsIdle();
  EXPECT_EQ(Frame->ListedFolder(), other);
}

TEST_F(FrameProjectTest, SnapshotTakesOnlyTopLevelBlocks) {
  Select("ShowSubSystem--ShowSubSystem");
  Frame->MenuItemSnapShootClick();
  Select("Plain\\Gain--copy");
  Frame->MenuItemSnapShootClick();
  EXPECT_EQ(Host.Calls, QStringList{"SnapshotBlock ShowSubSystem--ShowSubSystem"});
  ASSERT_EQ(Services.ErrorDisplay.Errors.size(), 1u);
  // The file exists in Plain, yet it is reported as not found, as only a top-level block counts.
  EXPECT_NE(Services.ErrorDisplay.Errors[0].find("Block 'Gain--copy' not found"), std::string::npos);
}

TEST_F(FrameProjectTest, DropsCopyIntoTheNearestPlainFolderAndRefuseProjectFiles) {
  const QString outside = QDir::cleanPath(Temp.path()) + "/Outside";
  Write(outside + "/dropped.txt");
  Write(outside + "/Tree/inner.txt");
  Write(outside + "/Project.vela");
  // One project file refuses the whole drop, even beside a file that would be taken.
  EXPECT_FALSE(Frame->AcceptDrop({outside + "/dropped.txt", outside + "/Project.vela"}));
  EXPECT_TRUE(Frame->AcceptDrop({outside + "/dropped.txt", outside + "/Tree"}));
  Frame->resize(400, 600);
  Frame->show();
  // Drop takes a screen position, and the rows have a dependable one only when the tree is laid
  // out on screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Frame.get()));
  // Dropped onto a file of a sub-folder: copied into that folder.
  QTreeWidgetItem* file = Frame->FindNode("Plain\\readme.txt");
  const QPoint point = Frame->TreeView()->viewport()->mapToGlobal(Frame->TreeView()->visualItemRect(file).center());
  Frame->Drop({outside + "/dropped.txt", outside + "/Tree"}, point);
  EXPECT_TRUE(QFileInfo::exists(Root + "/Plain/dropped.txt"));
  EXPECT_TRUE(QFileInfo::exists(Root + "/Plain/Tree/inner.txt"));
  // Dropped onto a project sub-folder's file: passed over to the root.
  QTreeWidgetItem* inner = Frame->FindNode("Sub\\Project.vela");
  // Sub is a project of its own, so the copy goes on to its parent, here the root.
  Frame->Drop({outside + "/dropped.txt"},
              Frame->TreeView()->viewport()->mapToGlobal(Frame->TreeView()->visualItemRect(inner).center()));
  EXPECT_TRUE(QFileInfo::exists(Root + "/dropped.txt"));
  EXPECT_FALSE(QFileInfo::exists(Root + "/Sub/dropped.txt"));
}

TEST_F(FrameProjectTest, AFileAddedFromOutsideAppears) {
  Write(Root + "/Plain/added.txt");
  // No Update is called; qWaitFor runs the event loop, which lets the watcher's notice arrive, and
  // gives up after 10 seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Frame->FindNode("Plain\\added.txt") != nullptr; }, 10000));
  QFile::remove(Root + "/notes.txt");
  EXPECT_TRUE(QTest::qWaitFor([&] { return Frame->FindNode("notes.txt") == nullptr; }, 10000));
}

TEST_F(FrameProjectTest, ALinkedFolderIsListedButNotEntered) {
  // The link leads back to the folder that holds it, so a listing that followed it would go round
  // in circles.
  ASSERT_TRUE(QFile::link(Root, Root + "/Loop"));
  Frame->Update();
  QTreeWidgetItem* loop = Frame->FindNode("Loop");
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->childCount(), 0);
}

// Nothing is written outside the project through a linked folder.
TEST_F(FrameProjectTest, NothingIsDroppedOrMadeInALinkedFolderLeadingOutside) {
  const QString outside = QDir::cleanPath(Temp.path()) + "/Elsewhere";
  ASSERT_TRUE(QDir().mkpath(outside));
  ASSERT_TRUE(QFile::link(outside, Root + "/Link"));
  Write(QDir::cleanPath(Temp.path()) + "/dropped.txt");
  Frame->Update();
  Frame->resize(400, 600);
  Frame->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Frame.get()));
  QTreeWidgetItem* link = Frame->FindNode("Link");
  ASSERT_NE(link, nullptr);
  Frame->Drop({QDir::cleanPath(Temp.path()) + "/dropped.txt"},
              Frame->TreeView()->viewport()->mapToGlobal(Frame->TreeView()->visualItemRect(link).center()));
  FolderName = "Made";
  TScopedModalAnswerer answerer([&](QDialog& dialog) {
    if (auto* input = qobject_cast<QInputDialog*>(&dialog)) input->setTextValue(FolderName);
    dialog.accept();
    return true;
  });
  Frame->TreeView()->setCurrentItem(Frame->FindNode("Link"));
  Frame->NewFolder();
  // One check for both attempts: neither the dropped file nor the folder Made may have arrived.
  EXPECT_TRUE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(FrameProjectTest, WithoutAProjectFileTheTreeAndTheNewItemsAreDisabled) {
  Frame->ApplicationEventsIdle();
  EXPECT_TRUE(Frame->TreeView()->isEnabled());
  QFile::remove(Root + "/Project.vela");
  // Enabling is redone in the idle handler, which is why no Update is needed after the project
  // file is gone.
  Frame->ApplicationEventsIdle();
  EXPECT_FALSE(Frame->TreeView()->isEnabled());
  EXPECT_FALSE(Frame->MenuItem("MenuItemFileNewEditor")->isEnabled());
  EXPECT_TRUE(Frame->MenuItem("MenuItemFileNewFolder")->isEnabled());
}

}  // namespace
