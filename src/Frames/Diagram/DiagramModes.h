#pragma once
// The editing modes of the diagram frame. Each mode takes the mouse and key events the
// frame hands it and keeps its own state; the frame never switches on the mode. What a
// mode keeps of the model is UUIDs and texts: a refresh may take avatars out of the pool.

#include "Frames/Diagram/FrameDiagram.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class QCursor;
class QImage;

// Select and move: the mode the frame uses when no other is set. Click selects, Shift
// toggles, a drag on empty ground is a rubber band, a drag on a handle moves or resizes
// (snapped to the grid), a press on an output pin starts a wire.
class TFrameDiagram::TModeSelect : public TFrameDiagram::TMode {
public:
  void MouseDown(TFrameDiagram& frame, const TMouse& mouse) override;
  void MouseMove(TFrameDiagram& frame, const TMouse& mouse) override;
  void MouseUp(TFrameDiagram& frame, const TMouse& mouse) override;
  void DblClick(TFrameDiagram& frame, const TMouse& mouse) override;
  void Cancel(TFrameDiagram& frame) override;

  // The smallest and largest avatar.
  static constexpr int MinSize = 6;
  static constexpr int MaxSize = 10000;
  // The rectangle a drag of handle `handle` gives, from the rectangle at drag start and
  // the mouse's travel since the press, snapped to the grid steps (position x, y, size
  // x, y) and kept between the smallest and largest size. A travel that moves none of
  // the handle's edges (none at all, or only along the one edge a side handle moves)
  // leaves the rectangle as it started: a drag that moves nothing snaps nothing either.
  static TRect DragRect(const TRect& start, int handle, QPoint travel, const int grid[4]);

private:
  enum class TDrag { None, RubberBand, Handle };
  TDrag FDrag = TDrag::None;
  int FHandle = -1;
  TUUID FAvatar{TUUID::Nil};
  TRect FStart;
  QPoint FPress;
  QPoint FLast;
  // The other selected avatars' rectangles at drag start (a Cancel puts them back).
  std::vector<std::pair<TUUID, TRect>> FOthers;
};

class TFrameDiagram::TModeBlockDelete : public TFrameDiagram::TMode {
public:
  QString GetHint() const override;
  void MouseDown(TFrameDiagram& frame, const TMouse& mouse) override;
  void MouseMove(TFrameDiagram& frame, const TMouse& mouse) override;
};

// Adding wires: state 0 waits for an output pin (the source), state 1 connects every
// input pin pressed to the source's signal; another output pin becomes the new source.
class TFrameDiagram::TModeWireAdd : public TFrameDiagram::TMode {
public:
  QString GetHint() const override;
  void MouseDown(TFrameDiagram& frame, const TMouse& mouse) override;
  void MouseMove(TFrameDiagram& frame, const TMouse& mouse) override;
  void Cancel(TFrameDiagram& frame) override;
  // Takes the output pin as the source: its signal, or a new unique one ("wire") that
  // is set on the pin. False when setting it failed.
  bool TakeSource(TFrameDiagram& frame, const TPositionToPinResult& pin);
  // Connects the input pin to the source's signal after the connection rules; false
  // when a rule refused it.
  bool Connect(TFrameDiagram& frame, const TPositionToPinResult& pin);

  int State = 0;
  std::string Signal;
  std::string PinName;
  TUUID SourcePin{TUUID::Nil};
  std::uint32_t TypeMask = 0;
  std::int32_t Limit = NoLimit;
  std::string Class;
};

class TFrameDiagram::TModeWireEdit : public TFrameDiagram::TMode {
public:
  QString GetHint() const override;
  void MouseDown(TFrameDiagram& frame, const TMouse& mouse) override;
  void MouseMove(TFrameDiagram& frame, const TMouse& mouse) override;
};

class TFrameDiagram::TModeWireDelete : public TFrameDiagram::TMode {
public:
  QString GetHint() const override;
  void MouseDown(TFrameDiagram& frame, const TMouse& mouse) override;
  void MouseMove(TFrameDiagram& frame, const TMouse& mouse) override;
};

namespace DiagramModes {

// The wire cursors, drawn here: "WIRE_CROSS" over a pin, "WIRE_CIRCLE" on a pin in the
// wire-edit and wire-delete modes, "WIRE_INPUT" and "WIRE_OUTPUT" on an input or output.
enum TWireCursor { WireCross = 201, WireCircle = 202, WireInput = 203, WireOutput = 204 };
QCursor WireCursor(TWireCursor which);
// The image of a wire cursor (32 x 32), for tests and the control image.
QImage WireCursorImage(TWireCursor which);
// The pin-mode cursor of the wire modes: 203/204 by the pin's kind when adding, 202 on
// any pin otherwise, 201 with no pin; it also highlights the pin.
void TrackPin(TFrameDiagram& frame, const TFrameDiagram::TMouse& mouse, bool adding);

// One HTML font element per type bit set (nil, boolean, ..., thread), each followed by a blank.
QString TypeRestrainsHTML(std::uint32_t mask);

}  // namespace DiagramModes
