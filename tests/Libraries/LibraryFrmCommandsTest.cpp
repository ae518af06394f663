// The library browser's settings, views, letter strip, watchers, folder commands and
// menus; the preview of a block's parameter page (and that it runs nothing the
// restricted state refuses); the test-case menu and projects; the repository's own
// library with its symbols; and the control images of the browser on that library and
// of the preview.
#include "Libraries/LibraryDlg.h"
#include "Libraries/LibraryFrm.h"
#include "Libraries/LibraryServices.h"

#include "Avatar/Avatar.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockKinds.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Services.h"
#include "Dialogs/DialogNewProject.h"
#include "Frames/GUI/GUIFrm.h"
#include "Frames/GUI/LuaLibGUI.h"
#include "LibraryTestSupport.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Base/ModalAnswerer.h"
#include "Core/Usul.h"
#include "Tools/FrameWiki.h"
#include "common/ControlImage.h"

#include <QAction>
#include <QDir>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileSystemWatcher>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Installs itself as the display for Lua errors while it lives and clears the slot in its
// destructor. Two at once would disturb each other: the first one destroyed also takes away the
// other.
class TRecordingLuaErrors : public TLuaErrorDisplayService {
public:
  TRecordingLuaErrors() { LuaServices::SetLuaErrorDisplay(this); }
  ~TRecordingLuaErrors() override { LuaServices::SetLuaErrorDisplay(nullptr); }
  // Only the text is kept, so a test can check that nothing was reported by looking for an empty
  // list.
  void ShowLuaError(const TLuaError& error) override { Messages.push_back(error.Message()); }
  std::vector<std::string> Messages;
};

// Answers each message box at once with the number given, so no box waits for a user. In these
// tests 6 serves as the Yes and 7 as the No.
class TAnsweringMessageBox : public TMessageBoxService {
public:
  explicit TAnsweringMessageBox(int answer) : Answer(answer) { Services::SetMessageBox(this); }
  ~TAnsweringMessageBox() override { Services::SetMessageBox(nullptr); }
  int ShowMessageBox(const QString& text, const QString& caption, unsigned flags) override {
    // Caption and text are joined by a colon: the caption "Delete" and its question are found as
    // "Delete: Library ...".
    Asked.push_back(caption + ": " + text);
    Flags = flags;
    return Answer;
  }
  int Answer;
  // Holds the flags of the latest box only, while Asked grows with each one.
  unsigned Flags = 0;
  QStringList Asked;
};

// The libraries of a generic block's state that the preview needs (gui, and sys to show
// that its functions which reach outside refuse to run).
class TPreviewLibraries : public TGenericLibraryService {
public:
  TPreviewLibraries() { BlockServices::SetGenericLibraries(this); }
  ~TPreviewLibraries() override { BlockServices::SetGenericLibraries(nullptr); }
  // Each call makes a new library object and keeps no pointer to it. A name other than the two
  // gives null.
  TLuaLibrary* CreateLibrary(std::string_view name) override {
    if (name == "GUI") return new TLuaLibGUI;
    if (name == "Sys") return new TLuaLibSys;
    return nullptr;
  }
};

// Stands in for the shell that opens and creates projects. It only notes the folders, so no
// project is made on disk by the commands under test.
class TRecordingProjects : public TLibraryProjectService {
public:
  TRecordingProjects() { LibraryServices::SetProject(this); }
  ~TRecordingProjects() override { LibraryServices::SetProject(nullptr); }
  void OpenProject(const QString& folder) override { Opened << folder; }
  void CreateProject(const QString& folder, std::function<void(TModel&)> fill) override {
    Created << folder;
    // The function is kept, not called. A test can run it later on a model of its own, so whatever
    // it captured has to be alive then.
    Fill = std::move(fill);
  }
  QStringList Opened, Created;
  std::function<void(TModel&)> Fill;
};

// The texts come in row order, so comparing them with a list also checks how the browser sorts.
QStringList Captions(const QListWidget& list) {
  QStringList captions;
  for (int i = 0; i < list.count(); ++i) captions << list.item(i)->text();
  return captions;
}

TIniFile& Settings() { return GetUsul().SettingsFile(); }

// A block whose parameter page has an info line and an edit field.
QByteArray PageBlockSource(const char* extra = "") {
  // The extra lines go to the start of open, ahead of both controls. A script that stops there has
  // built nothing, which the preview tests rely on.
  return QByteArray("generic = { parameter = { k = 2 } }\n"
                    "function generic:init() end\n"
                    "function generic:open()\n") +
         extra +
         "  gui.add('Info', 'about', 'Gain', 'The output is the input times k.')\n"
         "  gui.add('Edit', 'k', 'Gain k', {Text = tostring(self.parameter.k)})\n"
         "end\n"
         "function generic:apply() return true end\nfunction generic:close() end\n";
}

// Gives the shapes the tests need: blocks directly in the root, a folder with both blocks and a
// subfolder (Math), a block two levels down (Math/Trig/Tan) and a folder without subfolders
// (Sources).
void FillLibrary(TTestLibrary& library) {
  library.Add("Gain", BoxBlockSource("gain"));
  library.Add("Integrator", BoxBlockSource("integrator"));
  library.Add("Math/Sine", BoxBlockSource("sine"));
  library.Add("Math/Cosine", BoxBlockSource("cosine"));
  library.Add("Math/Trig/Tan", BoxBlockSource("tan"));
  library.Add("Sources/Step", BoxBlockSource("step"));
}

