/*
 * Reads JSON text into a tree of text entries by recursive descent and writes such a tree back as
 * JSON. One scanner, passed by reference through the nested Parse calls, holds the reading
 * position and a single token of lookahead; a parser decides on the current token and then moves
 * on. Syntax errors leave the parsers as exceptions, and the half-built tree is freed by the
 * owning containers on the way out. The writer has no type information, so it chooses between
 * literal and quoted form from the text of a value alone.
 */
#include "Core/JSON.h"

// ---------------------------------------------------------------------------
// Scanner

QString TJSONScanner::TError::Text() const {
  const char* message = "";
  switch (Expected) {
  case '-': message = "JSON: Syntax error"; break;
  case ':': message = "JSON: Missing ':'"; break;
  case '[': message = "JSON: Missing '['"; break;
  case ']': message = "JSON: Missing ']'"; break;
  case '{': message = "JSON: Missing '{'"; break;
  case '}': message = "JSON: Missing '}'"; break;
  default: break;
  }
  return QString::fromLatin1(message) + QStringLiteral(" at position ") + QString::number(Position) +
         QStringLiteral(" in line ") + QString::number(Line) + QStringLiteral(", columne ") +
         QString::number(Column);
}

// Builds the message on demand in the mutable FWhat, so the returned pointer lives no longer than
// this error object and its next what() call. Building can run out of memory, and what() must not
// throw, hence the fixed text as a fallback.
const char* TJSONScanner::TError::what() const noexcept {
  try {
    FWhat = Text().toStdString();
  } catch (...) {
    return "JSON: Syntax error";
  }
  return FWhat.c_str();
}

TJSONScanner::TJSONScanner(const QString& text) : FText(text) {
  // NextToken starts from the character already in FChar, so one must be loaded first.
  NextChar();
  NextToken();
}

void TJSONScanner::NextChar() {
  if (FPosition <= FText.size()) {
    FChar = FText.at(FPosition - 1).unicode();
    ++FPosition;
  } else {
    FChar = 0;
  }
  // Lines are counted before the replacement below turns the line feed into a blank; in the other
  // order FLine would stay 0.
  if (FChar == u'\n') {
    ++FLine;
    FColumn = 0;
  } else {
    ++FColumn;
  }
  if (FChar >= 1 && FChar <= 31) FChar = u' ';
}

void TJSONScanner::Raise(char expected) const { throw TError(expected, FPosition - 1, FLine, FColumn); }

namespace {

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool IsLiteralChar(char16_t c) {
  return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'E' || c == u'e';
}

}  // namespace

// Entered with FChar on the opening quote and FTokenText cleared by NextToken. On success FChar is
// the character after the closing quote; on an error the text read so far stays in FTokenText and
// only the token tells of the failure.
void TJSONScanner::ScanString() {
  for (;;) {
    NextChar();
    if (FChar == 0) {
      FToken = tkError;
      return;
    }
    if (FChar == u'"') {
      NextChar();
      FToken = tkString;
      return;
    }
    if (FChar != u'\\') {
      FTokenText.append(QChar(FChar));
      continue;
    }
    NextChar();
    switch (FChar) {
    case u'"': case u'/': case u'\\': FTokenText.append(QChar(FChar)); break;
    case u'b': FTokenText.append(QChar(8)); break;
    case u'f': FTokenText.append(QChar(12)); break;
    case u'n': FTokenText.append(QChar(10)); break;
    case u'r': FTokenText.append(QChar(13)); break;
    case u't': FTokenText.append(QChar(9)); break;
    case u'u': {
      unsigned code = 0;
      for (int i = 0; i < 4; ++i) {
        NextChar();
        const int digit = HexValue(FChar);
        if (digit < 0) {
          FToken = tkError;
          return;
        }
        code = code * 16 + static_cast<unsigned>(digit);
      }
      FTokenText.append(QChar(static_cast<char16_t>(code)));
      break;
    }
    default: FToken = tkError; return;
    }
  }
}

// The caller has matched the first letter through FChar, so comparing starts at the second. What
// follows the word is not examined here: "truex" gives the literal true, and the x becomes the
// next token, an error.
void TJSONScanner::ScanWord(const char* word) {
  FTokenText = QString::fromLatin1(word);
  for (const char* p = word + 1; *p; ++p) {
    NextChar();
    if (FChar != static_cast<unsigned char>(*p)) {
      FToken = tkError;
      return;
    }
  }
  NextChar();
  FToken = tkLiteral;
}

