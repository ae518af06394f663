#include "Targets/IPPool.h"

#include "Core/IniFile.h"
#include "Core/JSON.h"
#include "Core/Usul.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <mutex>

namespace {

const QString GroupKey = QStringLiteral(".Group");
const QString AddKey = QStringLiteral(".Add");
const char StartupMarker[] = "[{\"startup\"";
constexpr int MaxStartupMessage = 255;

// Values stay one line in the settings file.
QString OneLine(QString text) {
  for (QChar& c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
  return text;
}

bool MatchAt(const QString& mask, qsizetype m, const QString& text, qsizetype t, int depth) {
  if (depth > 64) return false;  // bounds the backtracking of many "*"
  while (m < mask.size()) {
    const QChar c = mask[m];
    if (c == QLatin1Char('*')) {
      while (m < mask.size() && mask[m] == QLatin1Char('*')) ++m;
      if (m == mask.size()) return true;
      for (qsizetype k = t; k <= text.size(); ++k)
        if (MatchAt(mask, m, text, k, depth + 1)) return true;
      return false;
    }
    if (t >= text.size()) return false;
    if (c == QLatin1Char('?')) {
      ++m;
      ++t;
      continue;
    }
    if (c == QLatin1Char('[')) {
      qsizetype k = m + 1;
      bool negate = false;
      if (k < mask.size() && (mask[k] == QLatin1Char('!') || mask[k] == QLatin1Char('^'))) {
        negate = true;
        ++k;
      }
      const qsizetype close = mask.indexOf(QLatin1Char(']'), k + 1 > mask.size() ? k : k + 1);
      if (close >= 0) {
        const QChar x = text[t].toLower();
        bool in = false;
        for (qsizetype i = k; i < close; ++i) {
          if (i + 2 < close && mask[i + 1] == QLatin1Char('-')) {
            if (x >= mask[i].toLower() && x <= mask[i + 2].toLower()) in = true;
            i += 2;
          } else if (mask[i].toLower() == x) {
            in = true;
          }
        }
        if (in == negate) return false;
        m = close + 1;
        ++t;
        continue;
      }
      // An unclosed bracket is an ordinary character.
    }
    if (c.toLower() != text[t].toLower()) return false;
    ++m;
    ++t;
  }
  return t == text.size();
}

// The end of the JSON value that begins at start (strings and nesting followed), -1
// when the text ends first.
qsizetype JSONValueEnd(const QString& text, qsizetype start) {
  int depth = 0;
  bool inString = false;
  for (qsizetype i = start; i < text.size(); ++i) {
    const QChar c = text[i];
    if (inString) {
      if (c == QLatin1Char('\\'))
        ++i;
      else if (c == QLatin1Char('"'))
        inString = false;
      if (!inString && depth == 0) return i + 1;
      continue;
    }
    if (c == QLatin1Char('"')) {
      inString = true;
    } else if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
      ++depth;
    } else if (c == QLatin1Char('}') || c == QLatin1Char(']')) {
      if (--depth < 0) return -1;
      if (depth == 0) return i + 1;
    } else if (depth == 0 && (c == QLatin1Char(',') || c.isSpace())) {
      return i == start ? -1 : i;
    }
  }
  return -1;
}

// After an element: true when "," follows (at moves past it), false at "]" or else.
bool SkipSeparator(const QString& text, qsizetype end, qsizetype& at) {
  at = end;
  while (at < text.size() && text[at].isSpace()) ++at;
  if (at < text.size() && text[at] == QLatin1Char(',')) {
    ++at;
    return true;
  }
  return false;
}

}  // namespace

TIPPool& TIPPool::Instance() {
  static TIPPool pool;
  return pool;
}

TIniFile& TIPPool::Settings() const { return FSettings ? *FSettings : GetUsul().SettingsFile(); }

bool TIPPool::IsAddress(const QString& text) {
  if (text.isEmpty() || text.size() > 64) return false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F') || u == 'x' ||
                    u == 'X' || u == '.';
    if (!ok) return false;
  }
  return inet_addr(text.toLatin1().constData()) != INADDR_NONE;
}

bool TIPPool::MaskMatches(const QString& mask, const QString& text) { return MatchAt(mask, 0, text, 0, 0); }

double TIPPool::Now() {
  const QDateTime now = QDateTime::currentDateTime();
  return double(QDate(1899, 12, 30).daysTo(now.date())) + now.time().msecsSinceStartOfDay() / 86400000.0;
}