TEST(FrameLibrarySettings, TheNodeTheBlockAndTheViewComeBack) {
  TTestLibrary library;
  FillLibrary(library);
  {
    // The first browser lives in its own scope and is gone before the settings are read, so the
    // second one can take its state from the settings alone.
    TFrameLibrary frame(nullptr, library.Path());
    frame.Init();
    // First start: the root is selected.
    ASSERT_NE(frame.Tree()->currentItem(), nullptr);
    EXPECT_EQ(frame.Tree()->currentItem()->text(0), "Library");
    ASSERT_TRUE(frame.SelectNode({"Math", "Trig"}));
    ASSERT_TRUE(frame.SelectBlock("Tan"));
    // The click handler is called directly, since selecting a row in code sends no mouse click.
    frame.ListViewClick();
    frame.ViewStyleBox()->setCurrentIndex(TFrameLibrary::ViewList);
  }
  // The path is stored without the root, its parts joined by semicolons: Math, then Trig, gives
  // "Math;Trig".
  EXPECT_EQ(Settings().ReadString("FrameLibrary", "Node", ""), "Math;Trig");
  EXPECT_EQ(Settings().ReadString("FrameLibrary", "Library", ""), "Tan");
  // The default passed here is 0, the number of another view, so a missing entry would fail the
  // check.
  EXPECT_EQ(Settings().ReadInteger("FrameLibrary", "ViewStyle", 0), 1);

  TFrameLibrary again(nullptr, library.Path());
  again.Init();
  ASSERT_NE(again.Tree()->currentItem(), nullptr);
  EXPECT_EQ(again.SelectedNodePath(), QStringList({"Math", "Trig"}));
  EXPECT_EQ(again.GetSelectedName(), "Tan");
  EXPECT_EQ(again.ViewStyleBox()->currentText(), "List");
  EXPECT_EQ(again.List()->viewMode(), QListView::ListMode);
  // List and report share Qt's ListMode; wrapping is what tells them apart, so both properties are
  // checked.
  EXPECT_TRUE(again.List()->isWrapping());
}

TEST(FrameLibrarySettings, AStoredNodeThatIsGoneLeavesNoNodeSelectedAndTheTreeUsable) {
  TTestLibrary library;
  FillLibrary(library);
  // Has to be written before Init, which restores the node. Its first part exists and only the
  // last is missing, so this also shows that the browser does not settle for Math.
  Settings().WriteString("FrameLibrary", "Node", "Math;Gone");
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  // Neither the root nor the nearest existing folder is taken instead: no node is current and the
  // block list stays empty.
  EXPECT_EQ(frame.Tree()->currentItem(), nullptr);
  EXPECT_EQ(frame.List()->count(), 0);
  // The stored node stays until the user picks another one.
  EXPECT_EQ(Settings().ReadString("FrameLibrary", "Node", ""), "Math;Gone");
  ASSERT_TRUE(frame.SelectNode({"Sources"}));
  EXPECT_EQ(Captions(*frame.List()), QStringList({"Step"}));
  EXPECT_EQ(Settings().ReadString("FrameLibrary", "Node", ""), "Sources");
}

TEST(FrameLibraryView, TheComboAndShowAsSetTheViewAndStoreIt) {
  TTestLibrary library;
  FillLibrary(library);
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  struct TCase {
    const char* Action;  // null: the combo
    // Qt's combo signals only when its index changes. The order 2, 0, 1, 0, 2 makes each case
    // differ from the one before, so each has something to do.
    int Style;
    QListView::ViewMode Mode;
    bool Wrapping;
  } cases[] = {{nullptr, 2, QListView::ListMode, false}, {"MenuItemShowAsIcons", 0, QListView::IconMode, true},
               {"MenuItemShowAsList", 1, QListView::ListMode, true}, {nullptr, 0, QListView::IconMode, true},
               {"MenuItemShowAsReport", 2, QListView::ListMode, false}};
  for (const TCase& c : cases) {
    if (c.Action) {
      QAction* action = frame.MenuItem(c.Action);
      ASSERT_NE(action, nullptr) << c.Action;
      action->trigger();
    } else {
      frame.ViewStyleBox()->setCurrentIndex(c.Style);
    }
    EXPECT_EQ(frame.ViewStyle(), c.Style);
    // The menu actions have to move the combo as well, or the two controls would show different
    // views.
    EXPECT_EQ(frame.ViewStyleBox()->currentIndex(), c.Style);
    EXPECT_EQ(frame.List()->viewMode(), c.Mode);
    EXPECT_EQ(frame.List()->isWrapping(), c.Wrapping);
    // The default -1 is no view's number, so a value that was not stored cannot pass for a correct
    // one.
    EXPECT_EQ(Settings().ReadInteger("FrameLibrary", "ViewStyle", -1), c.Style);
  }
}

