#pragma once
// TDialogListBrowser ("List Browser"): the Lua value browser in a modal dialog, and the
// functions that show it. Each creates the dialog, fills it, shows it modally and
// deletes it. The caller keeps the state alive and does not run it meanwhile. A row
// that names a function defined in a file opens that file at its line in the editor
// dialog, for reading.
//
// GUI thread only.

#include <QDialog>

struct lua_State;
class QPushButton;
class TFrameListBrowser;
class TLua;

class TDialogListBrowser : public QDialog {
  Q_OBJECT

public:
  explicit TDialogListBrowser(QWidget* owner);

  TFrameListBrowser* FrameListBrowser() const { return FFrameListBrowser; }
  QPushButton* ButtonClose() const { return FButtonClose; }
  void ButtonCloseClick();

private:
  TFrameListBrowser* FFrameListBrowser;
  QPushButton* FButtonClose;
};

// The value on top of the state's stack under "Top"; caption the state's name.
void ShowListBrowser(QWidget* owner, TLua& lua, const QString& find, int itemLimit, int depth);
// The global table under "Global"; caption the state's name.
void ShowListBrowserGlobals(QWidget* owner, TLua& lua, const QString& find, int itemLimit, int depth);
// The value on top of a bare state's stack under "Top"; caption "List Browser".
void ShowListBrowserState(QWidget* owner, lua_State* L, const QString& find, int itemLimit, int depth);

// The opener the frames' value-browser service takes: ShowListBrowserGlobals when
// globals is set, else ShowListBrowser.
void ShowValueBrowserDialog(QWidget* owner, TLua& lua, bool globals, const QString& find, int itemLimit, int depth);

// Opens a file at a line in the editor dialog, for reading (the browser's file links).
void ShowFileAtLine(QWidget* owner, const QString& file, int line);
