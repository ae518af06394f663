// The frame itself: construction, text, the live check, the long-bracket nesting with
// its tints and folds, the gutter. The assistants of the context menu are in
// FrameAdvMemoAssistants.cpp.

#include "Frames/FrameAdvMemo.h"

#include "Core/Error.h"
#include "Core/ServiceSlot.h"
#include "Core/Services.h"
#include "Core/Utils.h"
#include "Frames/StringNesting.h"
#include "Frames/ValueBrowser.h"
#include "Lua/LuaLibrary.h"
#include "Model/RunLibraries.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Base/BreakableText.h"
#include "Base/Theme.h"

#include <Qsci/qscilexerjavascript.h>
#include <Qsci/qscilexerlua.h>
#include <Qsci/qsciscintilla.h>

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

const char* const Source = "Frames\\FrameAdvMemo";

// Used while no host is registered. Level 3 passes the constructor's test for the professional
// menu entries, and EditFile reports that it did nothing.
class THeadlessAdvMemoHost final : public TAdvMemoHost {
public:
  int UserLevel() override { return 3; }
  bool EditFile(const QString&) override { return false; }
};

TServiceSlot<TAdvMemoHost, THeadlessAdvMemoHost> AdvMemoHostSlot;

// Margins of the editor, left to right.
enum : int { MarginNumbers = 0, MarginBookmarks = 1, MarginActive = 2, MarginModified = 3, MarginFold = 4 };
// Styles of the number margin's texts (beyond the lexers' styles).
enum : int { StyleGutter = 60, StyleGutterError = 61 };

// Shared by the code font and the gutter styles, so that the line numbers keep the size of the
// text beside them.
constexpr int CodeFontSize = 10;

// The Monospace hint makes Qt look for a fixed-width substitute where the Hack font is not
// installed.
QFont CodeFont() {
  QFont font(QStringLiteral("Hack"));
  font.setPointSize(CodeFontSize);
  font.setStyleHint(QFont::Monospace);
  return font;
}

QColor Colour(TColor c) { return ToQColor(c); }

// The colours of the Lua lexer's styles, from the theme's dark accents.
void StyleLua(QsciLexerLua& lexer) {
  const TTheme& t = TTheme::Get();
  const QFont font = CodeFont();
  lexer.setDefaultFont(font);
  // Style -1 means all styles at once, so these general settings must come before the single
  // styles below; later they would overwrite them.
  lexer.setFont(font, -1);
  lexer.setDefaultPaper(Colour(t.ListBackground));
  lexer.setPaper(Colour(t.ListBackground), -1);
  lexer.setDefaultColor(Colour(t.Text));
  lexer.setColor(Colour(t.Text), -1);
  QFont italic = font;
  italic.setItalic(true);
  QFont bold = font;
  bold.setBold(true);
  for (int style : {QsciLexerLua::Comment, QsciLexerLua::LineComment}) {
    lexer.setColor(Colour(t.DarkGreen), style);
    lexer.setFont(italic, style);
  }
  lexer.setColor(Colour(t.DarkCyan), QsciLexerLua::Number);
  lexer.setColor(Colour(t.DarkBlue), QsciLexerLua::Keyword);
  lexer.setFont(bold, QsciLexerLua::Keyword);
  for (int style : {QsciLexerLua::String, QsciLexerLua::Character, QsciLexerLua::LiteralString})
    lexer.setColor(Colour(t.DarkPurple), style);
  lexer.setColor(Colour(t.DarkRed), QsciLexerLua::UnclosedString);
  lexer.setColor(Colour(t.DarkRed), QsciLexerLua::Operator);
  for (int style : {QsciLexerLua::BasicFunctions, QsciLexerLua::StringTableMathsFunctions,
                    QsciLexerLua::CoroutinesIOSystemFacilities})
    lexer.setColor(Colour(t.DarkOrange), style);
  lexer.setColor(Colour(t.DarkYellow), QsciLexerLua::Label);
}

// The JavaScript colouring: keywords bold fuchsia, single-quoted text green,
// double-quoted teal, symbols teal, comments silver italic, numbers navy bold.
void StyleJavaScript(QsciLexerJavaScript& lexer) {
  const TTheme& t = TTheme::Get();
  const QFont font = CodeFont();
  lexer.setDefaultFont(font);
  // As in StyleLua, the settings for all styles come first and the single styles refine them.
  lexer.setFont(font, -1);
  lexer.setDefaultPaper(Colour(t.ListBackground));
  lexer.setPaper(Colour(t.ListBackground), -1);
  lexer.setColor(Colour(t.Text), -1);
  QFont bold = font;
  bold.setBold(true);
  QFont italic = font;
  italic.setItalic(true);
  // QsciLexerJavaScript derives from QsciLexerCPP, whose style numbers it uses.
  lexer.setColor(QColor(0xFF, 0x00, 0xFF), QsciLexerCPP::Keyword);
  lexer.setFont(bold, QsciLexerCPP::Keyword);
  lexer.setColor(QColor(0x00, 0x80, 0x00), QsciLexerCPP::SingleQuotedString);
  lexer.setColor(QColor(0x00, 0x80, 0x80), QsciLexerCPP::DoubleQuotedString);
  lexer.setColor(QColor(0x00, 0x80, 0x80), QsciLexerCPP::Operator);
  for (int style : {QsciLexerCPP::Comment, QsciLexerCPP::CommentLine, QsciLexerCPP::CommentDoc}) {
    lexer.setColor(QColor(0xC0, 0xC0, 0xC0), style);
    lexer.setFont(italic, style);
  }
  lexer.setColor(QColor(0x00, 0x00, 0x80), QsciLexerCPP::Number);
  lexer.setFont(bold, QsciLexerCPP::Number);
}

}  // namespace