TEST(FrameLibraryList, BlocksComeInLetterGroupsWithOtherLastAndTheLetterStripFollows) {
  TTestLibrary library;
  for (const char* name : {"_hidden", "1abc", "Alpha", "beta", "zeta", "Gamma", "gauge"})
    library.Add(name, BoxBlockSource(name));
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  // Sorting ignores case, so beta stands between Alpha and Gamma, and Gamma comes before gauge
  // because m precedes u. Names that begin with a digit or an underscore follow after zeta.
  EXPECT_EQ(Captions(*frame.List()), QStringList({"Alpha", "beta", "Gamma", "gauge", "zeta", "1abc", "_hidden"}));
  // One bit for each first letter in either case, counted from A as bit 0: A, B, G and Z set bits
  // 0, 1, 6 and 25. "1abc" and "_hidden" set none.
  const std::uint32_t letters = (1u << 0) | (1u << 1) | (1u << 6) | (1u << 25);
  EXPECT_EQ(frame.LetterMask(), letters);

  struct TCase {
    // Rows count from A as 0. Rows 25 and 1 have their bit in the mask, yet nothing is selected
    // because zeta and beta are written in lower case. Row 2 has no block at all. A set bit is
    // therefore no promise that a click finds something.
    int Row;
    const char* Selected;  // null: nothing happens
  } cases[] = {{6, "Gamma"}, {0, "Alpha"}, {25, nullptr}, {1, nullptr}, {2, nullptr}};
  // A click picks the first name beginning with the upper-case letter exactly.
  for (const TCase& c : cases) {
    // Cleared before each case, so that a name found afterwards comes from this row and not from
    // the previous one.
    frame.ClearSelection();
    EXPECT_EQ(frame.SelectLetter(c.Row), c.Selected != nullptr) << c.Row;
    if (c.Selected) {
      EXPECT_EQ(frame.GetSelectedName(), c.Selected) << c.Row;
    }
  }
  // The strip answers clicks in its rows.
  frame.resize(800, 538);
  frame.ClearSelection();
  QWidget* strip = frame.LetterStrip();
  // Repeats the row height the click is to be aimed with: the box of "Gg" in the strip's font plus
  // one pixel. If the strip's layout changes, this has to change with it.
  const int row = strip->fontMetrics().boundingRect("Gg").height() + 1;
  // Aims at the middle of row 6, the letter G. With a row height of 15 that is y = 6 * 15 + 7 =
  // 97.
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(9, 6 * row + row / 2));
  EXPECT_EQ(frame.GetSelectedName(), "Gamma");
}

TEST(FrameLibraryList, InfoTipsAreTheEntriesDescriptions) {
  TTestLibrary library;
  library.Add("Gain", BoxBlockSource("gain"));
  // An empty file stands for a built-in kind, so its entry is a TProxyItemIntrinsic, while a file
  // with a source gives a TProxyLibraryFile.
  library.Add("Unknown", "");
  library.Add("Math/Sine", BoxBlockSource("sine"));
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  ASSERT_TRUE(frame.SelectBlock("Unknown"));
  EXPECT_EQ(frame.List()->currentItem()->toolTip(), "TProxyItemIntrinsic");
  ASSERT_TRUE(frame.SelectBlock("Gain"));
  EXPECT_EQ(frame.List()->currentItem()->toolTip(), "TProxyLibraryFile");
  QTreeWidgetItem* root = frame.Tree()->topLevelItem(0);
  EXPECT_TRUE(root->toolTip(0).startsWith("<u>Root</u>")) << root->toolTip(0).toStdString();
  // Math is the only folder here, so it is the root's first child. The blocks lying in the root
  // are not nodes of the tree.
  EXPECT_TRUE(root->child(0)->toolTip(0).contains("Local directory"));
}

TEST(FrameLibraryWatchers, ANewBlockFileInTheListedFolderIsListed) {
  TTestLibrary library;
  FillLibrary(library);
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  ASSERT_TRUE(frame.SelectNode({"Sources"}));
  // Two watchers share the work: this one follows the folder whose blocks are listed, the other
  // one the library's root.
  EXPECT_TRUE(frame.BlockWatcher()->directories().contains(library.Path() + "/Sources"));
  EXPECT_TRUE(frame.LibraryWatcher()->directories().contains(library.Path()));
  // Nothing refreshes the list after this, so the new block can appear only through the watcher.
  library.Add("Sources/Ramp", BoxBlockSource("ramp"));
  // The watcher reports through the event loop, which this wait keeps running. It ends as soon as
  // the block is listed, or fails after ten seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Captions(*frame.List()).contains("Ramp"); }, 10000));
  // An archive is read once: no watcher follows it.
  ASSERT_TRUE(WriteTestZip(library.Path() + "/Lib.zip", {{"Zap", "-- zap"}}));
  // Refreshed by hand, so that the archive's node is there for the next line without waiting for a
  // watcher.
  frame.RefreshTree();
  ASSERT_TRUE(frame.SelectNode({"Lib.zip"}));
  EXPECT_TRUE(frame.BlockWatcher()->directories().isEmpty());
}

