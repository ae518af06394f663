// The main window's button bar and what hangs on it: the captioned panels repeated as
// menus whose items follow their buttons and run what the buttons run, the target and
// A-Frame panels that the idle rules show, the folder bar, projects dropped onto the
// window, and the dock panel; plus the control image of each page.
#include "Shell/FormMain.h"

#include "Blocks/Forms/BlockForms.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Dialogs/DialogSaveAll.h"
#include "Frames/FrameConsole.h"
#include "Model/AFrame.h"
#include "Model/Licence.h"
#include "Model/Main.h"
#include "Model/Project.h"
#include "Shell/MainModel.h"
#include "Shell/MenuManager.h"
#include "Base/ModalAnswerer.h"
#include "TestProgram.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QTcpServer>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A model without a project behind it: it records what was opened and runs when told.
class TRecordingModel : public TNoMainModel {
public:
  // The recorded path is cleaned, so a folder with and without a trailing slash compare equal,
  // while Directory keeps the path as it came.
  bool OpenProject(const QString& folder) override {
    Opened << QDir::cleanPath(folder);
    Directory = folder;
    return true;
  }
  QString ProjectDirectory() override { return Directory; }
  bool IsProjectModified() override { return Modified; }
  void SetProjectModified(bool modified) override { Modified = modified; }
  bool IsRunning() override { return Running; }
  // Counts the call and reports success, but leaves Modified as it is.
  bool SaveProject() override {
    ++Saves;
    return true;
  }

  QStringList Opened;
  int Saves = 0;
  // Empty while no project is open. Tests also set it directly, which brings in a project without
  // an entry in Opened.
  QString Directory;
  bool Modified = false;
  bool Running = false;
};

// Holds one window, a temporary root for its folders and a handler for its modal dialogs. A test
// makes the window with Create(), changes the model or the settings, calls TimerTimer() and then
// looks at buttons, items and menus.
class FormMainButtonBarTest : public TTestProgramSuite {
protected:
  static void SetUpTestSuite() {
    RegisterProgramBlocks();
    TTestProgramSuite::SetUpTestSuite();
  }
  void SetUp() override {
    // Each test starts from the stored level 4, whatever the one before it left in the settings.
    Usul->SettingsFile().WriteInteger("Licence", "Level", 4);
    // The sample's diagram takes the repository's avatar modules.
    SetDiagramPackagePath((TestDataPath("../../resources/Lua") + "/?.lua").toStdString());
    Root = QDir::cleanPath(Temporary.path());
    // The folder bar changes the current directory of the whole process. TearDown() goes back to
    // this one, so that later tests are not affected and the process does not stand in the
    // temporary folder when that is removed.
    WorkingFolder = QDir::currentPath();
    // Notes the class and title of each modal dialog, then leaves it to Answer if the test has set
    // one. Without one the dialog is rejected, so a modal loop cannot hold up the run. Answer is
    // looked up at each call, so a test may set or replace it at a later time.
    Answerer = std::make_unique<TScopedModalAnswerer>([this](QDialog& dialog) {
      Dialogs << dialog.metaObject()->className();
      Titles << dialog.windowTitle();
      if (Answer) return Answer(dialog);
      dialog.reject();
      return true;
    });
  }
  void TearDown() override {
    // The window goes first, while the handler is still there to answer a dialog raised on the way
    // out.
    Window.reset();
    Answerer.reset();
    SetDiagramPackagePath({});
    QDir::setCurrent(WorkingFolder);
  }

