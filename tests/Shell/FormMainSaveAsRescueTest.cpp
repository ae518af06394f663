// Save as out of a project whose save in place fails for want of rights or space, from
// the main window's menu: the edits of the model go into the copy, which is opened, the
// original stays byte for byte as it was, and one warning says so.
#include "Avatar/Avatar.h"
#include "Base/ModalAnswerer.h"
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/FormGeneric.h"
#include "Blocks/Forms/ShowSubSystemFrm.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/UUID.h"
#include "Core/Utils.h"
#include "Dialogs/DialogError.h"
#include "Dialogs/DialogNewProject.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "MainWindowStart.h"
#include "SubSystemWindow.h"
#include "SampleWindow.h"
#include "Shell/FormMain.h"
#include "Shell/MainModel.h"
#include "common/ControlImage.h"
#include "common/FileRights.h"
#include "common/FolderListing.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every file below the folder (hidden ones and backups too) with its bytes, by path
// relative to it; the backups' lock file, which names its last holder, is left out.
std::map<QString, QByteArray> FilesBelow(const QString& folder) {
  std::map<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.endsWith(QStringLiteral("/.backup/.lock"))) continue;
    QFile file(path);
    files[QDir(folder).relativeFilePath(path)] = file.open(QIODevice::ReadOnly) ? file.readAll() : "<unreadable>";
  }
  return files;
}

// The save fault: the writes of the save fail with FaultError while the open project is
// FaultFolder; the copy and the save into it go on.
std::atomic<std::thread::id> GuiThread;
std::atomic<int> FaultError{0};
TFormMain* FaultWindow = nullptr;
QString FaultFolder;

int FailInTheOriginal(TSaveStep step) {
  if (step != TSaveStep::Write || std::this_thread::get_id() != GuiThread.load() || !FaultWindow) return 0;
  return QDir::cleanPath(FaultWindow->MainModel().ProjectDirectory()) == FaultFolder ? FaultError.load() : 0;
}

class FormMainSaveAsRescue : public TSampleWindowSuite {
protected:
  void SetUp() override {
    PrepareSample(4);
    if (HasFatalFailure()) return;
    CreateWindow();
  }

  void TearDown() override {
    SetSaveFault(nullptr);
    FaultWindow = nullptr;
    TSampleWindowSuite::TearDown();
  }

  // Save as from the open project, the original, into the folder name beside it while
  // the original's save fails (fault 0: the folder's modes refuse the writes, else the
  // writes fail with that error); the texts of the dialogs shown go to shown.
  void SaveAsUnderFault(const QString& original, const QString& name, int fault, QStringList& shown) {
    Answerer.reset();
    shown.clear();
    Answerer = std::make_unique<TScopedModalAnswerer>([this, &shown, name](QDialog& dialog) {
      shown << DialogTexts(dialog);
      if (auto* d = qobject_cast<TDialogNewProject*>(&dialog)) {
        d->EditDirectory()->setText(Folder.path());
        d->EditName()->setText(name);
        d->ButtonOk()->click();
      } else {
        dialog.reject();
      }
      return true;
    });
    const QStringList entries = EntriesBelow(original);
    const auto setModes = [&](bool readOnly) {
      for (const QString& path : entries)
        ::chmod(QFile::encodeName(path).constData(),
                QFileInfo(path).isDir() ? (readOnly ? 0555 : 0755) : (readOnly ? 0444 : 0644));
    };
    GuiThread = std::this_thread::get_id();
    FaultWindow = Window.get();
    FaultFolder = original;
    FaultError = fault;
    {
      std::optional<TOwnFileRightsOnly> rights;
      if (fault == 0) {
        setModes(true);
        rights.emplace();
      } else {
        SetSaveFault(&FailInTheOriginal);
      }
      Window->MenuAction(QStringLiteral("MenuItemProjectSaveAs"))->trigger();
    }
    SetSaveFault(nullptr);
    if (fault == 0) setModes(false);
  }