TEST(FrameLibraryFolders, NewAndDeleteNeedAnOwnerEditorAndAskBeforeDeletingBlocks) {
  TTestLibrary library;
  FillLibrary(library);
  // Makes a folder whose only content is a hidden file. The end of the test uses it to show what
  // counts as empty.
  library.Add("Empty/.keep", "");
  {
    TFrameLibrary picker(nullptr, library.Path());
    picker.Init();
    ASSERT_TRUE(picker.SelectNode({"Math"}));
    // The buttons' states are brought up to date in the idle handler. The test calls it after a
    // selection instead of waiting for the application to become idle.
    picker.ApplicationEventsIdle();
    EXPECT_FALSE(picker.Button("ButtonNewDirectory")->isEnabled());
    EXPECT_FALSE(picker.Button("ButtonDeleteDirectory")->isEnabled());
    EXPECT_TRUE(picker.Button("ButtonNewLibrary")->isEnabled());
  }
  QWidget editor;
  TFrameLibrary frame(nullptr, library.Path());
  // With an owner editor the roles turn round: folders can be made and deleted, which the picker
  // above refuses.
  frame.Init(&editor, true);
  // An empty path selects the root.
  ASSERT_TRUE(frame.SelectNode({}));
  frame.ApplicationEventsIdle();
  EXPECT_TRUE(frame.Button("ButtonNewDirectory")->isEnabled());
  EXPECT_FALSE(frame.Button("ButtonDeleteDirectory")->isEnabled()) << "the root is never deleted";
  EXPECT_FALSE(frame.Button("ButtonNewLibrary")->isEnabled()) << "blocks are made below the root";

  // New folders below the selected folder; a name that is a path is refused.
  struct TCase {
    // The order matters: "Filters" succeeds the first time and is refused the second time because
    // the folder then exists. The other names would lead out of Math or more than one level down.
    const char* Name;
    bool Made;
  } cases[] = {{"Filters", true}, {"../Outside", false}, {"a/b", false}, {"Filters", false}, {"..", false}};
  ASSERT_TRUE(frame.SelectNode({"Math"}));
  for (const TCase& c : cases) {
    TRecordingErrors errors;
    QString title, prompt, preset;
    // Has to be in place before the click, because the input box is modal and the click returns
    // only once it is closed. A dialog of another type is declined with false.
    TScopedModalAnswerer answer([&](QDialog& box) {
      auto* input = dynamic_cast<QInputDialog*>(&box);
      if (!input) return false;
      title = input->windowTitle();
      prompt = input->labelText();
      // The proposed name has to be read before the next line replaces it.
      preset = input->textValue();
      input->setTextValue(c.Name);
      input->accept();
      return true;
    });
    frame.ButtonNewDirectoryClick();
    EXPECT_EQ(title, "Create new directory below 'Math'");
    EXPECT_EQ(prompt, "Directory name");
    EXPECT_EQ(preset, "New");
    if (c.Made) {
      EXPECT_TRUE(errors.Texts.empty()) << c.Name;
      EXPECT_TRUE(QFileInfo(library.Path() + "/Math/" + c.Name).isDir()) << c.Name;
      EXPECT_TRUE(frame.SelectNode({"Math", c.Name})) << "the tree is rebuilt";
      // New folders go below the selected one. Without going back to Math, the next case would
      // work inside Filters and the expected title would be wrong.
      ASSERT_TRUE(frame.SelectNode({"Math"}));
    } else {
      // Exactly one message for each refused name; the recorder is made anew in every pass, so
      // earlier ones do not add up.
      ASSERT_EQ(errors.Texts.size(), 1u) << c.Name;
      EXPECT_EQ(errors.Texts[0], std::string("Can't create directory '") + c.Name + "'");
    }
  }
  // "../Outside" taken from Math would land in the library's root, and taken from the root it
  // would land beside the library. Both places are checked.
  EXPECT_FALSE(QFileInfo::exists(library.Path() + "/Outside"));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(library.Path()).path() + "/Outside"));

  // A folder with blocks is deleted only after a Yes.
  ASSERT_TRUE(frame.SelectNode({"Math"}));
  {
    TAnsweringMessageBox no(7);
    frame.ButtonDeleteDirectoryClick();
    ASSERT_EQ(no.Asked.size(), 1);
    EXPECT_EQ(no.Asked[0], "Delete: Library " + library.Path() + "/Math is not empty. Delete all library blocks?");
    EXPECT_EQ(no.Flags, 4u | 32u);
    EXPECT_TRUE(QFileInfo(library.Path() + "/Math/Sine").isFile());
  }
  {
    TAnsweringMessageBox yes(6);
    // Math is selected again, so this part does not depend on what the refused deletion left
    // selected.
    ASSERT_TRUE(frame.SelectNode({"Math"}));
    frame.ButtonDeleteDirectoryClick();
    EXPECT_EQ(yes.Asked.size(), 1);
    // The whole folder goes, with the subfolder Trig and its block, and the next line shows that
    // the tree has lost the node too.
    EXPECT_FALSE(QFileInfo::exists(library.Path() + "/Math"));
    EXPECT_FALSE(frame.SelectNode({"Math"}));
  }
  // A synchronised folder belongs to its script: it is neither extended nor deleted.
  QTemporaryDir synced;
  // The file holds a script whose getPath names the real folder. The browser shows the file as a
  // node of the tree like a directory.
  library.Add("Cloud.nextcloud", ("function getPath() return '" + synced.path() + "' end\n").toUtf8());
  frame.RefreshTree();
  ASSERT_TRUE(frame.SelectNode({"Cloud.nextcloud"}));
  frame.ApplicationEventsIdle();
  EXPECT_FALSE(frame.Button("ButtonNewDirectory")->isEnabled());
  EXPECT_FALSE(frame.Button("ButtonDeleteDirectory")->isEnabled());
  // The handler is called although its button is off, so the refusal has to be in the handler too
  // and not only in the button's state.
  frame.ButtonDeleteDirectoryClick();
  EXPECT_TRUE(QFileInfo(synced.path()).isDir());

  // A folder with only a hidden file is not empty either; one truly empty goes at once.
  QDir().mkpath(library.Path() + "/Bare");
  frame.RefreshTree();
  {
    // Would answer No, so a folder that is gone afterwards was deleted without a question.
    TAnsweringMessageBox never(7);
    ASSERT_TRUE(frame.SelectNode({"Bare"}));
    frame.ButtonDeleteDirectoryClick();
    EXPECT_TRUE(never.Asked.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(library.Path() + "/Bare"));
    ASSERT_TRUE(frame.SelectNode({"Empty"}));
    frame.ButtonDeleteDirectoryClick();
    // Bare asked nothing, so the one question comes from Empty, where the hidden .keep counts as
    // content.
    EXPECT_EQ(never.Asked.size(), 1);
  }
}

