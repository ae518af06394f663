#include "Core/H7StandIn.h"
#include "Core/Error.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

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
  if (auto p = t.find(','); p != std::string::npos) t[p] = '.';
  return std::strtod(t.c_str(), nullptr);
}
bool IsNumberText(const std::string& text) {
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
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    r += text[i];
  }
  return r;
}
static const char* Words[] = {"and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto", "if",
                              "in", "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while"};
bool IsLuaName(const std::string& t) {
  if (t.empty()) return false;
  auto st = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!st(t[0])) return false;
  for (char c : t) if (!st(c) && !(c >= '0' && c <= '9')) return false;
  for (auto w : Words) if (t == w) return false;
  return true;
}
std::string EscapeLuaString(const std::string& text) {
  std::string r;
  for (unsigned char c : text) {
    switch (c) {
      case 7: r += "\\a"; break;
      case 8: r += "\\b"; break;
      case 9: r += "\\t"; break;
      case 10: r += "\\n"; break;
      case 12: r += "\\f"; break;
      case 13: r += "\\r"; break;
      case 92: r += "\\\\"; break;
      default:
        if (c < 32) { char b[8]; std::snprintf(b, sizeof b, "\\x%02X", c); r += b; } else r += char(c);
    }
  }
  return r;
}
static std::string Opener(int l) { return l <= 0 ? "'" : l == 1 ? "\"" : "[" + std::string(l - 2, '=') + "["; }
static std::string Closer(int l) { return l <= 0 ? "'" : l == 1 ? "\"" : "]" + std::string(l - 2, '=') + "]"; }
static int Level(const std::string& t, int m) {
  for (int l = m;; ++l) if (t.find(Opener(l)) == std::string::npos && t.find(Closer(l)) == std::string::npos) return l;
}
std::string LuaQuoteString(const std::string& text, int m) {
  int l = Level(text, m);
  if (l <= 1) return Opener(l) + EscapeLuaString(text) + Closer(l);
  return Opener(l) + text + Closer(l);
}
std::string LuaLongString(const std::string& text, int m) {
  if (m < 2) m = 2;
  for (unsigned char c : text) if (c < 32 && c != 10) return LuaQuoteString(text, 0);
  int l = Level(text, m);
  return Opener(l) + "\n" + text + Closer(l);
}
void CreateUUID(TUUID& t) {
  static std::mt19937_64 g{std::random_device{}()};
  std::uint64_t a = g(), b = g();
  std::memcpy(&t, &a, 8); std::memcpy(reinterpret_cast<char*>(&t) + 8, &b, 8);
}
void ParseUUID(TUUID& t, const char* text) {
  if (!text) { std::memset(&t, 0, sizeof t); return; }
  std::string s = text;
  auto bad = [&] { throw TError("Core\\UUID", 32, "Invalid UUID: " + s); };
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') bad();
  for (int i = 0; i < 36; ++i) if (i != 8 && i != 13 && i != 18 && i != 23 && !std::isxdigit((unsigned char)s[i])) bad();
  t.Data1 = std::stoul(s.substr(0, 8), nullptr, 16);
  t.Data2 = std::stoul(s.substr(9, 4), nullptr, 16);
  t.Data3 = std::stoul(s.substr(14, 4), nullptr, 16);
  t.Data4[0] = std::stoul(s.substr(19, 2), nullptr, 16);
  t.Data4[1] = std::stoul(s.substr(21, 2), nullptr, 16);
  for (int i = 0; i < 6; ++i) t.Data4[2 + i] = std::stoul(s.substr(24 + 2 * i, 2), nullptr, 16);
}
std::string UUIDToString(const TUUID& u) {
  char b[40];
  std::snprintf(b, sizeof b, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", u.Data1, u.Data2, u.Data3, u.Data4[0],
                u.Data4[1], u.Data4[2], u.Data4[3], u.Data4[4], u.Data4[5], u.Data4[6], u.Data4[7]);
  return b;
}
bool EqualUUID(const TUUID& a, const TUUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
