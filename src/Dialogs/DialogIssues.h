#pragma once
// TDialogIssues ("Issues"; callers write "Issues for " + their window's caption): the
// window that a check writes its issues into, as stacked bars: headings, coloured issue
// lines, progress bars, a summary. It is the view of a TIssues collector.
//
// Links in its lines: a web address ("http..." with the http or https scheme) opens in
// the desktop's browser; "DialogSimulationSettings.<page>[.<module>]" opens the
// simulation settings on that page (SimulationSettingsLink); any other link does
// nothing.
//
// GUI thread only.

#include "Blocks/Issues.h"
#include "Frames/FrameBar.h"

#include <QDialog>

class QPushButton;

class TDialogIssues : public QDialog, public TIssuesView, public TBarLinkReceiver {
  Q_OBJECT

public:
  explicit TDialogIssues(QWidget* owner);

  void AddSeparator(std::uint32_t color) override;
  // A text line with font size 9.
  void AddInfo(const std::string& html, std::uint32_t marker, std::uint32_t background) override;
  // A text line on white with the theme's marker colour of the severity.
  void AddIssue(const std::string& html, int severity) override;
  // A progress bar (not animated) that the caller steps while it checks.
  TFrameBarProgressBar* AddProgressBar(const std::string& caption, int maximum, std::uint32_t background);
  // The summary line after a check: the count and " issues found!" with the theme's error
  // colour, or "No issues found" with its ok colour.
  void AddSummary(int count);

  void OpenLink(const QString& link);
  void BarLinkClicked(const QString& link) override { OpenLink(link); }

  TFrameBarContainer* FrameBarContainer() const { return FContainer; }
  QPushButton* CloseButton() const { return FButtonClose; }

private:
  TFrameBarContainer* FContainer;
  QPushButton* FButtonClose;
};