TEST(FrameLibraryMenus, CopyAllSectionNamesListsEveryFirstLevelNode) {
  TTestLibrary library;
  library.Add("Math/Sine", BoxBlockSource("sine"));
  library.Add("Math/Cosine", BoxBlockSource("cosine"));
  library.Add("Sources/Step", BoxBlockSource("step"));
  library.Add("Gain", BoxBlockSource("gain"));
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  frame.MenuItem("MenuItemCopyAllSectionNames")->trigger();
  // Each folder begins with a line break and its name, and a tab follows every name, the last one
  // included. Gain is absent because it lies in the root and not in a first-level folder.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "\r\nMath\tCosine\tSine\t\r\nSources\tStep\t");
  // The command moves the selection and does not put it back: the last folder it lists stays
  // selected.
  EXPECT_EQ(frame.SelectedNodePath(), QStringList({"Sources"}));
}

TEST(FrameLibraryMenus, SearchOpensTheLibrarySearch) {
  TTestLibrary library;
  FillLibrary(library);
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  QString title;
  TScopedModalAnswerer answer([&](QDialog& box) {
    title = box.windowTitle();
    // Closing the dialog lets its modal loop end, without which the trigger below would not
    // return.
    box.reject();
    return true;
  });
  frame.MenuItem("MenuItemTreeViewSearch")->trigger();
  EXPECT_EQ(title, "Find in library");
}

TEST(FrameLibraryMenus, MapAndTargetCompatibilityOpenTheirDialogs) {
  TTestLibrary library;
  FillLibrary(library);
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  ASSERT_TRUE(frame.SelectBlock("Gain"));
  const struct {
    // Menu items and dialogs are found by their object names, so the spelling here has to match
    // theirs letter by letter.
    const char* Item;
    const char* Dialog;
  } cases[] = {{"MenuItemTreeViewMap", "DialogLibraryMap"},
               {"MenuItemBlockTargetCompatiblity", "DialogBlockTargetCompatiblity"}};
  for (const auto& c : cases) {
    TRecordingErrors errors;
    QString shown;
    TScopedModalAnswerer answer([&](QDialog& dialog) {
      shown = dialog.objectName();
      dialog.reject();
      return true;
    });
    // Brings the enabled states up to date with the selected block before they are checked.
    frame.ApplicationEventsIdle();
    ASSERT_TRUE(frame.MenuItem(c.Item)->isEnabled()) << c.Item;
    frame.MenuItem(c.Item)->trigger();
    EXPECT_EQ(shown, c.Dialog) << c.Item;
    EXPECT_TRUE(errors.Texts.empty()) << c.Item;
  }
}

TEST(FrameLibraryMenus, RemakeSymbolsDrawsCachedSymbolsAfresh) {
  TTestLibrary library;
  library.Add("Gain", BoxBlockSource("gain"));
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  frame.FinishSymbols();
  // The file in which the browser caches Gain's symbol. The test overwrites it below, so the name
  // has to be the one the browser itself uses.
  const QString cache = frame.CacheFolder() + "/D56B4E8328396DDA.png";
  QImage marked(90, 90, QImage::Format_RGB32);
  // Plain green serves as a mark: as long as the middle pixel is green, the cached file has been
  // used and not drawn again.
  marked.fill(Qt::green);
  ASSERT_TRUE(marked.save(cache, "PNG"));
  // An ordinary refresh has to take the cached picture as it is, so the mark survives it.
  frame.RefreshList();
  frame.FinishSymbols();
  EXPECT_EQ(QImage(cache).pixel(45, 45), qRgb(0, 255, 0));
  frame.MenuItem("MenuItemListViewRemakeSymbols")->trigger();
  frame.FinishSymbols();
  ASSERT_TRUE(QFileInfo(cache).isFile());
  // Only the remake command draws the symbol again and writes over the mark.
  EXPECT_NE(QImage(cache).pixel(45, 45), qRgb(0, 255, 0));
}

TEST(FrameLibrarySearch, ASpaceSwitchesToTheNodesBlocksAndAClickIntoTheEmptyEditSelectsTheRoot) {
  TTestLibrary library;
  FillLibrary(library);
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  QTest::keyClicks(frame.Search(), "Ma");
  // Two letters are enough: the node whose name begins with them becomes current.
  EXPECT_EQ(frame.Tree()->currentItem()->text(0), "Math");
  QTest::keyClick(frame.Search(), Qt::Key_Space);
  // The space is not entered as such. It completes the node's name and adds a dot, after which the
  // typing looks for blocks in that node.
  EXPECT_EQ(frame.Search()->text(), "Math.");
  QTest::keyClicks(frame.Search(), "Si");
  EXPECT_EQ(frame.Search()->text(), "Math.Si");
  ASSERT_NE(frame.List()->currentItem(), nullptr);
  EXPECT_EQ(frame.List()->currentItem()->text(), "Sine");
  // Backspace goes back to the library's blocks.
  QTest::keyClick(frame.Search(), Qt::Key_Backspace);
  // One Backspace removes the whole block part, "Si", and not just its last letter.
  EXPECT_EQ(frame.Search()->text(), "Math.");

  frame.Search()->clear();
  QTest::mouseClick(frame.Search(), Qt::LeftButton);
  EXPECT_EQ(frame.Tree()->currentItem(), frame.Tree()->topLevelItem(0));
  ASSERT_TRUE(frame.SelectNode({"Math"}));
  // Math was selected just before, so the root can be current afterwards only because of this
  // button.
  frame.findChild<QToolButton*>("ButtonSearchReset")->click();
  EXPECT_EQ(frame.Tree()->currentItem(), frame.Tree()->topLevelItem(0));
}