  TBlockShowSubSystem* Top() {
    TProject* project = Window->MainModel().Project();
    return project ? dynamic_cast<TBlockShowSubSystem*>(project->GetModel()->GetBlockPool()->FindByName("ShowSubSystem"))
                   : nullptr;
  }
  TBlock* Gain() {
    TBlockShowSubSystem* top = Top();
    return top && top->GetNestedBlockPool() ? top->GetNestedBlockPool()->FindByName("gain") : nullptr;
  }
  // The top of the gain's place in the sub-system, -1 where there is none.
  int GainTop() {
    TBlockShowSubSystem* top = Top();
    const TAvatar* avatar = top && top->GetAvatarPool() ? top->GetAvatarPool()->FindByUUID(GainUUID) : nullptr;
    return avatar ? avatar->GetRect().Top : -1;
  }
};

// Guards: the edits of a project that cannot be saved (its folder read-only for this
// account, a write refused, a full disk) are saved into the copy, which is the open
// project afterwards and holds them when read back; the original is byte for byte as it
// was, and the warning says why it could not be saved and that it was left as it was.
TEST_F(FormMainSaveAsRescue, TheEditsGoIntoTheCopyAndTheOriginalStaysAsItWas) {
  const struct {
    const char* Name;
    int Fault;  // 0: the folder's modes refuse the writes
  } cases[] = {{"read-only folder", 0}, {"write refused", EACCES}, {"disk full", ENOSPC}};
  int row = 0;
  QStringList shown;  // the dialogs of the row's Save as
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ++row;
    const QString original = QDir::cleanPath(Folder.filePath(QStringLiteral("Row %1").arg(row)));
    const QString copy = QDir::cleanPath(Folder.filePath(QStringLiteral("Row %1 copy").arg(row)));
    ASSERT_TRUE(CopyDirectory(Project, original));
    ASSERT_TRUE(Window->OpenProject(original));
    ASSERT_EQ(QDir::cleanPath(Window->MainModel().ProjectDirectory()), original);
    TBlock* gain = Gain();
    ASSERT_NE(gain, nullptr);
    ASSERT_GT(gain->Outputs().Count(), 0);
    gain->Outputs().GetPin(0)->SetSignal("rescued", 0);
    Window->MainModel().Project()->GetSettings().EndTimeS = 7 + row;
    Window->MainModel().SetProjectModified(true);
    // An edit in the sub-system's open window, which only the window's save stores.
    const int gainTop = GainTop();
    ASSERT_GE(gainTop, 0);
    TFormShowSubSystem* subSystemWindow = OpenStartWindow(Top());
    ASSERT_NE(subSystemWindow, nullptr);
    DragGainDown(*subSystemWindow);
    if (HasFatalFailure()) return;
    const auto before = FilesBelow(original);
    ASSERT_TRUE(before.count(QStringLiteral("Project.vela")));

    SaveAsUnderFault(original, QStringLiteral("Row %1 copy").arg(row), c.Fault, shown);
    WaitForBackups();
    // The windows that Save as closed go, as the event loop lets them go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(FilesBelow(original), before) << "the original is as it was";
    EXPECT_EQ(QDir::cleanPath(Window->MainModel().ProjectDirectory()), copy);
    EXPECT_FALSE(Window->MainModel().IsProjectModified());
    // The copy read back holds the edits.
    ASSERT_NE(Window->MainModel().Project(), nullptr);
    EXPECT_EQ(Window->MainModel().Project()->GetSettings().EndTimeS, 7 + row);
    gain = Gain();
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->Outputs().GetPin(0)->GetSignal(0), "rescued");
    EXPECT_GT(GainTop(), gainTop) << "the window's edit is in the copy";
    const QString message = shown.filter(QStringLiteral("could not be saved")).join(QStringLiteral("\n"));
    EXPECT_TRUE(message.startsWith(QStringLiteral("Save as ")));
    EXPECT_TRUE(message.contains(QStringLiteral("The project '%1' could not be saved: ").arg(original)))
        << shown.join(QStringLiteral("\n")).toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("'%1' was left as it was.").arg(original))) << message.toStdString();
    EXPECT_TRUE(message.contains(FileErrorText(c.Fault ? c.Fault : EACCES))) << message.toStdString();
    EXPECT_EQ(shown.size(), 2) << shown.join(QStringLiteral("\n")).toStdString();
  }
}