namespace FramesServices {
TAdvMemoHost& AdvMemoHost() { return AdvMemoHostSlot.Get(); }
void SetAdvMemoHost(TAdvMemoHost* host) { AdvMemoHostSlot.Set(host); }
}  // namespace FramesServices

// The picture of bookmark n, as the gutter shows it: the digit on the bookmark colour.
QIcon TFrameAdvMemo::BookmarkIcon(int n) {
  // The size matches the 16 by 16 picture that BuildMemo asks for as a marker. Painting on a
  // pixmap needs the running GUI application.
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.fillRect(QRect(2, 1, 12, 14), ToQColor(TTheme::Get().DarkBlue));
  QFont font(QStringLiteral("Hack"));
  font.setPixelSize(11);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(2, 1, 12, 14), Qt::AlignCenter, QString::number(n));
  return QIcon(picture);
}

// ---------------------------------------------------------------------------------------
// Construction

TFrameAdvMemo::TFrameAdvMemo(QWidget* owner) : TFrameAdvMemo(owner, SyntaxLua, true) {}

// The frame belongs to its owner through Qt's parent link. Unlike the public constructor, this way
// applies the given syntax and hides the professional menu entries below user level 3.
TFrameAdvMemo* TFrameAdvMemo::CreateWithSyntax(QWidget* owner, int kind) {
  return new TFrameAdvMemo(owner, kind, false);
}

// The nesting exists before the body runs because ApplyLexer already reads its levels through
// RebuildFolding. The editor and the menu must be built before the lexer and the visibility of
// actions are set.
TFrameAdvMemo::TFrameAdvMemo(QWidget* owner, int kind, bool formConstructor)
    : QWidget(owner), FNesting(std::make_unique<TStringNesting>()), FKind(kind) {
  setObjectName(QStringLiteral("FrameAdvMemo"));
  BuildMemo();
  BuildMenu();
  // The form constructor leaves the menu entries as BuildMenu made them and does not ask the host
  // for the user level.
  if (formConstructor) {
    ApplyLexer(SyntaxLua);
  } else {
    SetSyntax(kind);
    const bool professional = FramesServices::AdvMemoHost().UserLevel() >= 3;
    for (const char* name : {"MenuItemCopyHTML", "MenuItemUniCode", "MenuItemMiniDraw"})
      if (QAction* a = Action(QString::fromLatin1(name))) a->setVisible(professional);
    FMenuSnippets->menuAction()->setVisible(professional);
    FMenuLineOffset->menuAction()->setVisible(professional);
  }
  FTimer = new QTimer(this);
  FTimer->setObjectName(QStringLiteral("Timer"));
  FTimer->setInterval(500);
  connect(FTimer, &QTimer::timeout, this, &TFrameAdvMemo::TimerTimer);
  FTimer->start();
  // Gives the nesting as many empty lines as the editor has, so that the line counts agree from
  // the start and UpdateNesting can work on the changed lines alone.
  FNesting->UpdateAll(LineCount(), [](int) { return std::string_view(); });
}

// Defined here because the unique_ptr needs the complete TStringNesting to delete it.
TFrameAdvMemo::~TFrameAdvMemo() = default;

