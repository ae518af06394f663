// The form text reader, the class registry and the loading of form text into a frame.

#include "Frames/GUI/GUIFormText.h"

#include "Core/Color.h"
#include "Core/Error.h"
#include "Core/PublishedProperties.h"
#include "Frames/GUI/GUIChart.h"
#include "Frames/GUI/GUIControlsMore.h"
#include "Frames/GUI/GUIFrm.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {
// Turns layout text into live Qt widgets in two separate passes. TReader goes through the text
// with one position and one line counter that its methods share, and builds a tree of TFormObject
// values. ApplyFormObject then walks that tree, finds a maker for the class name in
// TGUIClassRegistry, creates the widget and sets its properties through ApplyFormProperty before
// it goes on to the nested objects. The two TFrameGUI loaders join the passes for a string or a
// file. Parsing ends before the first widget is made, so a syntax error leaves the frame as it
// was.
constexpr const char* Source = "Frames\\GUIFrm";

// ---------------------------------------------------------------------------------------
// Reader

class TReader {
 public:
  explicit TReader(const std::string& text) : FText(text) {}

  // Accepts exactly one top object with blanks around it. The size test comes first, so an
  // overlong text is refused before it is read; a text of exactly MaxBytes passes.
  TFormObject ReadTop() {
    if (FText.size() > TFormTextLimits::MaxBytes) Fail("the text is too long");
    SkipBlanks();
    TFormObject top = ReadObject(0);
    SkipBlanks();
    if (FPos < FText.size()) Fail("text after the last end");
    return top;
  }

 private:
  // Ends the parse by throwing, so callers need no error checks and the code after a Fail can rely
  // on the tested condition. FLine is the line reached so far, which for a missing token may lie
  // below the expected place, because blanks are skipped first.
  [[noreturn]] void Fail(const std::string& what) const {
    throw TError(Source, __LINE__, "Form text line " + std::to_string(FLine) + ": " + what);
  }

  // The one place that raises FLine, so line breaks have to be consumed here. Control characters
  // count as blanks: \r\n adds one line, and a NUL byte is skipped.
  void SkipBlanks() {
    while (FPos < FText.size()) {
      const unsigned char c = static_cast<unsigned char>(FText[FPos]);
      if (c == '\n') {
        ++FLine;
        ++FPos;
      } else if (c <= ' ') {
        ++FPos;
      } else {
        break;
      }
    }
  }

  bool AtEnd() {
    SkipBlanks();
    return FPos >= FText.size();
  }

  // Returns '\0' at the end of the text. A NUL byte in the text cannot be mistaken for it, because
  // SkipBlanks has already passed over it.
  char Peek() {
    SkipBlanks();
    return FPos < FText.size() ? FText[FPos] : '\0';
  }

  void Expect(char c) {
    if (Peek() != c) Fail(std::string("'") + c + "' expected");
    ++FPos;
  }

  // The casts are needed because the character functions take unsigned char values; where char is
  // signed, a byte of a UTF-8 letter would otherwise arrive as a negative number.
  static bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
  static bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

  // An identifier, with dots between its parts when dotted is true.
  std::string Ident(bool dotted) {
    // A dot is taken only if a name start follows it, so Items.Strings is one name, while in a.1
    // the name ends after the a. Keywords come back like other names, and the callers tell them
    // apart with Same.
    SkipBlanks();
    if (FPos >= FText.size() || !IdentStart(FText[FPos])) Fail("name expected");
    const std::size_t begin = FPos;
    while (FPos < FText.size() &&
           (IdentChar(FText[FPos]) ||
            (dotted && FText[FPos] == '.' && FPos + 1 < FText.size() && IdentStart(FText[FPos + 1]))))
      ++FPos;
    if (FPos - begin > 255) Fail("name too long");
    return FText.substr(begin, FPos - begin);
  }

  // Compares whole words without regard to case: both strings must end at the same index, so
  // "ends" does not match "end".
  static bool Same(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return i == a.size() && !b[i];
  }