// ---------------------------------------------------------------------------------------
// Preview

class FrameLibraryPreview : public ::testing::Test {
protected:
  // The block kinds go into a factory that all tests of the process share, so TearDown takes them
  // out again for the tests that follow.
  void SetUp() override { RegisterBlockKinds(); }
  void TearDown() override {
    BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
    BlockFactory::SetFallback(nullptr);
  }
  // Fixture members are built before SetUp and destroyed after TearDown, so the three services are
  // in place for the whole test.
  TPreviewLibraries Libraries;
  TRecordingErrors Errors;
  TRecordingLuaErrors LuaErrors;
};

TEST_F(FrameLibraryPreview, ShowsTheParameterPageOfTheClickedBlock) {
  TTestLibrary library;
  library.Add("Gain", PageBlockSource());
  library.Add("Unknown", "");
  // This source describes a sub-system and not a generic block, so it has no parameter page.
  library.Add("Nested", "blockShowSubSystem = {}\n");
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  ASSERT_TRUE(frame.SelectBlock("Gain"));
  frame.ListViewClick();
  EXPECT_TRUE(frame.PreviewFrame()->Components().empty()) << "the panel is collapsed";
  // Expanding builds the page of the block already selected; no second click is needed.
  frame.SetPreviewExpanded(true);
  ASSERT_NE(frame.PreviewFrame()->FindComponent("k"), nullptr);
  EXPECT_NE(frame.PreviewFrame()->FindComponent("about"), nullptr);

  // Built-in and sub-system blocks have no page to preview.
  for (const char* caption : {"Unknown", "Nested"}) {
    ASSERT_TRUE(frame.SelectBlock(caption));
    frame.ListViewClick();
    EXPECT_TRUE(frame.PreviewFrame()->Components().empty()) << caption;
  }
  ASSERT_TRUE(frame.SelectBlock("Gain"));
  // Fills the preview again, so that the refresh below has something to clear.
  frame.ListViewClick();
  EXPECT_NE(frame.PreviewFrame()->FindComponent("k"), nullptr);
  // A new listing clears the preview; the controls go from the event loop, then the block.
  frame.RefreshList();
  EXPECT_TRUE(frame.PreviewFrame()->Components().empty());
  // Objects given to deleteLater wait for an event loop, which does not run here. Sending their
  // events now makes the deletion happen inside the test, ahead of the error checks.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(Errors.Texts.empty());
  EXPECT_TRUE(LuaErrors.Messages.empty());
}

TEST_F(FrameLibraryPreview, AFailingOrHostileScriptEndsThePreviewSilentlyAndRunsNothingOutside) {
  TTestLibrary library;
  // Lies beside the library's folder, outside everything the browser lists.
  const QString witness = library.Path() + "/../witness";
  // The call is wrapped in pcall. If the refusal were an ordinary Lua error, the script would
  // catch it and go on to build its controls.
  const std::string execute = "  pcall(sys.execute, 'touch', {'" + witness.toStdString() + "'})\n";
  struct TCase {
    const char* Name;
    QByteArray Source;
    // LateFault is the one case with true: its error is put behind the two gui.add calls, while
    // the others stop ahead of them.
    bool Controls;  // what the script built before it stopped stays
  } cases[] = {
      {"Broken", "this is not Lua", false},
      {"Raising", PageBlockSource("  error('no page')\n"), false},
      {"Endless", PageBlockSource("  while true do end\n"), false},
      // The refusal passes through pcall to the host and ends the call.
      {"Outside", PageBlockSource(execute.c_str()), false},
      {"LateFault", PageBlockSource().replace("end\nfunction generic:apply", "  error('late')\nend\nfunction generic:apply"),
       true},
  };
  // All files are there before the browser lists the folder, so the loop below needs no refresh.
  for (const TCase& c : cases) library.Add(c.Name, c.Source);
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  frame.SetPreviewExpanded(true);
  for (const TCase& c : cases) {
    ASSERT_TRUE(frame.SelectBlock(c.Name));
    frame.ListViewClick();
    // The edit field k is added last, so finding it means that both controls were built.
    EXPECT_EQ(frame.PreviewFrame()->FindComponent("k") != nullptr, c.Controls) << c.Name;
  }
  EXPECT_FALSE(QFileInfo::exists(witness)) << "a preview runs no program";
  // The text after << is evaluated only if the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(Errors.Texts.empty()) << Errors.Texts.front();
  EXPECT_TRUE(LuaErrors.Messages.empty()) << LuaErrors.Messages.front();
}

// ---------------------------------------------------------------------------------------
// Test-case projects