void TFrameAdvMemo::BuildMemo() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FMemo = new QsciScintilla(this);
  FMemo->setObjectName(QStringLiteral("MemoEdit"));
  // In UTF-8 mode Scintilla's positions count bytes, not characters, which is why the code below
  // measures inserted text by its UTF-8 size.
  FMemo->setUtf8(true);
  FMemo->setEolMode(QsciScintilla::EolUnix);
  FMemo->setTabWidth(2);
  FMemo->setIndentationsUseTabs(false);
  FMemo->setAutoIndent(true);
  FMemo->setWrapMode(QsciScintilla::WrapNone);
  FMemo->setEdgeMode(QsciScintilla::EdgeNone);
  FMemo->setCaretLineVisible(false);
  FMemo->setBraceMatching(QsciScintilla::SloppyBraceMatch);
  FMemo->setAutoCompletionSource(QsciScintilla::AcsNone);
  FMemo->setContextMenuPolicy(Qt::CustomContextMenu);
  FMemo->setFont(CodeFont());
  layout->addWidget(FMemo, 1);

  FLabelError = new QLabel(this);
  FLabelError->setObjectName(QStringLiteral("LabelError"));
  FLabelError->setTextFormat(Qt::PlainText);
  FLabelError->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long message wraps and sets no least width: the frame (and a window that holds
  // it) stays as narrow as its owner wants, whatever path the message names.
  FLabelError->setWordWrap(true);
  FLabelError->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(FLabelError);

  const TTheme& t = TTheme::Get();
  TTheme::ApplyToMemo(FMemo);
  FMemo->setPaper(Colour(t.ListBackground));
  FMemo->setColor(Colour(t.Text));
  FMemo->setSelectionBackgroundColor(Colour(t.Yellow));
  FMemo->setSelectionForegroundColor(Qt::black);

  // Gutter: numbers (text margin: the numbers count from the line offset and the error
  // line has a red background), bookmarks, the active-line stripe, the modified stripe,
  // folds.
  FMemo->setMarginType(MarginNumbers, QsciScintilla::TextMarginRightJustified);
  // An empty mask keeps marker symbols out of the number margin.
  FMemo->setMarginMarkerMask(MarginNumbers, 0);
  FMemo->setMarginType(MarginBookmarks, QsciScintilla::SymbolMargin);
  // Ten bits, 0 to 9, for the ten bookmarks; the mask matches the markers defined below only while
  // MarkerBookmark0 is 0.
  FMemo->setMarginMarkerMask(MarginBookmarks, 0x3FF);
  FMemo->setMarginWidth(MarginBookmarks, 17);
  FMemo->setMarginType(MarginActive, QsciScintilla::SymbolMargin);
  FMemo->setMarginMarkerMask(MarginActive, 1 << MarkerActive);
  FMemo->setMarginWidth(MarginActive, 4);
  FMemo->setMarginType(MarginModified, QsciScintilla::SymbolMargin);
  FMemo->setMarginMarkerMask(MarginModified, 1 << MarkerModified);
  FMemo->setMarginWidth(MarginModified, 4);
  // Relies on the margins being numbered without gaps from MarginNumbers to MarginModified; the
  // fold margin gets its colours separately below.
  for (int m = MarginNumbers; m <= MarginModified; ++m) FMemo->setMarginBackgroundColor(m, Colour(t.Background));
  // Markers go through the editor's own definitions: it adds only markers it defined.
  for (int n = 0; n < 10; ++n) {
    // The digit drawn whole on its tag, as the bookmark menus show it (a character marker
    // was cut to a sliver by the narrow margin).
    FMemo->markerDefine(BookmarkIcon(n).pixmap(16, 16), MarkerBookmark0 + n);
  }
  for (int n = 0; n < 6; ++n) {
    // A Background marker has no symbol but colours the line it stands on. UpdateShades puts at
    // most one of the six on a line.
    FMemo->markerDefine(QsciScintilla::Background, MarkerShade0 + n);
    FMemo->setMarkerBackgroundColor(Colour(t.Severity[5 + n]), MarkerShade0 + n);
  }
  // The error marker draws nothing itself; the red number comes from StyleGutterError in
  // UpdateLineNumbers.
  FMemo->markerDefine(QsciScintilla::Invisible, MarkerError);
  FMemo->markerDefine(QsciScintilla::FullRectangle, MarkerActive);
  FMemo->setMarkerBackgroundColor(Colour(t.Blue), MarkerActive);
  FMemo->markerDefine(QsciScintilla::FullRectangle, MarkerModified);
  FMemo->setMarkerBackgroundColor(Colour(t.Orange), MarkerModified);

  FMemo->setFolding(QsciScintilla::BoxedTreeFoldStyle, MarginFold);
  FMemo->setFoldMarginColors(Colour(t.Background), Colour(t.Background));

  connect(FMemo, &QsciScintillaBase::SCN_MODIFIED, this,
          [this](int position, int type, const char*, int, int linesAdded, int, int, int, int, int) {
            Modified(position, type, linesAdded);
          });
  // Scintilla sends this after scrolling as well as after changes, and UpdateLineNumbers needs
  // both, since it fills only the lines on screen.
  connect(FMemo, &QsciScintillaBase::SCN_UPDATEUI, this, [this](int) { UpdateLineNumbers(); });
  connect(FMemo, &QsciScintilla::userListActivated, this, [this](int, const QString& entry) {
    // "<type> <name>": the name replaces the token's last part.
    const QString name = entry.section(QLatin1Char(' '), 1);
    const QString token = TokenAtCursor();
    // For "block.getNa" the cut is 5 and the typed part "getNa", so choosing "getName" replaces
    // only that part. Without a dot or colon both searches give -1, and the whole token counts as
    // typed.
    const int cut = std::max(token.lastIndexOf(QLatin1Char('.')), token.lastIndexOf(QLatin1Char(':')));
    const QString typed = token.mid(cut + 1);
    int line = 0;
    int index = 0;
    FMemo->getCursorPosition(&line, &index);
    FMemo->setSelection(line, index - int(typed.toUtf8().size()), line, index);
    FMemo->replaceSelectedText(name);
  });
  connect(FMemo, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    PopupMenuPopup();
    FPopupMenu->popup(FMemo->mapToGlobal(p));
  });
  // Keys can arrive at the editor or at its viewport, so eventFilter watches both.
  FMemo->installEventFilter(this);
  FMemo->viewport()->installEventFilter(this);
  FIdle = new QTimer(this);
  FIdle->setInterval(200);
  connect(FIdle, &QTimer::timeout, this, &TFrameAdvMemo::IdleUpdate);
  FIdle->start();
}

// A colouring that is neither JavaScript nor one of the two Lua kinds removes the lexer and shows
// plain text.
void TFrameAdvMemo::ApplyLexer(int colouring) {
  // The editor takes over the lexer; the previous one goes with it.
  QsciLexer* old = FMemo->lexer();
  if (colouring == SyntaxJavaScript) {
    auto* lexer = new QsciLexerJavaScript(FMemo);
    StyleJavaScript(*lexer);
    FMemo->setLexer(lexer);
  } else if (colouring == SyntaxLua || colouring == SyntaxLuaNoCheck) {
    auto* lexer = new QsciLexerLua(FMemo);
    StyleLua(*lexer);
    FMemo->setLexer(lexer);
  } else {
    FMemo->setLexer(nullptr);
    // Without a lexer the editor's own font counts, so the code font is set again.
    FMemo->setFont(CodeFont());
  }
  // Deleted only now, because the editor used the old lexer until setLexer replaced it. Deleting
  // null on the first call does nothing.
  delete old;
  // The folds are the long-bracket regions, not the lexer's.
  FMemo->SendScintilla(QsciScintillaBase::SCI_SETPROPERTY, "fold", "0");
  const TTheme& t = TTheme::Get();
  // The gutter styles are set after the lexer, since changing it can reset the editor's styles.
  FMemo->SendScintilla(QsciScintillaBase::SCI_STYLESETFONT, StyleGutter, "Hack");
  FMemo->SendScintilla(QsciScintillaBase::SCI_STYLESETSIZE, StyleGutter, CodeFontSize);
  FMemo->SendScintilla(QsciScintillaBase::SCI_STYLESETFORE, StyleGutter, QColor(Qt::black));
  FMemo->SendScintilla(QsciScintillaBase::SCI_STYLESETBACK, StyleGutter, Colour(t.Background));
  FMemo->SendScintilla(QsciScintillaBase::SCI_STYLESETFONT, StyleGutterError, "Hack");
  FMemo->SendScintilla(QsciScintillaBase::SCI_STYLESETSIZE, StyleGutterError, CodeFontSize);
  FMemo->SendScintilla(QsciScintillaBase::SCI_STYLESETFORE, StyleGutterError, QColor(Qt::black));
  FMemo->SendScintilla(QsciScintillaBase::SCI_STYLESETBACK, StyleGutterError, Colour(t.Red));
  // A width of 0 differs from any width UpdateLineNumbers computes, which is at least 12, so the
  // margin is sized anew for the styles just set.
  FMemo->setMarginWidth(MarginNumbers, 0);
  UpdateLineNumbers();
  // Writes the bracket regions' fold levels back, in case the lexer change replaced them.
  RebuildFolding();
}