  // A window on a model of the test's own (model given) or on a copy of the sample
  // project (none); the test drives the ticks.
  TFormMain& Create(TMainModel* model = nullptr) {
    QStringList arguments;
    if (!model) {
      Project = Root + "/FirstRun";
      // The window works on a copy, so a test that saves or changes the project leaves the
      // repository's sample as it was.
      EXPECT_TRUE(CopyDirectory(TestDataPath("../../samples/FirstRun"), Project));
      arguments << "-Project" << Project;
    }
    Window = std::make_unique<TFormMain>(TCommandLine::Parse(arguments, QDir::currentPath()), model);
    Window->SetTerminator([](int) {});
    Window->FormCreate();
    Window->FinishStart();
    // With the timer stopped, the main loop's rules run when a test calls TimerTimer() and not in
    // between. The one tick below brings buttons and menus to their first state.
    Window->Timer()->stop();
    Window->TimerTimer();
    return *Window;
  }
  QPushButton* Button(const char* name) const { return Window->findChild<QPushButton*>(QString::fromUtf8(name)); }
  // Gives null for a button that has no item in the menus.
  QAction* Item(const char* button) const { return Window->MirroredItem(QString::fromUtf8(button)); }
  // The menu of the menu bar with that title, null when there is none.
  QMenu* BarMenu(const QString& title) const {
    // The title is compared as a whole, with its "&": "Tools" would not find "&Tools".
    for (QAction* action : Window->menuBar()->actions())
      if (action->text() == title && action->menu()) return action->menu();
    return nullptr;
  }
  // False for a hidden menu and also for one that does not exist. Use BarMenu() where the two must
  // be told apart.
  bool MenuShown(const QString& title) const {
    QMenu* menu = BarMenu(title);
    return menu && menu->menuAction()->isVisible();
  }
  // Makes the folder with its missing parents under Root. With project set it also gets an empty
  // Project.vela, and that file is what makes the window accept the folder as a project.
  QString Folder(const QString& name, bool project = false) const {
    const QString folder = Root + "/" + name;
    EXPECT_TRUE(QDir().mkpath(folder));
    if (project) {
      QFile file(folder + "/Project.vela");
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }
    return folder;
  }
  // Cleaned in the same way as Root, so that paths can be compared as text.
  static QString Current() { return QDir::cleanPath(QDir::currentPath()); }

  QTemporaryDir Temporary;
  QString Root, Project, WorkingFolder;
  // Lives in the fixture so that it outlasts the window, which works on it through a pointer.
  TRecordingModel Model;
  std::unique_ptr<TScopedModalAnswerer> Answerer;
  std::function<bool(QDialog&)> Answer;
  QStringList Dialogs, Titles;
  std::unique_ptr<TFormMain> Window;
};

// ----------------------------------------------------------------------------
// Panels and their menus

