#pragma once
// The fixture of the main-window tests of project commands on real folders and copies of
// the sample project: every dialog recorded and answered by handlers, a full disk as a
// save fault, and the sample's block "gain" with its window.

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
#include "ProjectWindowSuite.h"
#include "SubSystemWindow.h"
#include "TestProgram.h"
#include "common/TestSupport.h"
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
#include <utility>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// The block "gain" of the sample's sub-system.
TBlock* GainOf(TBlock* start) {
  TBlockPool* level = start ? start->GetNestedBlockPool() : nullptr;
  return level ? level->FindByName("gain") : nullptr;
}

// The window of a gain block, shown, with its field "Gain k" set to 3.0.
TFormGeneric* OpenWithK3(TBlock* gain) {
  if (!gain) return nullptr;
  gain->ShowForm(false);
  auto* window = dynamic_cast<TFormGeneric*>(gain->GetForm());
  if (!window) return nullptr;
  window->show();
  auto* k = window->findChild<QLineEdit*>(QStringLiteral("k"));
  if (!k) return nullptr;
  k->setText(QStringLiteral("3.0"));
  return window;
}

// The window of gain, shown, with its field "Gain k" set to 3.0.
TFormGeneric* OpenGainWithK3(TBlock* start) { return OpenWithK3(GainOf(start)); }

class FormMainProjectTest : public TProjectWindowSuite {
protected:
  void SetUp() override {
    TProjectWindowSuite::SetUp();
    A = Root + "/FirstRun";
    ASSERT_TRUE(CopyDirectory(TestDataPath("../../samples/FirstRun"), A));
  }

  // Every dialog is recorded as its title and label texts; the handlers answer the
  // project dialogs, everything else is closed as by its frame. The labels' break points
  // (shown as nothing) are left out.
  bool Answer(QDialog& dialog) override {
    Shown << DialogTexts(dialog);
    if (OnDialog && OnDialog(dialog)) {
    } else if (auto* d = qobject_cast<TDialogMessageBox*>(&dialog);
               d && d->windowTitle() == "Modified" && AnswerModifiedNo && d->NegativeButton()) {
      d->NegativeButton()->click();
    } else if (auto* d = qobject_cast<TDialogNewProject*>(&dialog); d && OnNewProject) {
      OnNewProject(*d);
    } else if (auto* d = qobject_cast<TDialogSaveAll*>(&dialog); d && OnSaveAll) {
      QStringList entries;
      for (int i = 0; i < d->ListView()->count(); ++i) entries << d->ListView()->item(i)->text();
      SaveAllEntries << entries;
      OnSaveAll(*d);
    } else if (auto* d = qobject_cast<QInputDialog*>(&dialog); d && OnInput) {
      Proposed << d->textValue();
      OnInput(*d);
    } else if (auto* d = qobject_cast<TDialogMessageBox*>(&dialog);
               d && d->windowTitle() == "Modified" && AnswerModifiedYes && d->PositiveButton()) {
      d->PositiveButton()->click();
    } else if (auto* d = qobject_cast<QFileDialog*>(&dialog); d && !ChosenFolder.isEmpty()) {
      d->setDirectory(ChosenFolder);
      QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
    } else {
      dialog.reject();
    }
    return true;
  }
  bool WasShown(const QString& text) const {
    for (const QString& s : Shown)
      if (s.contains(text)) return true;
    return false;
  }

  TFormMain& Create(const QString& project) {
    if (!QFile::exists(Usul->ProgramFolder() + "/Resources/TTF/Hack-Regular.ttf"))
      ADD_FAILURE() << "fonts-hack not installed";
    Window = StartMainWindow({"-Project", project});
    return *Window;
  }

  QString FolderBox() const { return QDir::cleanPath(Window->ComboBoxDirectory()->currentText()); }
  TBlock* StartBlock() const {
    TBlockPool* pool = Window->Main()->GetProject().GetModel()->GetBlockPool();
    return pool->FindByClassAndName("ShowSubSystem", "ShowSubSystem");
  }
  bool HasLine(const QString& text) const {
    for (int i = 0; i < Window->Console()->LineCount(); ++i)
      if (Window->Console()->LineText(i) == text) return true;
    return false;
  }
  QString Copy(const QString& name) {
    const QString folder = Root + "/" + name;
    EXPECT_TRUE(CopyDirectory(TestDataPath("../../samples/FirstRun"), folder));
    return folder;
  }
  // The project open in the main window, the window started on it where there is none
  // yet; false where the open failed.
  bool OpenOrStart(const QString& project) {
    if (!Window) {
      Create(project);
      return true;
    }
    return Window->OpenProject(project);
  }
  // New project, its dialog answered with the path; true where that project is then open.
  bool NewProjectAt(const QString& path) {
    OnNewProject = [path](TDialogNewProject& d) {
      d.EditName()->setText(path);
      d.ButtonOk()->click();
    };
    Button("ButtonProjectNew")->click();
    return Directory() == path;
  }
  // Open project on a fresh copy of the sample named "Other <n>".
  bool OpenOtherCopy(int n) { return Window->OpenProject(Copy(QStringLiteral("Other %1").arg(n))); }
  // The save-all query answered Ok, with every entry ticked or (tick false) none.
  void AnswerSaveAll(bool tick) {
    OnSaveAll = [tick](TDialogSaveAll& d) {
      if (!tick) d.ButtonNone()->click();
      d.ButtonOk()->click();
    };
  }
  // The commands that close the open project through the save-all query, each true where
  // it went through: quit, New project ("New <cell>"), Open project (a fresh copy "Other
  // <cell>") and Close project; cell is read when a command runs.
  std::vector<std::pair<const char*, std::function<bool()>>> ClosingCommands(const int& cell) {
    return {
        {"quit", [this] { return Window->close(); }},
        {"new project", [this, &cell] { return NewProjectAt(Root + QStringLiteral("/New %1").arg(cell)); }},
        {"open project", [this, &cell] { return OpenOtherCopy(cell); }},
        {"close project", [this] { return Window->CloseProject(); }},
    };
  }
  // An edit applied to gain of the open project through its window's Ok (k = 3.0), the
  // closed window gone; edited is then the block's file text.
  void ApplyGainK3(std::string& edited) {
    TFormGeneric* gainWindow = OpenGainWithK3(StartBlock());
    ASSERT_NE(gainWindow, nullptr);
    gainWindow->ButtonOk()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    edited = GainOf(StartBlock())->FileText().Bytes;
  }

  QString A;
  std::function<void(TDialogNewProject&)> OnNewProject;
  std::function<void(TDialogSaveAll&)> OnSaveAll;
  std::function<void(QInputDialog&)> OnInput;
  QStringList Proposed;
  QString ChosenFolder;
  // The "Modified" question of a block window that closes is answered Yes.
  bool AnswerModifiedYes = false;
  // ... or No.
  bool AnswerModifiedNo = false;
  // Answers any other dialog first where it gives true.
  std::function<bool(QDialog&)> OnDialog;
  QStringList Shown;
  QList<QStringList> SaveAllEntries;
};

}  // namespace
