/*
 * Shows one page of a wiki folder as rich text and lets its markup be edited. A clicked link
 * becomes a jump to an editor line, a change to an existing page or the making of a new one; FPage
 * and the end of FHistory then name the same page, and LoadPage reads and renders its file. The
 * two tabs share that file: going to Edit reads it into the editor, going to View writes modified
 * text back before rendering. Open has to come first, since page paths are built from the folder
 * it sets.
 */
#include "Tools/FrameWiki.h"

#include "Base/ModalAnswerer.h"
#include "Base/WindowPlacement.h"
#include "Core/ProjectWorkFolder.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Tools/ToolsHtml.h"
#include "Tools/WikiMarkup.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Pages larger than this are not read (a page is a few kilobytes of text).
constexpr std::size_t MaxPageBytes = 4u * 1024u * 1024u;

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QFont FixedFont(int pixels) {
  QFont font(QStringLiteral("Courier New"));
  // Where Courier New is not installed, the hint makes Qt pick another fixed-width font.
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(pixels);
  return font;
}

}  // namespace

// True when the page file, with symbolic links followed, lies in the wiki folder: a page
// that is a link to a file elsewhere is not read.
bool InsideFolder(const QString& path, const QString& folder) {
  // canonicalFilePath is empty for a path that does not exist, so a missing page or folder counts
  // as not inside.
  const QString real = QFileInfo(path).canonicalFilePath();
  const QString base = QFileInfo(folder).canonicalFilePath();
  // The added slash keeps a sibling with the same beginning out: "/a/Wiki2/Main" does not start
  // with "/a/Wiki/".
  return !real.isEmpty() && !base.isEmpty() && real.startsWith(base + QLatin1Char('/'));
}

QString WikiFolder(const QString& name) { return GetResourcesPath() + QStringLiteral("/Wiki/") + name; }