TEST_F(FormMainButtonBarTest, EachLabelledPanelIsAMenuOfItsButtonsWithTheirShortcuts) {
  TFormMain& window = Create();
  struct TCase {
    const char* Button;
    const char* Menu;
    const char* Caption;
    const char* Keys;
  };
  // Keys are in Qt's portable form, the same on each platform, and an empty string means that the
  // item has no shortcut.
  const TCase cases[] = {
      {"ButtonProjectNew", "Project", "New", "Ctrl+N"},
      {"ButtonProjectOpen", "Project", "Open", "Ctrl+O"},
      {"ButtonProjectSave", "Project", "Save", "Ctrl+S"},
      {"ButtonProjectSaveAs", "Project", "Save as", "Ctrl+Shift+S"},
      {"ButtonGlobalBlockEditor", "Global Block", "Editor", ""},
      {"ButtonGlobalBlockDiagram", "Global Block", "Diagram", ""},
      {"ButtonGlobalBlockSubSystem", "Global Block", "Subsystem", ""},
      {"ButtonGlobalBlockLibrary", "Global Block", "Library", ""},
      {"ButtonGlobalBlockChart", "Global Block", "Chart", ""},
      {"ButtonGlobalBlockTable", "Global Block", "Table", ""},
      {"ButtonApply", "Content", "Apply", ""},
      {"ButtonSimulationSettings", "Simulation", "Settings", ""},
      {"ButtonSimulationStart", "Local", "Start", "F9"},
      {"ButtonSimulationStop", "Local", "Stop", "Alt+F9"},
      {"ButtonSimulationRestart", "Local", "Restart", "Ctrl+F9"},
      {"ButtonSimulationTerminate", "Local", "Terminate", "Ctrl+Alt+F9"},
      {"ButtonSimulationTargetInject", "Target", "Upload", ""},
      {"ButtonSimulationTargetReset", "Target", "Target reset", ""},
      {"ButtonOpenAFrame", "A-Frame", "Open", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Button);
    QAction* item = Item(c.Button);
    ASSERT_NE(item, nullptr);
    ASSERT_NE(Button(c.Button), nullptr);
    EXPECT_EQ(item->text(), QString::fromUtf8(c.Caption));
    // The table fixes the caption, and this line ties the item to its button: a caption changed in
    // one place alone fails here.
    EXPECT_EQ(item->text(), Button(c.Button)->text());
    EXPECT_EQ(item->shortcut().toString(QKeySequence::PortableText), QString::fromUtf8(c.Keys));
    EXPECT_EQ(item->isEnabled(), Button(c.Button)->isEnabled());
    QMenu* menu = BarMenu(QString::fromUtf8(c.Menu));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->actions().contains(item));
  }
  // The drop-down of recent projects is a sub-menu between Open and Save; the panel of
  // GL and H2P has no label and so no menu.
  QStringList project;
  for (QAction* action : BarMenu("Project")->actions()) project << action->text();
  EXPECT_EQ(project, (QStringList{"New", "Open", "Open recent", "Save", "Save as"}));
  EXPECT_EQ(Item("ButtonGL"), nullptr);
  EXPECT_EQ(Item("ButtonProjectOpenRescent"), nullptr);
  // The menus of the panels follow the program menu, in page and panel order.
  QStringList menus;
  for (QAction* action : window.menuBar()->actions())
    if (action->isVisible()) menus << action->text();
  // Hidden menus are left out. "Target", "Content" and "A-Frame" exist, as the loop above found
  // them, but they are not shown for this project, and so "&Tools" follows "Local" directly. What
  // comes after the sixth title is left open.
  EXPECT_EQ(menus.mid(0, 6), (QStringList{"&vela", "Project", "Global Block", "Simulation", "Local", "&Tools"}));
}

TEST_F(FormMainButtonBarTest, AnItemRunsWhatItsButtonRuns) {
  Create();
  struct TCase {
    const char* Button;
    const char* Dialog;
  };
  // These buttons open a dialog, so its class tells what was run. The default answer rejects each
  // dialog, which leaves the project unchanged between the item and the button. Editor and Chart
  // both ask through a QInputDialog, so this table does not tell those two apart.
  const TCase cases[] = {
      {"ButtonProjectNew", "TDialogNewProject"},
      {"ButtonProjectOpen", "QFileDialog"},
      {"ButtonProjectSaveAs", "TDialogNewProject"},
      {"ButtonGlobalBlockEditor", "QInputDialog"},
      {"ButtonGlobalBlockChart", "QInputDialog"},
      {"ButtonSimulationSettings", "TDialogSimulationSettings"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Button);
    // Triggering a disabled action does nothing, so this check gives the real cause instead of an
    // empty list of dialogs.
    ASSERT_TRUE(Item(c.Button)->isEnabled());
    Dialogs.clear();
    Item(c.Button)->trigger();
    EXPECT_EQ(Dialogs, QStringList{QString::fromUtf8(c.Dialog)});
    const QStringList byItem = Dialogs;
    Dialogs.clear();
    Button(c.Button)->click();
    EXPECT_EQ(Dialogs, byItem);
  }
}

