#pragma once
// FormatString: the program's own printf-like formatter. It builds a text from a
// format and the arguments that follow it, read in order.
//
// A directive is "%", then optionally "-" (left-justify), optionally "0" (zero
// pad), a width (digits, or "*" for the next argument), optionally "." and a
// precision (digits, or "*"; negative counts as 0), optionally "l", and a conversion
// character:
//   %   a percent sign; no argument
//   #   the character whose code is the low 8 bits of the width (Latin-1)
//   d i signed decimal, padded on the left to the width with "0" when the zero flag is
//       set (in front of the whole number text, sign included), else with blanks
//   u   unsigned decimal, padded as d
//   X x hexadecimal in upper (lower) case with at least width digits, 8 when the width
//       is 0; no blanks
//   c   the argument's low 16 bits as one character, repeated width times (once for 0)
//   f   fixed notation with exactly precision decimals, padded as d
//   g   general notation: up to 15 significant digits, plain unless the exponent is
//       below -5 or above 14, then "1.5E20" form; the precision is not used; padded as d
//   s a a text (either kind), cut to its first precision characters when the
//       precision is not 0, then padded with blanks to the width (on the right with
//       "-", else on the left)
// Any other conversion character removes the directive. "-" matters only for s
// and a, "0" only for d, i, u, f and g. A "%" in the last position stays as it is.
// Floats always use "." as the decimal separator, whatever the locale.
//
// Arguments are type-checked at run time: integers (bool, characters, enums and
// integral types; types of up to 32 bits behave as 32-bit values, 64-bit types keep
// all their bits) for d, i, u, x, X, c and "*"; floats or integers for f and g; texts
// (QString, QStringView, const char*, std::string, std::string_view, QByteArray, and
// whatever converts to QString or std::string; 8-bit texts are UTF-8) for s and a. A missing argument, an argument of the wrong kind, a
// format that ends inside a directive, or a width or precision (also one given by "*")
// above 4095 throws TError; the caller gets no text.
// Arguments left over are ignored.

#include <QString>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

class TFormatArg {
public:
  enum class TKind : std::uint8_t { None, Integer, Float, LongFloat, Wide, Narrow };

  TFormatArg() = default;
  template <class T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
  TFormatArg(T value) : FKind(TKind::Integer) {
    using TValue = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
    using TCode = std::conditional_t<std::is_same_v<TValue, char>, unsigned char, TValue>;
    const auto v = static_cast<TCode>(value);
    FSigned = std::is_signed_v<TCode>;
    FWide64 = sizeof(TCode) > 4;
    FBits = FSigned ? static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) : static_cast<std::uint64_t>(v);
  }
  TFormatArg(QChar value) : TFormatArg(value.unicode()) {}
  TFormatArg(float value) : FKind(TKind::Float), FFloat(value) {}
  TFormatArg(double value) : FKind(TKind::Float), FFloat(value) {}
  TFormatArg(long double value) : FKind(TKind::LongFloat), FLongFloat(value) {}
  TFormatArg(const QString& text) : FKind(TKind::Wide), FWide(text) {}
  TFormatArg(QStringView text) : FKind(TKind::Wide), FWide(text) {}
  TFormatArg(const char* text) : FKind(TKind::Narrow), FNarrow(text ? std::string_view(text) : std::string_view()) {}
  TFormatArg(const std::string& text) : FKind(TKind::Narrow), FNarrow(text) {}
  TFormatArg(std::string_view text) : FKind(TKind::Narrow), FNarrow(text) {}
  TFormatArg(const QByteArray& text);
  // A text that only comes into being while the argument list is built (from a
  // QLatin1String or a std::filesystem::path, say) would be gone before it is read:
  // the argument keeps its own copy.
  TFormatArg(QString&& text) : FKind(TKind::Wide), FOwnsText(true), FOwnedWide(std::move(text)) {}
  TFormatArg(std::string&& text) : FKind(TKind::Narrow), FOwnsText(true), FOwnedNarrow(std::move(text)) {}

  TKind Kind() const { return FKind; }
  // Integer views; valid for TKind::Integer.
  std::int64_t AsSigned() const;    // d, i
  std::uint64_t AsUnsigned() const; // u, x, X
  int AsInt() const;                // "*", c, #: clamped to the int range
  long double AsFloat() const;      // f, g: floats and integers
  QString AsText() const;           // s, a

private:
  TKind FKind = TKind::None;
  bool FSigned = false;
  bool FWide64 = false;
  std::uint64_t FBits = 0;
  double FFloat = 0;
  long double FLongFloat = 0;
  QStringView FWide;
  std::string_view FNarrow;
  bool FOwnsText = false;  // the text is in FOwnedWide or FOwnedNarrow, not in the views
  QString FOwnedWide;
  std::string FOwnedNarrow;
};

// The formatter over an argument list; FormatString builds the list.
QString FormatStringArgs(const char* format, std::span<const TFormatArg> arguments);

template <class... TArgs>
QString FormatString(const char* format, const TArgs&... arguments) {
  const TFormatArg list[] = {TFormatArg(arguments)..., TFormatArg()};
  return FormatStringArgs(format, std::span<const TFormatArg>(list, sizeof...(TArgs)));
}

// The same formatting as 8-bit (UTF-8) text.
template <class... TArgs>
std::string FormatStringNarrow(const char* format, const TArgs&... arguments) {
  return FormatString(format, arguments...).toStdString();
}
