// Deleting wires: an output pin takes its whole net away, an input pin only its own
// wire (the whole net when it was the only one).

#include "Frames/Diagram/DiagramModes.h"

#include "Core/Generator.h"

QString TFrameDiagram::TModeWireDelete::GetHint() const {
  return QStringLiteral(
      "<font color=\"clRed\">Delete</font> wire: Select <b>input</b> pin for single wire or <b>output</b> pin for "
      "whole net");
}

void TFrameDiagram::TModeWireDelete::MouseDown(TFrameDiagram& frame, const TMouse& mouse) {
  const TPositionToPinResult r = frame.PinAt(mouse.Point.x(), mouse.Point.y());
  if (r.Signal.empty()) return;
  TGenerator g;
  if (r.Kind == 2 || frame.DestinationCount(r.Signal) <= 1)
    g.Call("signalDelete", "s", r.Signal);
  else
    g.Call("setInputPinSignal", "UU", r.Block, r.Pin);
  frame.Execute(g.Text());
  frame.UpdateAll();
  frame.ClearSelected();
}

void TFrameDiagram::TModeWireDelete::MouseMove(TFrameDiagram& frame, const TMouse& mouse) {
  frame.SetPanelText(PanelHint, GetHint());
  DiagramModes::TrackPin(frame, mouse, false);
}
