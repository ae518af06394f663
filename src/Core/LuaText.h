#pragma once
// Lua text utilities: tests for identifiers and Lua names, the Lua reserved words,
// identifiers made from arbitrary text, the escaping and unescaping of string contents,
// and the key and quote forms of Lua-table text.
//
// Texts are 8-bit strings (UTF-8 bytes, zero bytes allowed) unless a function says
// otherwise. Character classes are ASCII only: letters A-Z and a-z, digits 0-9.
//
// Every literal these functions produce reads back in Lua as exactly the bytes that
// went in, whatever they are (zero bytes, carriage returns, both quote kinds, closing
// long brackets, invalid UTF-8).

#include <string>
#include <string_view>

#include <QtCore/qcontainerfwd.h>  // QString

// True for a letter or "_".
bool IsIdentifierStart(char c);
// True for a letter, a digit or "_".
bool IsIdentifierChar(char c);
// Not empty, a letter or "_" first, then letters, digits and "_". Reserved words count.
bool IsIdentifier(std::string_view text);
// Exactly (case-sensitive) one of the 22 reserved words of Lua 5.3.
bool IsLuaKeyword(std::string_view text);
// An identifier that is no reserved word.
bool IsLuaName(std::string_view text);

// The 22 reserved words of Lua 5.3, from "and" to "while".
extern const char* const LuaKeywords[22];

// An identifier made from the text: every character that is not a letter or digit
// becomes "_"; the "_" are dropped again when each of them stands before an upper-case
// letter ("My Block" -> "MyBlock", "a b" -> "a_b"); "_" goes in front of a text that
// is empty or does not begin with a letter. A multi-byte UTF-8 character counts as one.
std::string ToIdentifier(std::string_view text);
// An identifier made from German text: umlauts and sharp s spelled out (Ae, Oe, Ue,
// ae, oe, ue, ss), every other character that is not a letter or digit as "_", "_" in
// front of a text that is empty, does not begin with a letter or is a reserved word.
std::string ToAsciiIdentifier(std::string_view text);
// The text with its first character made upper case when it is a to z.
std::string CapitalizeFirst(std::string_view text);
// Words from a camel-case name: "SampleRateGate" -> "Sample rate gate",
// "ABCDef" -> "ABC def", "myVar" -> "My var".
std::string CamelCaseToWords(std::string_view text);

// The text with the escapes of a quoted Lua string: \a \b \t \n \f \r, the backslash
// doubled, every other byte below 32 as \xHH (upper case). Quotes, 127 and bytes from
// 128 on are left as they are.
std::string EscapeLuaString(std::string_view text);
// The reverse of the escapes: \a \b \f \n \r \t, \x with two hexadecimal digits (a bad
// or missing digit counts as 0), a backslash before any other byte gives that byte.
// Decimal escapes are not supported (\065 gives 065). Never fails.
std::string UnescapeLuaString(std::string_view text);
// The text as UTF-8 with every byte outside 32..126, except the line feed, written as
// \xHH. Backslashes and quotes stay as they are.
std::string EscapeUTF8(const QString& text);
// UnescapeLuaString, then the bytes decoded as UTF-8.
QString UnescapeLuaStringToUnicode(std::string_view text);

// The key form in a Lua table constructor: a Lua name as it is, a decimal number as
// "[" number "]", any other text (the empty one too) as a quoted string in brackets,
// "['text']" for a text without quotes, backslashes and control bytes.
std::string LuaTableKey(std::string_view text);

// Quote levels: 0 single quote, 1 double quote, n >= 2 a long bracket with n - 2
// equals signs.
std::string LuaQuoteOpener(int level);
std::string LuaQuoteCloser(int level);
// The first level from the minimum whose opener and closer both do not occur in the
// text (and whose closer the text's end cannot complete early); gives its opener and
// closer as well.
int LuaQuoteLevel(std::string_view text, std::string& opener, std::string& closer, int minimumLevel = 0);
// The text as a Lua string literal at the first fitting level from the minimum: in
// quotes with escapes (levels 0 and 1) or raw inside a long bracket. A text that a
// long bracket cannot carry unchanged (one holding a carriage return) is written in
// escaped quotes instead; a line feed at its start gets the extra line feed that the
// Lua reader drops behind an opening long bracket.
std::string LuaQuoteString(std::string_view text, int minimumLevel = 0);
// The text as a long string of level 2 or more with a line feed behind the opener,
// or LuaQuoteString from level 0 when the text holds a byte below 32 other than the
// line feed.
std::string LuaLongString(std::string_view text, int minimumLevel = 2);
