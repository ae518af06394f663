#pragma once
// TDialogMemoEdit ("Editor"): the program's general modal editor for a script, a file or
// a generated text: find and replace, "Save" back to the file it was loaded from, and
// "&Close" (also Escape). The dialog never asks whether to save: a loaded file is
// written only by Save, and a text given with SetText is for the caller to read back.
//
// The editor is the code editor frame (Lua colouring, the live syntax check, find and
// replace, completion, bookmarks); Save sets the GUI bookmarks before it writes.
//
// GUI thread only.

#include <QDialog>

#include <string>

class QPushButton;
class QTimer;
class QsciScintilla;
class TFrameAdvMemo;

class TDialogMemoEdit : public QDialog {
  Q_OBJECT

public:
  explicit TDialogMemoEdit(QWidget* owner);

  // Remembers the name and loads the file (UTF-8; CR LF read as LF). Raises TError when
  // the file cannot be read.
  void LoadFromFile(const QString& fileName);
  // Loads a file for viewing only: no file name is kept, so Save stays disabled.
  void ShowFile(const QString& fileName);
  void SetText(const QString& text);
  // The text as UTF-8 with LF line ends.
  std::string GetSource() const;
  void AddLine(const QString& line);
  void AddLines(const QStringList& lines);
  // 1-based; the line is selected when mark is set.
  void GotoLine(int line, bool mark);

  const QString& FileName() const { return FFileName; }
  bool IsModified() const;
  // The embedded editor frame and its editor control.
  TFrameAdvMemo* FrameAdvMemo() const { return FFrame; }
  QsciScintilla* Editor() const;
  QPushButton* SaveButton() const { return FButtonSave; }

  void ButtonFindClick();
  void ButtonReplaceClick();
  // Writes the editor text to the file through the replacing writer; raises TError on
  // failure (the file stays as it was).
  void ButtonSaveClick();

  // Save is enabled exactly when a file name is set and the editor is modified.
  void ApplicationEventsIdle();

private:
  QString FFileName;
  TFrameAdvMemo* FFrame;
  QTimer* FIdle;
  QPushButton* FButtonFind;
  QPushButton* FButtonReplace;
  QPushButton* FButtonOpen;
  QPushButton* FButtonSave;
  QPushButton* FButtonClose;
};

// Shows a text in the editor dialog, modally, for reading.
void ShowTextInEditor(QWidget* owner, const QString& caption, const QString& text);