void TFrameAdvMemo::SetSyntax(int kind) {
  // Only the colouring changes: the kind (and with it the live check) is fixed at
  // construction.
  if (kind < 0 || kind > 3) return;
  ApplyLexer(kind);
}

// FReadOnly holds the lasting wish; SetEditorText lifts the editor's own flag for a moment without
// touching it. The timers read FReadOnly.
void TFrameAdvMemo::SetReadOnly(bool readOnly) {
  FReadOnly = readOnly;
  FMemo->setReadOnly(readOnly);
}

// Two flags count: FModified, set through SetModified, and the editor's own, which follows typing
// and undo. SetEditorText clears only the second.
bool TFrameAdvMemo::IsModified() const { return FModified || FMemo->isModified(); }

void TFrameAdvMemo::SetModified(bool modified) {
  FModified = modified;
  FMemo->setModified(modified);
  // Clearing the state also removes the stripes; setting it adds none, since no edited line is
  // known here.
  if (!modified) FMemo->markerDeleteAll(MarkerModified);
}

// ---------------------------------------------------------------------------------------
// Text

bool TFrameAdvMemo::SetEditorText(const QString& text) {
  // While this is set, Modified still records the edits but queues no update, so a text set by the
  // program does not announce itself through TextChanged.
  FSettingText = true;
  const bool readOnly = FMemo->isReadOnly();
  // A read-only editor refuses changes made by the program too, so the flag is lifted for the
  // replacement and then put back.
  FMemo->setReadOnly(false);
  QString lf = text;
  lf.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  FMemo->setText(lf);
  FMemo->setModified(false);
  FMemo->setReadOnly(readOnly);
  FSettingText = false;
  FMemo->markerDeleteAll(MarkerModified);
  // Consumes the edits recorded during setText at once, since no queued update will do it.
  UpdateNesting(false);
  return true;
}

// FModified comes out as it went in: a text set by the program is neither an edit by the user nor
// a save.
void TFrameAdvMemo::SetSource(const std::string& text) {
  const bool modified = FModified;
  SetEditorText(QString::fromUtf8(text.data(), qsizetype(text.size())));
  FModified = modified;
}

void TFrameAdvMemo::SetText(const QString& text) {
  const bool modified = FModified;
  SetEditorText(text);
  FModified = modified;
}

// Reads the editor's buffer directly instead of converting through QString. The pointer holds only
// until the next change, so a copy is returned; line ends are converted only when a carriage
// return is found.
std::string TFrameAdvMemo::GetSource() const {
  const auto length = std::size_t(FMemo->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
  const char* data = static_cast<const char*>(FMemo->SendScintillaPtrResult(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
  if (!data || length == 0) return std::string();
  const std::string_view view(data, length);
  if (view.find('\r') == std::string_view::npos) return std::string(view);
  return CRLFToLF(view);
}

QString TFrameAdvMemo::Text() const { return FMemo->text(); }

std::string TFrameAdvMemo::SelectedText() const { return FMemo->selectedText().toStdString(); }

void TFrameAdvMemo::ReplaceSelection(const std::string& text) {
  FMemo->replaceSelectedText(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void TFrameAdvMemo::LoadFromFile(const QString& fileName) {
  // A named pipe or a device is refused rather than waited for.
  QFile file(fileName);
  // Both failures throw before the editor is touched, so the old text stays.
  if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly))
    throw TError(Source, __LINE__, "Can't open file '" + fileName.toStdString() + "': " + file.errorString().toStdString());
  const QByteArray bytes = file.readAll();
  SetEditorText(QString::fromUtf8(bytes));
  SetModified(false);
  // SetEditorText rebuilds the folds only when the levels changed; a loaded file gets them in any
  // case.
  RebuildFolding();
}

void TFrameAdvMemo::SaveToFile(const QString& fileName) {
  int error = 0;
  // The modified state is cleared only after a successful write, so after a failure the text still
  // counts as unsaved.
  if (!WriteTextFile(fileName, GetSource(), error))
    throw TError(Source, __LINE__, "Can't write file '" + fileName.toStdString() + "': " + FileErrorText(error).toStdString());
  SetModified(false);
}

// Going through SetEditorText, this empties a read-only editor too.
void TFrameAdvMemo::Clear() {
  SetEditorText(QString());
  SetModified(false);
}

int TFrameAdvMemo::LineCount() const { return FMemo->lines(); }

QString TFrameAdvMemo::Line(int index) const {
  // QScintilla returns the line together with its line end, which the loop below takes off.
  QString text = FMemo->text(index);
  while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) text.chop(1);
  return text;
}

void TFrameAdvMemo::AddEmptyLine() { AddLine(QString()); }

void TFrameAdvMemo::AddLine(const QString& text) {
  // An empty editor holds one empty line: the first added line takes its place.
  if (FMemo->length() == 0 && LineCount() <= 1) {
    FMemo->append(text);
  } else {
    // The line break goes in front, so the text does not end in one: "one" and then "two" gives
    // "one\ntwo".
    FMemo->append(QLatin1Char('\n') + text);
  }
  UpdateNesting(false);
}

void TFrameAdvMemo::AddLines(const QStringList& lines) {
  // Each line runs AddLine's nesting update of its own.
  for (const QString& line : lines) AddLine(line);
}

void TFrameAdvMemo::InsertLine(int index, const QString& text) {
  // An index at or behind the end appends; a negative one counts as 0 below.
  if (index >= LineCount()) {
    AddLine(text);
    return;
  }
  // Here the line break follows the text and pushes the present line down.
  FMemo->insertAt(text + QLatin1Char('\n'), std::max(index, 0), 0);
  UpdateNesting(false);
}

// Replaces the content of an existing line and leaves its line end alone. The nesting is not
// updated here: the change reaches Modified, which queues that, and a caller that needs it sooner
// calls UpdateNesting.
void TFrameAdvMemo::SetLineText(int line, const QString& text) {
  const QByteArray bytes = FMemo->text(line).toUtf8();
  // Counted in bytes, as Scintilla's target is: "ä=1" with its line break has 5 bytes, so end
  // becomes 4.
  int end = int(bytes.size());
  while (end > 0 && (bytes[end - 1] == '\n' || bytes[end - 1] == '\r')) --end;
  const long start = FMemo->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line);
  FMemo->SendScintilla(QsciScintillaBase::SCI_SETTARGETSTART, start);
  FMemo->SendScintilla(QsciScintillaBase::SCI_SETTARGETEND, start + end);
  const QByteArray replacement = text.toUtf8();
  FMemo->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, replacement.size(), replacement.constData());
}