TEST_F(FormMainButtonBarTest, ItemsFollowTheEnabledStateTheMainLoopGivesTheirButtons) {
  TRecordingModel& model = Model;
  Create(&model);
  const char* const buttons[] = {"ButtonProjectNew",         "ButtonProjectOpen",      "ButtonProjectSave",
                                 "ButtonProjectSaveAs",      "ButtonGlobalBlockEditor", "ButtonSimulationStart",
                                 "ButtonSimulationStop",     "ButtonSimulationRestart", "ButtonSimulationTerminate",
                                 "ButtonSimulationSettings", "ButtonSimulationTargetInject"};
  // Compares each item with its button, whatever the state. The explicit checks after each call
  // say what the state must be, since item and button could also be wrong together. A failed
  // ASSERT_NE leaves the lambda and not the test.
  const auto check = [&](const char* when) {
    for (const char* name : buttons) {
      SCOPED_TRACE(std::string(name) + " " + when);
      ASSERT_NE(Item(name), nullptr);
      EXPECT_EQ(Item(name)->isEnabled(), Button(name)->isEnabled());
    }
  };
  // No project: nothing to start or save.
  check("without a project");
  EXPECT_FALSE(Item("ButtonSimulationStart")->isEnabled());
  EXPECT_TRUE(Item("ButtonProjectOpen")->isEnabled());

  // A change in the model shows in the buttons with the next tick, which is why each change is
  // followed by TimerTimer().
  model.Directory = Folder("Idle", true);
  Window->TimerTimer();
  check("with a project");
  EXPECT_TRUE(Item("ButtonSimulationStart")->isEnabled());
  EXPECT_FALSE(Item("ButtonSimulationStop")->isEnabled());
  EXPECT_TRUE(Item("ButtonProjectSave")->isEnabled());
  EXPECT_TRUE(Item("ButtonGlobalBlockEditor")->isEnabled());

  model.Running = true;
  Window->TimerTimer();
  check("while running");
  EXPECT_FALSE(Item("ButtonSimulationStart")->isEnabled());
  EXPECT_TRUE(Item("ButtonSimulationStop")->isEnabled());
  EXPECT_TRUE(Item("ButtonSimulationTerminate")->isEnabled());
  EXPECT_FALSE(Item("ButtonProjectOpen")->isEnabled());
  // The recent projects have no item of their own, so the action of the sub-menu is checked: it
  // has to be disabled together with Open.
  EXPECT_FALSE(Window->PopupMenuRescent()->menuAction()->isEnabled());
  model.Running = false;
}

TEST_F(FormMainButtonBarTest, MenusAndItemsFollowWhatTheUserLevelAndTheIdleRulesShow) {
  TFormMain& window = Create();
  // The Model page's panel with the user level, at once.
  window.ApplyUserLevel(2);
  EXPECT_FALSE(MenuShown("Global Block"));
  window.ApplyUserLevel(4);
  EXPECT_TRUE(MenuShown("Global Block"));

  // The target panel while the project's remote target is on, above level 1.
  TProject& project = window.Main()->GetProject();
  EXPECT_FALSE(MenuShown("Target"));
  // The setting alone does not touch the menu; the tick below carries it over.
  project.GetSettings().Remote->FEnabled = true;
  window.TimerTimer();
  EXPECT_TRUE(MenuShown("Target"));
  // isVisibleTo() asks whether the panel would show if its page did. isVisible() would also depend
  // on which page is in front and on the window being on the screen.
  EXPECT_TRUE(window.findChild<QWidget*>("AdvPanelSimulationRemote")->isVisibleTo(window.PageControlButtonBar()->widget(2)));
  // The remote target stays enabled here, so it is the level alone that hides the panel.
  window.Licence()->SetLevel(1);
  window.ApplyStoredUserLevel();
  window.TimerTimer();
  EXPECT_FALSE(MenuShown("Target"));
  // The level goes back up before the target is switched off, so that the last check is down to
  // the setting and not to the level.
  window.Licence()->SetLevel(4);
  window.ApplyStoredUserLevel();
  project.GetSettings().Remote->FEnabled = false;
  window.TimerTimer();
  EXPECT_FALSE(MenuShown("Target"));

  // The A-Frame panel while the page server has a port; its button while the server
  // serves the page (from the tick that follows the port).
  EXPECT_FALSE(MenuShown("A-Frame"));
  quint16 port = 0;
  {
    QTcpServer probe;
    // Port 0 lets the system choose a free port. The block ends the probe, which releases the
    // number so that the page server can listen on it.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
  }
  window.Main()->GetAFrame().SetPort(port);
  window.TimerTimer();
  EXPECT_TRUE(MenuShown("A-Frame"));
  window.TimerTimer();
  EXPECT_TRUE(Item("ButtonOpenAFrame")->isEnabled());
  // Port 0 means that there is no page server. Two ticks follow, as the button's state may come
  // one tick after the panel's.
  window.Main()->GetAFrame().SetPort(0);
  window.TimerTimer();
  window.TimerTimer();
  EXPECT_FALSE(MenuShown("A-Frame"));
  EXPECT_FALSE(Item("ButtonOpenAFrame")->isEnabled());

  // The content panel belongs to the tabbed-GUI layout.
  EXPECT_FALSE(MenuShown("Content"));

  // A hidden button hides its item.
  Button("ButtonProjectSaveAs")->hide();
  window.TimerTimer();
  EXPECT_FALSE(Item("ButtonProjectSaveAs")->isVisible());
  Button("ButtonProjectSaveAs")->show();
  window.TimerTimer();
  EXPECT_TRUE(Item("ButtonProjectSaveAs")->isVisible());
}