  // Reads one object up to and including its end. The top object has depth 0, so with MaxDepth 16
  // the deepest object allowed has depth 15. FObjects counts over the whole text, which bounds the
  // tree however it is nested.
  TFormObject ReadObject(int depth) {
    if (depth >= TFormTextLimits::MaxDepth) Fail("objects nested too deeply");
    if (++FObjects > TFormTextLimits::MaxObjects) Fail("too many objects");
    const std::string word = Ident(false);
    if (!Same(word, "object") && !Same(word, "inherited") && !Same(word, "inline")) Fail("'object' expected");
    TFormObject object;
    // The first word is the name only if a colon follows. In "object ok: TButton" it is ok; in
    // "object TButton" it is the class, and Name stays empty.
    std::string first = Ident(false);
    if (Peek() == ':') {
      ++FPos;
      object.Name = first;
      object.ClassName = Ident(false);
    } else {
      object.ClassName = first;
    }
    if (Peek() == '[') {  // the position of an inherited object
      ++FPos;
      // The number has to be well formed, but its value is dropped.
      ReadInteger();
      Expect(']');
    }
    for (;;) {
      if (AtEnd()) Fail("'end' expected");
      // AtEnd has skipped the blanks, so the mark stands on the next word itself. The word must be
      // read to tell an object from a property, and ReadObject reads the keyword again, so
      // position and line are set back together.
      const std::size_t mark = FPos;
      const int line = FLine;
      const std::string name = Ident(true);
      if (Same(name, "end")) break;
      if (Same(name, "object") || Same(name, "inherited") || Same(name, "inline")) {
        FPos = mark;
        FLine = line;
        object.Children.push_back(ReadObject(depth + 1));
        continue;
      }
      if (++FProperties > TFormTextLimits::MaxProperties) Fail("too many properties");
      Expect('=');
      // The value starts at the object's own depth, so objects and lists draw on the same limit:
      // at depth 15 a plain value is still read, but a list item would need depth 16 and is
      // refused.
      object.Properties.push_back({name, ReadValue(depth)});
    }
    return object;
  }