TEST(FrameLibraryTestcases, TheMenuOffersTheProjectsOfTheBlocksTestcaseFolder) {
  TTestLibrary library;
  FillLibrary(library);
  // Test cases mirror the library's folders: the block Math/Trig/Tan has its own under
  // Testcases/Math/Trig/Tan.
  const QString folder = library.Samples() + "/Testcases/Math/Trig/Tan";
  WriteTestFile(folder + "/First/Project.vela", "project = {}\n");
  WriteTestFile(folder + "/Second/Project.vela", "project = {}\n");
  // Not to be offered, because the folder is hidden. NoProject below is left out for want of a
  // project file.
  WriteTestFile(folder + "/.Hidden/Project.vela", "project = {}\n");
  QDir().mkpath(folder + "/NoProject");
  TRecordingProjects projects;
  QWidget editor;
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init(&editor, true);
  // Shown first, so that its being hidden at the end is an effect of opening a project.
  editor.show();

  // Nothing selected: the entries are off.
  frame.PopupMenuListViewPopup();
  EXPECT_EQ(frame.MenuItem("MenuItemCreateProject")->text(), "Create project with block ''...");
  EXPECT_FALSE(frame.MenuItem("MenuItemnOpenProject")->isEnabled());
  EXPECT_FALSE(frame.MenuItem("MenuItemTestcase")->isEnabled());

  // A block without a test-case folder.
  ASSERT_TRUE(frame.SelectBlock("Gain"));
  frame.PopupMenuListViewPopup();
  // The folder is derived from the block's place alone. It need not exist; the menu entry for
  // opening is then off.
  EXPECT_EQ(frame.GetTestcaseFolder(), library.Samples() + "/Testcases/Gain");
  EXPECT_EQ(frame.MenuItem("MenuItemCreateProject")->text(), "Create project with block 'Gain'...");
  EXPECT_TRUE(frame.MenuItem("MenuItemCreateProject")->isEnabled());
  EXPECT_FALSE(frame.MenuItem("MenuItemnOpenProject")->isEnabled());

  ASSERT_TRUE(frame.SelectNode({"Math", "Trig"}));
  ASSERT_TRUE(frame.SelectBlock("Tan"));
  // The texts, states and submenu are worked out when the menu pops up, so this has to be called
  // again after each change of selection.
  frame.PopupMenuListViewPopup();
  EXPECT_EQ(frame.GetTestcaseFolder(), folder);
  QAction* open = frame.MenuItem("MenuItemnOpenProject");
  ASSERT_TRUE(open->isEnabled());
  QStringList entries;
  for (QAction* entry : open->menu()->actions()) entries << entry->text();
  EXPECT_EQ(entries, QStringList({folder + "/First", folder + "/Second"}));
  // Entry 1 is Second; taking the second one shows that each entry opens its own folder.
  open->menu()->actions().at(1)->trigger();
  EXPECT_EQ(projects.Opened, QStringList({folder + "/Second"}));
  EXPECT_FALSE(editor.isVisible()) << "the owner editor closes";
}

TEST(FrameLibraryTestcases, CreateProjectAsksForTheFolderAndHandsTheBlockToTheNewProject) {
  TTestLibrary library;
  library.Add("Gain", BoxBlockSource("gain"));
  // The click on a block to be put into a project needs the block kinds in the factory; the end of
  // the test takes them out again.
  RegisterBlockKinds();
  TRecordingProjects projects;
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  ASSERT_TRUE(frame.SelectBlock("Gain"));

  // Cancel: nothing.
  {
    TScopedModalAnswerer answer([](QDialog& box) {
      box.reject();
      return true;
    });
    frame.MenuItemCreateProjectClick();
  }
  // A cancelled dialog must not reach the project service.
  EXPECT_TRUE(projects.Created.isEmpty());
  QString proposed;
  {
    TScopedModalAnswerer answer([&](QDialog& box) {
      auto* dialog = dynamic_cast<TDialogNewProject*>(&box);
      if (!dialog) return false;
      // Read before the dialog is accepted, to compare it with the folder the service receives.
      proposed = dialog->GetProjectPath();
      box.accept();
      return true;
    });
    frame.MenuItemCreateProjectClick();
  }
  ASSERT_EQ(projects.Created.size(), 1);
  EXPECT_EQ(projects.Created[0], proposed);
  // The slash at the end matters: the proposal is a new folder below the block's test-case folder
  // and not that folder itself.
  EXPECT_TRUE(proposed.startsWith(library.Samples() + "/Testcases/Gain/")) << proposed.toStdString();

  // The shell hands over the new project's model.
  QTemporaryDir dir;
  TProject project;
  project.CreateDirectory(dir.filePath("Test"));
  ASSERT_TRUE(projects.Fill);
  // Runs the kept function on a model the browser has never seen, after the command has long
  // returned, as a shell may do.
  projects.Fill(*project.GetModel());
  TBlockPool* top = project.GetModel()->GetBlockPool();
  auto* testcase = dynamic_cast<TBlockShowSubSystem*>(top->FindByClassAndName("ShowSubSystem", "Testcase"));
  ASSERT_NE(testcase, nullptr);
  // No source or sink is asked for here, so the sub-system holds the block alone.
  ASSERT_EQ(testcase->GetNestedBlockPool()->Count(), 1);
  TBlock* gain = testcase->GetNestedBlockPool()->Get(0);
  EXPECT_EQ(gain->GetClassName(), "Gain");
  EXPECT_EQ(gain->GetName(), "Gain");
  // A block and its drawing on the sheet are separate objects in separate pools, tied together by
  // the UUID.
  TAvatar* avatar = testcase->GetAvatarPool()->FindByUUID(gain->GetUUID());
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->GetRect().Left, 300);
  EXPECT_EQ(avatar->GetRect().Top, 100);
  BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
  BlockFactory::SetFallback(nullptr);
}

