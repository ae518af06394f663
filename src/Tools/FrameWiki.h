#pragma once
// The wiki window: one page of a wiki folder at a time, rendered from its markup
// (Tools/WikiMarkup.h), with links between pages, a history, new pages made from links
// to missing ones, and an editor for the page text with the generated HTML beside it.
//
// A click on a link follows it only inside the wiki: "#N" opens the editor at line N, a
// page name (IsPageName) opens or creates that page in the same folder; addresses,
// paths and anything else are left alone, so a page can open no file outside its wiki
// and start no program.
//
// The editor of a page that this account may not write (a wiki of an installed vela)
// takes no typing, and a note above it says why; a save that fails keeps the text in the
// editor, modified, and the note says why.
//
// GUI thread only.

#include <QDialog>
#include <QStringList>
#include <QWidget>

#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QTabWidget;
class QToolButton;

class TFrameWiki : public QWidget {
  Q_OBJECT

public:
  explicit TFrameWiki(QWidget* parent = nullptr);

  // Takes the folder (made with its parents when missing), starts at "Main".
  void Open(const QString& folder);
  // Reads (or creates) and renders the current page.
  void LoadPage();

  const QString& Folder() const { return FFolder; }
  const std::string& Page() const { return FPage; }
  const QStringList& History() const { return FHistory; }
  // The label's HTML lines (mini-HTML, one per block) and the gathered HTML output.
  const QStringList& HtmlLines() const { return FHtmlLines; }
  QString HtmlOutput() const;
  QString StatusText() const;
  QString EditorText() const;
  void SetEditorText(const QString& text);

  // Handlers.
  void ButtonBackClick();
  void ButtonSaveClick();
  void ButtonWikiClick();
  void ShowView();
  void ShowEdit();
  void HTMLabelAnchorClick(const QString& anchor);
  void HTMLabelAnchorEnter(const QString& anchor);
  bool CanGoBack() const { return FHistory.size() > 1; }
  bool CanSave() const;
  // The editor's cursor line (0-based).
  int EditorLine() const;

private:
  void PageControlChange(int index);
  void UpdateButtons();
  QString PagePath(const std::string& page) const;
  // Writes the editor's text into the page; false (the text kept, modified, and the note
  // saying why) when the write failed.
  bool SaveEditor();
  // Why this account cannot save the current page, empty where it can.
  QString ReadOnlyReason() const;

  QString FFolder;
  std::string FPage;
  QStringList FHistory;
  QStringList FHtmlLines;
  int FShownTab = 0;

  QTabWidget* FPageControl = nullptr;
  QToolButton* FButtonBack = nullptr;
  QToolButton* FButtonSave = nullptr;
  QLineEdit* FEditPage = nullptr;
  QScrollArea* FScrollBox = nullptr;
  QLabel* FLabel = nullptr;
  QLabel* FStatus = nullptr;
  QTabWidget* FEditPages = nullptr;
  QPlainTextEdit* FEditor = nullptr;
  QLabel* FEditNote = nullptr;
  QPlainTextEdit* FHtmlView = nullptr;
};

class TDialogWiki : public QDialog {
  Q_OBJECT

public:
  TDialogWiki(QWidget* owner, const QString& folder);
  TFrameWiki* Frame() const { return FFrame; }

private:
  TFrameWiki* FFrame;
};

// Opens a new, non-modal wiki window on the folder, owned by owner; returns it.
TDialogWiki* ShowWikiPage(QWidget* owner, const QString& folder);
// The folder of a shipped wiki: Resources/Wiki/<name>.
QString WikiFolder(const QString& name);