TEST_F(FormMainButtonBarTest, TheToolsOfTheHighestLevelShowOnlyThere) {
  TRecordingModel& model = Model;
  TFormMain& window = Create(&model);
  window.ApplyUserLevel(4);
  // isHidden() looks at the button's own flag, so the result does not depend on the page in front.
  // Level 4 must keep both buttons hidden, and level 9 shows them.
  EXPECT_TRUE(Button("ButtonGL")->isHidden());
  EXPECT_TRUE(Button("ButtonH2P")->isHidden());
  window.ApplyUserLevel(9);
  // Both open their windows (their own tests).
  EXPECT_FALSE(Button("ButtonGL")->isHidden());
  EXPECT_FALSE(Button("ButtonH2P")->isHidden());
}

TEST_F(FormMainButtonBarTest, ADoubleClickOnTheEmptySimulationPanelOpensTheBarTestWindow) {
  TFormMain& window = Create(&Model);
  QWidget* empty = window.findChild<QWidget*>("AdvPanelSimulationEmpty");
  ASSERT_NE(empty, nullptr);
  // Drops what was noted while the window was being made, so that the list holds the double
  // click's dialog alone.
  Dialogs.clear();
  QTest::mouseDClick(empty, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(Dialogs, QStringList{"TDialogBarTest"});
}

TEST_F(FormMainButtonBarTest, TheCompactAndTabbedGuiLayoutsMirrorNoMenuIntoTheBar) {
  for (const char* layout : {"-CLI", "-GUI"}) {
    SCOPED_TRACE(layout);
    // Made by hand because Create() passes no layout switch. The steps that follow are the same as
    // there.
    Window = std::make_unique<TFormMain>(TCommandLine::Parse({layout}, QDir::currentPath()), &Model);
    Window->SetTerminator([](int) {});
    Window->FormCreate();
    Window->FinishStart();
    Window->Timer()->stop();
    Window->TimerTimer();
    // The menu manager exists in these layouts too, so the missing menus are due to the layout and
    // not to a missing manager.
    ASSERT_NE(Window->MenuManager(), nullptr);
    EXPECT_EQ(BarMenu("Project"), nullptr);
    EXPECT_EQ(BarMenu("Local"), nullptr);
    // Destroyed inside the loop. Left to the assignment at the top, the second window would be
    // built while the first one still exists.
    Window.reset();
  }
}

// ----------------------------------------------------------------------------
// Dropped projects

TEST_F(FormMainButtonBarTest, ADroppedProjectFolderOrItsProjectFileOpensThatProject) {
  TRecordingModel& model = Model;
  TFormMain& window = Create(&model);
  const QString project = Folder("Dropped", true);
  const QString plain = Folder("Plain");
  const QString other = Folder("Other", true);
  // A file that exists but is no project file, as a case apart from a path that does not exist.
  QFile text(plain + "/notes.txt");
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.close();
  struct TCase {
    QStringList Names;
    QString Opens;  // empty: the drop is refused
  };
  // A drop counts when it is a single name, either a folder with a Project.vela in it or that file
  // itself. Two projects together are refused, although each would be accepted alone.
  const TCase cases[] = {
      {{project}, project},
      {{project + "/Project.vela"}, project},
      {{project + "/"}, project},
      {{plain}, {}},
      {{plain + "/notes.txt"}, {}},
      {{project, other}, {}},
      {{Root + "/missing"}, {}},
      {{}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Names.join(", ").toStdString());
    model.Opened.clear();
    EXPECT_EQ(window.FormDragAccept(c.Names), !c.Opens.isEmpty());
    // Called for the refused names as well: FormDragDrop() must check them itself and not rely on
    // FormDragAccept() having been asked.
    window.FormDragDrop(c.Names);
    // Runs what the drop may have posted, so that an opening put off to the event loop is seen by
    // the comparison below.
    QCoreApplication::processEvents();
    EXPECT_EQ(model.Opened, c.Opens.isEmpty() ? QStringList{} : QStringList{c.Opens});
  }

  // A real drag over the window, as the desktop sends it.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(project)});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &enter);
  EXPECT_TRUE(enter.isAccepted());
  // The events hold a pointer to data and not a copy, so the address is changed only after the
  // first event has been handled.
  data.setUrls({QUrl::fromLocalFile(plain)});
  QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &refused);
  EXPECT_FALSE(refused.isAccepted());

  // Not while a run is active: it works on the model that opening would replace.
  model.Running = true;
  // Another project is open, so the dropped one would really replace it, and the refusal has to
  // come from the run.
  model.Directory = other;
  EXPECT_FALSE(window.FormDragAccept({project}));
  model.Running = false;
}

