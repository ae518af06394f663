#pragma once
// TFrameAdvMemo: the program's source editor, a frame around a QScintilla editor. Beside
// editing it
// - colours Lua (or JavaScript) in the theme's colours, in the code font;
// - checks the syntax half a second after typing pauses (compile only, the text is
//   never run) and marks the failing line in the gutter, the message in a label below;
// - tints the lines inside long brackets ("[[ ... ]]", "[==[ ... ]==]") by their level
//   and folds them;
// - numbers the lines from a movable origin (the line offset);
// - offers the assistants of its context menu: clipboard commands, copy as HTML, paste
//   special through user scripts, code snippets, find and replace, ten bookmarks, go
//   to line; completion of the names a script defines (Ctrl+Space).
//
// 8-bit texts (GetSource, SetSource ...) are UTF-8 with LF line ends, the form in which
// Lua source travels between the editors and the Lua engine.
//
// Syntax kinds, fixed at construction: 0 plain text; 1 Lua with the live check (every
// frame a window places); 2 Lua without it; 3 JavaScript. SetSyntax changes only the
// colouring.
//
// GUI thread only.

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QsciScintilla;
class TGenerator;
class TLuaError;
class TStringNesting;

// What the frame asks of the program around it; the shell registers an implementation,
// the headless default answers for a professional user.
class TAdvMemoHost {
public:
  virtual ~TAdvMemoHost() = default;
  // The user level (1 Starter ... 4 Enterprise); copy as HTML, snippets and line offset
  // are offered from 3 on.
  virtual int UserLevel() = 0;
  // Opens the program's editor dialog on a file (the code snippets editor); false when
  // there is none.
  virtual bool EditFile(const QString& fileName) = 0;
};

namespace FramesServices {
TAdvMemoHost& AdvMemoHost();
// Registers an implementation (null: the default); the caller keeps ownership.
void SetAdvMemoHost(TAdvMemoHost* host);
}  // namespace FramesServices

class TFrameAdvMemo : public QWidget {
  Q_OBJECT

public:
  enum TSyntax : std::uint8_t { SyntaxNone = 0, SyntaxLua = 1, SyntaxLuaNoCheck = 2, SyntaxJavaScript = 3 };
  // Markers of the editor's lines.
  enum : int {
    MarkerBookmark0 = 0,  // 0 to 9: the bookmarks
    MarkerShade0 = 10,    // 10 to 15: the tints of long-bracket levels
    MarkerError = 16,     // the gutter of the error line
    MarkerActive = 17,    // the active-line stripe
    MarkerModified = 18,  // a line changed since load or save
  };

  // The frame that windows place: Lua with the live check.
  explicit TFrameAdvMemo(QWidget* owner);
  static TFrameAdvMemo* CreateWithSyntax(QWidget* owner, int kind);
  ~TFrameAdvMemo() override;

  // 0 no colouring, 1 and 2 Lua, 3 JavaScript; other values change nothing.
  void SetSyntax(int kind);
  int SyntaxKind() const { return FKind; }
  void SetReadOnly(bool readOnly);
  bool ReadOnly() const { return FReadOnly; }
  bool IsModified() const;
  void SetModified(bool modified);

  // Text. SetSource and SetText replace all lines and keep the frame's own modified
  // flag as it was.
  void SetSource(const std::string& text);
  void SetText(const QString& text);
  std::string GetSource() const;
  QString Text() const;
  std::string SelectedText() const;
  void ReplaceSelection(const std::string& text);
  // Raise TError when the file can't be read or written; both clear the modified flags.
  void LoadFromFile(const QString& fileName);
  void SaveToFile(const QString& fileName);
  void Clear();
  void AddEmptyLine();
  void AddLine(const QString& text);
  void AddLines(const QStringList& lines);
  void InsertLine(int index, const QString& text);
  // Inserts at the cursor; when only blanks stand before the cursor, the inserted
  // lines are indented to the cursor's column.
  void InsertText(const QString& text);
  void RemoveCommonIndent();
  int LineCount() const;
  QString Line(int index) const;

  // Errors and positions (lines 1-based, 0 for none).
  void ShowError(int line, const QString& message, bool moveCursor);
  void ShowLuaError(const TLuaError& error, bool moveCursor);
  void ClearError();
  int ErrorLine() const { return FErrorLine; }
  QString ErrorMessage() const;
  void GotoLine(int line, bool mark);
  // The marked active line (1-based), 0 for none.
  int ActiveLine() const { return FActiveLine; }
  // The cursor's line and column (0-based).
  int CursorLine() const;
  int CursorColumn() const;
  void SetCursor(int line, int column);

  // The line numbers count from the line offset (0-based line shown as 1); lines
  // before it show none.
  void SetLineOffset(int line);
  int LineOffset() const { return FLineOffset; }
  // The text of the gutter number of a 0-based line ("" before the offset).
  QString GutterNumber(int line) const;

  // Lua services. Check compiles the text and shows a failure in the Lua error dialog.
  // Browse runs the text with "return block" appended (the restricted standard
  // libraries and the script libraries) and opens the value browser on that value.
  void Check();
  void Browse();
  // One live check as the timer runs it: compiles the text, marks or clears the error.
  // False when the text does not compile.
  bool LiveCheck();