// Full precision (the shortest text that reads back as the same day number): six
// significant digits would round every time of a day to a tenth of a day. "." whatever
// the locale says.
QString TIPPool::AddStamp(double days) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, days);
  return error == std::errc() ? QString::fromLatin1(text, end - text) : QStringLiteral("0");
}

namespace {
// Scripts add from their own threads while the syslog handlers add on the GUI thread:
// the read-then-write of the group keys is one step.
std::mutex PoolLock;
}  // namespace

void TIPPool::Add(const QString& address, const QString& group) {
  if (!IsAddress(address)) return;
  std::lock_guard<std::mutex> lock(PoolLock);
  TIniFile& ini = Settings();
  const QString name = OneLine(group);
  for (int i = 1;; ++i) {
    const QString key = GroupKey + QString::number(i);
    const QString held = ini.ReadString(address, key, QString());
    if (held.isEmpty()) {
      ini.WriteString(address, key, name);
      break;
    }
    if (held == name) break;
  }
  ini.WriteString(address, AddKey, AddStamp(Now()));
}

void TIPPool::Write(const QString& address, const QString& key, const QString& value) {
  if (!IsAddress(address)) return;
  Settings().WriteString(address, key, OneLine(value));
}

QList<TIPPool::TEntry> TIPPool::Entries(const QString& mask) const {
  TIniFile& ini = Settings();
  QList<TEntry> entries;
  for (const QString& section : ini.ReadSections()) {
    if (!IsAddress(section)) continue;
    TEntry entry;
    entry.Address = section;
    for (int i = 1;; ++i) {
      const QString group = ini.ReadString(section, GroupKey + QString::number(i), QString());
      if (group.isEmpty()) break;
      entry.Groups << group;
    }
    if (!mask.isEmpty()) {
      bool listed = MaskMatches(mask, section);
      for (const QString& group : entry.Groups) listed = listed || MaskMatches(mask, group);
      if (!listed) continue;
    }
    bool ok = false;
    entry.Added = ini.ReadString(section, AddKey, QString()).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    if (!ok) entry.Added = 0;
    QStringList lines = ini.ReadSectionValues(section);
    lines.sort();
    for (const QString& line : lines)
      if (!line.startsWith(QLatin1Char('.'))) entry.Values << line;
    entries << entry;
  }
  std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Address < b.Address; });
  return entries;
}

void TIPPool::TakeSyslogMessage(const std::string& message, const std::string& peer) {
  const QString address = QString::fromStdString(peer);
  Add(address, QStringLiteral("SysLog.51514"));
  const std::size_t found = message.find(StartupMarker);
  if (found == std::string::npos) return;
  const QString text = QString::fromUtf8(message.data() + found, static_cast<qsizetype>(message.size() - found))
                           .left(MaxStartupMessage)
                           .trimmed();
  Write(address, QStringLiteral("StartupMessage"), text);
  // The array is read element by element, so that the elements before a syntax error
  // (an announcement cut at 255 characters) still count.
  qsizetype at = 1;
  try {
    for (;;) {
      while (at < text.size() && text[at].isSpace()) ++at;
      const qsizetype end = JSONValueEnd(text, at);
      if (end < 0) return;
      if (text[at] != QLatin1Char('{')) {
        if (!SkipSeparator(text, end, at)) return;
        continue;
      }
      const TJSONObject object(text.mid(at, end - at));
      const bool more = SkipSeparator(text, end, at);
      if (object.Count() == 0) {
        if (!more) return;
        continue;
      }
      const QString name = object.Name(0).toLower();
      const QString value = object.Value(0);
      if (name == QLatin1String("startup"))
        Write(address, QStringLiteral("Startup"), value);
      else if (name == QLatin1String("type"))
        Add(address, value);
      else if (name == QLatin1String("mask"))
        Write(address, QStringLiteral("Mask"), value);
      else if (name == QLatin1String("mac"))
        Write(address, QStringLiteral("MAC"), value);
      if (!more) return;
    }
  } catch (const TJSONScanner::TError&) {
    // A cut or broken announcement: what was written stays.
  }
}

void TSyslog51514HandlerIPPool::Handle(const std::string& message, const std::string& peer) {
  (FPool ? *FPool : TIPPool::Instance()).TakeSyslogMessage(message, peer);
}