// Guards: Save in a project that this account may not write, or on a full disk, says so
// and that Save as keeps the edits, as a warning without the failing place (no error
// window), with the save's own words below; the project stays modified.
TEST_F(FormMainSaveAsRescue, ASaveThatCannotWriteTheProjectSaysWhyAndPointsToSaveAs) {
  const QString original = QDir::cleanPath(Project);
  const QStringList entries = EntriesBelow(original);
  const auto setModes = [&](bool readOnly) {
    for (const QString& path : entries)
      ::chmod(QFile::encodeName(path).constData(),
              QFileInfo(path).isDir() ? (readOnly ? 0555 : 0755) : (readOnly ? 0444 : 0644));
  };
  const struct {
    const char* Name;
    int Fault;  // 0: the folder's modes refuse the writes
    QString Head;
  } cases[] = {
      {"read-only folder", 0,
       QStringLiteral("This account may not write the project '%1' (%2). Use Project > Save as to keep "
                      "your edits in a copy.")
           .arg(original, FileErrorText(EACCES))},
      {"disk full", ENOSPC,
       QStringLiteral("The disk of the project '%1' is full (%2). Free some space and save again, or use "
                      "Project > Save as to keep your edits in a copy on another disk.")
           .arg(original, FileErrorText(ENOSPC))},
  };
  QStringList shown;  // the dialogs of the row's save
  int errorWindows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBlock* gain = Gain();
    ASSERT_NE(gain, nullptr);
    gain->Outputs().GetPin(0)->SetSignal(std::string("edited ") + c.Name, 0);
    Window->MainModel().SetProjectModified(true);
    Answerer.reset();
    shown.clear();
    errorWindows = 0;
    Answerer = std::make_unique<TScopedModalAnswerer>([&](QDialog& dialog) {
      shown << DialogTexts(dialog);
      if (qobject_cast<TDialogError*>(&dialog)) ++errorWindows;
      dialog.reject();
      return true;
    });
    GuiThread = std::this_thread::get_id();
    FaultWindow = Window.get();
    FaultFolder = original;
    FaultError = c.Fault;
    {
      std::optional<TOwnFileRightsOnly> rights;
      if (c.Fault == 0) {
        setModes(true);
        rights.emplace();
      } else {
        SetSaveFault(&FailInTheOriginal);
      }
      Window->MenuAction(QStringLiteral("MenuItemProjectSave"))->trigger();
    }
    SetSaveFault(nullptr);
    if (c.Fault == 0) setModes(false);
    WaitForBackups();
    EXPECT_EQ(errorWindows, 0);
    ASSERT_EQ(shown.size(), 1) << shown.join(QStringLiteral("\n")).toStdString();
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Save not done "))) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(c.Head)) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(QStringLiteral("Nothing was saved"))) << shown[0].toStdString();
    EXPECT_TRUE(Window->MainModel().IsProjectModified());
  }
}

// Guards: an edit applied to a block with its generic window (Apply with the window left
// open, or Ok, which closes it) and not stored yet goes into the copy that Save as makes
// of a project that cannot be saved; the original's block file stays as it was.
TEST_F(FormMainSaveAsRescue, AnEditAppliedInABlockWindowGoesIntoTheCopy) {
  const QString gainFile = QStringLiteral(".ShowSubSystem--ShowSubSystem/Gain--gain");
  const QRegularExpression k3(QStringLiteral("parameter = \\[\\[\\s*k = 3(\\.0*)?,"));
  const struct {
    const char* Name;
    bool Ok;    // else Apply, the window left open
    int Fault;  // 0: the folder's modes refuse the writes
  } cases[] = {
      {"Apply, read-only folder", false, 0},
      {"Ok, read-only folder", true, 0},
      {"Apply, disk full", false, ENOSPC},
      {"Ok, disk full", true, ENOSPC},
  };
  int row = 0;
  QStringList shown;  // the dialogs of the row's Save as
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ++row;
    const QString original = QDir::cleanPath(Folder.filePath(QStringLiteral("Applied %1").arg(row)));
    const QString copy = QDir::cleanPath(Folder.filePath(QStringLiteral("Applied %1 copy").arg(row)));
    ASSERT_TRUE(CopyDirectory(Project, original));
    ASSERT_TRUE(Window->OpenProject(original));
    ASSERT_EQ(QDir::cleanPath(Window->MainModel().ProjectDirectory()), original);
    TBlock* gain = Gain();
    ASSERT_NE(gain, nullptr);
    gain->ShowForm(false);
    QPointer<TFormGeneric> window = dynamic_cast<TFormGeneric*>(gain->GetForm());
    ASSERT_NE(window, nullptr);
    window->show();
    auto* k = window->findChild<QLineEdit*>(QStringLiteral("k"));
    ASSERT_NE(k, nullptr);
    k->setText(QStringLiteral("3.0"));
    (c.Ok ? window->ButtonOk() : window->ButtonApply())->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (c.Ok)
      EXPECT_TRUE(!window || !window->isVisible()) << "Ok closes the window";
    else
      ASSERT_TRUE(window && window->isVisible() && !window->IsModified()) << "Apply leaves it open, applied";
    const std::string applied = gain->FileText().Bytes;
    ASSERT_TRUE(QString::fromStdString(applied).contains(k3)) << "the block holds k = 3.0";
    const auto before = FilesBelow(original);
    ASSERT_FALSE(before.at(gainFile).contains("k = 3")) << "applied, not stored";

    SaveAsUnderFault(original, QStringLiteral("Applied %1 copy").arg(row), c.Fault, shown);
    WaitForBackups();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(FilesBelow(original), before) << "the original is as it was";
    EXPECT_EQ(QDir::cleanPath(Window->MainModel().ProjectDirectory()), copy);
    QFile stored(copy + u'/' + gainFile);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(stored.readAll()).contains(k3)) << "the copy's block file holds k = 3.0";
    const QString message = shown.filter(QStringLiteral("could not be saved")).join(QStringLiteral("\n"));
    EXPECT_TRUE(message.contains(QStringLiteral("'%1' was left as it was.").arg(original)))
        << shown.join(QStringLiteral("\n")).toStdString();
    EXPECT_EQ(shown.size(), 2) << shown.join(QStringLiteral("\n")).toStdString();
    if (window) window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// What `find -ls` shows of every entry below the folder, the folder too, by path