  // Long-bracket nesting and its consequences.
  const TStringNesting& Nesting() const { return *FNesting; }
  // The background of a 0-based line: invalid for the first line (the editor's own);
  // else ListBackground for level 0 and a pale severity shade for levels 1 and more.
  QColor LineBackground(int line) const;
  // The fold regions last given to the editor (0-based first and last line).
  const std::vector<std::pair<int, int>>& FoldRegions() const { return FFoldRegions; }

  // Completion: "<type> <name>" for the names under the token's path ("string.f",
  // "t:") in what the script defines when it runs (in a restricted state with a time
  // limit) and in the standard libraries.
  QStringList CompletionList(const QString& token);
  // The token before the cursor: letters, digits, "_", "." and ":".
  QString TokenAtCursor() const;
  void ShowCompletion();

  // Bookmarks (lines 1-based; a line holds at most one bookmark number).
  int FindBookmarkLine(int n) const;
  void MoveBookmark(int n, int line);
  int SetBookmarkAtText(int n, bool first, const QString& text, int offset);
  int SetBookmarkAtMask(int n, bool first, const QString& mask, int offset);
  void SetGUIBookmarks();
  void InsertAtBookmark(int n, int offset, const TGenerator& generator, bool indent);
  int ShowGUIWizard();
  // The menu's set-bookmark command: on the cursor line, or off when it is there.
  void ToggleBookmark(int n);
  void GotoBookmark(int n);

  // Copy as HTML: the lines from the first to the last selected line, exported with
  // their colours, as the clipboard receives them. quoted: every line in double quotes,
  // inner quotes escaped (Shift held).
  QString CopyHTMLText(bool quoted) const;

  // Find. True when found (the match is selected).
  bool FindNext(const QString& text, bool caseSensitive, bool wholeWords, bool forward);
  // Replaces every match; returns the count.
  int ReplaceAll(const QString& text, const QString& replacement, bool caseSensitive, bool wholeWords);
  // The word at the cursor.
  QString WordAtCursor() const;

  // The context menu's submenus, rebuilt on each opening (tests open them directly).
  void BuildSnippetMenu();
  void BuildPasteSpecialMenu();
  void PasteSpecialClick(const QString& name);
  // Applies a paste-special script to a text: false for an empty script; a failing
  // script (or one without pasteSpecial) raises TLuaError.
  static bool PasteSpecial(const QString& scriptFile, const std::string& clipboard, std::string& result);

  // Parts (tests and host windows).
  QsciScintilla* MemoEdit() const { return FMemo; }
  QLabel* LabelError() const { return FLabelError; }
  QMenu* PopupMenu() const { return FPopupMenu; }
  QMenu* SnippetMenu() const { return FMenuSnippets; }
  QMenu* PasteSpecialMenu() const { return FMenuPasteSpecial; }
  QTimer* Timer() const { return FTimer; }
  QAction* Action(const QString& objectName) const;

public slots:
  void MenuItemFindClick();
  void MenuItemReplaceClick();
  void PopupMenuPopup();

signals:
  // The text changed by the user or by a call.
  void TextChanged();

protected:
  // kind as in the table above; the form constructor (kind 1) keeps every menu item,
  // the other sets the colouring of the kind and offers some items by user level.
  TFrameAdvMemo(QWidget* owner, int kind, bool formConstructor);
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BuildMemo();
  void BuildMenu();
  void ApplyLexer(int colouring);
  static bool IsCommandKey(const class QKeyEvent* event);
  // The picture of bookmark n in the menus: the digit on the bookmark colour.
  static class QIcon BookmarkIcon(int n);
  void TimerTimer();
  // False when the key is consumed.
  bool MemoEditKeyDown(class QKeyEvent* event);
  void Modified(int position, int modificationType, int linesAdded);
  // Nesting update after edits; rebuilds folding and line tints where levels changed.
  void UpdateNesting(bool full);
  void RebuildFolding();
  void UpdateShades(int first, int last);
  void UpdateLineNumbers();
  void IdleUpdate();
  void RestartTimer();
  void InsertSnippet();
  void CopyHTML();
  void ToggleComment();
  void FindSelectedOrWord(bool forward);
  void LineNumberDialog();
  bool SetEditorText(const QString& text);
  void SetLineText(int line, const QString& text);

  QsciScintilla* FMemo = nullptr;
  QLabel* FLabelError = nullptr;
  QMenu* FPopupMenu = nullptr;
  QMenu* FMenuSnippets = nullptr;
  QMenu* FMenuPasteSpecial = nullptr;
  QMenu* FMenuLineOffset = nullptr;
  QTimer* FTimer = nullptr;
  QTimer* FIdle = nullptr;
  std::unique_ptr<TStringNesting> FNesting;
  std::vector<std::pair<int, int>> FFoldRegions;
  // Edits (line, lines added) since the last nesting update.
  std::vector<std::pair<int, int>> FPendingEdits;
  bool FUpdatePending = false;
  QString FLastFind;
  int FKind = SyntaxLua;
  bool FReadOnly = false;
  bool FModified = false;
  bool FFirstTick = true;
  bool FSettingText = false;
  int FLineOffset = 0;
  int FErrorLine = 0;
  int FActiveLine = 0;
  int FSnippetFixedItems = 0;
};