TEST_F(FormMainButtonBarTest, ADroppedProjectAsksToSaveWhatChangedFirst) {
  TRecordingModel& model = Model;
  TFormMain& window = Create(&model);
  model.Directory = Folder("Open", true);
  const QString project = Folder("Dropped", true);
  model.Modified = true;
  bool save = false;
  // Refers to save and not to a copy, so setting it to true further down changes the answer from
  // Cancel to OK without a new handler.
  Answer = [&](QDialog& dialog) {
    if (auto* query = qobject_cast<TDialogSaveAll*>(&dialog))
      (save ? query->ButtonOk() : query->ButtonCancel())->click();
    else
      dialog.reject();
    return true;
  };
  window.FormDragDrop({project});
  QCoreApplication::processEvents();
  EXPECT_EQ(Dialogs, QStringList{"TDialogSaveAll"});
  EXPECT_TRUE(model.Opened.isEmpty()) << "cancelled: the open project stays";
  save = true;
  Dialogs.clear();
  window.FormDragDrop({project + "/Project.vela"});
  QCoreApplication::processEvents();
  EXPECT_EQ(Dialogs, QStringList{"TDialogSaveAll"});
  // One save over both drops: the cancelled one must not have saved either.
  EXPECT_EQ(model.Saves, 1);
  // The second drop names the project file, yet the model is asked to open its folder.
  EXPECT_EQ(model.Opened, QStringList{project});
}

// ----------------------------------------------------------------------------
// Folder bar