  // Reads an optional sign, then decimal digits or $ and hexadecimal digits; -$10 gives -16. The
  // digit limits keep the conversion in range: 18 decimal digits stay below the largest long long,
  // and 16 hexadecimal digits fill 64 bits.
  long long ReadInteger() {
    SkipBlanks();
    const std::size_t begin = FPos;
    if (FPos < FText.size() && (FText[FPos] == '-' || FText[FPos] == '+')) ++FPos;
    if (FPos < FText.size() && FText[FPos] == '$') {
      ++FPos;
      const std::size_t digits = FPos;
      while (FPos < FText.size() && std::isxdigit(static_cast<unsigned char>(FText[FPos]))) ++FPos;
      if (FPos == digits || FPos - digits > 16) Fail("bad number");
      return static_cast<long long>(std::strtoull(FText.substr(digits, FPos - digits).c_str(), nullptr, 16)) *
             (FText[begin] == '-' ? -1 : 1);
    }
    const std::size_t digits = FPos;
    while (FPos < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FPos]))) ++FPos;
    if (FPos == digits || FPos - digits > 18) Fail("bad number");
    return std::strtoll(FText.substr(begin, FPos - begin).c_str(), nullptr, 10);
  }

  // ReadInteger goes first, and a fraction or exponent after it turns the result into a Float. For
  // 1.5e-3 it stops at the point, the scan goes on past the 3, and strtod converts the whole span
  // from begin. The integer part of a float is therefore held to 18 digits too.
  TFormValue ReadNumber() {
    SkipBlanks();
    const std::size_t begin = FPos;
    TFormValue value;
    value.IntegerValue = ReadInteger();
    if (FPos < FText.size() && (FText[FPos] == '.' || FText[FPos] == 'e' || FText[FPos] == 'E') &&
        FText[begin] != '$' && (begin + 1 >= FText.size() || FText[begin + 1] != '$')) {
      if (FText[FPos] == '.') {
        ++FPos;
        while (FPos < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FPos]))) ++FPos;
      }
      if (FPos < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
        ++FPos;
        if (FPos < FText.size() && (FText[FPos] == '-' || FText[FPos] == '+')) ++FPos;
        const std::size_t digits = FPos;
        while (FPos < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FPos]))) ++FPos;
        // Digits after the point may be missing, as in "1.", but an exponent needs at least one.
        if (FPos == digits) Fail("bad number");
      }
      if (FPos - begin > 64) Fail("bad number");
      value.Kind = TFormValue::Float;
      value.FloatValue = std::strtod(FText.substr(begin, FPos - begin).c_str(), nullptr);
      // strtod gives infinity for a value out of range such as 1e999, which is refused here.
      if (!std::isfinite(value.FloatValue)) Fail("bad number");
      return value;
    }
    value.Kind = TFormValue::Integer;
    return value;
  }

  // Encodes a character code in one to three bytes: 233 is 0xE9 and becomes C3 A9, 8364 is 0x20AC
  // and becomes E2 82 AC. Codes above 0xFFFF and surrogates turn into U+FFFD, which keeps the
  // bytes valid UTF-8.
  static void AppendUTF8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6));
      out += char(0x80 | (code & 0x3F));
    } else {
      if (code > 0xFFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
      out += char(0xE0 | (code >> 12));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
  }

  // Quoted parts and character codes, joined by "+".
  std::string ReadString() {
    // Parts that touch, as in 'OK'#13#10'and more', are taken by the inner loop; a new round
    // starts only after a + and must find a part again. Two strings with just blanks between them
    // are two values, which keeps the lines of a list apart.
    std::string out;
    for (;;) {
      SkipBlanks();
      bool any = false;
      while (FPos < FText.size() && (FText[FPos] == '\'' || FText[FPos] == '#')) {
        any = true;
        if (FText[FPos] == '#') {
          ++FPos;
          const std::size_t digits = FPos;
          while (FPos < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FPos]))) ++FPos;
          if (FPos == digits || FPos - digits > 6) Fail("bad character code");
          AppendUTF8(out, unsigned(std::strtoul(FText.substr(digits, FPos - digits).c_str(), nullptr, 10)));
        } else {
          ++FPos;
          for (;;) {
            // A quoted part may not cross a line break, so a forgotten quote is reported on its
            // own line and FLine stays right.
            if (FPos >= FText.size() || FText[FPos] == '\n' || FText[FPos] == '\r') Fail("unterminated string");
            if (FText[FPos] == '\'') {
              // A doubled quote adds one quote and the part goes on: 'it''s' gives it's.
              if (FPos + 1 < FText.size() && FText[FPos + 1] == '\'') {
                out += '\'';
                FPos += 2;
                continue;
              }
              ++FPos;
              break;
            }
            out += FText[FPos++];
          }
        }
        if (out.size() > TFormTextLimits::MaxStringBytes) Fail("string too long");
      }
      if (!any) Fail("string expected");
      if (Peek() != '+') break;
      ++FPos;
    }
    return out;
  }

  // The first character decides the kind. The depth grows by one for a list item or a collection
  // property, which bounds the recursion.
  TFormValue ReadValue(int depth) {
    if (depth >= TFormTextLimits::MaxDepth) Fail("values nested too deeply");
    const char c = Peek();
    TFormValue value;
    if (c == '\'' || c == '#') {
      value.Kind = TFormValue::String;
      value.Text = ReadString();
    } else if (c == '-' || c == '+' || c == '$' || std::isdigit(static_cast<unsigned char>(c))) {
      value = ReadNumber();
    } else if (IdentStart(c)) {
      value.Kind = TFormValue::Ident;
      value.Text = Ident(true);
    } else if (c == '[') {
      ++FPos;
      value.Kind = TFormValue::Set;
      // A comma is demanded before an element unless it is the first, so [] is valid and [a,]
      // fails on the missing name. The end of the text needs no test of its own, since Expect or
      // Ident fails on it.
      while (Peek() != ']') {
        if (!value.Elements.empty()) Expect(',');
        value.Elements.push_back(Ident(false));
        if (value.Elements.size() > 64) Fail("set too large");
      }
      ++FPos;
    } else if (c == '(') {
      ++FPos;
      value.Kind = TFormValue::List;
      while (Peek() != ')') {
        // List items have no separator. This test gives the missing bracket its own message, where
        // ReadValue would report a missing value.
        if (AtEnd()) Fail("')' expected");
        value.Items.push_back(ReadValue(depth + 1));
        if (value.Items.size() > TFormTextLimits::MaxListItems) Fail("list too long");
      }
      ++FPos;
    } else if (c == '{') {
      ++FPos;
      value.Kind = TFormValue::Binary;
      for (;;) {
        SkipBlanks();
        if (FPos >= FText.size()) Fail("'}' expected");
        if (FText[FPos] == '}') break;
        if (!std::isxdigit(static_cast<unsigned char>(FText[FPos]))) Fail("hexadecimal digit expected");
        // Blanks between digits are dropped and the digits are kept as text, two for a byte. That
        // is why the length limit is doubled and an odd count is refused.
        value.Text += FText[FPos++];
        if (value.Text.size() > TFormTextLimits::MaxStringBytes * 2) Fail("binary data too long");
      }
      ++FPos;
      if (value.Text.size() % 2) Fail("odd number of hexadecimal digits");
    } else if (c == '<') {
      ++FPos;
      value.Kind = TFormValue::Collection;
      while (Peek() != '>') {
        const std::string word = Ident(false);
        if (!Same(word, "item")) Fail("'item' expected");
        TFormValue item;
        // The Items of one collection item hold names and values in turns, so property k, counted
        // from 0, takes the places 2k and 2k + 1.
        item.Kind = TFormValue::List;
        for (;;) {
          if (AtEnd()) Fail("'end' expected");
          const std::string name = Ident(true);
          if (Same(name, "end")) break;
          // Collection properties count against the same total as the properties of objects.
          if (++FProperties > TFormTextLimits::MaxProperties) Fail("too many properties");
          Expect('=');
          TFormValue property = ReadValue(depth + 1);
          TFormValue named;
          named.Kind = TFormValue::Ident;
          named.Text = name;
          item.Items.push_back(named);
          item.Items.push_back(property);
        }
        value.Items.push_back(item);
        if (value.Items.size() > TFormTextLimits::MaxListItems) Fail("collection too long");
      }
      ++FPos;
    } else {
      Fail("value expected");
    }
    return value;
  }

  // A reference, not a copy: the text has to outlive the reader. ParseFormText meets this by using
  // the reader within one expression.
  const std::string& FText;
  std::size_t FPos = 0;
  int FLine = 1;
  std::size_t FObjects = 0;
  std::size_t FProperties = 0;
};