void TFrameAdvMemo::InsertText(const QString& text) {
  int line = 0;
  int column = 0;
  FMemo->getCursorPosition(&line, &column);
  const QString before = Line(line).left(column);
  QString inserted = text;
  // Only when nothing but blanks stands before the cursor do the further lines get its indent: at
  // column 4, "if a then\nend" becomes "if a then\n    end". Behind code the text goes in
  // unchanged.
  if (before.trimmed().isEmpty()) inserted.replace(QLatin1String("\n"), QLatin1String("\n") + QString(column, QLatin1Char(' ')));
  FMemo->insert(inserted);
  // The cursor goes behind the inserted text.
  const long position = FMemo->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
  FMemo->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, position + long(inserted.toUtf8().size()));
  UpdateNesting(false);
}

void TFrameAdvMemo::RemoveCommonIndent() {
  // INT_MAX means that no line with text was found yet; if it stays, there is nothing to remove.
  int common = INT_MAX;
  const int count = LineCount();
  for (int i = 0; i < count; ++i) {
    const QString line = Line(i);
    if (line.trimmed().isEmpty()) continue;
    int blanks = 0;
    while (blanks < line.size() && line[blanks] == QLatin1Char(' ')) ++blanks;
    // Lines with 4 and 6 blanks give 4 and end up with 0 and 2. Only blanks count, so one line
    // starting with a tab gives 0 and stops the change.
    common = std::min(common, blanks);
  }
  if (common == INT_MAX || common == 0) return;
  // Puts all the line changes into one undo step. Blank lines shorter than the common indent
  // simply become empty.
  FMemo->beginUndoAction();
  for (int i = 0; i < count; ++i) SetLineText(i, Line(i).mid(common));
  FMemo->endUndoAction();
  UpdateNesting(false);
}

// ---------------------------------------------------------------------------------------
// Errors and positions

void TFrameAdvMemo::ShowError(int line, const QString& message, bool moveCursor) {
  // Lines count from 1 here, and 0 means no line. The marker and the cursor change only with the
  // line, so reporting the same error again does not pull the cursor back; the message is renewed
  // each time.
  if (line != FErrorLine) {
    FErrorLine = line;
    FMemo->markerDeleteAll(MarkerError);
    if (line > 0) {
      FMemo->markerAdd(line - 1, MarkerError);
      if (moveCursor) SetCursor(line - 1, 0);
    }
    UpdateLineNumbers();
  }
  BreakableText::SetLabelText(*FLabelError, message, false);
}

void TFrameAdvMemo::ShowLuaError(const TLuaError& error, bool moveCursor) {
  ShowError(error.Line(), QString::fromStdString(error.Message()), moveCursor);
}

void TFrameAdvMemo::ClearError() {
  if (FErrorLine != 0) {
    FErrorLine = 0;
    FMemo->markerDeleteAll(MarkerError);
    UpdateLineNumbers();
  }
  FLabelError->clear();
}

QString TFrameAdvMemo::ErrorMessage() const { return BreakableText::LabelText(*FLabelError); }

void TFrameAdvMemo::GotoLine(int line, bool mark) {
  const int target = std::clamp(line, 1, std::max(LineCount(), 1));
  SetCursor(target - 1, 0);
  // The old stripe goes first, so at most one line is active. FActiveLine 0 means none.
  FMemo->markerDeleteAll(MarkerActive);
  FActiveLine = 0;
  if (mark) {
    FActiveLine = target;
    FMemo->markerAdd(target - 1, MarkerActive);
  }
}

// Counts from 0, unlike the lines of GotoLine and ShowError.
int TFrameAdvMemo::CursorLine() const {
  int line = 0;
  int column = 0;
  FMemo->getCursorPosition(&line, &column);
  return line;
}

