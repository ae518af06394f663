/*
 * Shows Lua errors in two dialogs. The first takes an error record, keeps a copy, and spreads it
 * over tab pages: its constructor builds the pages, then FormCreate hides those without content
 * and fills the rest. Links in its hints lead through OpenLink to another page, the browser or the
 * simulation settings, and a double click in the trace loads that file into the source page. The
 * second dialog starts from a plain message, with the source given or looked up from the file name
 * in the message, and can save the edited file. Page numbers are tab positions throughout, so the
 * order in which tabs are added matters.
 */
#include "Dialogs/DialogLuaError.h"

#include "Dialogs/DialogSimulationSettings.h"

#include "Base/WindowPlacement.h"

#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/Utils.h"
#include "Dialogs/DialogStackTrace.h"
#include "Frames/FrameAdvMemo.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Base/ModalAnswerer.h"
#include "Base/Theme.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace {

const char* const Source = "Dialogs\\DialogLuaError";

// The largest source file the windows load for a look.
constexpr std::size_t SourceLimit = 16u * 1024u * 1024u;

// The style hint gives a fixed-pitch replacement where "Hack" is not installed.
QFont CodeFont() {
  QFont font(QStringLiteral("Hack"));
  font.setPointSize(10);
  font.setStyleHint(QFont::Monospace);
  return font;
}

// A file name of a Lua message as a path of this system ("Blocks\Gain.lua").
QString LocalPath(const std::string& name) {
  QString path = QString::fromStdString(name);
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return path;
}

// Lines are not wrapped, so each path or message line stays on a line of its own and can be copied
// whole.
QPlainTextEdit* ReadOnlyMemo(QWidget* parent, const char* name) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(QString::fromLatin1(name));
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setFont(CodeFont());
  return memo;
}

// The places require looked at, as Lua's message lists them ("no file '...'", "no
// field package.preload['...']").
QStringList SearchResults(const TLuaError& error) {
  // Searches the raw message and the load error together, because the list of places may stand in
  // either. The line feed between them keeps the last line of one from running into the first line
  // of the other. Places found twice are listed once, in the order of their first appearance.
  QStringList results;
  const QString text = QString::fromStdString(error.RawMessage() + "\n" + error.LoadError());
  for (QString line : text.split(QLatin1Char('\n'))) {
    line = line.trimmed();
    if (line.startsWith(QLatin1String("no file ")) || line.startsWith(QLatin1String("no field ")))
      if (!results.contains(line)) results << line;
  }
  return results;
}