// A caller that catches an error and then calls this drops the detail, such as the line number
// from the reader.
[[noreturn]] void Unexpected() { throw TError(Source, __LINE__, "Unexpected exeption"); }

// Properties of the class library that have no counterpart here and do not change what
// a control shows or holds.
bool IsIgnoredProperty(const std::string& name) {
  // A name found here is skipped before ApplyFormProperty sees it; otherwise the missing property
  // would end the load. These names are matched whole, while the prefixes below cover whatever
  // follows the dot, so Font.Color is skipped but a property named just Font is not.
  static const char* const ignored[] = {"TabOrder", "TabStop", "ExplicitLeft", "ExplicitTop", "ExplicitWidth",
                                        "ExplicitHeight", "ParentFont", "ParentColor", "ParentShowHint",
                                        "ParentBackground", "ParentDoubleBuffered", "DesignSize", "ShowHint"};
  for (const char* entry : ignored)
    if (QString::fromStdString(name).compare(QLatin1String(entry), Qt::CaseInsensitive) == 0) return true;
  const QString dotted = QString::fromStdString(name);
  return dotted.startsWith(QLatin1String("Font."), Qt::CaseInsensitive) ||
         dotted.startsWith(QLatin1String("Margins."), Qt::CaseInsensitive) ||
         dotted.startsWith(QLatin1String("Touch."), Qt::CaseInsensitive);
}
}  // namespace

