#include "Targets/IPPool.h"
#include "Targets/SyslogConsole.h"

#include "Core/IniFile.h"
#include "Core/JSON.h"
#include "Core/Usul.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QTime>
#include <QTimer>

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <tuple>
#include <vector>

const char TIPPool::StartupMarker[] = "[{\"startup\"";

namespace {

const QString GroupKey = QStringLiteral(".Group");
const QString AddKey = QStringLiteral(".Add");
// Scripts add from their own threads while the syslog handlers add on the GUI thread:
// each change of the pool and its index is one step.
std::mutex PoolLock;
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

struct TIPPool::TKnown {
  QString Section;
  QStringList Groups;
  double Added = 0;
  QString Stamp;  // the ".Add" text last written
  unsigned long long Serial = 0;  // order of the last Add, for equal times
};

struct TIPPool::TState {
  bool Loaded = false;
  // By the address text in lower case (section names ignore case).
  QHash<QString, TKnown> Addresses;
  int MaxAddresses = DefaultMaxAddresses;
  int IntervalMs = DefaultWriteIntervalMs;
  bool Changed = false;       // changes wait in the settings' memory
  bool WritePending = false;  // a write is scheduled
  std::chrono::steady_clock::time_point LastWrite{};
  int FileWrites = 0;
  unsigned long long Serial = 0;
  // Lives on the GUI thread and carries the scheduled writes; going with the pool, it
  // takes them along.
  std::unique_ptr<QObject> Timers;
};

TIPPool::TIPPool() : FState(std::make_unique<TState>()) {}

TIPPool::TIPPool(TIniFile& settings) : FSettings(&settings), FState(std::make_unique<TState>()) {}

TIPPool::~TIPPool() {
  // The program's pool lives until after the settings are gone: its file is written at
  // the application's end instead, and by the settings' own destructor.
  if (FSettings) Flush();
}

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
  // Every syslog message stamps its peer: the local offset is looked up once a minute,
  // since asking the time zone costs more than the rest of a message.
  static std::mutex lock;
  static qint64 offsetMs = 0;
  static qint64 lookedUp = 0;
  static bool known = false;
  const qint64 ms = QDateTime::currentMSecsSinceEpoch();
  qint64 offset;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!known || ms - lookedUp >= 60000 || ms < lookedUp) {
      offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc()) * 1000;
      lookedUp = ms;
      known = true;
    }
    offset = offsetMs;
  }
  const qint64 local = ms + offset;
  const qint64 day = local >= 0 ? local / 86400000 : -((-local + 86399999) / 86400000);
  // Whole days since 30 December 1899 (day 25569 is 1 January 1970), then the time of day.
  return double(day + 25569) + double(local - day * 86400000) / 86400000.0;
}

// Full precision (the shortest text that reads back as the same day number): six
// significant digits would round every time of a day to a tenth of a day. "." whatever
// the locale says.
QString TIPPool::AddStamp(double days) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, days);
  return error == std::errc() ? QString::fromLatin1(text, end - text) : QStringLiteral("0");
}


TIPPool::TState& TIPPool::Known() const {
  TState& state = *FState;
  if (state.Loaded) return state;
  state.Loaded = true;
  TIniFile& ini = Settings();
  for (const QString& section : ini.ReadSections()) {
    if (!IsAddress(section)) continue;
    TKnown known;
    known.Section = section;
    for (int i = 1; i <= MaxGroups; ++i) {
      const QString group = ini.ReadString(section, GroupKey + QString::number(i), QString());
      if (group.isEmpty()) break;
      known.Groups << group;
    }
    known.Stamp = ini.ReadString(section, AddKey, QString());
    bool ok = false;
    known.Added = QString(known.Stamp).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    if (!ok) known.Added = 0;
    state.Addresses.insert(section.toLower(), known);
  }
  // A file from before the bound may hold more.
  const_cast<TIPPool*>(this)->Evict(state, state.MaxAddresses);
  return state;
}

void TIPPool::Evict(TState& state, int keep) {
  keep = std::max(keep, 0);
  if (state.Addresses.size() <= keep) return;
  // Oldest first; one pass sorts them when many go at once (a file from before the bound).
  std::vector<std::tuple<double, unsigned long long, QString>> order;
  order.reserve(std::size_t(state.Addresses.size()));
  for (auto it = state.Addresses.cbegin(); it != state.Addresses.cend(); ++it)
    order.emplace_back(it->Added, it->Serial, it.key());
  const std::size_t drop = std::size_t(state.Addresses.size() - keep);
  std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(drop), order.end());
  TIniFile& ini = Settings();
  for (std::size_t i = 0; i < drop; ++i) {
    const QString& key = std::get<2>(order[i]);
    ini.EraseSectionLater(state.Addresses.value(key).Section);
    state.Addresses.remove(key);
  }
  ScheduleWrite(state);
}