TEST_F(FormMainButtonBarTest, OneLevelUpEnterAndBrowseMakeAFolderCurrent) {
  TRecordingModel& model = Model;
  TFormMain& window = Create(&model);
  QComboBox* box = window.ComboBoxDirectory();
  ASSERT_TRUE(box->isEditable());
  const QString deep = Folder("a/b/c");
  struct TCase {
    QString Text;
    QString Current;
  };
  // Each step up starts from what the box shows after the one before.
  const TCase up[] = {{deep, Root + "/a/b"}, {"", Root + "/a"}, {Root + "/a/b/c/", Root + "/a/b"}};
  for (const TCase& c : up) {
    SCOPED_TRACE(c.Text.toStdString());
    if (!c.Text.isEmpty()) box->setEditText(c.Text);
    window.findChild<QAbstractButton*>("ButtonFolderUp")->click();
    EXPECT_EQ(Current(), c.Current);
    EXPECT_EQ(QDir::cleanPath(box->currentText()), c.Current);
  }

  // Enter in the box: its text, also a project folder of the history, which is not opened.
  const QString project = Folder("Project", true);
  for (const QString& text : {deep, project}) {
    SCOPED_TRACE(text.toStdString());
    box->setEditText(text);
    // The key goes to the line edit inside the combo box, which is where the text is typed.
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(Current(), text);
  }
  EXPECT_TRUE(model.Opened.isEmpty());

  // Browse: the chosen folder; Cancel changes nothing.
  QString chosen = Root + "/a";
  Answer = [&](QDialog& dialog) {
    auto* files = qobject_cast<QFileDialog*>(&dialog);
    if (!files) {
      dialog.reject();
      return true;
    }
    EXPECT_EQ(dialog.windowTitle(), "Select Project Directory");
    EXPECT_EQ(files->labelText(QFileDialog::Accept), "Select");
    EXPECT_EQ(files->fileMode(), QFileDialog::Directory);
    if (chosen.isEmpty()) {
      dialog.reject();
    } else {
      files->setDirectory(chosen);
      // QFileDialog declares accept() protected, so it is called by name. The direct connection
      // runs it at once, before the handler returns.
      QMetaObject::invokeMethod(files, "accept", Qt::DirectConnection);
    }
    return true;
  };
  window.findChild<QAbstractButton*>("ButtonBrowseFolder")->click();
  EXPECT_EQ(Current(), Root + "/a");
  chosen.clear();
  window.findChild<QAbstractButton*>("ButtonBrowseFolder")->click();
  EXPECT_EQ(Current(), Root + "/a");
  // The second click must have opened the dialog too; otherwise the unchanged folder would say
  // nothing about Cancel.
  EXPECT_EQ(Dialogs.count("QFileDialog"), 2);
}

TEST_F(FormMainButtonBarTest, NewFolderMakesTheNamedFolderUnderTheBoxesFolder) {
  TRecordingModel& model = Model;
  TFormMain& window = Create(&model);
  const QString base = Folder("base");
  // The current folder differs from the one in the box. A folder made relative to the current one
  // would then be missing under base, and a change of the current folder would be noticed.
  QDir::setCurrent(Root);
  QString name;
  QString proposed;
  Answer = [&](QDialog& dialog) {
    auto* input = qobject_cast<QInputDialog*>(&dialog);
    if (!input) {
      dialog.reject();
      return true;
    }
    EXPECT_EQ(dialog.windowTitle(), "New folder");
    EXPECT_EQ(input->labelText(), "Name");
    // Read before the text is replaced, so it is the name that the user finds in the dialog.
    proposed = input->textValue();
    // An empty name stands for Cancel. The name of two blanks is entered and confirmed instead,
    // and must make nothing either.
    if (name.isEmpty()) {
      dialog.reject();
    } else {
      input->setTextValue(name);
      dialog.accept();
    }
    return true;
  };
  struct TCase {
    const char* Name;
    const char* Made;  // empty: nothing is made
  };
  // The second name has a parent that does not exist yet, so both levels have to be made.
  const TCase cases[] = {{"plain", "plain"}, {"deeper/still", "deeper/still"}, {"", ""}, {"  ", ""}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    name = QString::fromUtf8(c.Name);
    window.ComboBoxDirectory()->setEditText(base);
    // Listed afresh for each case, since the cases before may have added folders. Where nothing is
    // to be made the listing is compared, because base + "/" + "" is base itself, which exists
    // anyway.
    const QStringList before = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    window.findChild<QAbstractButton*>("ButtenFolderNew")->click();
    EXPECT_EQ(proposed, "new folder");
    if (*c.Made)
      EXPECT_TRUE(QFileInfo(base + "/" + c.Made).isDir());
    else
      EXPECT_EQ(QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot), before);
    EXPECT_EQ(Current(), Root) << "the current folder stays";
  }
}

