// The JSON reader: entry forms of objects and arrays, the lenient readings, and every
// error text with its position, line and column.
#include "Core/JSON.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace {

QString Q(const char* text) { return QString::fromUtf8(text); }

// The error text that parsing gives, or "" when it parses.
template <class TContainer>
std::string ErrorOf(const QString& text) {
  try {
    TContainer container(text);
  } catch (const TJSONScanner::TError& e) {
    return e.Text().toStdString();
  }
  return "";
}

}  // namespace

TEST(JSONReader, EmptyContainersHaveNoEntries) {
  EXPECT_EQ(TJSONObject(Q("{}")).Count(), 0);
  EXPECT_EQ(TJSONArray(Q("[]")).Count(), 0);
  EXPECT_EQ(TJSONObject(Q("  { }  trailing text is not read")).Count(), 0);
}

TEST(JSONReader, ObjectMembersAreNameTabValueInTextOrder) {
  TJSONObject o(Q(R"({"b": 12, "a": "12", "t": true, "s": "true", "e": "", "n": null, "a": -1.5e3})"));
  ASSERT_EQ(o.Count(), 7);
  const char* names[] = {"b", "a", "t", "s", "e", "n", "a"};
  const char* values[] = {"12", "12", "true", "true", "null", "null", "-1.5e3"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(o.Name(i), Q(names[i])) << i;
    EXPECT_EQ(o.Value(i), Q(values[i])) << i;
    EXPECT_EQ(o.Object(i), nullptr);
  }
}

TEST(JSONReader, ArrayElementsGiveTheirTextAsNameAndValue) {
  TJSONArray a(Q(R"([1, 2, "x y", false, ""])"));
  ASSERT_EQ(a.Count(), 5);
  const char* texts[] = {"1", "2", "x y", "false", ""};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(a.Name(i), Q(texts[i]));
    EXPECT_EQ(a.Value(i), Q(texts[i]));
  }
}

TEST(JSONReader, OutOfRangeIndicesGiveEmptyTextAndNoObject) {
  TJSONArray a(Q("[1]"));
  for (int i : {-1, 1, 100}) {
    EXPECT_TRUE(a.Name(i).isEmpty());
    EXPECT_TRUE(a.Value(i).isEmpty());
    EXPECT_EQ(a.Object(i), nullptr);
    EXPECT_EQ(a.Container(i), nullptr);
  }
}

TEST(JSONReader, NestedContainersNamedAndUnnamed) {
  // The shape of a target announcement: an array of objects.
  TJSONArray a(Q(R"([{"ip": "10.0.0.2", "name": "rack"}, [1, 2], "group": {"k": 3}, "list": [4]])"));
  ASSERT_EQ(a.Count(), 4);
  ASSERT_NE(a.Object(0), nullptr);
  EXPECT_EQ(a.Name(0), QString());
  EXPECT_EQ(a.Object(0)->Value(0), Q("10.0.0.2"));
  EXPECT_EQ(a.Object(0)->Name(1), Q("name"));
  EXPECT_EQ(a.Object(1), nullptr);  // an array is no object
  ASSERT_NE(a.Container(1), nullptr);
  EXPECT_EQ(a.Container(1)->Count(), 2);
  EXPECT_EQ(a.Name(2), Q("group"));
  EXPECT_EQ(a.Value(2), Q("group"));
  EXPECT_EQ(a.Object(2)->Value(0), Q("3"));
  EXPECT_EQ(a.Name(3), Q("list"));
  EXPECT_EQ(a.Object(3), nullptr);

  TJSONObject o(Q(R"({"inner": {"x": [1, {"deep": "yes"}]}, [7], {"u": 1}})"));
  ASSERT_EQ(o.Count(), 3);
  EXPECT_EQ(o.Name(0), Q("inner"));
  TJSONBase* list = o.Object(0)->Container(0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Value(0), Q("1"));
  EXPECT_EQ(list->Object(1)->Value(0), Q("yes"));
  EXPECT_EQ(o.Name(1), QString());
  EXPECT_EQ(o.Container(1)->Value(0), Q("7"));
  EXPECT_EQ(o.Object(2)->Name(0), Q("u"));
}