void TIPPool::ScheduleWrite(TState& state) {
  state.Changed = true;
  if (state.WritePending) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    // No event loop to wait for: written at once.
    state.Changed = false;
    Settings().UpdateFile();
    ++state.FileWrites;
    state.LastWrite = std::chrono::steady_clock::now();
    return;
  }
  state.WritePending = true;
  const auto due = state.LastWrite + std::chrono::milliseconds(state.IntervalMs);
  const auto now = std::chrono::steady_clock::now();
  const int wait = state.FileWrites == 0 || due <= now ? 0 : int(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count());
  if (!state.Timers) {
    state.Timers = std::make_unique<QObject>();
    state.Timers->moveToThread(app->thread());
    QObject::connect(app, &QCoreApplication::aboutToQuit, state.Timers.get(), [this] { Flush(); });
  }
  QObject* timers = state.Timers.get();
  QMetaObject::invokeMethod(
      timers, [this, timers, wait] { QTimer::singleShot(wait, timers, [this] { Flush(); }); }, Qt::QueuedConnection);
}

void TIPPool::Flush() {
  std::lock_guard<std::mutex> lock(PoolLock);
  TState& state = *FState;
  state.WritePending = false;
  if (!state.Changed) return;
  state.Changed = false;
  Settings().UpdateFile();
  ++state.FileWrites;
  state.LastWrite = std::chrono::steady_clock::now();
}

int TIPPool::FileWrites() const {
  std::lock_guard<std::mutex> lock(PoolLock);
  return FState->FileWrites;
}

void TIPPool::SetLimits(int maxAddresses, int writeIntervalMs) {
  std::lock_guard<std::mutex> lock(PoolLock);
  TState& state = Known();
  state.MaxAddresses = std::max(1, maxAddresses);
  state.IntervalMs = std::max(1, writeIntervalMs);
  Evict(state, state.MaxAddresses);
}

void TIPPool::Add(const QString& address, const QString& group) {
  if (!IsAddress(address)) return;
  std::lock_guard<std::mutex> lock(PoolLock);
  AddLocked(address, group);
}

void TIPPool::AddLocked(const QString& address, const QString& group) {
  TState& state = Known();
  const QString key = address.toLower();
  auto it = state.Addresses.find(key);
  if (it == state.Addresses.end()) {
    Evict(state, state.MaxAddresses - 1);
    it = state.Addresses.insert(key, TKnown{address, {}, 0, {}});
  }
  TKnown& known = *it;
  TIniFile& ini = Settings();
  bool changed = false;
  const QString name = OneLine(group);
  if (!name.isEmpty() && !known.Groups.contains(name) && known.Groups.size() < MaxGroups) {
    known.Groups << name;
    ini.WriteStringLater(known.Section, GroupKey + QString::number(known.Groups.size()), name);
    changed = true;
  }
  known.Added = Now();
  known.Serial = ++state.Serial;
  const QString stamp = AddStamp(known.Added);
  if (stamp != known.Stamp) {
    known.Stamp = stamp;
    ini.WriteStringLater(known.Section, AddKey, stamp);
    changed = true;
  }
  if (changed) ScheduleWrite(state);
}

void TIPPool::Write(const QString& address, const QString& key, const QString& value) {
  if (!IsAddress(address)) return;
  std::lock_guard<std::mutex> lock(PoolLock);
  WriteLocked(address, key, value);
}

void TIPPool::WriteLocked(const QString& address, const QString& key, const QString& value) {
  TState& state = Known();
  auto it = state.Addresses.find(address.toLower());
  if (it == state.Addresses.end()) {
    // A value for an address not met yet: it joins the pool as the oldest.
    Evict(state, state.MaxAddresses - 1);
    it = state.Addresses.insert(address.toLower(), TKnown{address, {}, 0, {}});
  }
  TIniFile& ini = Settings();
  const QString line = OneLine(value);
  if (ini.ReadString(it->Section, key, QString()) == line && ini.ValueExists(it->Section, key)) return;
  ini.WriteStringLater(it->Section, key, line);
  ScheduleWrite(state);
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

void TSyslog51514HandlerIPPool::HandleBatch(const TSyslog51514::TMessage* messages, std::size_t count) {
  TakeIntoPool(FPool ? *FPool : TIPPool::Instance(), messages, count);
}
