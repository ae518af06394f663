#pragma once
// TFormShowDiagram: the window of a diagram block: the diagram frame on the block's own
// avatars and wire looks, showing blocks of the pool that holds the diagram block. The
// blocks stay in the model; removing one takes only its avatar out of the view. Changes
// of the shown blocks' pins run through the window's script state (base library only).
//
// GUI thread only.

#include "Blocks/Forms/DiagramSarvo.h"
#include "Blocks/Forms/FormBase.h"

#include <string>

class QToolButton;
class TBlock;
class TBlockPool;
class TBlockShowDiagram;
class TFrameDiagram;
class TUUID;
struct TRect;

class TFormShowDiagram : public TFormBase, public TDiagramSarvoHost {
  Q_OBJECT

public:
  TFormShowDiagram(QWidget* owner, TBlockShowDiagram* block);
  ~TFormShowDiagram() override;
  static TFormBase* Create(TBlock& block, bool forParent);

  TBlockShowDiagram* Diagram() const { return FBlock; }
  TFrameDiagram* Frame() const { return FFrame; }
  // The pool whose blocks the diagram shows (the one holding the diagram block).
  TBlockPool* Pool() const;
  QToolButton* Button(const char* name) const;

  void SysMenuSave() override;
  void Save() override;
  void BeforeRun() override;

  // Runs a text of the frame in a fresh script state (see DiagramSarvo.h).
  void RunSarvo(const std::string& script, std::string& result);
  // TDiagramSarvoHost: the script functions' work on the shown blocks.
  TRules SarvoRules() const override;
  std::string AvatarSource(const TUUID& uuid) override;
  void EditAvatar(const TUUID& uuid) override;
  QString DeleteCaption() const override;
  std::string BlockName(const TUUID& uuid) override;
  bool DeleteAvatar(const TUUID& uuid) override;
  void SetPinSignal(const TUUID& block, const TUUID& pin, const std::string& signal, bool input) override;
  bool Paste() override;
  // True, or the failure text (as the sub-system window renames a signal).
  std::string SignalEdit(const std::string& oldSignal, const std::string& newSignal) override;
  void SignalDelete(const std::string& signal) override;

  void AddAvatar(TBlock& block, const TRect& rect);
  void RemoveAvatar(const TUUID& uuid);
  // The Library button: a block picked from the libraries joins the model level.
  void Library();
  // "Add": avatars for the blocks of the pool that may be placed and are not shown.
  void AddBlocks();
  void TimerTimer();
  void UpdateControls() override;

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  TBlockShowDiagram* FBlock;
  TFrameDiagram* FFrame = nullptr;
  bool FUnbound = false;
};
