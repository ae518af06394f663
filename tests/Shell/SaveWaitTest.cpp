// The window of a save that waits for another vela's save of the same folder: nothing
// for a short wait; from half a second on it names the folder and the other process, and
// its Cancel gives the save up with the usual "Nothing was saved"; a wait that ends
// while it shows lets the save go on and closes it. Nothing is lost either way. The
// other save is played by a lock that the test holds on the project's ".backup" folder
// (through a description of its own, which excludes the program's as another process
// would).
#include "Shell/SaveWait.h"

#include "Base/ModalAnswerer.h"
#include "Core/Services.h"
#include "Core/Utils.h"
#include "Model/Main.h"
#include "Model/Project.h"
#include "Shell/CommandLine.h"
#include "Shell/FormMain.h"
#include "Shell/MainModel.h"
#include "MainWindowStart.h"
#include "TestProgram.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lock of a ".backup" folder as another vela's save on another host holds it.
class THeldLock {
public:
  explicit THeldLock(const QString& backupFolder) {
    QDir().mkpath(backupFolder);
    FHandle = ::open(QFile::encodeName(backupFolder + "/.lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    Held = FHandle >= 0 && ::fcntl(FHandle, F_OFD_SETLK, &range) == 0;
    const std::string text = std::to_string(::getpid()) + " build-07.lab\n";
    Held = Held && ::pwrite(FHandle, text.data(), text.size(), 0) == ssize_t(text.size()) &&
           ::ftruncate(FHandle, off_t(text.size())) == 0;
  }
  ~THeldLock() { Release(); }
  void Release() {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
  }
  bool Held = false;

private:
  int FHandle = -1;
};

// The save-wait window while it shows, else null.
QDialog* WaitWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String(TSaveWait::WindowName) && widget->isVisible())
      return qobject_cast<QDialog*>(widget);
  return nullptr;
}

QString TextOf(QDialog& window) {
  QStringList texts;
  for (QLabel* label : window.findChildren<QLabel*>()) texts << QString(label->text()).remove(QChar(0x200B));
  return texts.join('\n');
}

class SaveWait : public TTestProgramSuite {
protected:
  static void SetUpTestSuite() {
    RegisterProgramBlocks();
    TTestProgramSuite::SetUpTestSuite();
  }

  void SetUp() override {
    Root = QDir::cleanPath(Folder.path());
    A = Root + "/FirstRun";
    ASSERT_TRUE(CopyDirectory(TestDataPath("../../samples/FirstRun"), A));
    FAnswerer = std::make_unique<TScopedModalAnswerer>([this](QDialog& dialog) {
      if (!ImageOf.isEmpty() && dialog.windowTitle() == ImageOf) SaveControlImageOf(dialog);
      Shown << DialogTexts(dialog);
      dialog.reject();
      return true;
    });
    Window = StartMainWindow({"-Project", A});
    ASSERT_EQ(QDir::cleanPath(Window->MainModel().ProjectDirectory()), A);
    // One save first: the files then hold what a save writes, so that the save of a test
    // writes the project file alone (the block windows' own saves find nothing to do).
    Window->MainModel().SetProjectModified(true);
    Window->MenuAction(QStringLiteral("MenuItemProjectSave"))->trigger();
    WaitForBackups();
    ASSERT_FALSE(Window->MainModel().IsProjectModified());
    Shown.clear();
  }
  void TearDown() override {
    Window.reset();
    FAnswerer.reset();
  }

  // Ctrl+S's command after a change of the project's settings, while onWindow is called for
  // the wait window each time the event loop turns and it shows.
  void SaveWhile(const std::function<void(QDialog&)>& onWindow) {
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, [&] {
      if (QDialog* window = WaitWindow()) onWindow(*window);
    });
    look.start();
    Window->Main()->GetProject().GetSettings().EndTimeS += 1;  // a change the project file must take
    Window->MainModel().SetProjectModified(true);
    Window->MenuAction(QStringLiteral("MenuItemProjectSave"))->trigger();
    look.stop();
  }

  QTemporaryDir Folder;
  QString Root, A;
  QStringList Shown;
  QString ImageOf;  // the caption of the box whose control image is taken

  // The box of the save's words (caption and text), the first that shows them.
  QString SaveBox() const {
    for (const QString& text : Shown)
      if (text.startsWith(QLatin1String("Save ")) || text.contains(QLatin1String("Nothing was saved"))) return text;
    return {};
  }
  std::unique_ptr<TScopedModalAnswerer> FAnswerer;
  std::unique_ptr<TFormMain> Window;
};

}  // namespace