TFrameWiki::TFrameWiki(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FrameWiki"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FPageControl = new QTabWidget(this);
  FPageControl->setObjectName(QStringLiteral("PageControl"));
  layout->addWidget(FPageControl);

  // View
  auto* view = new QWidget;
  auto* viewLayout = new QVBoxLayout(view);
  viewLayout->setContentsMargins(2, 2, 2, 2);
  auto* bar = new QHBoxLayout;
  const auto button = [view](const char* name, const QString& text, const QString& hint) {
    auto* b = new QToolButton(view);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolTip(hint);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setMinimumWidth(60);
    return b;
  };
  FButtonBack = button("ButtonBack", QStringLiteral("Back"), QStringLiteral("One level back"));
  auto* find = button("ButtonFind", QStringLiteral("Find"), QStringLiteral("Find in wiki"));
  FEditPage = new QLineEdit(view);
  FEditPage->setObjectName(QStringLiteral("EditPage"));
  FEditPage->setReadOnly(true);
  bar->addWidget(FButtonBack);
  bar->addWidget(find);
  bar->addWidget(FEditPage, 1);
  viewLayout->addLayout(bar);
  FScrollBox = new QScrollArea(view);
  FScrollBox->setObjectName(QStringLiteral("ScrollBox"));
  FScrollBox->setWidgetResizable(true);
  FScrollBox->setStyleSheet(QStringLiteral("QScrollArea { background: white; } QScrollArea > QWidget > QWidget { background: white; }"));
  FLabel = new QLabel;
  FLabel->setObjectName(QStringLiteral("HTMLabel"));
  FLabel->setTextFormat(Qt::RichText);
  // With this off, a click only emits linkActivated, and HTMLabelAnchorClick decides what happens.
  FLabel->setOpenExternalLinks(false);
  FLabel->setWordWrap(true);
  FLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FLabel->setMargin(8);
  FLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  QFont labelFont(QStringLiteral("Tahoma"));
  labelFont.setPixelSize(16);
  FLabel->setFont(labelFont);
  FLabel->setAutoFillBackground(true);
  QPalette white = FLabel->palette();
  white.setColor(QPalette::Window, Qt::white);
  FLabel->setPalette(white);
  FScrollBox->setWidget(FLabel);
  viewLayout->addWidget(FScrollBox, 1);
  FStatus = new QLabel(view);
  FStatus->setObjectName(QStringLiteral("HTMLStatusBar"));
  // The status line shows link targets and typed names; as plain text, any markup in them appears
  // literally.
  FStatus->setTextFormat(Qt::PlainText);
  viewLayout->addWidget(FStatus);
  FPageControl->addTab(view, QStringLiteral("View"));

  // Edit
  FEditPages = new QTabWidget;
  FEditPages->setObjectName(QStringLiteral("PageControlEdit"));
  auto* edit = new QWidget;
  auto* editLayout = new QVBoxLayout(edit);
  editLayout->setContentsMargins(2, 2, 2, 2);
  auto* editBar = new QHBoxLayout;
  // The helper creates its buttons as children of the View tab; adding editBar to editLayout below
  // moves these two to the Edit tab.
  FButtonSave = button("ButtonSave", QStringLiteral("Save"), QStringLiteral("Save wiki text"));
  auto* wiki = button("ButtonWiki", QStringLiteral("Wiki"), QStringLiteral("Show help about wiki"));
  editBar->addWidget(FButtonSave);
  editBar->addWidget(wiki);
  // Why the page takes no typing (a wiki this account may not write), or why a save failed.
  FEditNote = new QLabel(edit);
  FEditNote->setObjectName(QStringLiteral("LabelEditNote"));
  FEditNote->setTextFormat(Qt::PlainText);
  FEditNote->setStyleSheet(QStringLiteral("QLabel { color: #B00000; }"));
  FEditNote->hide();
  editBar->addWidget(FEditNote, 1);
  editBar->addStretch(1);
  editLayout->addLayout(editBar);
  FEditor = new QPlainTextEdit(edit);
  FEditor->setObjectName(QStringLiteral("MemoEdit"));
  FEditor->setFont(FixedFont(15));
  FEditor->setLineWrapMode(QPlainTextEdit::NoWrap);
  editLayout->addWidget(FEditor, 1);
  FEditPages->addTab(edit, QStringLiteral("Edit"));
  FHtmlView = new QPlainTextEdit;
  FHtmlView->setObjectName(QStringLiteral("MemoHTML"));
  FHtmlView->setReadOnly(true);
  FHtmlView->setFont(FixedFont(13));
  FHtmlView->setLineWrapMode(QPlainTextEdit::NoWrap);
  FEditPages->addTab(FHtmlView, QStringLiteral("HTML output"));
  FPageControl->addTab(FEditPages, QStringLiteral("Edit"));

  // Connected only after the tabs are filled: the first addTab makes tab 0 current and emits
  // currentChanged, which would load a page before Open has set a folder.
  connect(FButtonBack, &QToolButton::clicked, this, [this] { ButtonBackClick(); });
  connect(FButtonSave, &QToolButton::clicked, this, [this] { ButtonSaveClick(); });
  connect(wiki, &QToolButton::clicked, this, [this] { ButtonWikiClick(); });
  connect(FPageControl, &QTabWidget::currentChanged, this, [this](int index) { PageControlChange(index); });
  connect(FLabel, &QLabel::linkActivated, this, [this](const QString& a) { HTMLabelAnchorClick(a); });
  connect(FLabel, &QLabel::linkHovered, this, [this](const QString& a) { HTMLabelAnchorEnter(a); });
  connect(FEditor, &QPlainTextEdit::modificationChanged, this, [this] { UpdateButtons(); });
  UpdateButtons();
}

// Joins without checking. FPage is either "Main" or a name that passed IsPageName, and new code
// that sets it has to keep to that.
QString TFrameWiki::PagePath(const std::string& page) const { return FFolder + QLatin1Char('/') + FromUtf8(page); }

void TFrameWiki::Open(const QString& folder) {
  // cleanPath also drops a trailing slash, so PagePath gets exactly one separator.
  FFolder = QDir::cleanPath(folder);
  QDir().mkpath(FFolder);
  FPage = "Main";
  FHistory = {QStringLiteral("Main")};
  // FFolder and FPage already name the new page. An unblocked switch to tab 0 would run
  // PageControlChange, which could save the old editor text into that page; FShownTab is therefore
  // set by hand below.
  FPageControl->blockSignals(true);
  FPageControl->setCurrentIndex(0);
  FEditPages->setCurrentIndex(0);
  FPageControl->blockSignals(false);
  FShownTab = 0;
  LoadPage();
}