// The source of a trace row as one line: a file chunk ("@path") and a named chunk stay as
// they are, a chunk made from a text is named by its first line as Lua names it.
QString TraceSource(const std::string& source) {
  // "x = 1" becomes [string "x = 1"], and a text with more lines such as "x = 1\ny = 2" becomes
  // [string "x = 1..."]. The "@" in front of a file name is kept on purpose: ListViewTraceDblClick
  // recognises files by it.
  if (source.empty() || source[0] == '@' || source[0] == '=') return QString::fromStdString(source);
  const std::string first = source.substr(0, source.find('\n'));
  return QStringLiteral("[string \"") + QString::fromStdString(first) +
         (first.size() < source.size() ? QStringLiteral("...\"]") : QStringLiteral("\"]"));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TDialogLuaError2

TDialogLuaError2::TDialogLuaError2(QWidget* owner, const TLuaError& error) : QDialog(owner), FError(error) {
  setObjectName(QStringLiteral("DialogLuaError2"));
  setWindowTitle(QStringLiteral("Lua Error"));
  resize(733, 291);
  auto* layout = new QVBoxLayout(this);
  // The tabs get the numbers 0 Error, 1 File, 2 Trace, 3 Search pathes, 4 Orginal message, 5
  // Current directory and 6 Exception. ShowPage and the link "3" in the require hint depend on
  // these positions, so a tab put in between shifts them.
  FPageControl = new QTabWidget(this);
  FPageControl->setObjectName(QStringLiteral("PageControl"));
  layout->addWidget(FPageControl, 1);

  FBars = new TFrameBarContainer(this);
  FBars->setObjectName(QStringLiteral("FrameBarContainer"));
  FPageControl->addTab(FBars, QStringLiteral("Error"));

  auto* file = new QWidget(this);
  auto* fileLayout = new QVBoxLayout(file);
  FEditFile = new QLineEdit(file);
  FEditFile->setObjectName(QStringLiteral("EditFile"));
  FEditFile->setReadOnly(true);
  // Shown by LoadFile only. A script text taken from the error record has no path to display.
  FEditFile->hide();
  fileLayout->addWidget(FEditFile);
  FMemo = new TFrameAdvMemo(file);
  fileLayout->addWidget(FMemo, 1);
  FPageControl->addTab(file, QStringLiteral("File"));

  FTrace = new QTreeWidget(this);
  FTrace->setObjectName(QStringLiteral("ListViewTrace"));
  FTrace->setHeaderLabels({QStringLiteral("Line"), QStringLiteral("File")});
  FTrace->setRootIsDecorated(false);
  FTrace->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The handler works with a row number, so it can also be called without a mouse event.
  connect(FTrace, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { ListViewTraceDblClick(FTrace->indexOfTopLevelItem(item)); });
  FPageControl->addTab(FTrace, QStringLiteral("Trace"));

  auto* search = new QTabWidget(this);
  FSearchResult = new QListWidget(search);
  FSearchResult->setObjectName(QStringLiteral("ListBoxSearchResult"));
  FSearchResult->setFont(CodeFont());
  search->addTab(FSearchResult, QStringLiteral("Search result"));
  auto* pattern = new QWidget(search);
  auto* patternLayout = new QVBoxLayout(pattern);
  auto* about = new QLabel(
      QStringLiteral("There are two search patterns: one for Lua modules (package.path) and one for C modules "
                     "(package.cpath). See <a href=\"https://www.lua.org/manual/5.3/manual.html#6.3\">Modules</a> "
                     "in the Lua manual."),
      pattern);
  about->setWordWrap(true);
  // This label opens its link by itself; it does not pass through OpenLink as the links in the
  // hint bars do.
  about->setOpenExternalLinks(true);
  patternLayout->addWidget(about);
  auto* patterns = new QTabWidget(pattern);
  FPatternLua = ReadOnlyMemo(patterns, "MemoSearchPatternLua");
  FPatternC = ReadOnlyMemo(patterns, "MemoSearchPatternC");
  patterns->addTab(FPatternLua, QStringLiteral("Lua"));
  patterns->addTab(FPatternC, QStringLiteral("C"));
  patternLayout->addWidget(patterns, 1);
  search->addTab(pattern, QStringLiteral("Search pattern"));
  FPageControl->addTab(search, QStringLiteral("Search pathes"));

  FOrginalMessage = ReadOnlyMemo(this, "MemoOrginalMessage");
  FPageControl->addTab(FOrginalMessage, QStringLiteral("Orginal message"));

  auto* directory = new QSplitter(this);
  directory->setObjectName(QStringLiteral("CurrentDirectory"));
  // Folders and files need a model each, since the filter belongs to the model and not to the
  // view. Both start at the directory that is current when the dialog opens, which is where
  // relative names in Lua paths begin.
  auto* folders = new QFileSystemModel(directory);
  folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  folders->setRootPath(QDir::currentPath());
  auto* folderView = new QTreeView(directory);
  folderView->setModel(folders);
  folderView->setRootIndex(folders->index(QDir::currentPath()));
  // Column 0 is the name; size, type and date are hidden.
  for (int c = 1; c < folders->columnCount(); ++c) folderView->hideColumn(c);
  auto* files = new QFileSystemModel(directory);
  files->setFilter(QDir::Files);
  files->setRootPath(QDir::currentPath());
  auto* fileView = new QListView(directory);
  fileView->setModel(files);
  fileView->setRootIndex(files->index(QDir::currentPath()));
  FPageControl->addTab(directory, QStringLiteral("Current directory"));

  auto* exception = new QWidget(this);
  auto* exceptionLayout = new QVBoxLayout(exception);
  auto* stack = new QPushButton(QStringLiteral("Stack trace"), exception);
  stack->setObjectName(QStringLiteral("ButtonStackTrace"));
  connect(stack, &QPushButton::clicked, this, [this] { ButtonStackTraceClick(); });
  exceptionLayout->addWidget(stack, 0, Qt::AlignLeft | Qt::AlignTop);
  exceptionLayout->addStretch(1);
  FPageControl->addTab(exception, QStringLiteral("Exception"));

  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  FButtonClose = new QPushButton(QStringLiteral("&Close"), this);
  FButtonClose->setObjectName(QStringLiteral("ButtonClose"));
  connect(FButtonClose, &QPushButton::clicked, this, [this] { done(8); });
  bottom->addWidget(FButtonClose);
  layout->addLayout(bottom);

  // Must stay last: it hides, fills and selects the widgets created above.
  FormCreate();
}

bool TDialogLuaError2::PageVisible(int page) const { return FPageControl->isTabVisible(page); }

void TDialogLuaError2::ShowPage(int page, bool visible) { FPageControl->setTabVisible(page, visible); }

// Adds one coloured bar to the Error page; bars stand in the order of the calls. The cast relies
// on Add giving back the bar it was passed.
void TDialogLuaError2::AddInfo(std::uint32_t colour, const QString& html) {
  auto* bar = static_cast<TFrameBarHTMLInfo*>(FBars->Add(new TFrameBarHTMLInfo(this, html.toStdString(), colour, 0xFFFFFF, 0)));
  // A hint with a list needs more room than its line feeds tell.
  if (QLabel* label = bar->Label()) {
    // The bar only ever grows: a label that wants 80 pixels raises a bar of 24 to 86, while a bar
    // that is already higher keeps its height.
    const int needed = label->sizeHint().height() + 6;
    if (needed > bar->height()) bar->setFixedHeight(needed);
  }
}

// Builds the advice from the kind of error and returns an empty text for kinds without any, which
// FormCreate skips. The link targets are the forms OpenLink understands: a page number, a web
// address, or "DialogSimulationSettings." with a page name.
QString TDialogLuaError2::Hint(const TLuaError& error) {
  const QString module = QString::fromStdString(error.Module());
  switch (error.Kind()) {
    case TLuaError::KindStop:
      return QStringLiteral("Stop signal detected");
    case TLuaError::KindRequire: {
      QString hint = QStringLiteral(
                         "The Lua <a href=\"https://www.lua.org/manual/5.3/manual.html#pdf-require\"><i>require</i></a>"
                         " function failed.<br><br>The file <b><i>") +
                     module + QStringLiteral(".lua</i></b> or <b><i>") + module +
                     QStringLiteral(".dll</i></b> are not loadable!\n");
      // Load error and position are added only when the record has them, so the hint shows no
      // empty labels.
      if (!error.LoadError().empty())
        hint += QStringLiteral("\nLoad error message: ") + QString::fromStdString(error.LoadError()) + QLatin1Char('\n');
      if (!error.File().empty())
        hint += QStringLiteral("\nFile ") + QString::fromStdString(error.File()) + QStringLiteral(" line ") +
                QString::number(error.Line());
      hint += QStringLiteral(
          "<ul><li>Be shure you have add the requested library to the module list in the <b><a "
          "href=\"DialogSimulationSettings.TabSheetModules\">simulation settings dialog</a></b></li>"
          "<li>Check the <a href=\"3\"> search pathes page</a> to be shure Lua can find the librqary</li></ul>");
      return hint;
    }
    case TLuaError::KindNilGlobal:
      // A missing global that bears the name of a standard library was most likely switched off
      // and not misspelt, so the user is sent to the security settings instead of being told to
      // check the name.
      if (TLua::StandardLibraryNames().contains(QString::fromStdString(error.Global())))
        return QStringLiteral(
            "This is the name of a Lua standard library, it looks this function is <b>disabled for security "
            "reasons</b>.\nCheck the <b><a href=\"DialogSimulationSettings.TabSheetSecurity\">simulation settings "
            "dialog</a></b>, columne <i>Local simulation</i>");
      return QStringLiteral("The global or local name is not known.\n<ul><li>Be shure the name is correct</li>\r</ul>\n");
    case TLuaError::KindTooOld:
      return QStringLiteral(
          "This vela version is too old.<br>Get a newer version from the project page <b><a "
          "href=\"https://github.com/vela-simulation/vela\">Vela2-Simulation-System</a></b>.");
    default:
      return QString();
  }
}

void TDialogLuaError2::FormCreate() {
  const TTheme& theme = TTheme::Get();
  // These pages start hidden, and the code below brings back the ones it finds content for. That
  // way a visible tab has something to show.
  for (int page : {PageFile, PageTrace, PageSearchPathes, PageOrginalMessage}) ShowPage(page, false);
  // The page holds just the stack trace button, which needs the exception of the record.
  ShowPage(PageException, FError.Exception() != nullptr);

  // Leaves out empty texts, so the calls below need no checks of their own for a missing headline,
  // text or hint.
  const auto line = [this](std::uint32_t colour, const QString& text) {
    if (!text.isEmpty()) AddInfo(colour, text);
  };
  QString headline;
  // The numbers are the status codes of Lua 5.3, from LUA_ERRRUN (2) to LUA_ERRERR (6). Lua 5.4
  // numbers the last ones differently, so this table has to be looked at when the Lua version
  // changes. Other values get no headline.
  switch (FError.Status()) {
    case 2: headline = QStringLiteral("<b>Lua runtime error occured</b>"); break;
    case 3: headline = QStringLiteral("<b>Lua syntax error occured</b>"); break;
    case 4: headline = QStringLiteral("<b>Lua memory error occured</b>"); break;
    case 5: headline = QStringLiteral("<b>Lua error while running garbarge collector metamethod occured</b>"); break;
    case 6: headline = QStringLiteral("<b>Lua error while running the error handler function occured</b>"); break;
    default: break;
  }
  line(theme.Error, headline);
  line(theme.Info, QString::fromStdString(FError.Text()));
  const std::string message = LuaErrorShownMessage(FError);
  // The bar shows HTML, so the message is escaped: Lua writes things like "near <eof>", and
  // without this the part in angle brackets would be taken for a tag and disappear.
  if (!message.empty()) line(theme.Error, QStringLiteral("Lua message: ") + QString::fromStdString(message).toHtmlEscaped());
  line(theme.Info, Hint(FError));

  FMemo->SetReadOnly(true);
  const QString file = LocalPath(FError.File());
  // The file on disk comes first, since it brings its path along. The script text of the record is
  // used when there is no such file, as for a script that lives in a block or a string. With
  // neither, the File page stays hidden.
  if (!file.isEmpty() && QFileInfo(file).isFile()) {
    LoadFile(file);
  } else if (!FError.Script().empty()) {
    FMemo->SetSource(FError.Script());
    ShowPage(PageFile, true);
  }
  // Comes after the source is set, because the error is shown at a line of that text.
  FMemo->ShowLuaError(FError, true);

  // A syntax error (3) arises while the text is being compiled. No line of that chunk has run yet,
  // so a call trace would not lead to the mistake.
  if (FError.Status() != 3 && FError.Trace().HasEntries()) {
    for (const auto& entry : FError.Trace().NewestFirst()) {
      auto* item = new QTreeWidgetItem(FTrace);
      item->setText(0, QString::number(entry.Line));
      item->setText(1, TraceSource(entry.Source));
      // A chunk loaded from a file reads like a link: a double click opens it.
      if (entry.Source.rfind('@', 0) == 0) {
        item->setForeground(1, ToQColor(theme.Blue));
        QFont font = item->font(1);
        font.setUnderline(true);
        item->setFont(1, font);
      }
    }
    ShowPage(PageTrace, true);
  }

  if (FError.Kind() == TLuaError::KindRequire) {
    // Lua separates the search templates by ";". One per line is easier to read:
    // "./?.lua;./?/init.lua" becomes two lines.
    FPatternLua->setPlainText(QString::fromStdString(FError.PackagePath()).replace(QLatin1Char(';'), QLatin1Char('\n')));
    FPatternC->setPlainText(QString::fromStdString(FError.PackageCPath()).replace(QLatin1Char(';'), QLatin1Char('\n')));
    const QStringList results = SearchResults(FError);
    // The tab appears by itself only when places were found. The patterns are filled in either
    // way, so the link "3" in the hint opens a page with content even without results.
    if (!results.isEmpty()) {
      FSearchResult->addItems(results);
      ShowPage(PageSearchPathes, true);
    }
  }
  if (!FError.RawMessage().empty()) {
    FOrginalMessage->setPlainText(QString::fromStdString(FError.RawMessage()));
    ShowPage(PageOrginalMessage, true);
  }
  // Changing which tabs are visible can change the current one, so the Error page is chosen
  // explicitly at the end.
  FPageControl->setCurrentIndex(PageError);
}

// Puts a file on the File page together with its path and makes the page visible, but does not
// switch to it; callers that want that do so themselves.
void TDialogLuaError2::LoadFile(const QString& fileName) {
  const std::string text = ReadRegularFile(fileName, SourceLimit);
  // An empty text may simply be an empty file, which is shown. Only when there is no such file
  // does the page stay as it was.
  if (text.empty() && !QFileInfo(fileName).isFile()) return;
  FMemo->SetSource(text);
  FEditFile->setText(fileName);
  FEditFile->show();
  ShowPage(PageFile, true);
}

// Handles three forms of target in turn and ignores the rest. "3" opens the page with that number,
// a target beginning with "http" goes to the desktop's browser, and
// "DialogSimulationSettings.TabSheetModules" opens the settings.
void TDialogLuaError2::OpenLink(const QString& target) {
  bool number = false;
  const int page = target.toInt(&number);
  if (number && page != 0) {
    // A number past the last tab is ignored, and page 0 cannot be reached by a link.
    if (page > 0 && page < FPageControl->count()) {
      // The page may still be hidden, as the search page is when no places were listed, so it is
      // made visible before it is selected.
      ShowPage(page, true);
      FPageControl->setCurrentIndex(page);
    }
    return;
  }
  if (target.startsWith(QLatin1String("http"))) {
    // openUrl reports whether the desktop took the address. A failure is shown with the address in
    // it, so the user can still copy it.
    if (!QDesktopServices::openUrl(QUrl(target))) {
      TError error(Source, __LINE__, "The browser could not be started");
      error.AddLine("Try to open '" + target.toStdString() + "'");
      Services::ErrorDisplay().ShowError(error);
    }
    return;
  }
  // The part before the first "." names the dialog and the remainder names the page:
  // "DialogSimulationSettings.TabSheetModules" passes "TabSheetModules" on.
  if (target.section(QLatin1Char('.'), 0, 0) != QLatin1String("DialogSimulationSettings")) return;
  // The settings dialog of the open project on the named page, with the record's
  // module selected; confirming it marks the project's settings changed.
  // The page is the whole rest after the first "."; the module travels apart from it.
  try {
    SimulationSettingsLink::OpenPage(target.section(QLatin1Char('.'), 1), QString::fromStdString(FError.Module()));
  } catch (const TError& e) {
    Services::ErrorDisplay().ShowError(e);
  }
}

// Opens the file of a trace row at the row's line. A row number that does not exist gives a null
// item and is ignored, as are rows whose source is a text chunk or whose file is not there.
void TDialogLuaError2::ListViewTraceDblClick(int row) {
  QTreeWidgetItem* item = FTrace->topLevelItem(row);
  if (!item) return;
  const QString source = item->text(1);
  if (!source.startsWith(QLatin1Char('@'))) return;
  // The "@" is cut off and backslashes are turned: "@Blocks\Gain.lua" is looked up as
  // "Blocks/Gain.lua".
  const QString file = LocalPath(source.mid(1).toStdString());
  if (!QFileInfo(file).isFile()) return;
  LoadFile(file);
  bool ok = false;
  int line = item->text(0).toInt(&ok);
  if (!ok) line = 0;
  // Follows LoadFile, since the line belongs to the newly loaded text and not to the one shown
  // before.
  FMemo->ShowError(line, QStringLiteral("Backtrace"), true);
  FPageControl->setCurrentIndex(PageFile);
}

void TDialogLuaError2::ButtonStackTraceClick() {
  TDialogStackTrace dialog(DialogOwner(this), FError.Exception());
  StandOver(dialog, this);
  ExecModal(dialog);
}

void ShowLuaErrorDialog(const TLuaError& error) {
  // Over the window the user works in, owned by nobody but this function: the progress
  // window that closes itself at the end of its countdown, or a block window closed by
  // its block while the error is open, never takes it along.
  auto dialog = std::make_unique<TDialogLuaError2>(nullptr, error);
  StandOver(*dialog, DialogFront());
  // The extras are added after the constructor has run, so they stand below the standard bars. The
  // tag of an extra serves as the colour of its bar.
  for (const auto& extra : error.Extras()) dialog->AddInfo(extra.Tag, extra.Text);
  ExecModal(*dialog);
}

// ---------------------------------------------------------------------------------------
// TDialogLuaError

TDialogLuaError::TDialogLuaError(QWidget* owner, const std::string& message, const QString& name) : QDialog(owner) {
  Build(message, name);
  // Only the message is known here, so the source file is looked up from the name inside it. Build
  // must have run, because the lookup fills the path box and the editor.
  LocateFile(message);
}

TDialogLuaError::TDialogLuaError(QWidget* owner, const std::string& source, const std::string& message,
                                 const QString& name)
    : QDialog(owner) {
  // The source is handed over as text with no file behind it, so the path row stays hidden and
  // Save stays disabled, as Build leaves them.
  Build(message, name);
  SetSource(source);
}

void TDialogLuaError::Build(const std::string& message, const QString& name) {
  setObjectName(QStringLiteral("DialogLuaError"));
  setWindowTitle(QStringLiteral("Lua error in ") + name);
  resize(941, 509);
  auto* layout = new QVBoxLayout(this);
  auto* splitter = new QSplitter(Qt::Vertical, this);
  FMemoText = ReadOnlyMemo(splitter, "Memo");
  FMemoText->setPlainText(QString::fromStdString(message));
  FMemoText->setMinimumHeight(60);
  splitter->addWidget(FMemoText);
  auto* lower = new QWidget(splitter);
  auto* lowerLayout = new QVBoxLayout(lower);
  lowerLayout->setContentsMargins(0, 0, 0, 0);
  FPanelFile = new QWidget(lower);
  FPanelFile->setObjectName(QStringLiteral("PanelFile"));
  auto* panel = new QHBoxLayout(FPanelFile);
  panel->setContentsMargins(0, 0, 0, 0);
  FPath = new QComboBox(FPanelFile);
  FPath->setObjectName(QStringLiteral("ComboBoxPath"));
  FPath->setEditable(true);
  panel->addWidget(FPath, 1);
  const auto button = [this, panel](const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, FPanelFile);
    b->setObjectName(QString::fromLatin1(name));
    b->setFlat(true);
    // Disabled at first: saving makes sense only once LoadSourceFile has put a file into the
    // editor and switched Save on.
    b->setEnabled(false);
    panel->addWidget(b);
    return b;
  };
  button("ButtonOpen", QStringLiteral("Open"));
  FSave = button("ButtonSave", QStringLiteral("Save"));
  connect(FSave, &QPushButton::clicked, this, [this] { ButtonSaveClick(); });
  button("ButtonSaveAs", QStringLiteral("Save as..."));
  // Stays hidden until LocateFile has found a path in the message.
  FPanelFile->hide();
  lowerLayout->addWidget(FPanelFile);
  FMemo = new TFrameAdvMemo(lower);
  lowerLayout->addWidget(FMemo, 1);
  splitter->addWidget(lower);
  // The two parts add up to the dialog's height of 509, which gives the message about three tenths
  // and the source the rest. The splitter scales them to the space it really has.
  splitter->setSizes({157, 352});
  layout->addWidget(splitter, 1);
}

