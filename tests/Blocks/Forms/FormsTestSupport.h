/*
 * Test doubles that plug into the program's global service slots for as long as they live. The
 * host, message box and error recorder install themselves on construction and set the slot back to
 * null on destruction, without restoring an earlier occupant, so two of one kind should not
 * overlap. What reaches them is kept in public members that tests read, preset or clear directly.
 * The block, its owner and the window replace real work with counters and recorded calls.
 */
#pragma once
// What the block-window tests share: a block kind with a project to belong to, a
// recording window host, message box and error display, and a block window that counts
// its saves.

#include "Blocks/Block.h"
#include "Blocks/BlockOwner.h"
#include "Blocks/Forms/FormBase.h"
#include "Blocks/Forms/FormHost.h"
#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/Signature.h"
#include "Model/Project.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

class TWindowKind : public TBlock {
public:
  explicit TWindowKind(const std::string& name) : TBlock(name, QString()) {}
  TBlock* NewInstance(const std::string& name) override { return new TWindowKind(name); }
  TBlock* NewInstanceWithUUID(const std::string& name, const TUUID& uuid) override {
    auto* block = new TWindowKind(name);
    block->SetUUID(uuid);
    return block;
  }
  std::string GetClassName() const override { return "ChartShow"; }
  void Load(TLoader&, bool) override {}
  void Save(TSaver&, TGenericUUID*) override {}
  void Reload() override {}
  void Store() override { ++Stores; }
  void GenerateCode(TProgressService*, std::string&, const QString&, const QString&, const std::string&) override {}
  // Returned as it stands, so a test chooses the flags by writing the field.
  std::uint32_t GetEditableFlags() const override { return Editable; }

  int Stores = 0;
  std::uint32_t Editable = 0;
};

// A level of a project: the folder, the stamp and (optionally) the project.
class TProjectOwner : public TBlockOwner {
public:
  explicit TProjectOwner(bool withProject) : WithProject(withProject) {}
  QString GetFolder() const override { return Folder; }
  // The owner keeps no list of blocks, so removal comes down to the block dropping its owner.
  void RemoveBlock(TBlock* block) override { block->ClearOwner(); }
  TSignature& GetStamp() override { return Stamp; }
  TBlockPool* AsBlockPool() override { return nullptr; }
  TModel* GetModel() const override { return nullptr; }
  // Null when built without a project, which lets a test place a block outside of one. The cast is
  // needed because the method is const but hands out a mutable project.
  TProject* GetProject() const override { return WithProject ? const_cast<TProject*>(&Project) : nullptr; }
  // Makes two separate links: the owner, and this level's stamp as parent of the block's stamp.
  void Adopt(TBlock& block) {
    block.SetOwner(this, 0);
    block.Stamp().SetParent(&Stamp);
  }

  bool WithProject;
  QString Folder;
  TSignature Stamp;
  TProject Project;
};

class TRecordingHost : public TFormHost {
public:
  TRecordingHost() { FormServices::SetHost(this); }
  ~TRecordingHost() override { FormServices::SetHost(nullptr); }
  void AddForm(TFormBase* form) override { Forms.push_back(form); }
  void RemoveForm(TFormBase* form) override { std::erase(Forms, form); }
  QWidget* MainWindow() override { return Main; }
  int UserLevel() override { return Level; }
  QWidget* Main = nullptr;
  std::vector<TFormBase*> Forms;
  int Level = 4;
};

class TRecordingMessageBox : public TMessageBoxService {
public:
  TRecordingMessageBox() { Services::SetMessageBox(this); }
  ~TRecordingMessageBox() override { Services::SetMessageBox(nullptr); }
  // Texts and captions pile up call by call, while the flags are those of the last call. Set
  // Answer before the code under test asks.
  int ShowMessageBox(const QString& text, const QString& caption, unsigned flags) override {
    Texts.push_back(text.toStdString());
    Captions.push_back(caption.toStdString());
    Flags = flags;
    return Answer;
  }
  std::vector<std::string> Texts, Captions;
  unsigned Flags = 0;
  int Answer = 0;
};

class TRecordingErrors : public TErrorDisplayService {
public:
  TRecordingErrors() { Services::SetErrorDisplay(this); }
  ~TRecordingErrors() override { Services::SetErrorDisplay(nullptr); }
  // Keeps the first line of the error. An error without lines is stored as an empty string, so the
  // count of messages still matches the count of errors.
  void ShowError(const TError& error) override { Messages.push_back(error.Lines().empty() ? "" : error.Lines()[0]); }
  void ShowLuaTextError(const QString&, const std::string&, const QString&, const std::string&) override {}
  std::vector<std::string> Messages;
};

class TCountingWindow : public TFormBase {
  Q_OBJECT

public:
  explicit TCountingWindow(TBlock* block) : TFormBase(nullptr, block) {}
  // The count goes up before the throw, so a failed attempt is counted too, and the modified flag
  // is cleared only on success.
  void Save() override {
    ++Saves;
    if (Fails) throw TError("Test", 1, "disk full");
    SetModified(false);
  }
  void PinAdded(TPin* pin) override { Added.push_back(pin); }
  void PinChanged(TPin* pin) override { Changed.push_back(pin); }
  // Stores the name and not the pointer, so the record stays readable once the pin is gone.
  bool PinDeleted(TPin* pin) override {
    Deleted.push_back(pin->GetName());
    return false;
  }
  int Saves = 0;
  bool Fails = false;
  std::vector<TPin*> Added, Changed;
  std::vector<std::string> Deleted;
};
