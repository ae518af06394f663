// The diagram frame's clipboard commands: copy, cut with its expiring flags, the two
// pastes that the owner carries out, and the remote avatar text.

#include "Frames/Diagram/FrameDiagram.h"

#include "Frames/Diagram/DiagramClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include <exception>

void TFrameDiagram::WatchClipboard() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  if (QClipboard* clipboard = QGuiApplication::clipboard())
    connect(clipboard, &QClipboard::dataChanged, this, [this] { CheckCutExpiry(); });
}

void TFrameDiagram::PutOnClipboard(bool cut) {
  if (FMode) SetMode(nullptr);  // the mode ends; earlier cut flags stay
  if (!FAvatars) return;
  try {
    if (cut) {
      for (int i = 0; i < FAvatars->Count(); ++i) {
        TAvatar* avatar = FAvatars->Get(i);
        if (avatar->IsSelected()) avatar->SetScheduledToCut(true);
      }
    }
    // No pending cut while the text goes on: the clipboard's change signal must not
    // take the flags of an earlier cut that this one joins.
    if (cut) FCutHash = 0;
    DiagramClipboardSet(DiagramClipboardText(*FAvatars, cut));
    // The text as the clipboard gives it back, so that the idle check compares like
    // with like.
    if (cut) FCutHash = ClipboardHash(DiagramClipboardGet());
  } catch (const std::exception& e) {
    ShowFailure(e, {});
  }
  FAvatars->SelectNone();
  Blit();
}

void TFrameDiagram::Copy() { PutOnClipboard(false); }

void TFrameDiagram::Cut() {
  if (FLocked) return;
  PutOnClipboard(true);
}

void TFrameDiagram::RunPaste(const char* call) {
  if (FLocked) return;
  if (FMode) SetMode(nullptr);
  if (FSarvo) {
    std::string result;
    try {
      FSarvo->Execute(call, result);
    } catch (const std::exception& e) {
      ShowFailure(e, {});
    }
  }
  ClearCutMarks();
}

void TFrameDiagram::Paste() { RunPaste("paste()"); }

void TFrameDiagram::PasteAsSubSystem() { RunPaste("pasteAsSubSystem()"); }

bool TFrameDiagram::ClipboardHasDiagram() const {
  std::string table;
  return ReadDiagramClipboard(table) != 0;
}

bool TFrameDiagram::CanPaste() const { return !FLocked && ClipboardHasDiagram(); }

bool TFrameDiagram::CanPasteAsSubSystem() const { return CanPaste(); }

void TFrameDiagram::ClearCutMarks() {
  if (FAvatars) {
    for (int i = 0; i < FAvatars->Count(); ++i) FAvatars->Get(i)->SetScheduledToCut(false);
  }
  FCutHash = 0;
}

void TFrameDiagram::CheckCutExpiry() {
  if (FCutHash != 0 && ClipboardHash(DiagramClipboardGet()) != FCutHash) ClearCutMarks();
}

void TFrameDiagram::CopyRemoteAvatar() {
  if (!FAvatars) return;
  DiagramClipboardSet(RemoteAvatarText(*FAvatars, [this](const TUUID& uuid) { return SourceOf(uuid); }));
}
