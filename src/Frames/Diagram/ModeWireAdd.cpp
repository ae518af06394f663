// Adding wires: from an output pin (the source) to input pins, under the connection
// rules: the source's connection limit, its class and its types.

#include "Frames/Diagram/DiagramModes.h"

#include "Core/Generator.h"
#include "Core/Services.h"

QString TFrameDiagram::TModeWireAdd::GetHint() const {
  QString hint = QStringLiteral("<font color=\"clBlue\">Add</font> wire: ");
  if (State == 1)
    return hint + QStringLiteral("Select <b>input</b> pin for signal ") + QString::fromStdString(Signal).toHtmlEscaped() +
           QStringLiteral(" or <b>output</b> pin for new signal");
  return hint + QStringLiteral("Select <b>output</b> pin");
}

// A pin without a signal first gets a unique one through a script. The fields are filled only
// after that succeeded, so a failure keeps the previous source whole.
bool TFrameDiagram::TModeWireAdd::TakeSource(TFrameDiagram& frame, const TPositionToPinResult& pin) {
  std::string signal = pin.Signal;
  if (signal.empty()) {
    signal = frame.MakeUniqueSignal("wire");
    TGenerator g;
    g.Call("setOutputPinSignal", "UUs", pin.Block, pin.Pin, signal);
    if (!frame.Execute(g.Text())) return false;
  }
  Signal = signal;
  TypeMask = pin.TypeMask;
  PinName = pin.Name;
  Limit = pin.Limit;
  Class = pin.Class;
  SourcePin = pin.Pin;
  return true;
}

// The checks run from the hard limit to the two questions the user can accept; the script is sent
// only after all of them. False means refused, declined or failed.
bool TFrameDiagram::TModeWireAdd::Connect(TFrameDiagram& frame, const TPositionToPinResult& pin) {
  if (Limit != NoLimit) {
    const int count = frame.DestinationCount(Signal);
    // With a limit of 3, the third wire still passes at a count of 2, and the fourth is refused at
    // 3.
    if (count >= Limit) {
      const QString name = QString::fromStdString(PinName);
      const QString text =
          Limit <= 1 ? QStringLiteral("Output pin '%1' can have only one connection.").arg(name)
                     : QStringLiteral("The maximum number of %1 connections for output pin '%2' is reached.")
                           .arg(unsigned(Limit))
                           .arg(name);
      Services::MessageBox().ShowMessageBox(text, QStringLiteral("Can't connect"), 16);
      return false;
    }
  }
  // Two empty classes match; one empty and one set class count as different and raise the
  // question.
  if ((!Class.empty() || !pin.Class.empty()) && Class != pin.Class) {
    TConnectQuestion q;
    q.ClassDifferent = true;
    q.InputName = pin.Name;
    q.InputClass = pin.Class;
    q.SourceName = PinName;
    q.SourceClass = Class;
    if (!frame.AskConnect(q)) return false;
  }
  // The input must accept each type bit of the source: source 3 against input 1 gives 1, not 3,
  // and asks; against input 7 it gives 3 and passes.
  if ((TypeMask & pin.TypeMask) != TypeMask) {
    TConnectQuestion q;
    q.InputName = pin.Name;
    q.InputMask = pin.TypeMask;
    q.SourceName = PinName;
    q.SourceMask = TypeMask;
    if (!frame.AskConnect(q)) return false;
  }
  TSelected selected = frame.Selected();
  selected.Signal = Signal;
  frame.SetSelected(selected);
  TGenerator g;
  g.Call("setInputPinSignal", "UUs", pin.Block, pin.Pin, Signal);
  return frame.Execute(g.Text());
}

void TFrameDiagram::TModeWireAdd::MouseDown(TFrameDiagram& frame, const TMouse& mouse) {
  const TPositionToPinResult r = frame.PinAt(mouse.Point.x(), mouse.Point.y());
  if (State == 1 && r.Kind == 1) {
    // After a wire was made State stays 1, so further inputs can be joined to the same source. A
    // refused one returns without the update below.
    if (!Connect(frame, r)) return;
  } else if (r.Kind == 2) {
    // An output pin is taken in either state, so a click on another output changes the source.
    if (TakeSource(frame, r)) {
      frame.SetHighlightedPin(r.Pin);
      frame.SetSelected({r.Pin, r.Block, Signal});
      State = 1;
      frame.SetPanelText(PanelHint, GetHint());
    }
  }
  frame.UpdateAll();
}

void TFrameDiagram::TModeWireAdd::MouseMove(TFrameDiagram& frame, const TMouse& mouse) {
  frame.SetPanelText(PanelHint, GetHint());
  DiagramModes::TrackPin(frame, mouse, true);
  if (State == 1) frame.SetDrawnWire(SourcePin, mouse.Point);
}

// The nil pin takes the wire drawn to the pointer away.
void TFrameDiagram::TModeWireAdd::Cancel(TFrameDiagram& frame) { frame.SetDrawnWire(TUUID(TUUID::Nil), {}); }