void TFrameWiki::LoadPage() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QString path = PagePath(FPage);
  FEditPage->setText(FromUtf8(FPage));
  std::string text;
  // Three outcomes: a file inside the folder is read, a missing page is created with a heading,
  // and anything else (a directory, a link leading outside) leaves the text empty and gets the
  // message below.
  if (QFileInfo(path).isFile()) {
    if (InsideFolder(path, FFolder)) text = ReadRegularFile(path, MaxPageBytes);
  } else if (!QFileInfo::exists(path)) {
    text = "!" + PageTitle(FPage) + "\n";
    WriteTextFile(path, text);  // a failed write is ignored: the page shows all the same
  }
  FHtmlLines.clear();
  if (text.empty()) {
    // The path is escaped because the label reads its text as HTML.
    FHtmlLines << QStringLiteral("<br><br>File ") + path.toHtmlEscaped() + QStringLiteral(" not found or empty");
    FLabel->setText(FHtmlLines.first());
  } else {
    TWikiRenderer renderer(FFolder.toStdString());
    // The output view gathers: the blocks of each rendered page are appended to what is already
    // there, each after a "+++++" separator.
    QString output = FHtmlView->toPlainText();
    // Shown as one table: each block in a row, its anchor at the right of the row, so
    // that the anchors take no lines of their own.
    static const QRegularExpression anchor(QStringLiteral("^<ind x=\"960\">(<a href=\"#\\d+\">\\.\\.\\.</a>)<br>"));
    QString shown = QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\">");
    for (const std::string& line : renderer.RenderPage(text)) {
      const QString html = FromUtf8(line);
      FHtmlLines << html;
      // FHtmlLines and the output keep the block as the renderer made it; only the copy for the
      // label is split and converted.
      output += QStringLiteral("\n\n+++++\n\n") + html;
      const QRegularExpressionMatch m = anchor.match(html);
      const QString block = m.hasMatch() ? html.mid(m.capturedEnd()) : html;
      shown += QStringLiteral("<tr><td>") + ToolsHtmlToRichText(block) +
               QStringLiteral("</td><td width=\"40\" align=\"right\" valign=\"top\"><small>") +
               (m.hasMatch() ? m.captured(1) : QString()) + QStringLiteral("</small></td></tr>");
    }
    shown += QStringLiteral("</table>");
    FHtmlView->setPlainText(output);
    FLabel->setText(shown);
  }
  FLabel->adjustSize();
  UpdateButtons();
  QApplication::restoreOverrideCursor();
}

QString TFrameWiki::HtmlOutput() const { return FHtmlView->toPlainText(); }
QString TFrameWiki::StatusText() const { return FStatus->text(); }
QString TFrameWiki::EditorText() const { return FEditor->toPlainText(); }
void TFrameWiki::SetEditorText(const QString& text) {
  FEditor->setPlainText(text);
  // setPlainText clears the modified flag, so it is set afterwards; without it CanSave would be
  // false and leaving the Edit tab would not save the text.
  FEditor->document()->setModified(true);
}
bool TFrameWiki::CanSave() const { return FEditor->document()->isModified(); }
int TFrameWiki::EditorLine() const { return FEditor->textCursor().blockNumber(); }

void TFrameWiki::UpdateButtons() {
  FButtonBack->setEnabled(CanGoBack());
  FButtonSave->setEnabled(CanSave());
}

void TFrameWiki::ButtonBackClick() {
  // The first entry always stays, so there is a page to show. With Main, A, B the step drops B and
  // loads A.
  if (FHistory.size() < 2) return;
  FHistory.removeLast();
  FPage = FHistory.last().toStdString();
  LoadPage();
}

bool TFrameWiki::SaveEditor() {
  int error = 0;
  if (!WriteTextFile(PagePath(FPage), FEditor->toPlainText().toStdString(), error)) {
    // The text stays in the editor, modified, for another try.
    FEditNote->setText(QStringLiteral("The page could not be saved in '%1': %2").arg(PagePath(FPage), FileErrorText(error)));
    FEditNote->show();
    return false;
  }
  // Clearing the flag emits modificationChanged, which disables the Save button through
  // UpdateButtons.
  FEditor->document()->setModified(false);
  FEditNote->hide();
  return true;
}

void TFrameWiki::ButtonSaveClick() {
  SaveEditor();
  UpdateButtons();
}

QString TFrameWiki::ReadOnlyReason() const {
  // The folder is tested first, as it decides for all its pages.
  if (!MayWriteFolder(FFolder))
    return QStringLiteral("This page is read-only: this account may not write the wiki folder '%1'").arg(FFolder);
  const QString path = PagePath(FPage);
  const QFileInfo page(path);
  // isFile and exists follow links, so a link, even a dangling one, has to be asked for
  // separately. A page that does not exist yet is no obstacle to saving.
  if (page.isSymLink() || (page.exists() && !page.isFile()))
    return QStringLiteral("This page is read-only: '%1' is no file of the wiki").arg(path);
  return {};
}

// The help opens in a window of its own, so the current page and its unsaved edits stay as they
// are.
void TFrameWiki::ButtonWikiClick() { ShowWikiPage(window(), WikiFolder(QStringLiteral("Use the Wiki"))); }

