#pragma once
// What the main-window tests of project commands on real folders share: the program's
// blocks registered once per suite, a temporary root folder, every modal dialog handed
// to the fixture's Answer, the main window torn down before the answerer; and the save
// faults and file reads their cases use.
#include "Shell/FormMain.h"
#include "Base/ModalAnswerer.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Shell/MainModel.h"
#include "TestProgram.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <cerrno>
#include <memory>

namespace {

class TProjectWindowSuite : public TTestProgramSuite {
protected:
  static void SetUpTestSuite() {
    RegisterProgramBlocks();
    TTestProgramSuite::SetUpTestSuite();
  }

  void SetUp() override {
    Usul->SettingsFile().WriteInteger("Licence", "Level", 2);
    Root = QDir::cleanPath(Folder.path());
    FAnswerer = std::make_unique<TScopedModalAnswerer>([this](QDialog& dialog) { return Answer(dialog); });
  }
  void TearDown() override {
    Window.reset();
    FAnswerer.reset();
  }

  // Records and answers a modal dialog; true where it was answered.
  virtual bool Answer(QDialog& dialog) = 0;

  QString Directory() const { return QDir::cleanPath(Window->MainModel().ProjectDirectory()); }
  QPushButton* Button(const char* name) const { return Window->ProjectButton(QString::fromUtf8(name)); }

  QTemporaryDir Folder;
  QString Root;
  std::unique_ptr<TScopedModalAnswerer> FAnswerer;
  std::unique_ptr<TFormMain> Window;
};

// Every save of a test fails as on a full disk.
int DiskFull(TSaveStep step) { return step == TSaveStep::Write ? ENOSPC : 0; }

class TScopedSaveFault {
public:
  explicit TScopedSaveFault(TSaveFault fault) { SetSaveFault(fault); }
  ~TScopedSaveFault() { SetSaveFault(nullptr); }
  TScopedSaveFault(const TScopedSaveFault&) = delete;
  TScopedSaveFault& operator=(const TScopedSaveFault&) = delete;
};

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace
