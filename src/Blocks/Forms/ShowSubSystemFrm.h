#pragma once
// TFormShowSubSystem: the editor window of a sub-system block: the diagram of its level
// in the middle (TFrameDiagram bound to the block's avatar and wire-attribute pools),
// the lists of its own input and output pins left and right, and a tool bar. Every
// change of the model that the frame asks for runs through the window's script state
// (ShowSubSystemSarvo.cpp): opening, deleting, wiring, renaming signals, pasting.
//
// The window adds what the frame does not know: the avatars of the sub-system's own
// pins inside the diagram, kept in step with the pin lists; the tick of generic blocks
// and the reload of changed blocks on its timer; probing the signal under the mouse
// during a run; the check of the inner blocks; saving as a library block; the lock and
// grid stored with the block.
//
// GUI thread only.

#include "Blocks/Forms/FormBase.h"
#include "Blocks/Forms/BlockPaste.h"
#include "Blocks/Forms/DiagramSarvo.h"

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QToolButton;
class QWidget;
class TBlock;
class TBlockShowSubSystem;
class TFrameDiagram;
class TFramePinEdit;
class TPin;
class TUUID;

class TFormShowSubSystem : public TFormBase, public TDiagramSarvoHost {
  Q_OBJECT

public:
  TFormShowSubSystem(QWidget* owner, TBlockShowSubSystem* block);
  ~TFormShowSubSystem() override;

  // The window's creator for the block registry: the mask block's window stands in when
  // the sub-system has one and the left Shift key is up.
  static TFormBase* Create(TBlock& block, bool forParent);

  TBlockShowSubSystem* SubSystem() const { return FBlock; }
  TFrameDiagram* Frame() const { return FFrame; }
  TFramePinEdit* InputPinEdit() const { return FInputPins; }
  TFramePinEdit* OutputPinEdit() const { return FOutputPins; }
  QToolButton* Button(const char* name) const;

  // TFormBase
  void SysMenuSave() override;
  void Save() override;
  void BeforeRun() override;
  void PinAdded(TPin* pin) override;
  void PinChanged(TPin* pin) override;
  bool PinDeleted(TPin* pin) override;

  // Both pin panels collapsed and remembered in the pin pools' flags (new projects).
  void CollapsePinPanels();
  bool IsInputPanelCollapsed() const;
  bool IsOutputPanelCollapsed() const;
  void SetInputPanelCollapsed(bool collapsed);
  void SetOutputPanelCollapsed(bool collapsed);

  // The Lua table text of an own pin's avatar.
  std::string PinAvatarSource(const TPin& pin, bool input) const;
  // A new avatar for an own pin: inputs at x 20, outputs near the right edge.
  TAvatar* NewPinAvatar(const TPin& pin, bool input);

  // Operations of the script state.
  void AddAvatar(TBlock& block, const TRect& rect);
  // Detaches the block's avatar; when this level had one, the block's files move to
  // ".deleted" and the block leaves the level. True when deleted.
  bool DeleteBlock(TBlock* block);
  void BlockChanged();
  // Runs a text of the frame in a fresh script state (see DiagramSarvo.h).
  void RunSarvo(const std::string& script, std::string& result);
  // TDiagramSarvoHost: the script functions' work on the level. The avatar source is
  // that of an inner block or an own pin; empty for other UUIDs.
  TRules SarvoRules() const override;
  std::string AvatarSource(const TUUID& uuid) override;
  void EditAvatar(const TUUID& uuid) override;
  QString DeleteCaption() const override;
  std::string BlockName(const TUUID& uuid) override;
  bool DeleteAvatar(const TUUID& uuid) override;
  void SetPinSignal(const TUUID& block, const TUUID& pin, const std::string& signal, bool input) override;
  bool Paste() override;
  bool PasteAsSubSystem();
  // True, or the failure text.
  std::string SignalEdit(const std::string& oldSignal, const std::string& newSignal) override;
  void SignalDelete(const std::string& signal) override;
  void RegisterMore(TLua& lua) override;
  void SarvoDone() override;

  // The timer step (every 250 ms): ticks, stamps, probe, the frame's own step.
  void TimerTimer();
  // The enabled and pressed states of the tool bar and the pop-up additions.
  void UpdateControls() override;
  // The probe name for a signal: the sub-system's access path + "." + signal.
  std::string ProbeName(const std::string& signal) const;
  // The hint text of a probed MessagePack value; false when it does not decode.
  static bool ProbeHint(const std::string& packed, QString& hint);
  const QString& LastProbeHint() const { return FProbeHint; }

  // Commands.
  void Library();
  // Adds a block to this level at the first free place for its default size, with its
  // avatar; returns it.
  TBlock* PlaceNewBlock(std::unique_ptr<TBlock> block);
  void Check();
  void WireOverview();
  void CopyToWMF();
  // The block versions comparison of this level; marks the window modified when it
  // changed a block. On the window's first idle, CheckLibraryBlocks offers it when a
  // block differs from its library file.
  void CompareBlockVersions();
  void CheckLibraryBlocks();
  void SaveAsLibraryBlock();
  void Summery();

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  QWidget* BuildPinPanel(const QString& caption, TFramePinEdit*& edit, QWidget*& content, QToolButton*& collapse);
  QWidget* BuildToolBar();
  void ExtendPopupMenu();
  void AttachPinAvatar(const TPin& pin, bool input);
  void TimerStamps();
  // Draws again the avatars whose block or own pin changed since they were drawn (the
  // change stamps); the owner of a change need not know who shows it.
  void ReloadChangedAvatars();
  void TimerProbe();

  TBlockShowSubSystem* FBlock;
  TFrameDiagram* FFrame = nullptr;
  TFramePinEdit* FInputPins = nullptr;
  TFramePinEdit* FOutputPins = nullptr;
  QWidget* FInputPanel = nullptr;
  QWidget* FOutputPanel = nullptr;
  QWidget* FInputContent = nullptr;
  QWidget* FOutputContent = nullptr;
  QToolButton* FInputCollapse = nullptr;
  QToolButton* FOutputCollapse = nullptr;
  QAction* FLockItem = nullptr;
  QString FProbeHint;
  bool FFirstIdle = true;
  bool FUnbound = false;
};