int TFrameAdvMemo::CursorColumn() const {
  int line = 0;
  int column = 0;
  FMemo->getCursorPosition(&line, &column);
  return column;
}

void TFrameAdvMemo::SetCursor(int line, int column) {
  FMemo->setCursorPosition(line, column);
  // Opens the folds that hide the line, since the cursor could otherwise stand in a closed region.
  FMemo->ensureLineVisible(line);
}

// ---------------------------------------------------------------------------------------
// Line numbers

void TFrameAdvMemo::SetLineOffset(int line) {
  FLineOffset = std::max(line, 0);
  UpdateLineNumbers();
}

QString TFrameAdvMemo::GutterNumber(int line) const {
  return line >= FLineOffset ? QString::number(line - FLineOffset + 1) : QString();
}

void TFrameAdvMemo::UpdateLineNumbers() {
  // Only the lines on screen carry their number text; scrolling and edits renew it, so
  // the cost follows the window's height, not the text's length.
  const int count = LineCount();
  // Room for at least three digits, so the margin does not jump in short texts. A text of 1500
  // lines has four digits and is measured with five nines.
  const int digits = std::max(3, int(QString::number(count).size()));
  const QByteArray sample = QByteArray(digits + 1, '9');
  const int width =
      int(FMemo->SendScintilla(QsciScintillaBase::SCI_TEXTWIDTH, StyleGutter, sample.constData())) + 12;
  // Set only on a difference, as this runs on each SCN_UPDATEUI.
  if (FMemo->marginWidth(MarginNumbers) != width) FMemo->setMarginWidth(MarginNumbers, width);
  const int firstVisible = int(FMemo->SendScintilla(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE));
  const int onScreen = int(FMemo->SendScintilla(QsciScintillaBase::SCI_LINESONSCREEN)) + 2;
  char buffer[32];
  for (int v = firstVisible; v < firstVisible + onScreen; ++v) {
    // Folded lines take no row on screen, so each visible row is translated into its document
    // line.
    const int line = int(FMemo->SendScintilla(QsciScintillaBase::SCI_DOCLINEFROMVISIBLE, v));
    if (line >= count) break;
    const QByteArray text = GutterNumber(line).toUtf8() + ' ';
    // FErrorLine counts from 1, the editor's line from 0.
    const int style = line + 1 == FErrorLine ? StyleGutterError : StyleGutter;
    // With a null buffer Scintilla returns only the length. The text is fetched just when the
    // lengths agree and it fits the buffer; otherwise it is written anew.
    const long length = FMemo->SendScintilla(QsciScintillaBase::SCI_MARGINGETTEXT, line, static_cast<const char*>(nullptr));
    bool same = length == text.size() && length < long(sizeof buffer);
    if (same) {
      FMemo->SendScintilla(QsciScintillaBase::SCI_MARGINGETTEXT, line, buffer);
      same = std::memcmp(buffer, text.constData(), std::size_t(length)) == 0;
    }
    // Unchanged numbers are not written again, which spares repainting while scrolling or typing.
    if (!same) FMemo->SendScintilla(QsciScintillaBase::SCI_MARGINSETTEXT, line, text.constData());
    if (FMemo->SendScintilla(QsciScintillaBase::SCI_MARGINGETSTYLE, line) != style)
      FMemo->SendScintilla(QsciScintillaBase::SCI_MARGINSETSTYLE, line, style);
  }
}

// ---------------------------------------------------------------------------------------
// Nesting, tints and folds

void TFrameAdvMemo::Modified(int position, int type, int linesAdded) {
  // Scintilla sends the same notification for markers, fold levels and styles. Those, many of them
  // caused by this class, must not count as edits.
  if (!(type & (QsciScintillaBase::SC_MOD_INSERTTEXT | QsciScintillaBase::SC_MOD_DELETETEXT))) return;
  const int line = int(FMemo->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, position));
  // The nesting hears of each edit at once and in order, so its lines stay in step with the
  // editor; scanning the text waits.
  FNesting->Edited(line, linesAdded);
  FPendingEdits.emplace_back(line, linesAdded);
  // One queued update serves all edits made before it runs.
  if (FSettingText || FUpdatePending) return;
  // The scan reads the editor, which must not be changed inside its own notification.
  FUpdatePending = true;
  // With this as context, Qt drops the queued call if the frame is destroyed first.
  QMetaObject::invokeMethod(this, [this] {
    FUpdatePending = false;
    for (const auto& [line, added] : FPendingEdits)
      for (int i = line; i <= std::min(line + std::max(added, 0), LineCount() - 1); ++i)
        if (!(FMemo->markersAtLine(i) & (1 << MarkerModified))) FMemo->markerAdd(i, MarkerModified);
    UpdateNesting(false);
    emit TextChanged();
  }, Qt::QueuedConnection);
}