void TDialogLuaError::SetSource(const std::string& text) { FMemo->SetSource(text); }

// Returns false and leaves the editor untouched when there is no such file. The modified mark is
// cleared after the text is set, so that loading does not count as an edit.
bool TDialogLuaError::LoadSourceFile(const QString& fileName) {
  if (!QFileInfo(fileName).isFile()) return false;
  FMemo->SetSource(ReadRegularFile(fileName, SourceLimit));
  FMemo->SetModified(false);
  FSave->setEnabled(true);
  return true;
}

// Takes the text between the first and the second colon as the path, so the message needs a prefix
// before the file name. "Error in Gain: ./Blocks/a.lua:12: oops" gives "./Blocks/a.lua". With
// fewer than two colons nothing is looked up and the path row stays hidden.
void TDialogLuaError::LocateFile(const std::string& message) {
  const std::size_t first = message.find(':');
  if (first == std::string::npos) return;
  QString rest = QString::fromStdString(message.substr(first + 1)).trimmed();
  const int second = int(rest.indexOf(QLatin1Char(':')));
  if (second < 0) return;
  const QString path = rest.left(second);
  // The path is shown as the message spells it, even when the file cannot be found, so the user
  // sees what was looked for. Only the copy used for the lookup has its backslashes turned.
  FPath->setEditText(path);
  FPanelFile->show();
  QString local = path;
  local.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (QFileInfo(local).isFile()) {
    LoadSourceFile(local);
  } else if (local.startsWith(QLatin1String("./"))) {
    const QString here = QDir(QDir::currentPath()).filePath(local.mid(2));
    if (QFileInfo(here).isFile()) LoadSourceFile(here);
  }
}

void TDialogLuaError::ButtonSaveClick() {
  // The target is what stands in the box now, so a path edited by the user decides where the text
  // goes. Backslashes are turned as in LocateFile, so an unedited path leads back to the file that
  // was loaded.
  QString path = FPath->currentText();
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // A "./" path without an existing file is made absolute in the current directory: with "/work"
  // current, "./new.lua" becomes "/work/new.lua".
  if (path.startsWith(QLatin1String("./")) && !QFileInfo(path).isFile()) path = QDir(QDir::currentPath()).filePath(path.mid(2));
  try {
    FMemo->SaveToFile(path);
  } catch (const TError& e) {
    // A failed save is reported and the dialog stays open with the text, so the user can correct
    // the path and try again.
    Services::ErrorDisplay().ShowError(e);
  }
}