// On entry FChar is the first character not yet used, and each successful scan leaves it just
// behind its token. Code that adds a token kind must keep to this, or a character is lost or read
// twice.
void TJSONScanner::NextToken() {
  while (FChar == u' ') NextChar();
  FTokenText.clear();
  switch (FChar) {
  case 0: FToken = tkEnd; return;
  case u',': case u':': case u'[': case u']': case u'{': case u'}':
    // Punctuation is its own token code; these characters all lie above the tk values 0 to 3, so
    // the two cannot collide.
    FToken = static_cast<std::uint8_t>(FChar);
    NextChar();
    return;
  case u'"': ScanString(); return;
  case u'f': ScanWord("false"); return;
  case u'n': ScanWord("null"); return;
  case u't': ScanWord("true"); return;
  default: break;
  }
  if (FChar == u'+' || FChar == u'-' || (FChar >= u'0' && FChar <= u'9')) {
    do {
      FTokenText.append(QChar(FChar));
      NextChar();
    } while (IsLiteralChar(FChar));
    FToken = tkLiteral;
    return;
  }
  // FChar is not advanced, so further calls stop at the same character again.
  FToken = tkError;
}

bool TJSONScanner::Accept(std::uint8_t token) {
  if (FToken != token) return false;
  NextToken();
  return true;
}

void TJSONScanner::Expect(std::uint8_t token) {
  if (!Accept(token)) Raise(static_cast<char>(token));
}

// ---------------------------------------------------------------------------
// Containers

TJSONBase::~TJSONBase() {
  // Deleting a nested container runs this destructor for its own entries, so an owning tree goes
  // with its root. A container that does not own leaves its nested ones alone.
  if (FOwning)
    for (TEntry& entry : FEntries) delete entry.Object;
}

QString TJSONBase::Name(int index) const {
  if (index < 0 || index >= Count()) return {};
  const QString& text = FEntries[static_cast<std::size_t>(index)].Text;
  const qsizetype tab = text.indexOf(u'\t');
  return tab < 0 ? text : text.left(tab);
}

QString TJSONBase::Value(int index) const {
  if (index < 0 || index >= Count()) return {};
  const QString& text = FEntries[static_cast<std::size_t>(index)].Text;
  const qsizetype tab = text.indexOf(u'\t');
  // Only the first tab separates: "a\t1\t2" has the value "1\t2".
  return tab < 0 ? text : text.mid(tab + 1);
}

TJSONObject* TJSONBase::Object(int index) const {
  // The cast passes a null from Container on and turns an array into null, so one test by the
  // caller covers all these cases.
  return dynamic_cast<TJSONObject*>(Container(index));
}

TJSONBase* TJSONBase::Container(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return FEntries[static_cast<std::size_t>(index)].Object;
}

void TJSONBase::AddText(const QString& text) { FEntries.push_back({text, nullptr}); }

void TJSONBase::AddValue(const QString& name, const QString& value) {
  FEntries.push_back({name + u'\t' + (value.isEmpty() ? QStringLiteral("null") : value), nullptr});
}

void TJSONBase::AddObject(const QString& name, TJSONBase* object) {
  if (FOwning) {
    // push_back may throw for lack of memory. Until the entry is stored the guard owns the object
    // and frees it; afterwards the entry does, and the guard must let go to avoid a double delete.
    std::unique_ptr<TJSONBase> guard(object);
    FEntries.push_back({name, object});
    guard.release();
  } else {
    FEntries.push_back({name, object});
  }
}

void TJSONBase::ParseNested(TJSONScanner& scanner, const QString& name, int depth) {
  // The top container has depth 0 and its children depth 1, so a container at depth 512 can still
  // be read but cannot hold another one.
  if (depth >= JSONMaxDepth) scanner.Raise('-');
  // The entry owns the container at once, so that a failing parse frees it with us.
  if (scanner.Token() == '[') {
    auto* array = new TJSONArray(true);
    AddObject(name, array);
    array->Parse(scanner, depth + 1);
  } else {
    auto* object = new TJSONObject(true);
    AddObject(name, object);
    object->Parse(scanner, depth + 1);
  }
}

TJSONObject::TJSONObject(const QString& text) : TJSONBase(true) {
  TJSONScanner scanner(text);
  // When this throws, the base class is already constructed, so its destructor still runs and
  // frees the nested containers added so far.
  Parse(scanner);
}

void TJSONObject::Parse(TJSONScanner& scanner, int depth) {
  scanner.Expect('{');
  if (scanner.Token() == '}') {
    scanner.Expect('}');
    return;
  }
  do {
    const std::uint8_t token = scanner.Token();
    if (token == TJSONScanner::tkString) {
      // A copy, because NextToken clears the text that TokenText refers to.
      const QString name = scanner.TokenText();
      scanner.NextToken();
      scanner.Expect(':');
      const std::uint8_t value = scanner.Token();
      if (value == TJSONScanner::tkString || value == TJSONScanner::tkLiteral) {
        AddValue(name, scanner.TokenText());
        scanner.NextToken();
      } else if (value == '[' || value == '{') {
        ParseNested(scanner, name, depth);
      }
      // Any other token: the member is dropped, the token stays for what follows.
    } else if (token == '[' || token == '{') {
      ParseNested(scanner, QString(), depth);
    } else {
      scanner.Raise('-');
    }
  } while (scanner.Accept(','));
  scanner.Expect('}');
}