// Scans the whole text when asked to or when the line counts differ, otherwise only what the
// recorded edits touched. Shades and folds are redone only where levels or lines changed.
void TFrameAdvMemo::UpdateNesting(bool full) {
  const int count = LineCount();
  // The views point straight into the editor's buffer and hold only until the text changes, so
  // they must not be kept. They end before the line break.
  const auto text = [this](int i) -> std::string_view {
    const long start = FMemo->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, i);
    const long end = FMemo->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, i);
    const auto* data = static_cast<const char*>(
        FMemo->SendScintillaPtrResult(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
    return data && end > start ? std::string_view(data + start, std::size_t(end - start)) : std::string_view();
  };
  int first = INT_MAX;
  int last = -1;
  bool changed = false;
  if (full || FNesting->LineCount() != count) {
    // The full scan reports no range, so the old levels are copied to tell whether anything
    // changed.
    const std::vector<std::uint8_t> old = FNesting->Levels();
    FNesting->UpdateAll(count, text);
    changed = old != FNesting->Levels();
    first = 0;
    last = count - 1;
  } else {
    changed = FNesting->Update(count, text, first, last);
  }
  const std::vector<std::pair<int, int>> edits = std::move(FPendingEdits);
  // A moved-from vector has no promised content; clearing it makes sure that no edit is handled
  // twice.
  FPendingEdits.clear();
  if (changed) {
    // One line further than the change, because a line's shade depends on the level of the line
    // before it too.
    UpdateShades(std::max(first, 0), std::min(last + 1, count - 1));
    RebuildFolding();
  }
  for (const auto& [line, added] : edits) {
    UpdateShades(line, std::min(line + std::max(added, 0) + 1, count - 1));
    if (changed || added <= 0) continue;
    // New lines without a change of level lie in the regions of the line after them,
    // never as a region's first line.
    const int next = line + added + 1;
    const int level = next < count ? int(FMemo->SendScintilla(QsciScintillaBase::SCI_GETFOLDLEVEL, next)) &
                                         QsciScintillaBase::SC_FOLDLEVELNUMBERMASK
                                   : int(QsciScintillaBase::SC_FOLDLEVELBASE);
    for (int i = line + 1; i <= line + added && i < count; ++i)
      FMemo->SendScintilla(QsciScintillaBase::SCI_SETFOLDLEVEL, i, level);
  }
  if (changed) FMemo->viewport()->update();
}

// Gives the tint of a line as a colour, or an invalid QColor for the first line and for lines the
// nesting does not know.
QColor TFrameAdvMemo::LineBackground(int line) const {
  if (line <= 0 || line >= FNesting->LineCount()) return QColor();
  // The lower of the two levels counts: with levels 0, 1, 1, 0 only the third line is tinted, not
  // the ones where the region opens and closes.
  const int level = std::min(FNesting->Level(line - 1), FNesting->Level(line));
  const TTheme& t = TTheme::Get();
  return level == 0 ? ToQColor(t.ListBackground) : ToQColor(t.Highlight(level));
}

void TFrameAdvMemo::UpdateShades(int first, int last) {
  const unsigned shadeMask = 0x3Fu << MarkerShade0;
  for (int i = std::max(first, 1); i <= last && i < LineCount(); ++i) {
    const int level = std::min(FNesting->Level(i - 1), FNesting->Level(i));
    const unsigned markers = unsigned(FMemo->markersAtLine(i));
    // The six shades repeat: level 1 takes the first, level 6 the last and level 7 the first
    // again. Level 0 has none.
    const int wanted = level == 0 ? -1 : MarkerShade0 + (level - 1) % 6;
    // A line that already carries exactly the wanted shade is left alone, which avoids needless
    // marker changes.
    if (wanted >= 0 && (markers & shadeMask) == (1u << wanted)) continue;
    for (int m = 0; m < 6; ++m)
      if (markers & (1u << (MarkerShade0 + m))) FMemo->markerDelete(i, MarkerShade0 + m);
    if (wanted >= 0) FMemo->markerAdd(i, wanted);
  }
  if (first <= 0 && LineCount() > 0)
    for (int m = 0; m < 6; ++m) FMemo->markerDelete(0, MarkerShade0 + m);
}

void TFrameAdvMemo::RebuildFolding() {
  const std::vector<std::uint8_t>& levels = FNesting->Levels();
  // Kept as a member, so that the regions match the fold levels written below.
  FFoldRegions = TStringNesting::FoldRegions(levels);
  const int count = FNesting->LineCount();
  // Region depth per line from the regions: the first line of a region is its header,
  // the lines after it up to its last line lie one deeper.
  std::vector<int> depth(std::size_t(count) + 1, 0);
  std::vector<bool> header(std::size_t(count), false);
  for (const auto& [start, end] : FFoldRegions) {
    // A region within one line has nothing to hide and gets no header.
    if (end <= start) continue;
    header[std::size_t(start)] = true;
    depth[std::size_t(start) + 1] += 1;
    depth[std::size_t(end) + 1] -= 1;
  }
  int running = 0;
  for (int i = 0; i < count; ++i) {
    running += depth[std::size_t(i)];
    int level = QsciScintillaBase::SC_FOLDLEVELBASE + running;
    if (header[std::size_t(i)]) level |= QsciScintillaBase::SC_FOLDLEVELHEADERFLAG;
    // Writing only differing levels keeps Scintilla from sending a notification for each line.
    if (FMemo->SendScintilla(QsciScintillaBase::SCI_GETFOLDLEVEL, i) != level)
      FMemo->SendScintilla(QsciScintillaBase::SCI_SETFOLDLEVEL, i, level);
  }
}

// ---------------------------------------------------------------------------------------
// Live check and Lua services

void TFrameAdvMemo::RestartTimer() {
  // Starting a running timer begins its interval again, so the check waits until typing pauses. A
  // stopped timer stays stopped.
  if (FTimer->isActive()) FTimer->start();
}

void TFrameAdvMemo::TimerTimer() {
  // The folds are written once more on the first tick, before the test below, so read-only and
  // unchecked texts get them too.
  if (FFirstTick) {
    FFirstTick = false;
    RebuildFolding();
  }
  if (FReadOnly || FKind != SyntaxLua) return;
  // Stopped during the work, so the next interval counts from the end of the check and a long
  // check does not cause ticks to pile up.
  FTimer->stop();
  UpdateNesting(false);
  LiveCheck();
  FTimer->start();
}