// relative to it: kind and mode, owner, size, modification time and inode.
std::map<QString, QString> Listing(const QString& folder) {
  std::map<QString, QString> entries;
  for (const QString& path : EntriesBelow(folder)) {
    struct stat st {};
    const QString name = QDir(folder).relativeFilePath(path);
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
      entries[name] = QStringLiteral("gone");
      continue;
    }
    entries[name] = StatFields(st);
  }
  return entries;
}

// The names in the folder, hidden ones too.
QStringList NamesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Guards: Save as by an account that may only read another account's project that its
// owner saved (so each ".backup" holds the owner's lock file, closed to everyone else),
// its folders 0755 or 0555, with and without edits: the copy is made without the lock
// files and opened; it holds the edits (its own saves made their own lock files); the
// original's listing is unchanged (modes, owner, sizes, times, inodes); nothing is left
// beside the copy; and the warning of a rescue shows its text whole, without scrolling.
// Before, the copy failed at the first lock file and the edits could not be kept.
TEST_F(FormMainSaveAsRescue, AnotherAccountsSavedProjectGivesACopyWithTheEditsAndStaysAsItWas) {
  constexpr uid_t OtherAccount = 65534;
  const struct {
    const char* Name;
    mode_t FolderMode;
    bool Edits;
  } cases[] = {{"folders 0755, edits", 0755, true},
               {"folders 0555, edits", 0555, true},
               {"folders 0755, nothing changed", 0755, false},
               {"folders 0555, nothing changed", 0555, false}};
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ++row;
    const QString parent = QDir::cleanPath(Folder.filePath(QStringLiteral("Row %1").arg(row)));
    const QString original = parent + "/Theirs";
    const QString copy = parent + "/Mine";
    ASSERT_TRUE(QDir().mkpath(parent));
    ASSERT_TRUE(CopyDirectory(Project, original));
    // The owner opens and saves it: a block and the settings change.
    ASSERT_TRUE(Window->OpenProject(original));
    TBlock* gain = Gain();
    ASSERT_NE(gain, nullptr);
    gain->Outputs().GetPin(0)->SetSignal("owners", 0);
    Window->MainModel().Project()->GetSettings().EndTimeS = 3;
    Window->MainModel().SetProjectModified(true);
    Window->MenuAction(QStringLiteral("MenuItemProjectSave"))->trigger();
    WaitForBackups();
    ASSERT_FALSE(Window->MainModel().IsProjectModified());
    // The project becomes the other account's, its lock files closed to everyone else.
    int locks = 0;
    for (const QString& path : EntriesBelow(original)) {
      const QByteArray raw = QFile::encodeName(path);
      ASSERT_EQ(::chown(raw.constData(), OtherAccount, OtherAccount), 0);
      const bool lock = path.endsWith(QStringLiteral("/.backup/.lock"));
      locks += lock ? 1 : 0;
      ASSERT_EQ(::chmod(raw.constData(), QFileInfo(path).isDir() ? c.FolderMode : lock ? 0600 : 0644), 0);
    }
    ASSERT_GE(locks, 2) << "the owner's save made the lock files of both levels";

    QStringList shown;
    QString textShown;     // the text of the rescue's box
    int textHeight = -1, textNeeds = 0;
    bool scrolls = true;
    Answerer.reset();
    Answerer = std::make_unique<TScopedModalAnswerer>([&](QDialog& dialog) {
      shown << DialogTexts(dialog);
      if (auto* d = qobject_cast<TDialogNewProject*>(&dialog)) {
        d->EditDirectory()->setText(parent);
        d->EditName()->setText(QStringLiteral("Mine"));
        d->ButtonOk()->click();
        return true;
      }
      if (dialog.windowTitle() == QStringLiteral("Save as")) {
        // Shown as the program shows it: its text in full sight.
        if (row == 1)
          SaveControlImageOf(dialog);
        else
          dialog.show();
        QCoreApplication::processEvents();
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("Text"));
        auto* scroll = dialog.findChild<QScrollArea*>();
        if (label && scroll) {
          textShown = label->text();
          textHeight = scroll->viewport()->height();
          textNeeds = label->heightForWidth(label->width());
          scrolls = scroll->verticalScrollBar()->isVisible();
        }
      }
      dialog.reject();
      return true;
    });
    {
      TOwnFileRightsOnly rights;
      ASSERT_TRUE(Window->OpenProject(original));
      ASSERT_EQ(QDir::cleanPath(Window->MainModel().ProjectDirectory()), original) << Console().toStdString();
      EXPECT_TRUE(shown.isEmpty()) << "opening says nothing: " << shown.join('\n').toStdString();
      const auto before = Listing(original);
      if (c.Edits) {
        gain = Gain();
        ASSERT_NE(gain, nullptr);
        gain->Outputs().GetPin(0)->SetSignal("rescued", 0);
        Window->MainModel().Project()->GetSettings().EndTimeS = 7 + row;
        Window->MainModel().SetProjectModified(true);
      }
      Window->MenuAction(QStringLiteral("MenuItemProjectSaveAs"))->trigger();
      WaitForBackups();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_EQ(Listing(original), before) << "the original is as it was";
    }
    EXPECT_EQ(NamesIn(parent), (QStringList{"Mine", "Theirs"})) << "nothing beside the copy";
    EXPECT_EQ(QDir::cleanPath(Window->MainModel().ProjectDirectory()), copy);
    EXPECT_FALSE(Window->MainModel().IsProjectModified());
    ASSERT_NE(Window->MainModel().Project(), nullptr);
    // The copy read back holds the edits, or the owner's last save.
    EXPECT_EQ(Window->MainModel().Project()->GetSettings().EndTimeS, c.Edits ? 7 + row : 3);
    gain = Gain();
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->Outputs().GetPin(0)->GetSignal(0), c.Edits ? "rescued" : "owners");
    // No lock file came along: those in the copy are its own saves', this account's.
    for (const QString& path : EntriesBelow(copy)) {
      if (!path.endsWith(QStringLiteral("/.backup/.lock"))) continue;
      struct stat st {};
      ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
      EXPECT_EQ(st.st_uid, ::getuid()) << path.toStdString();
    }
    if (c.Edits) {
      ASSERT_EQ(shown.size(), 2) << shown.join('\n').toStdString();
      EXPECT_TRUE(shown[1].contains(QStringLiteral("The project '%1' could not be saved: this account may not write it")
                                        .arg(original)))
          << shown[1].toStdString();
      EXPECT_TRUE(shown[1].contains(QStringLiteral("'%1' was left as it was.").arg(original))) << shown[1].toStdString();
      EXPECT_TRUE(textShown.contains(QStringLiteral("Why the save in"))) << textShown.toStdString();
      EXPECT_FALSE(scrolls) << "the box scrolls for its text";
      EXPECT_GE(textHeight, textNeeds) << "the text is not shown whole";
    } else {
      EXPECT_EQ(shown.size(), 1) << shown.join('\n').toStdString();
    }
  }
}

}  // namespace