TEST(FrameLibraryTestcases, ThePickerClosesWhenATestcaseProjectIsOpened) {
  TTestLibrary library;
  library.Add("Gain", BoxBlockSource("gain"));
  WriteTestFile(library.Samples() + "/Testcases/Gain/First/Project.vela", "project = {}\n");
  TRecordingProjects projects;
  TDialogLibrary dialog(nullptr, library.Path());
  dialog.show();
  ASSERT_TRUE(dialog.FrameLibrary()->SelectBlock("Gain"));
  dialog.FrameLibrary()->PopupMenuListViewPopup();
  QAction* open = dialog.FrameLibrary()->MenuItem("MenuItemnOpenProject");
  ASSERT_TRUE(open->isEnabled());
  open->menu()->actions().at(0)->trigger();
  EXPECT_EQ(projects.Opened, QStringList({library.Samples() + "/Testcases/Gain/First"}));
  EXPECT_FALSE(dialog.isVisible());
  // The picker ends as if cancelled, so its caller does not take the opened project for a chosen
  // block.
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(FrameLibraryTestcases, WithoutTheShellTheCommandsSaySo) {
  TTestLibrary library;
  library.Add("Gain", BoxBlockSource("gain"));
  // No project service is installed in this test, so accepting the dialog has to end in one
  // message.
  TRecordingErrors errors;
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  ASSERT_TRUE(frame.SelectBlock("Gain"));
  TScopedModalAnswerer answer([](QDialog& box) {
    box.accept();
    return true;
  });
  frame.MenuItemCreateProjectClick();
  ASSERT_EQ(errors.Texts.size(), 1u);
  EXPECT_EQ(errors.Texts[0], "Test-case projects are not available here");
}

// ---------------------------------------------------------------------------------------
// The repository's library

TEST(RepositoryLibrary, ListsItsBlocksByFolderWithDrawnSymbols) {
  RegisterBlockKinds();  // the empty entries are the built-in kinds
  TTestLibrary library;
  CopyRepositoryLibrary(library);
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  const struct {
    const char* Folder;
    QStringList Blocks;
  } folders[] = {
      {"Logic", {"Compare", "Switch"}},
      {"Lua", {"LuaEditor", "LuaEditorRemote"}},
      {"Math", {"Derivative", "Gain", "Integrator", "Limit", "Product", "Sum"}},
      {"Sinks", {"ChartShow", "Print", "TableShow"}},
      {"Sources", {"Constant", "Pulse", "Ramp", "Sine", "Step", "SystemRead", "TableRead"}},
  };
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder.Folder);
    ASSERT_TRUE(frame.SelectNode({folder.Folder}));
    QStringList captions = Captions(*frame.List());
    // Sorted here, so that this test checks which blocks there are and leaves their order to the
    // list tests.
    captions.sort();
    EXPECT_EQ(captions, folder.Blocks);
    for (int i = 0; i < frame.List()->count(); ++i) {
      QListWidgetItem* item = frame.List()->item(i);
      // Drawn directly, without the cache, so a symbol script that fails shows up even if an older
      // picture is stored.
      const QImage symbol = TFrameLibrary::DrawSymbol(ProxyOf(item), item->text());
      // An error symbol is light red all over; a drawn one keeps a white corner.
      EXPECT_EQ(symbol.pixel(1, 1), qRgb(255, 255, 255)) << item->text().toStdString();
      EXPECT_FALSE(item->icon().isNull());
    }
  }
}

TEST(FrameLibraryPreviewScreenshot, TheGainsParameterPage) {
  RegisterBlockKinds();
  TPreviewLibraries libraries;
  TTestLibrary library;
  CopyRepositoryLibrary(library);
  TFrameLibrary frame(nullptr, library.Path());
  // A fixed size set before Init keeps the picture comparable from run to run.
  frame.resize(800, 640);
  frame.Init();
  ASSERT_TRUE(frame.SelectNode({"Math"}));
  ASSERT_TRUE(frame.SelectBlock("Gain"));
  frame.SetPreviewExpanded(true);
  EXPECT_NE(frame.PreviewFrame()->FindComponent("k"), nullptr);
  frame.show();
  // The window has to be on screen and its pending events handled before the grab, or the picture
  // could lack the page just built.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  QApplication::processEvents();
  SaveControlImage(frame.grab().toImage());
  BlockFactory::Register(TBlockShowSubSystem::ClassName, nullptr);
  BlockFactory::SetFallback(nullptr);
}

}  // namespace

namespace {

TEST(FrameLibraryWiki, TheWikiButtonOpensTheWikiOnWritingBlocks) {
  TTestLibrary library;  // its own program folders
  QWidget owner;
  // The frame is a child of owner and lies on the stack. Declared after owner, it is destroyed
  // first; the other way round owner would delete it.
  TFrameLibrary frame(&owner, library.Path());
  frame.ButtonWikiClick();
  // The wiki dialog is looked for below the frame's parent, since it is made as a child there and
  // stays open without blocking the test.
  const QList<TDialogWiki*> wikis = owner.findChildren<TDialogWiki*>();
  ASSERT_EQ(wikis.size(), 1);
  EXPECT_EQ(wikis[0]->Frame()->Folder(), QDir::cleanPath(GetResourcesPath() + "/Wiki/WritingGenericBlock"));
  EXPECT_EQ(wikis[0]->Frame()->Page(), "Main");
  // Deleted by hand, so the dialog is gone before the frame and the test's folders are.
  delete wikis[0];
}

}  // namespace