// Returns whether the text compiles and shows the result in the gutter and the label. Without
// memory for a Lua state it returns true and leaves the display as it is.
bool TFrameAdvMemo::LiveCheck() {
  // A bare state, compile only: the text is never run.
  lua_State* L = luaL_newstate();
  if (!L) return true;
  *static_cast<void**>(lua_getextraspace(L)) = nullptr;
  const auto length = std::size_t(FMemo->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
  const char* data = static_cast<const char*>(FMemo->SendScintillaPtrResult(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
  std::string copy;
  if (data && std::memchr(data, '\r', length)) {
    copy = CRLFToLF(std::string_view(data, length));
    data = copy.data();
  }
  // Mode "t" accepts source text only and refuses a precompiled chunk.
  const int status = luaL_loadbufferx(L, data ? data : "", data ? length : 0, "=Lua", "t");
  const bool ok = status == LUA_OK;
  if (!ok) {
    // The error is built before lua_close, which frees the message on the stack.
    const TLuaError error(L, status, std::string(), std::string());
    // The cursor stays where it is, since the user may be typing while the timer checks.
    ShowLuaError(error, false);
  } else if (FErrorLine != 0 || !FLabelError->text().isEmpty()) {
    // Reached only when an error is still shown, so a correct text does not touch the display on
    // each tick.
    ShowError(0, QString(), false);
  }
  lua_close(L);
  return ok;
}

// Compiles through TLua and reports to the user directly, not in the gutter. The leading :: in the
// handler is needed because the member ShowLuaError would otherwise hide the free function.
void TFrameAdvMemo::Check() {
  try {
    TLua lua(QStringLiteral("TFrameAdvMemo::Check"), GetSource(), TLua::MaskRestricted);
    lua.Check();
  } catch (const TLuaError& e) {
    ::ShowLuaError(e);
  } catch (const TError& e) {
    Services::ErrorDisplay().ShowError(e);
  }
}

namespace {
// Whether the text compiles (never run).
bool Compiles(const std::string& text) {
  lua_State* L = luaL_newstate();
  if (!L) return false;
  *static_cast<void**>(lua_getextraspace(L)) = nullptr;
  // Leaves the compiled function or the message on the stack; closing the state frees either.
  const bool ok = luaL_loadbufferx(L, text.data(), text.size(), "=Lua", "t") == LUA_OK;
  lua_close(L);
  return ok;
}

// The script libraries a browsed script may use, in opening order; those this build
// lacks are stand-ins that fail on use.
constexpr const char* BrowseLibraries[] = {"Sys",      "Korva",       "Token",  "Parallel", "Socket", "Pack",
                                           "Struct",   "MessagePack", "Solve",  "Profiler", "M1COM",  "TinkerForge",
                                           "Serial",   "DLLBlock",    "JSON",   "BASE64",   "Zip",    "Live",
                                           "AFrame",   "Word",        "SV",     "Python"};
}  // namespace

void TFrameAdvMemo::Browse() {
  try {
    // A text that ends in a return of its own (a module such as the Lua source
    // block's "return block") would not compile with the appended line: it runs as it
    // is, and its first result is browsed.
    std::string text = GetSource() + "\nreturn block";
    // In Lua a return must be the last statement, so "return block" followed by the added line
    // fails and the plain text is taken. When neither compiles, the longer text stays and its
    // error is reported; the added line is last, so earlier line numbers still match.
    if (!Compiles(text) && Compiles(GetSource())) text = GetSource();
    TLua lua(window()->windowTitle(), text, TLua::MaskRestricted);
    // A name for which no library is created is skipped.
    for (const char* name : BrowseLibraries)
      if (TLuaLibrary* library = RunLibraries::Create(name)) lua.AddLibrary(library, true);
    // One result: the script's global `block` (nil when it defines none) on top.
    lua.Run(1);
    // The browser gets the Lua state itself, which is a local and ends with this method.
    FramesServices::ShowValueBrowser(this, lua, false, QString(), 100, 5);
  } catch (const TLuaError& e) {
    ::ShowLuaError(e);
  } catch (const TError& e) {
    Services::ErrorDisplay().ShowError(e);
  }
}

// ---------------------------------------------------------------------------------------
// Keys and idle

bool TFrameAdvMemo::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FMemo || watched == FMemo->viewport()) {
    if (event->type() == QEvent::KeyPress) {
      // A false result means that the key was handled here; returning true keeps it from the
      // editor.
      if (!MemoEditKeyDown(static_cast<QKeyEvent*>(event))) return true;
    } else if (event->type() == QEvent::ShortcutOverride) {
      // The editor's own commands come before the window's shortcuts; ours too.
      if (IsCommandKey(static_cast<QKeyEvent*>(event))) event->accept();
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Runs every 200 ms from FIdle and sets the menu entries from the editor's present state, so no
// edit or selection has to report itself.
void TFrameAdvMemo::IdleUpdate() {
  const bool writable = !FReadOnly;
  const auto enable = [this](const char* name, bool on) {
    // An action that is not found by its name is skipped.
    if (QAction* a = Action(QString::fromLatin1(name))) a->setEnabled(on);
  };
  enable("MenuItemUndo", writable && FMemo->isUndoAvailable());
  enable("MenuItemRedo", writable && FMemo->isRedoAvailable());
  // Copying needs only a selection and stays possible in a read-only text; cutting needs a
  // writable one too.
  const bool canCopy = FMemo->hasSelectedText();
  enable("MenuItemCopy", canCopy);
  enable("MenuItemCopyHTML", canCopy);
  enable("MenuItemCut", writable && canCopy);
  enable("MenuItemPast", writable);
  if (FMenuPasteSpecial) FMenuPasteSpecial->setEnabled(writable);
  if (FMenuSnippets) FMenuSnippets->setEnabled(writable);
  enable("MenuItemUniCode", writable);
  enable("MenuItemMiniDraw", writable);
  enable("MenuItemReplace", writable);
}
