#pragma once
// The script state through which a diagram frame changes the level its window shows.
// The diagram window and the sub-system window run each text of their frame in a fresh
// state (closed afterwards) that holds the functions source, edit, delete,
// setInputPinSignal, setOutputPinSignal, signalEdit, signalDelete and paste, and those
// a window adds. The window answers them as a TDiagramSarvoHost, which sits in item
// slot 0 of the state. A source call ("return source('<uuid>')") is answered without a
// state.
//
// GUI thread only.

#include "Frames/Diagram/FrameDiagram.h"

#include <QString>

#include <string>
#include <vector>

class TLua;
class TUUID;
struct lua_State;

class TDiagramSarvoHost {
public:
  // What a text may use and how its answer is given.
  struct TRules {
    unsigned LibraryMask = 0;
    // A nil answer is the text "nil" (else no text).
    bool NilAsText = false;
    // A failing text answers "nil, " and its message after showing it; else a script
    // error goes on to the frame, and only other errors are shown.
    bool FailureAsText = false;
  };

  virtual ~TDiagramSarvoHost() = default;
  virtual TRules SarvoRules() const = 0;

  // The avatar source of a shown thing; empty for other UUIDs.
  virtual std::string AvatarSource(const TUUID& uuid) = 0;
  // edit(uuid): opens what the avatar shows.
  virtual void EditAvatar(const TUUID& uuid) = 0;
  // delete({uuid, ...}, ask): the caption of the question ("<caption>?" and the names),
  // the name of a block of the level (empty: none), and the deletion of one avatar
  // (true when it counts).
  virtual QString DeleteCaption() const = 0;
  virtual std::string BlockName(const TUUID& uuid) = 0;
  virtual bool DeleteAvatar(const TUUID& uuid) = 0;
  // setInputPinSignal / setOutputPinSignal(block, pin, signal).
  virtual void SetPinSignal(const TUUID& block, const TUUID& pin, const std::string& signal, bool input) = 0;
  // signalEdit(old, new): "true", or the failure text.
  virtual std::string SignalEdit(const std::string& oldSignal, const std::string& newSignal) = 0;
  virtual void SignalDelete(const std::string& signal) = 0;
  virtual bool Paste() = 0;
  // Registers the window's own functions.
  virtual void RegisterMore(TLua&) {}
  // Called after each text of the frame but a source call has run.
  virtual void SarvoDone() {}
};

// Runs one text of the frame for the host and gives its answer as text.
void RunDiagramSarvo(TDiagramSarvoHost& host, const std::string& script, std::string& result);
// The host of a running state (for the functions a window adds).
TDiagramSarvoHost& DiagramSarvoHost(lua_State* L);
// A UUID argument of a script function.
TUUID DiagramSarvoUUID(lua_State* L, int index);
// The frame's way to the host.
TFrameDiagram::TSarvo* MakeDiagramSarvo(TDiagramSarvoHost& host);