// A wait shorter than half a second shows nothing; a longer one shows the window with
// the folder and the other process, over the program, until the wait ends.
TEST_F(SaveWait, OnlyAWaitOfHalfASecondOrMoreShowsTheWindow) {
  TSaveWait wait;
  EXPECT_TRUE(wait.Waiting(A, "process 4711 on build-07.lab", false, std::chrono::milliseconds(100)));
  EXPECT_EQ(wait.Window(), nullptr);
  EXPECT_TRUE(wait.Waiting(A, "process 4711 on build-07.lab", false, std::chrono::milliseconds(499)));
  EXPECT_EQ(wait.Window(), nullptr);
  EXPECT_TRUE(wait.Waiting(A, "process 4711 on build-07.lab", false, std::chrono::milliseconds(500)));
  ASSERT_NE(wait.Window(), nullptr);
  EXPECT_TRUE(wait.Window()->isVisible());
  EXPECT_EQ(wait.Window()->windowModality(), Qt::ApplicationModal);
  const QString text = TextOf(*wait.Window());
  EXPECT_TRUE(text.contains(A)) << text.toStdString();
  EXPECT_TRUE(text.contains(QLatin1String("process 4711 on build-07.lab"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QLatin1String("nothing is lost"))) << text.toStdString();
  EXPECT_TRUE(wait.Waiting(A, QString(), false, std::chrono::milliseconds(2500)));
  EXPECT_TRUE(TextOf(*wait.Window()).contains(QLatin1String("waited 2 s"))) << TextOf(*wait.Window()).toStdString();
  // The whole text shows: the label is as high as its wrapped lines need.
  auto* label = wait.Window()->findChild<QLabel*>(QStringLiteral("LabelWait"));
  ASSERT_NE(label, nullptr);
  QCoreApplication::processEvents();
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  SaveControlImageOf(*wait.Window());
  wait.WaitEnded();
  EXPECT_EQ(wait.Window(), nullptr);
  EXPECT_EQ(WaitWindow(), nullptr);
}

// Where the other save waits for its user to answer a question, the window says so, and
// says it no more once that question is answered (within the same second too).
TEST_F(SaveWait, TheWindowSaysWhereTheOtherSaveWaitsForItsUser) {
  const QString words = QStringLiteral("Its save waits for its user to answer a question in that vela.");
  TSaveWait wait;
  EXPECT_TRUE(wait.Waiting(A, "process 4711", true, std::chrono::milliseconds(600)));
  ASSERT_NE(wait.Window(), nullptr);
  EXPECT_TRUE(TextOf(*wait.Window()).contains(words)) << TextOf(*wait.Window()).toStdString();
  EXPECT_TRUE(TextOf(*wait.Window()).contains("Another vela (process 4711) is saving")) << TextOf(*wait.Window()).toStdString();
  EXPECT_TRUE(wait.Waiting(A, "process 4711", false, std::chrono::milliseconds(700)));
  EXPECT_FALSE(TextOf(*wait.Window()).contains(words)) << TextOf(*wait.Window()).toStdString();
  EXPECT_TRUE(wait.Waiting(A, "process 4711", true, std::chrono::milliseconds(800)));
  EXPECT_TRUE(TextOf(*wait.Window()).contains(words)) << TextOf(*wait.Window()).toStdString();
  wait.WaitEnded();
  EXPECT_EQ(wait.Window(), nullptr);
}

// Ctrl+S while another vela saves into the project folder: the window shows it (without
// a name: the lock file's words are of another host), and its Cancel gives the save up.
// A box "Save given up" (the user's own choice, no error) says so and that nothing was
// saved; the project stays modified, its files and backups as they were, the other's
// lock untouched.
TEST_F(SaveWait, CancelGivesTheSaveUpWithNothingSaved) {
  ImageOf = QStringLiteral("Save given up");
  const QByteArray before = ReadBytes(A + "/Project.vela");
  QStringList backups = QDir(A + "/.backup").entryList(QDir::Files | QDir::Hidden);
  backups.removeAll(".lock");
  THeldLock other(A + "/.backup");
  ASSERT_TRUE(other.Held);
  QString text;
  int shown = 0;
  SaveWhile([&](QDialog& window) {
    ++shown;
    text = TextOf(window);
    window.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  });
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(WaitWindow(), nullptr);
  EXPECT_TRUE(text.contains(A)) << text.toStdString();
  EXPECT_TRUE(text.startsWith(QLatin1String("Another vela is saving"))) << text.toStdString();
  // (The test's program folder lacks the avatars' Lua module: the diagram's errors about
  // it may show before.)
  const QString shownText = SaveBox();
  EXPECT_TRUE(shownText.startsWith(QLatin1String("Save given up "))) << Shown.join('\n').toStdString();
  EXPECT_TRUE(shownText.contains(QLatin1String("You gave the save up while it waited: another vela was saving into "
                                               "the folder '") + A + "'"))
      << shownText.toStdString();
  EXPECT_TRUE(shownText.contains(QLatin1String("Nothing was saved"))) << shownText.toStdString();
  EXPECT_FALSE(Shown.join('\n').contains(QLatin1String("Core\\Utils"))) << Shown.join('\n').toStdString();
  EXPECT_TRUE(Window->MainModel().IsProjectModified());
  EXPECT_EQ(ReadBytes(A + "/Project.vela"), before);
  QStringList now = QDir(A + "/.backup").entryList(QDir::Files | QDir::Hidden);
  now.removeAll(".lock");
  EXPECT_EQ(now.join(' ').toStdString(), backups.join(' ').toStdString());
}

// The other save ends while the window shows: the save goes on, the window closes, and
// the previous version of the project file is its newest backup.
TEST_F(SaveWait, AWaitThatEndsLetsTheSaveGoOnAndClosesTheWindow) {
  const QByteArray before = ReadBytes(A + "/Project.vela");
  THeldLock other(A + "/.backup");
  ASSERT_TRUE(other.Held);
  int shown = 0;
  SaveWhile([&](QDialog&) {
    ++shown;
    other.Release();
  });
  EXPECT_GE(shown, 1);
  EXPECT_EQ(WaitWindow(), nullptr);
  // (The test's program folder lacks the avatars' Lua module: the diagram's errors about
  // it may show; no error of the save may.)
  const QString shownText = Shown.join('\n');
  EXPECT_FALSE(shownText.contains(QLatin1String("Can't")) || shownText.contains(QLatin1String("Nothing was saved")))
      << shownText.toStdString();
  EXPECT_FALSE(Window->MainModel().IsProjectModified());
  WaitForBackups();
  EXPECT_EQ(ReadBytes(A + "/.backup/Project.vela.~001"), before);
}

// Ctrl+S where the lock of the project's ".backup" cannot be had (its lock file is a
// symbolic link, which is neither followed nor removed): a box "Save not done" says why
// and that nothing was saved, without an error's source position; the file the link
// leads to keeps its bytes, and the project stays modified.
TEST_F(SaveWait, ASaveThatCannotTakeTheLockSaysWhyInABoxOfItsOwn) {
  ImageOf = QStringLiteral("Save not done");
  const QByteArray before = ReadBytes(A + "/Project.vela");
  const QString outside = Root + "/outside";
  {
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(880, 'o'));
  }
  QFile::remove(A + "/.backup/.lock");
  ASSERT_TRUE(QDir().mkpath(A + "/.backup"));  // a project saved with nothing changed has none yet
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(A + "/.backup/.lock").constData()), 0);
  SaveWhile([](QDialog&) {});
  const QString shownText = SaveBox();
  EXPECT_TRUE(shownText.startsWith(QLatin1String("Save not done "))) << Shown.join('\n').toStdString();
  EXPECT_TRUE(shownText.contains(QLatin1String("The save cannot keep the backups in the folder '") + A + "/.backup'"))
      << shownText.toStdString();
  EXPECT_TRUE(shownText.contains(QLatin1String("is a symbolic link"))) << shownText.toStdString();
  EXPECT_TRUE(shownText.contains(QLatin1String("Nothing was saved"))) << shownText.toStdString();
  EXPECT_FALSE(Shown.join('\n').contains(QLatin1String("Core\\Utils"))) << Shown.join('\n').toStdString();
  EXPECT_EQ(ReadBytes(outside), QByteArray(880, 'o'));
  EXPECT_EQ(ReadBytes(A + "/Project.vela"), before);
  EXPECT_TRUE(Window->MainModel().IsProjectModified());
}
