#pragma once
// The sample project copied into a temporary folder and opened, with the block windows
// registered, so that tests open the sub-system window of its top level the way the
// program does (TBlock::ShowForm), edit, save, and read the saved files back.

#include "Blocks/Block.h"
#include "Blocks/Forms/FormBase.h"
#include "Blocks/Forms/FormHost.h"
#include "Blocks/ShowSubSystem.h"
#include "Model/Project.h"
#include "Core/Error.h"
#include "Core/Services.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

class TFormShowSubSystem;

// Recording message box and error display of these tests (answers as set).
class TWindowServices : public TMessageBoxService, public TErrorDisplayService {
public:
  TWindowServices();
  ~TWindowServices() override;
  int ShowMessageBox(const QString& text, const QString& caption, unsigned) override {
    Texts.push_back(text);
    Captions.push_back(caption);
    return Answer;
  }
  void ShowError(const TError& error) override { Errors.push_back(error.Text()); }
  void ShowLuaTextError(const QString&, const std::string& message, const QString&, const std::string&) override {
    Errors.push_back(message);
  }
  std::vector<QString> Texts, Captions;
  std::vector<std::string> Errors;
  int Answer = 6;
};

class TWindowHost : public TFormHost {
public:
  TWindowHost();
  ~TWindowHost() override;
  void AddForm(TFormBase* form) override { Forms.push_back(form); }
  void RemoveForm(TFormBase* form) override { std::erase(Forms, form); }
  QWidget* MainWindow() override { return nullptr; }
  int UserLevel() override { return 4; }
  std::vector<TFormBase*> Forms;
};

class TSampleProject {
public:
  TSampleProject();
  ~TSampleProject();
  bool Ok() const { return Top() != nullptr; }
  QString Folder() const { return FFolder; }
  TProject& Project() const { return *FProject; }
  TBlockShowSubSystem* Top() const;
  TBlock* Inner(const char* name) const;
  // The top level's window, opened as the model opens it.
  TFormShowSubSystem* OpenTop();
  // Closes every window and the project and opens the saved files again.
  void Reopen();

  TWindowServices Services;
  TWindowHost Host;

private:
  QTemporaryDir FDir;
  QString FFolder;
  std::unique_ptr<TProject> FProject;
};

// The repository's folder of a relative path.
QString RepositoryFile(const QString& relative);
// The text of a file ("" when missing).
std::string FileText(const QString& path);
