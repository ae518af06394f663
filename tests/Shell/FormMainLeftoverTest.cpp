// The ways into a project refuse the hidden folder that a stopped Save as copy left, and
// say what it is: the start switch, the recent projects the start reads, a drop onto the
// window, the Open command and the recent-projects menu. Each on the real main window
// and a copy of the sample project; the leftover is a whole copy of that project, so that
// only its name tells it apart.
#include "Shell/FormMain.h"

#include "Base/DirectoryHistory.h"
#include "Base/ModalAnswerer.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Dialogs/DialogMessageBox.h"
#include "Shell/CommandLine.h"
#include "Shell/MainModel.h"
#include "MainWindowStart.h"
#include "TestProgram.h"
#include "common/TestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every entry below the folder with its size and time of change, hidden ones too.
QStringList Entries(const QString& folder) {
  QStringList entries;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    entries << QStringLiteral("%1 %2 %3").arg(info.filePath()).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
  }
  entries.sort();
  return entries;
}

// Each test has a program environment of its own, so that its recent projects are its own.
class FormMainLeftoverTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { RegisterProgramBlocks(); }

  void SetUp() override {
    ASSERT_TRUE(FFolder.isValid());
    FAnswerer = std::make_unique<TScopedModalAnswerer>([this](QDialog& dialog) {
      Shown << DialogTexts(dialog);
      if (const auto* box = dynamic_cast<const TDialogMessageBox*>(&dialog))
        Boxes << QString::fromLatin1(box->IconName()) + ' ' + DialogTexts(dialog);
      if (auto* d = qobject_cast<QFileDialog*>(&dialog); d && !ChosenFolder.isEmpty()) {
        d->setDirectory(ChosenFolder);
        QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
      } else {
        dialog.reject();
      }
      return true;
    });
    Root = QDir::cleanPath(FFolder.path());
    A = Root + "/A";
    ASSERT_TRUE(CopyDirectory(TestDataPath("../../samples/FirstRun"), A));
    // A Save as to "P-copy" that was killed on its way, after it had copied everything.
    Target = Root + "/P-copy";
    Leftover = Root + "/.P-copy.vela-copy-" + QString::number(EndedProcess()) + "-0123456789ab";
    ASSERT_TRUE(CopyDirectory(TestDataPath("../../samples/FirstRun"), Leftover));
    ASSERT_TRUE(QFileInfo(Leftover + "/Project.vela").isFile());
  }
  void TearDown() override {
    Window.reset();
    FAnswerer.reset();
    SetUsul(nullptr);
  }

  // A new program environment, as a new start of the program has: its settings are read
  // afresh (the recent projects among them). The earlier ones stay until the test ends,
  // so that no new one takes the place of an old one in memory.
  TIniFile& NewProgram() {
    FPrograms.push_back(std::make_unique<QTemporaryDir>());
    EXPECT_TRUE(FPrograms.back()->isValid());
    FUsuls.push_back(MakeTestProgram(*FPrograms.back()));
    TUsul& usul = *FUsuls.back();
    SetUsul(&usul);
    usul.SettingsFile().WriteInteger("Licence", "Level", 2);
    if (!QFile::exists(usul.ProgramFolder() + "/Resources/TTF/Hack-Regular.ttf"))
      ADD_FAILURE() << "fonts-hack not installed";
    return usul.SettingsFile();
  }

  TFormMain& Create(const QStringList& arguments) {
    Window = StartMainWindow(arguments);
    return *Window;
  }
  QString Directory() const { return QDir::cleanPath(Window->MainModel().ProjectDirectory()); }
  QString FolderBox() const { return QDir::cleanPath(Window->ComboBoxDirectory()->currentText()); }
  // The shown texts that hold text.
  QStringList ShownWith(const QString& text) const { return Shown.filter(text); }

  std::vector<std::unique_ptr<QTemporaryDir>> FPrograms;
  std::vector<std::unique_ptr<TUsul>> FUsuls;
  QTemporaryDir FFolder;
  std::unique_ptr<TScopedModalAnswerer> FAnswerer;
  std::unique_ptr<TFormMain> Window;
  QStringList Shown;
  // The message boxes among them: the icon's name, then their texts.
  QStringList Boxes;
  QString ChosenFolder;
  QString Root, A, Target, Leftover;
};

}  // namespace

// Guards: no way into a project opens the leftover of a stopped Save as copy (before,
// "-Project" opened it without a word, and the next Save as to its name removed it with
// the work saved there). Each way refuses it with one message that names it, says what
// it is and what becomes of it, writes nothing into it, and keeps the project that was
// open (the start: none, or the next recent project).
TEST_F(FormMainLeftoverTest, EveryWayIntoAProjectRefusesALeftoverAndSaysWhatItIs) {
  struct TCase {
    const char* Name;
    QStringList Start;  // the start's switches ({"-Project", A}: A opens first)
    QString History;    // the newest recent project the start reads (empty: none)
    // The way in, on the started window; none: the start is the way in.
    std::function<void()> Way;
    QString Refused;  // the path the message names
    bool Recent;      // the message of the recent projects
    QString Opens;    // the project open afterwards
  };
  const QString project = Leftover + "/Project.vela";
  const auto drop = [this](const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted()) << "the drop is taken, so that it can say why it opens nothing";
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Window.get(), &dropped);
    QCoreApplication::processEvents();  // the opening follows the drop
  };
  const TCase cases[] = {
      {"the start switch", {"-Project", Leftover}, {}, {}, Leftover, false, {}},
      {"the start switch naming its project file", {"-Project", project}, {}, {}, Leftover, false, {}},
      {"the newest recent project at the start", {}, Leftover, {}, Leftover, true, A},
      {"a drop of the folder", {"-Project", A}, {}, [&] { drop(Leftover); }, Leftover, false, A},
      {"a drop of its project file", {"-Project", A}, {}, [&] { drop(project); }, Leftover,
       false, A},
      {"the Open command",
       {"-Project", A},
       {},
       [this] {
         ChosenFolder = Leftover;
         Window->MenuAction("MenuItemProjectOpen")->trigger();
       },
       Leftover,
       false,
       A},
      {"an entry of the recent-projects menu (and the folder box, the project browser, the Quick start)",
       {"-Project", A},
       {},
       [this] { Window->OpenRecentItemClick(Leftover); },
       Leftover,
       false,
       A},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Window.reset();
    Shown.clear();
    Boxes.clear();
    ChosenFolder.clear();
    TIniFile& settings = NewProgram();
    if (!c.History.isEmpty()) {
      settings.WriteString("DirectoryHistory", "0", c.History);
      settings.WriteString("DirectoryHistory", "1", A);
    }
    const QStringList before = Entries(Leftover);
    Create(c.Start);
    if (c.Way) c.Way();

    const QString words = FolderCopyWords(c.Refused);
    ASSERT_TRUE(words.startsWith("it is the leftover of a Save as copy to '" + Target +
                                 "' that was stopped before it was whole, which may hold only a part of a project; the "
                                 "next Save as to '" + Target + "' removes it"))
        << words.toStdString();
    const QString message = c.Recent ? "'" + c.Refused + "' is dropped from the recent projects: " + words
                                     : "Can't open '" + c.Refused + "' as a project: " + words;
    EXPECT_EQ(ShownWith(message).size(), 1) << Shown.join('\n').toStdString();
    // What became of the recent projects is a notice: an information box of its own
    // caption, not the error window with a place in the source.
    if (c.Recent)
      EXPECT_TRUE(Boxes.filter(message).value(0).startsWith("information Recent projects "))
          << Boxes.join('\n').toStdString();
    EXPECT_EQ(ShownWith(Leftover).size(), 1) << "one message, and no other about it:\n" << Shown.join('\n').toStdString();
    EXPECT_TRUE(ShownWith("This is not a vela project folder").isEmpty()) << Shown.join('\n').toStdString();
    EXPECT_EQ(Directory().toStdString(), QDir::cleanPath(c.Opens).toStdString());
    EXPECT_NE(FolderBox().toStdString(), Leftover.toStdString());
    EXPECT_FALSE(GetDirectoryHistory().Entries().contains(Leftover));
    EXPECT_EQ(Entries(Leftover), before) << "nothing is written into the leftover";
  }
}
