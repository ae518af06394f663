/*
 * Turns each call that reports something into one more bar at the end of a single container, so
 * the window reads in the order of the calls. A check therefore adds its headings, issues and
 * progress bars first and calls the summary last. Clicks on links in the bars come back through
 * BarLinkClicked to OpenLink, which tells web addresses from settings links and shows failures
 * itself.
 */
#include "Dialogs/DialogIssues.h"

#include "Core/Error.h"
#include "Dialogs/DialogSimulationSettings.h"
#include "Base/Theme.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const char Source[] = "Dialogs\\IssuesDlg";

}  // namespace

TDialogIssues::TDialogIssues(QWidget* owner)
    : QDialog(owner), FContainer(new TFrameBarContainer(this)), FButtonClose(new QPushButton(QStringLiteral("&Close"), this)) {
  setObjectName(QStringLiteral("DialogIssues"));
  setWindowTitle(QStringLiteral("Issues"));
  resize(680, 400);
  FContainer->SetMargins(0);
  FContainer->SetColor(ColorWindow);
  FButtonClose->setObjectName(QStringLiteral("ButtonClose"));
  // Escape closes as well (the dialog's reject).
  connect(FButtonClose, &QPushButton::clicked, this, &QDialog::reject);
  auto* column = new QVBoxLayout(this);
  column->addWidget(FContainer, 1);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  row->addWidget(FButtonClose);
  column->addLayout(row);
}

void TDialogIssues::AddSeparator(std::uint32_t color) { FContainer->Add(new TFrameBarSeperator(this, color)); }

void TDialogIssues::AddInfo(const std::string& html, std::uint32_t marker, std::uint32_t background) {
  FContainer->Add(new TFrameBarHTMLInfo(this, html, marker, background, 9));
}

void TDialogIssues::AddIssue(const std::string& html, int severity) {
  // Severities 0 to 4 index the theme's colours; any other value, such as -1 or 5, gets ColorNone
  // and never reaches the table.
  const TColor marker = severity >= 0 && severity <= 4 ? TTheme::Get().Severity[severity] : ColorNone;
  FContainer->Add(new TFrameBarHTMLInfo(this, html, marker, TIssues::White, 9));
}

TFrameBarProgressBar* TDialogIssues::AddProgressBar(const std::string& caption, int maximum, std::uint32_t background) {
  auto* bar = new TFrameBarProgressBar(this, caption, maximum, false, background);
  FContainer->Add(bar);
  return bar;
}

void TDialogIssues::AddSummary(int count) {
  AddSeparator(TIssues::White);
  if (count > 0)
    AddInfo(std::to_string(count) + " issues found!", TTheme::Get().Error, TIssues::White);
  else
    AddInfo("No issues found", TTheme::Get().Ok, TIssues::White);
}

void TDialogIssues::OpenLink(const QString& link) {
  try {
    if (link.startsWith(QStringLiteral("http"))) {
      // Only web addresses go to the desktop; a text that merely begins with "http"
      // never starts a program.
      const QUrl url(link, QUrl::StrictMode);
      const QString scheme = url.scheme().toLower();
      // The order matters: openUrl stands last, so short-circuiting keeps it from running on an
      // address that failed a check.
      if (!url.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) ||
          !QDesktopServices::openUrl(url)) {
        TError error(Source, __LINE__, "The address could not be opened");
        error.AddLine("Try to open '" + link.toStdString() + "'");
        throw error;
      }
      return;
    }
    SimulationSettingsLink::Open(link);
  } catch (const TError& e) {
    // This runs from a click, and exceptions must not travel through Qt's event handling, so
    // errors from both branches end here.
    TError::Show(e);
  }
}