// ----------------------------------------------------------------------------
// Dock panel

TEST_F(FormMainButtonBarTest, TheDockGrowsWithADockedControlAndItsSplitterShowsOnlyThen) {
  TRecordingModel& model = Model;
  TFormMain& window = Create(&model);
  window.resize(1000, 700);
  window.show();
  // Pane sizes and isVisible() mean something only once the window is laid out and on the screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // A splitter's handle 0 is always hidden in Qt; handle 1 is the one between the first pane and
  // the second, the dock.
  QSplitterHandle* handle = window.SplitterDock()->handle(1);
  ASSERT_NE(handle, nullptr);
  const auto dockHeight = [&] { return window.SplitterDock()->sizes().value(1); };
  EXPECT_FALSE(handle->isVisible());
  // An empty dock keeps a strip of 6 pixels and has no handle to drag it by.
  EXPECT_EQ(dockHeight(), 6);

  // Made without a parent. The drop puts it under the dock panel, which from then on would delete
  // it with the window.
  auto* docked = new QLabel("docked");
  window.PanelDockDockDrop(docked);
  window.TimerTimer();
  QCoreApplication::processEvents();
  EXPECT_EQ(docked->parentWidget(), window.PanelDock());
  EXPECT_TRUE(handle->isVisible());
  EXPECT_EQ(dockHeight(), 200);

  // Deleting a widget also takes it out of its parent. The dock has no control left at the next
  // tick and goes from 200 back to 6.
  delete docked;
  window.TimerTimer();
  QCoreApplication::processEvents();
  EXPECT_FALSE(handle->isVisible()) << "the splitter goes with the last control";
  EXPECT_EQ(dockHeight(), 6);
}

// ----------------------------------------------------------------------------
// Control image

TEST_F(FormMainButtonBarTest, ScreenshotOfEachPageOfTheButtonBar) {
  TFormMain& window = Create();
  window.resize(1000, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Names the file for the pictures. When it is empty the pages are still drawn and checked, but
  // nothing is written.
  const QString base = qEnvironmentVariable("VELA_SCREENSHOT");
  QTabWidget* pages = window.PageControlButtonBar();
  for (int page = 0; page < pages->count(); ++page) {
    pages->setCurrentIndex(page);
    window.TimerTimer();
    QTest::qWait(50);  // a short settle for late paints before the picture
    const QImage image = window.grab().toImage();
    ASSERT_FALSE(image.isNull());
    if (!base.isEmpty()) {
      QString file = base;
      // Puts the page's name into the file name, which is the sheet's object name without the
      // eight characters of "TabSheet". With the base "bar.png" a sheet "TabSheetModel" gives
      // "bar_Model.png". The base needs the ".png", because the name goes in at that place.
      file.replace(".png", "_" + pages->widget(page)->objectName().mid(int(qstrlen("TabSheet"))) + ".png");
      // SaveControlImage() is given the image alone, so the file name reaches it through the
      // variable.
      qputenv("VELA_SCREENSHOT", file.toUtf8());
      SaveControlImage(image);
    }
  }
  // The variable belongs to the whole process, so it gets its first value back for the tests that
  // come after.
  if (!base.isEmpty()) qputenv("VELA_SCREENSHOT", base.toUtf8());
}

}  // namespace

TEST_F(FormMainButtonBarTest, TheH2PButtonOpensTheImportWindowWithItsSamplePlant) {
  TRecordingModel& model = Model;
  TFormMain& window = Create(&model);
  // The button is hidden at level 4, the level the fixture starts from.
  window.ApplyUserLevel(9);
  QString seen;
  // Set on top of the fixture's handler. The newer one has to receive the dialog, or seen would
  // stay empty.
  TScopedModalAnswerer answerer([&](QDialog& dialog) {
    seen = dialog.windowTitle();
    dialog.close();
    return true;
  });
  Button("ButtonH2P")->click();
  EXPECT_EQ(seen, QStringLiteral("Import H2P"));
}