TFormObject ParseFormText(const std::string& text) { return TReader(text).ReadTop(); }

// ---------------------------------------------------------------------------------------
// Class registry

TGUIClassRegistry& TGUIClassRegistry::Instance() {
  // Built at the first call, when the constructor fills it, and shared from then on.
  static TGUIClassRegistry registry;
  return registry;
}

TGUIClassRegistry::TGUIClassRegistry() {
  // The classes of the GUI frame, in the order it registers them, then the plain
  // classes of the class library that a layout may hold.
  Register("TStringGrid", [](QWidget* p) { return new TStringGrid(p); });
  Register("TAdvTreeComboBox", [](QWidget* p) { return new TAdvTreeComboBox(p); });
  // The name in the text and the widget class made for it differ here.
  Register("TFrameAdvMemo", [](QWidget* p) { return new TGUICodeEditor(p); });
  Register("TButton", [](QWidget* p) { return new TButton(p); });
  Register("TChart2", [](QWidget* p) { return new TChart2(p); });
  Register("TCheckBox", [](QWidget* p) { return new TCheckBox(p); });
  Register("TCheckListBox", [](QWidget* p) { return new TCheckListBox(p); });
  Register("TColorBox2", [](QWidget* p) { return new TColorBox2(p); });
  Register("TComboBox", [](QWidget* p) { return new TComboBox(p); });
  Register("TContainer", [](QWidget* p) { return new TContainer(p); });
  Register("TEdit", [](QWidget* p) { return new TEdit(p); });
  Register("THTMLButton", [](QWidget* p) { return new THTMLButton(p); });
  Register("THTMLCheckBox", [](QWidget* p) { return new THTMLCheckBox(p); });
  Register("THTMLabel", [](QWidget* p) { return new THTMLabel(p); });
  Register("THTMLRadioButton", [](QWidget* p) { return new THTMLRadioButton(p); });
  Register("TImage", [](QWidget* p) { return new TImage(p); });
  Register("TLabel", [](QWidget* p) { return new TLabel(p); });
  Register("TLabeledEdit", [](QWidget* p) { return new TLabeledEdit(p); });
  Register("TListBox", [](QWidget* p) { return new TListBox(p); });
  Register("TMemo", [](QWidget* p) { return new TMemo(p); });
  Register("TRadioButton", [](QWidget* p) { return new TRadioButton(p); });
  Register("TRadioGroup2", [](QWidget* p) { return new TRadioGroup2(p); });
  Register("TShape2", [](QWidget* p) { return new TShape2(p); });
  Register("TStringGrid2", [](QWidget* p) { return new TStringGrid2(p); });
  Register("TSurface", [](QWidget* p) { return new TSurface(p); });
  Register("TXYSlider", [](QWidget* p) { return new TXYSlider(p); });
  Register("TPanel", [](QWidget* p) { return new TPanel(p); });
  Register("TGroupBox", [](QWidget* p) { return new TGroupBox(p); });
  Register("TBevel", [](QWidget* p) { return new TBevel(p); });
  Register("TScrollBar", [](QWidget* p) { return new TScrollBar(p); });
  Register("TTrackBar", [](QWidget* p) { return new TTrackBar(p); });
}

// Adds at the end without comparing names. Find takes the first match, so a second entry under a
// known name does not change what a look-up returns.
void TGUIClassRegistry::Register(const std::string& className, TMaker maker) {
  FMakers.emplace_back(className, std::move(maker));
}

// The pointer leads into the vector and holds until the next Register, which may move the entries.
const TGUIClassRegistry::TMaker* TGUIClassRegistry::Find(const std::string& className) const {
  for (const auto& [name, maker] : FMakers)
    if (QString::fromStdString(name).compare(QString::fromStdString(className), Qt::CaseInsensitive) == 0) return &maker;
  return nullptr;
}