TJSONArray::TJSONArray(const QString& text) : TJSONBase(true) {
  TJSONScanner scanner(text);
  Parse(scanner);
}

void TJSONArray::Parse(TJSONScanner& scanner, int depth) {
  scanner.Expect('[');
  if (scanner.Accept(']')) return;
  for (;;) {
    const std::uint8_t token = scanner.Token();
    if (token == TJSONScanner::tkString) {
      const QString text = scanner.TokenText();
      // Whether the string is an element or the name of a container shows only in the token after
      // it, so the string is copied and passed first.
      scanner.NextToken();
      if (scanner.Accept(':')) {
        if (scanner.Token() != '[' && scanner.Token() != '{') scanner.Raise('-');
        ParseNested(scanner, text, depth);
      } else {
        AddText(text);
      }
    } else if (token == TJSONScanner::tkLiteral) {
      AddText(scanner.TokenText());
      scanner.NextToken();
    } else if (token == '[' || token == '{') {
      ParseNested(scanner, QString(), depth);
    } else {
      scanner.Raise('-');
    }
    if (scanner.Accept(',')) continue;
    scanner.Expect(']');
    return;
  }
}

// ---------------------------------------------------------------------------
// Text output

namespace {

QString Indentation(const TJSONFormat& format, int level) {
  if (format.Indent.isEmpty()) return {};
  return format.LineBreak + format.Indent.repeated(level);
}

// A JSON number exactly: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJSONNumber(const QString& text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  auto digits = [&] {
    const qsizetype start = i;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') ++i;
    return i > start;
  };
  if (i < n && text[i] == u'-') ++i;
  // After a leading zero no further digit is taken, so "012" stops at index 1 and fails the final
  // test for the end of the text.
  if (i < n && text[i] == u'0')
    ++i;
  else if (!digits())
    return false;
  if (i < n && text[i] == u'.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

QString ValueText(const QString& value) {
  // The string "12" is written as 12, while "+5" and "1.2.3", which the scanner takes as literals,
  // come out quoted. Either way, reading gives the same entry text.
  if (value == u"true" || value == u"false" || value == u"null" || IsJSONNumber(value)) return value;
  return u'"' + JSONEscape(value) + u'"';
}

}  // namespace

QString JSONEscape(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    switch (c.unicode()) {
      case u'\\': out += QStringLiteral("\\\\"); break;
      case u'"': out += QStringLiteral("\\\""); break;
      case u'\n': out += QStringLiteral("\\n"); break;
      case u'\t': out += QStringLiteral("\\t"); break;
      case u'\r': out += QStringLiteral("\\r"); break;
      case u'\f': out += QStringLiteral("\\f"); break;
      case u'\b': out += QStringLiteral("\\b"); break;
      default:
        if (c.unicode() < 0x20)
          out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
          out += c;
    }
  }
  return out;
}

QString TJSONBase::EntryText(int index, const TJSONFormat& format, int level) const {
  const TEntry& entry = FEntries[static_cast<std::size_t>(index)];
  if (entry.Object) {
    // The container's closing bracket is indented by level + 1, the same as the line on which this
    // entry begins.
    const QString nested = entry.Object->Text(format, level + 1);
    if (entry.Text.isEmpty()) return nested;
    return u'"' + JSONEscape(entry.Text) + QStringLiteral("\": ") + nested;
  }
  const qsizetype tab = entry.Text.indexOf(u'\t');
  if (tab < 0) return ValueText(entry.Text);
  return u'"' + JSONEscape(entry.Text.left(tab)) + QStringLiteral("\":") + format.Blank +
         ValueText(entry.Text.mid(tab + 1));
}

QString TJSONObject::Text(const TJSONFormat& format, int level) const {
  QString out = QStringLiteral("{");
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) out += u',' + format.Blank;
    out += Indentation(format, level + 1) + EntryText(i, format, level);
  }
  return out + Indentation(format, level) + u'}';
}

QString TJSONArray::Text(const TJSONFormat& format, int level) const {
  // An array of plain elements stays on one line even when the format indents; a single container
  // or name and value pair puts each element on a line of its own.
  bool simple = true;
  for (int i = 0; i < Count() && simple; ++i)
    simple = !Container(i) && !FEntries[static_cast<std::size_t>(i)].Text.contains(u'\t');
  QString out = QStringLiteral("[");
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) out += u',' + format.Blank;
    if (!simple) out += Indentation(format, level + 1);
    out += EntryText(i, format, level);
  }
  if (!simple) out += Indentation(format, level);
  return out + u']';
}
