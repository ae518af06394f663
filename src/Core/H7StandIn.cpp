/*
 * Turns numbers into text with up to 15 significant digits, reads them back, and changes CRLF line
 * ends to LF.
 */
#include "Core/H7StandIn.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string FloatToText(double value) {
  if (std::isinf(value) && value > 0) return "math.huge";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", value);
  std::string s = buf;
  // crude: drop trailing zeros in plain form, normalise exponent
  auto e = s.find('E');
  std::string mant = e == std::string::npos ? s : s.substr(0, e);
  std::string exp = e == std::string::npos ? "" : s.substr(e + 1);
  if (mant.find('.') != std::string::npos) {
    while (!mant.empty() && mant.back() == '0') mant.pop_back();
    if (!mant.empty() && mant.back() == '.') mant.pop_back();
  }
  if (exp.empty()) return mant;
  // atoi drops the plus sign and leading zeros, so 1.5E+20 ends as 1.5E20 and 1E-07 as 1E-7.
  int ex = std::atoi(exp.c_str());
  if (ex >= -4 && ex < 15) {
    std::snprintf(buf, sizeof buf, "%.15f", value);
    std::string p = buf;
    if (p.find('.') != std::string::npos) {
      while (p.back() == '0') p.pop_back();
      if (p.back() == '.') p.pop_back();
    }
    return p;
  }
  return mant + "E" + std::to_string(ex);
}
double TextToFloat(const std::string& text) {
  std::string t = text;
  // Only the first comma becomes a point, here and in IsNumberText, so both see the same text.
  if (auto p = t.find(','); p != std::string::npos) t[p] = '.';
  return std::strtod(t.c_str(), nullptr);
}
bool IsNumberText(const std::string& text) {
  // For an empty text strtod stops at the start, which is also the end, so the test below would
  // accept it.
  if (text.empty()) return false;
  std::string t = text;
  if (auto p = t.find(','); p != std::string::npos) t[p] = '.';
  char* end = nullptr;
  std::strtod(t.c_str(), &end);
  return end == t.c_str() + t.size();
}
std::string CRLFToLF(const std::string& text) {
  std::string r;
  for (size_t i = 0; i < text.size(); ++i) {
    // A carriage return on its own is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    r += text[i];
  }
  return r;
}