std::vector<std::string> TGUIClassRegistry::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : FMakers) names.push_back(entry.first);
  return names;
}

// ---------------------------------------------------------------------------------------
// Applying

bool ApplyFormProperty(QObject& object, const TFormProperty& property) {
  // The steps below may shorten the name and point value at joined, which is declared out here so
  // that it lives until the write.
  std::string name = property.Name;
  const TFormValue* value = &property.Value;
  TFormValue joined;
  // "Items.Strings" and "Lines.Strings": a list of strings for a text property.
  const auto dot = name.rfind(".Strings");
  // The suffix must end the name: Items.Strings has 13 characters with the dot at 5, and 5 + 8 is
  // 13. The list ('a' 'b') becomes a, a line feed and b; an empty list becomes an empty text. One
  // item that is not a string refuses the whole property.
  if (dot != std::string::npos && dot + 8 == name.size()) {
    if (value->Kind != TFormValue::List) return false;
    joined.Kind = TFormValue::String;
    for (std::size_t i = 0; i < value->Items.size(); ++i) {
      if (value->Items[i].Kind != TFormValue::String) return false;
      if (i) joined.Text += '\n';
      joined.Text += value->Items[i].Text;
    }
    name = name.substr(0, dot);
    value = &joined;
  }
  // The one dotted name that is mapped to a plain property; a name that still has a dot after this
  // is refused.
  if (name == "EditLabel.Caption") name = "Caption";
  if (name.find('.') != std::string::npos) return false;
  QMetaProperty meta;
  if (!FindPublishedProperty(object, name, meta) || !meta.isWritable()) return false;
  QVariant v;
  switch (PropertyKind(meta)) {
    case tkInteger:
    case tkInt64:
      // Colours share the integer kinds, so this case serves both. A word such as clRed is
      // accepted only if the property holds a colour.
      if (value->Kind == TFormValue::Integer) {
        v = IsColorProperty(meta) ? QVariant::fromValue(TColor(int(value->IntegerValue)))
                                  : QVariant::fromValue(int(value->IntegerValue));
      } else if (value->Kind == TFormValue::Ident && IsColorProperty(meta)) {
        TColor color;
        if (!IdentToColor(value->Text, color)) return false;
        v = QVariant::fromValue(color);
      } else {
        return false;
      }
      break;
    case tkEnumeration:
      // Booleans come through here too and are stored as bool instead of int. A word must match
      // one of the entries, while a number is passed on without being compared with them.
      if (value->Kind == TFormValue::Ident) {
        bool found = false;
        for (const TEnumValue& entry : EnumValues(meta)) {
          if (QString::fromStdString(entry.Name).compare(QString::fromStdString(value->Text), Qt::CaseInsensitive) == 0) {
            v = meta.metaType().id() == QMetaType::Bool ? QVariant(entry.Value != 0) : QVariant(entry.Value);
            found = true;
            break;
          }
        }
        if (!found) return false;
      } else if (value->Kind == TFormValue::Integer) {
        v = meta.metaType().id() == QMetaType::Bool ? QVariant(value->IntegerValue != 0) : QVariant(int(value->IntegerValue));
      } else {
        return false;
      }
      break;
    case tkFloat:
      // The reader gives Integer for a number without point or exponent, so a plain 8 has to be
      // accepted for a float property.
      if (value->Kind == TFormValue::Integer)
        v = QVariant(double(value->IntegerValue));
      else if (value->Kind == TFormValue::Float)
        v = QVariant(value->FloatValue);
      else
        return false;
      break;
    case tkString:
    case tkLString:
    case tkUString:
    case tkWString:
      if (value->Kind != TFormValue::String) return false;
      // The QVariant has to carry the type the property is declared with, so the same UTF-8 text
      // is wrapped in one of three ways.
      if (meta.metaType().id() == QMetaType::QByteArray)
        v = QVariant(QByteArray::fromStdString(value->Text));
      else if (meta.metaType().id() == QMetaType::QString)
        v = QVariant(QString::fromStdString(value->Text));
      else
        v = QVariant::fromValue(value->Text);
      break;
    case tkSet: {
      if (value->Kind != TFormValue::Set) return false;
      // The elements are joined by commas, so [a, b] reaches StringToSet as "a,b".
      std::string text;
      for (const std::string& element : value->Elements) text += (text.empty() ? "" : ",") + element;
      v = QVariant(StringToSet(meta, text));
      break;
    }
    default: return false;
  }
  return meta.write(&object, v);
}