TEST(JSONReader, LenientReadings) {
  // A member whose value is missing is dropped; the object still parses.
  TJSONObject dropped(Q(R"({"a": 1, "b":})"));
  ASSERT_EQ(dropped.Count(), 1);
  EXPECT_EQ(dropped.Name(0), Q("a"));
  // Literals are any run of number characters that starts like a number.
  TJSONArray literals(Q("[+5, -, 1.2.3, 1e+-9]"));
  ASSERT_EQ(literals.Count(), 4);
  EXPECT_EQ(literals.Value(0), Q("+5"));
  EXPECT_EQ(literals.Value(1), Q("-"));
  EXPECT_EQ(literals.Value(2), Q("1.2.3"));
  EXPECT_EQ(literals.Value(3), Q("1e+-9"));
}

TEST(JSONReader, StringEscapesAndControlCharacters) {
  TJSONArray a(Q("[\"\\u0041\\u00e4\\u00C4\", \"\\\"\\/\\\\\", \"\\b\\f\\n\\r\\t\", \"a\tb\", \"a\nb\"]"));
  ASSERT_EQ(a.Count(), 5);
  EXPECT_EQ(a.Value(0), QString::fromUtf8("AäÄ"));
  EXPECT_EQ(a.Value(1), Q("\"/\\"));
  // A decoded tab is the entry's name/value separator, as in object members.
  EXPECT_EQ(a.Name(2), Q("\b\f\n\r"));
  EXPECT_EQ(a.Value(2), QString());
  EXPECT_EQ(a.Value(3), Q("a b"));  // a raw tab reads as a blank
  EXPECT_EQ(a.Value(4), Q("a b"));  // so does a raw line feed
  // Surrogates pass one code unit at a time.
  TJSONArray pair(Q(R"(["\ud83d\ude00"])"));
  EXPECT_EQ(pair.Value(0), QString::fromUtf8("😀"));
}

TEST(JSONReader, ErrorTextsWithPositionLineAndColumn) {
  struct {
    bool Object;
    const char* Text;
    const char* Error;
  } const cases[] = {
      // Missing '{': the character after the offending token is the last one read.
      {true, "[1]", "JSON: Missing '{' at position 2 in line 0, columne 2"},
      {false, "{}", "JSON: Missing '[' at position 2 in line 0, columne 2"},
      // At the end of the text the position stays, the column goes on counting.
      {true, "{\"a\":1", "JSON: Missing '}' at position 6 in line 0, columne 7"},
      {true, "{\"a\" 1}", "JSON: Missing ':' at position 7 in line 0, columne 7"},
      {false, "[1 2]", "JSON: Missing ']' at position 5 in line 0, columne 5"},
      {false, "[Null]", "JSON: Syntax error at position 2 in line 0, columne 2"},
      {false, "[nul]", "JSON: Syntax error at position 5 in line 0, columne 5"},
      {true, "{1: 2}", "JSON: Syntax error at position 3 in line 0, columne 3"},
      {false, "[\"a\": 1]", "JSON: Syntax error at position 8 in line 0, columne 8"},
      {false, "[,]", "JSON: Syntax error at position 3 in line 0, columne 3"},
      // An unknown escape is an error token: the object then misses its closing brace.
      {true, "{\"a\": \"\\x\"}", "JSON: Missing '}' at position 9 in line 0, columne 9"},
      {false, "[\"\\u00g0\"]", "JSON: Syntax error at position 7 in line 0, columne 7"},
      {false, "[\"open", "JSON: Syntax error at position 6 in line 0, columne 7"},
      // Lines are counted by line feeds; the column restarts after each.
      {false, "[1,\n2,\n  x]", "JSON: Syntax error at position 10 in line 2, columne 3"},
      {true, "{\"a\":\n\"b\n\"\n", "JSON: Missing '}' at position 11 in line 3, columne 1"},
      {true, "", "JSON: Missing '{' at position 0 in line 0, columne 1"},
  };
  for (const auto& c : cases) {
    const QString text = Q(c.Text);
    EXPECT_EQ(c.Object ? ErrorOf<TJSONObject>(text) : ErrorOf<TJSONArray>(text), c.Error) << c.Text;
  }
}

