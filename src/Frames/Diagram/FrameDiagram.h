#pragma once
// TFrameDiagram: the frame that shows one model level as a diagram: block pictures
// (avatars) drawn by their own Lua code, joined by wires, with the grid, the drag
// handles of the avatar under the mouse and the highlight of the pin under it.
//
// The frame owns no model data. Its owner binds it once (SetModel) to the level's
// avatar pool, its wire-attribute pool and a TSarvo, the owner's script gateway through
// which every change of the model leaves the frame as a short Lua text. Inside, the
// frame keeps a private, restricted script state (TDiagramScript) with one avatar object
// per block; a timer refreshes block infos, wires and the picture from it.
//
// Painting runs in two layers: Render draws background, grids and avatars (the scripts
// run here, and only here) into a back image; the paint event puts the back image on
// the screen and draws the cheap layer over it: handles and wires. Mouse moves only
// repaint the cheap layer. Hit tests go to the model: TAvatarPool::AvatarAt and
// TBlockInfos::PinAt, in diagram coordinates (widget point minus view offset).
//
// The hovered avatar and the highlighted pin are held by UUID: a refresh may take
// avatars out of the pool, so no pointer to one outlives a call.
//
// Failures follow one rule: a failing script call is shown once; a failure of the whole
// state (its chunk, onDraw, the block-infos entry point) discards the state, after which
// the frame draws background and grid only. One avatar whose pins fail loses only its
// pins, with one console line naming its block.

#include "Avatar/Avatar.h"
#include "Core/UUID.h"
#include "Frames/Diagram/BlockInfos.h"

#include <QFrame>
#include <QImage>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class QLabel;
class QScrollBar;
class QTimer;
class TDiagramScript;
class TDraw;
class TWireAttributePool;
class TWirePool;

class TFrameDiagram : public QFrame {
  Q_OBJECT

public:
  // The owner's script gateway.
  class TSarvo {
  public:
    virtual ~TSarvo() = default;
    // Runs the text in the owner's script state; result is its result as text.
    virtual void Execute(const std::string& script, std::string& result) = 0;
  };

  // An editing mode; the frame shows its hint in status panel 2. None is select-and-move.
  class TMode {
  public:
    virtual ~TMode() = default;
    // The HTML hint.
    virtual QString GetHint() const { return {}; }
  };

  // The status panels.
  enum TPanel { PanelMouse = 0, PanelPin = 1, PanelHint = 2, PanelCount = 3, PanelTime = 4, PanelEmpty = 5 };

  explicit TFrameDiagram(QWidget* parent = nullptr);
  ~TFrameDiagram() override;

  // Binds the level once and attaches every avatar with the source the TSarvo gives
  // (an empty source removes the avatar from the pool). The frame owns the TSarvo from
  // here on.
  void SetModel(bool editable, TAvatarPool* avatars, TSarvo* sarvo, TWireAttributePool* wireAttributes);
  // Stops the timer and drops the pool and the TSarvo (the owner is closing).
  void Unbind();
  void ReloadAvatar(const TUUID& uuid);
  void AttachAvatar(const TUUID& uuid, const std::string& source);
  void DetachAvatar(const TUUID& uuid);

  // The refresh step: block infos, wires, render, blit (nothing while a mouse button
  // is held on the diagram).
  void TimerTimer();
  void Refresh();
  void UpdateBlockInfos();
  void UpdateWires();
  void Render();
  void Blit();
  // Draws avatars and wires unscrolled onto the painter; bounds gets the extent of what
  // was drawn. Nothing without a script state.
  void PaintToCanvas(QPainter& painter, TRect& bounds);

  bool IsModified() const { return FModified; }
  void SetModified(bool modified) { FModified = modified; }
  bool IsLocked() const { return FLocked; }
  void SetLocked(bool locked);
  void ToggleLocked() { SetLocked(!FLocked); }
  // Bits 31..24 position step x, 23..16 position step y, 15..8 size step x, 7..0 size
  // step y.
  std::uint32_t GetGrid() const;
  void SetGrid(std::uint32_t grid);
  // The current mode (owned), or none.
  void SetEditMode(std::unique_ptr<TMode> mode);
  // Opens the wire dialog on the signal's look (a new one with the defaults when the
  // signal has none). After "&Ok" the look is kept, the frame is modified and a changed
  // name goes to the owner as signalEdit(old, new); the attribute takes the new name
  // when the owner answers "true". True after "&Ok". The signal must not be empty.
  bool EditWire(const std::string& signal);
  TMode* EditMode() const { return FMode.get(); }

  // Where the avatars' shared modules (avatarBase) lie: a package.path text. Set before
  // SetModel; the default is the Lua folder of the program's resources.
  void SetPackagePath(const std::string& path) { FPackagePath = path; }

  // Scrolling: the view offset (-10 x the scroll bar positions).
  QPoint ViewOffset() const { return FOffset; }
  void ScrollTo(int x, int y);

  // What the frame shows, for owners and tests.
  bool HasScript() const { return FScript != nullptr; }
  TDiagramScript* Script() const { return FScript.get(); }
  const TBlockInfos& BlockInfos() const { return FBlockInfos; }
  const TWirePool& Wires() const { return *FWires; }
  TAvatarPool* Avatars() const { return FAvatars; }
  TDraw& Draw() { return *FDraw; }
  QString PanelText(int panel) const;
  QTimer* Timer() const { return FTimer; }
  QWidget* PaintBox() const;
  const QImage& BackImage() const { return FBack; }
  const TUUID& HoveredAvatar() const { return FHovered; }
  const TUUID& HighlightedPin() const { return FHighlightedPin; }
  unsigned HandleMask() const { return FHandleMask; }
  int LastDrawCount() const { return FDrawCount; }

  // The mouse over the diagram at a paint-box point: hover, pin highlight, the mouse and
  // pin panels, and a repaint of the cheap layer when something changed.
  void MouseMoveAt(QPoint point);
  // A press or release on the diagram (no refresh runs while a button is held).
  void MouseButton(bool down);
  // The composition of back image, handles and wires onto a painter.
  void PaintComposition(QPainter& painter);

protected:
  void wheelEvent(QWheelEvent* event) override;

private:
  class TPaintBox;
  friend class TPaintBox;

  void ScrollBarXYChange();
  void Discard();
  void ShowFailure(const std::exception& error, const std::string& line);
  std::string SourceOf(const TUUID& uuid);

  // Children.
  TPaintBox* FPaintBox = nullptr;
  QScrollBar* FScrollBarX = nullptr;
  QScrollBar* FScrollBarY = nullptr;
  QLabel* FPanels[6] = {};
  QTimer* FTimer = nullptr;

  TAvatarPool* FAvatars = nullptr;
  TWireAttributePool* FWireAttributes = nullptr;
  std::unique_ptr<TSarvo> FSarvo;
  std::unique_ptr<TDraw> FDraw;
  std::unique_ptr<TDiagramScript> FScript;
  std::unique_ptr<TWirePool> FWires;
  std::unique_ptr<TMode> FMode;
  TBlockInfos FBlockInfos;
  QImage FBack;
  std::string FPackagePath;
  QPoint FOffset;
  bool FEditable = true;
  bool FModified = false;
  bool FLocked = false;
  bool FButtonDown = false;
  int FGrid[4] = {1, 1, 1, 1};
  int FDrawCount = 0;
  unsigned FHandleMask = 0x1FF;
  TUUID FHovered{TUUID::Nil};
  TUUID FHighlightedPin{TUUID::Nil};
  TUUID FSelectedPin{TUUID::Nil};
  QPoint FMouse;
};