// Changing the index runs PageControlChange before setCurrentIndex returns; if the tab is already
// in front, nothing happens.
void TFrameWiki::ShowView() { FPageControl->setCurrentIndex(0); }
void TFrameWiki::ShowEdit() { FPageControl->setCurrentIndex(1); }

void TFrameWiki::PageControlChange(int index) {
  // The file is read only on arrival from the other tab, so text being edited is not replaced.
  if (index == 1 && FShownTab != 1) {
    const QString path = PagePath(FPage);
    if (QFileInfo(path).isFile() && InsideFolder(path, FFolder)) {
      const std::string text = ReadRegularFile(path, MaxPageBytes);
      FEditor->setPlainText(FromUtf8(CRLFToLF(text)));
    }
    FEditor->document()->setModified(false);
    // A page this account may not write takes no typing: it could never be saved.
    const QString readOnly = ReadOnlyReason();
    FEditor->setReadOnly(!readOnly.isEmpty());
    FEditNote->setText(readOnly);
    FEditNote->setHidden(readOnly.isEmpty());
  } else if (index == 0 && FEditor->document()->isModified() && !SaveEditor()) {
    // The edits are not in the file: the editor stays in front with them and the reason.
    const QSignalBlocker blocker(FPageControl);
    // The blocker keeps this handler from being entered again. FShownTab stays 1, matching the tab
    // in front, and the text stays modified, so the next switch to View tries to save again.
    FPageControl->setCurrentIndex(1);
    UpdateButtons();
    return;
  }
  FShownTab = index;
  // Runs for both tabs and reads the file, not the editor; on the way to View the file already
  // holds what SaveEditor wrote.
  LoadPage();
}

// Qt sends an empty string when the pointer leaves a link, which clears the status line.
void TFrameWiki::HTMLabelAnchorEnter(const QString& anchor) { FStatus->setText(anchor); }

void TFrameWiki::HTMLabelAnchorClick(const QString& anchor) {
  // Block anchors lead to the block's first line in the editor.
  if (anchor.size() >= 2 && anchor.startsWith(QLatin1Char('#'))) {
    bool ok = false;
    int line = anchor.mid(1, 10).toInt(&ok);
    if (!ok || line < 0) line = 0;
    // Has to come before the block lookup: the switch loads the page into the editor, and the line
    // is counted in that text. A number past the end is then cut to the last line.
    ShowEdit();
    QTextCursor cursor(FEditor->document()->findBlockByNumber(std::min(line, FEditor->blockCount() - 1)));
    FEditor->setTextCursor(cursor);
    FEditor->centerCursor();
    FEditor->setFocus();
    return;
  }
  const std::string target = anchor.toStdString();
  // Addresses and paths are not the wiki's.
  if (!IsPageName(target)) {
    FStatus->setText(anchor + QStringLiteral(" is not a page of this wiki"));
    return;
  }
  if (QFileInfo(PagePath(target)).isFile()) {
    FPage = target;
    FHistory << anchor;
    LoadPage();
    return;
  }
  QInputDialog query(this);
  query.setObjectName(QStringLiteral("QueryNewPage"));
  query.setWindowTitle(QStringLiteral("Create new page"));
  query.setLabelText(QStringLiteral("Page"));
  query.setTextValue(anchor);
  // Cancelling leaves page and history untouched.
  if (ExecModal(query) != QDialog::Accepted) return;
  const std::string name = query.textValue().trimmed().toStdString();
  // The name may have been changed in the dialog, so it has to pass the same test as the link.
  if (!IsPageName(name)) {
    FStatus->setText(query.textValue() + QStringLiteral(" is not a page name"));
    return;
  }
  FPage = name;
  FHistory << FromUtf8(name);
  // An existing page keeps its text; a new one starts with a heading of the link's text.
  if (!QFileInfo::exists(PagePath(name))) WriteTextFile(PagePath(name), "!" + target + "\n");
  LoadPage();
}

TDialogWiki::TDialogWiki(QWidget* owner, const QString& folder) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogWiki"));
  setWindowTitle(QStringLiteral("Wiki"));
  resize(1119, 660);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FFrame = new TFrameWiki(this);
  layout->addWidget(FFrame);
  // The start page is loaded here, before the dialog is shown.
  FFrame->Open(folder);
}

// Returns at once with the window open, as show() does not wait for it to close. Each call makes
// another window.
TDialogWiki* ShowWikiPage(QWidget* owner, const QString& folder) {
  auto* dialog = new TDialogWiki(owner, folder);
  dialog->setModal(false);
  PlaceWindowOfKind(*dialog, QStringLiteral("DialogWiki"), owner);
  dialog->show();
  return dialog;
}