namespace {
// Walks the tree depth first, so a widget stands in created before those nested in it. The parent
// changes with the level, while root stays the same so that names are compared across the whole
// layout.
void CreateChildren(const TFormObject& object, QWidget* parent, QWidget* root, std::vector<QObject*>& created) {
  for (const TFormObject& child : object.Children) {
    const TGUIClassRegistry::TMaker* maker = TGUIClassRegistry::Instance().Find(child.ClassName);
    if (!maker) throw TError(Source, __LINE__, "Class " + child.ClassName + " not found");
    // Names are unique among the loaded components.
    if (!child.Name.empty()) {
      // The mark limits the comparison to widgets made by this function, including those of an
      // earlier load under the same root. The scan runs before the maker, so a duplicate name
      // leaves no half-made widget.
      for (QObject* other : root->findChildren<QObject*>()) {
        if (other->property("velaGuiFormText").toBool() &&
            other->objectName().compare(QString::fromStdString(child.Name), Qt::CaseInsensitive) == 0)
          Unexpected();
      }
    }
    QWidget* widget = (*maker)(parent);
    widget->setObjectName(QString::fromStdString(child.Name));
    widget->setProperty("velaGuiFormText", true);
    created.push_back(widget);
    for (const TFormProperty& property : child.Properties) {
      if (IsIgnoredProperty(property.Name)) continue;
      bool ok = false;
      // A conversion that throws counts like a value that does not fit, so both end in the same
      // error.
      try {
        ok = ApplyFormProperty(*widget, property);
      } catch (const std::exception&) {
        ok = false;
      }
      if (!ok) Unexpected();
    }
    // In Qt a child added to a parent that is already visible stays hidden until it is shown.
    widget->show();
    CreateChildren(child, widget, root, created);
  }
}
}  // namespace

std::vector<QObject*> ApplyFormObject(const TFormObject& top, QWidget* parent) {
  std::vector<QObject*> created;
  // The parent is also the root for the name check. On a failure the list is lost with the
  // exception, so the caller is not told which widgets were made.
  CreateChildren(top, parent, parent, created);
  return created;
}

// ---------------------------------------------------------------------------------------
// The frame's loaders

void TFrameGUI::LoadFormText(const std::string& text) {
  TFormObject top;
  // Only the parse is inside the try: its message gives way to the general one, while the error
  // for an unknown class, raised further down, reaches the caller unchanged.
  try {
    top = ParseFormText(text);
  } catch (const TError&) {
    Unexpected();
  }
  ApplyFormObject(top, FContent);
}

void TFrameGUI::LoadFormFile(const QString& fileName) {
  const QFileInfo info(fileName);
  if (!info.exists()) throw TError(Source, __LINE__, QStringLiteral("File '") + fileName + QStringLiteral("' not found"));
  QFile file(fileName);
  // A folder exists too, hence isFile. The size test spares reading a file that would be refused
  // anyway.
  if (!info.isFile() || info.size() > qint64(TFormTextLimits::MaxBytes) || !file.open(QIODevice::ReadOnly)) Unexpected();
  // Asks for one byte beyond the limit: if the file has grown since the size test, the extra byte
  // shows it, and the memory used stays bounded.
  const QByteArray bytes = file.read(qint64(TFormTextLimits::MaxBytes) + 1);
  if (bytes.size() > qsizetype(TFormTextLimits::MaxBytes)) Unexpected();
  LoadFormText(bytes.toStdString());
}