TEST(JSONReader, ErrorCarriesItsFieldsAndWhat) {
  try {
    TJSONObject o(Q("{\"a\" 1}"));
    FAIL();
  } catch (const std::exception& e) {
    const auto* error = dynamic_cast<const TJSONScanner::TError*>(&e);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->Expected, ':');
    EXPECT_EQ(error->Line, 0);
    EXPECT_STREQ(e.what(), "JSON: Missing ':' at position 7 in line 0, columne 7");
  }
}

TEST(JSONReader, HostileNestingIsASyntaxErrorNotAStackOverflow) {
  // Guards the depth limit: deeply nested text must not exhaust the stack.
  const QString deep = QString(200000, u'[');
  EXPECT_NE(ErrorOf<TJSONArray>(deep).find("JSON: Syntax error"), std::string::npos);
  QString fine = QString(100, u'[') + QString(100, u']');
  EXPECT_EQ(ErrorOf<TJSONArray>(fine), "");
}

// ---------------------------------------------------------------------------
// The text writer: what it writes, the reader reads back to the same entries.

namespace {

// The entries of a container as one text, nested containers in brackets.
QString Dump(const TJSONBase& base) {
  QString out;
  for (int i = 0; i < base.Count(); ++i) {
    out += QLatin1Char('<') + base.Name(i) + QLatin1Char('|') + base.Value(i) + QLatin1Char('>');
    if (const TJSONBase* nested = base.Container(i)) out += QLatin1Char('(') + Dump(*nested) + QLatin1Char(')');
  }
  return out;
}

}  // namespace

TEST(JSONWriter, WritesObjectsArraysAndLiterals) {
  const TJSONObject object(QStringLiteral(R"({"a": 1, "b": "text", "c": true, "d": [1, 2], "e": {"f": null}, "g": "+5"})"));
  EXPECT_EQ(object.Text({QString(), QString(), QStringLiteral(" ")}),
            QStringLiteral(R"({"a": 1, "b": "text", "c": true, "d": [1, 2], "e": {"f": null}, "g": "+5"})"));
  EXPECT_EQ(object.Text({QStringLiteral("\n"), QStringLiteral("  "), QStringLiteral(" ")}),
            QStringLiteral("{\n  \"a\": 1, \n  \"b\": \"text\", \n  \"c\": true, \n  \"d\": [1, 2], \n  \"e\": {\n    \"f\": null\n  }, \n  \"g\": \"+5\"\n}"));
  const TJSONArray array(QStringLiteral(R"([{"x": 1}, "s", 2])"));
  EXPECT_EQ(array.Text({QString(), QString(), QString()}), QStringLiteral(R"([{"x":1},"s",2])"));
}

TEST(JSONWriter, TheReaderReadsTheOutputBack) {
  // Escapes of every kind, control characters, nesting, named containers in arrays and
  // unnamed ones in objects.
  const QString texts[] = {
      QStringLiteral(R"({"q\"uote": "back\\slash \/ \b\f\n\r\t \u0007 \u00e9", "n": -1.5e3, "m": "1.2.3"})"),
      QStringLiteral(R"({"deep": [[[{"a": []}]]], "named": ["x", "inner": {"k": "v"}], "": 0})"),
      QStringLiteral(R"([{"a": 1}, ["b", 2], "lone", null, false])"),
      QStringLiteral(R"({})"),
  };
  const TJSONFormat formats[] = {{QString(), QString(), QString()},
                                 {QStringLiteral("\r\n"), QStringLiteral("\t"), QStringLiteral(" ")}};
  for (const QString& text : texts) {
    for (const TJSONFormat& format : formats) {
      SCOPED_TRACE(text.toStdString());
      if (text.startsWith(QLatin1Char('['))) {
        const TJSONArray first(text);
        const TJSONArray second(first.Text(format));
        EXPECT_EQ(Dump(second), Dump(first));
      } else {
        const TJSONObject first(text);
        const QString written = first.Text(format);
        const TJSONObject second(written);
        EXPECT_EQ(Dump(second), Dump(first)) << written.toStdString();
      }
    }
  }
}

TEST(JSONWriter, EscapesEveryControlCharacter) {
  EXPECT_EQ(JSONEscape(QString(QChar(7)) + QChar(0x1F) + QStringLiteral("\"\\")), QStringLiteral(R"(\u0007\u001f\"\\)"));
}
