#include "Targets/SyslogConsole.h"

#include "Core/Services.h"
#include "Frames/FrameConsole.h"
#include "Targets/IPPool.h"

#include <QStringList>

#include <algorithm>

namespace {

bool IsAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

constexpr int LineWidth = 9 + 256;

// The same text as TFrameConsole::SyslogLine, made in one piece of memory; padded
// unless the console pads it.
QString ConsoleLine(const std::string& message, const std::string& peer, bool pad) {
  QString line;
  line.reserve(9 + qsizetype(peer.size() + 1 + message.size()));
  line.append(QLatin1String("--Syslog "));
  line.append(QLatin1String(peer.data(), qsizetype(peer.size())));
  line.append(QLatin1Char(' '));
  if (IsAscii(message)) line.append(QLatin1String(message.data(), qsizetype(message.size())));
  else line.append(QString::fromUtf8(message.data(), qsizetype(message.size())));
  if (pad && line.size() < LineWidth) line.resize(LineWidth, QLatin1Char(' '));
  return line;
}

}  // namespace

TSyslog51514HandlerConsole::TSyslog51514HandlerConsole(TSink sink, TIPPool* pool)
    : FSink(std::move(sink)), FPool(pool) {}

void TSyslog51514HandlerConsole::Handle(const std::string& message, const std::string& peer) {
  const QString line = ConsoleLine(message, peer, true);
  if (FSink)
    FSink(5, line);
  else
    Services::Console().AddLine(5, line);
  (FPool ? *FPool : TIPPool::Instance()).TakeSyslogMessage(message, peer);
}

void TSyslog51514HandlerConsole::HandleBatch(const TSyslog51514::TMessage* messages, std::size_t count) {
  if (FSink) {
    for (std::size_t i = 0; i < count; ++i) FSink(5, ConsoleLine(messages[i].Text, messages[i].Peer, true));
  } else {
    // Plain ASCII lines (nearly every one) go to the console as Latin-1 text made in one
    // buffer, a run at a time; any other line as a QString, in its place.
    TConsoleService& console = Services::Console();
    const auto flush = [&] {
      if (FEnds.empty()) return;
      FLines.clear();
      std::size_t start = 0;
      for (const std::size_t end : FEnds) {
        FLines.emplace_back(FText.data() + start, end - start);
        start = end;
      }
      console.AddLatin1Lines(5, FLines.data(), FLines.size(), LineWidth);
      FText.clear();
      FEnds.clear();
    };
    for (std::size_t i = 0; i < count; ++i) {
      const TSyslog51514::TMessage& m = messages[i];
      if (IsAscii(m.Text) && IsAscii(m.Peer)) {
        FText.append("--Syslog ").append(m.Peer).append(1, ' ').append(m.Text);
        FEnds.push_back(FText.size());
      } else {
        flush();
        console.AddLines(5, QStringList{ConsoleLine(m.Text, m.Peer, false)}, LineWidth);
      }
    }
    flush();
  }
  TakeIntoPool(FPool ? *FPool : TIPPool::Instance(), messages, count);
}

void TakeIntoPool(TIPPool& pool, const TSyslog51514::TMessage* messages, std::size_t count) {
  // A message without an announcement only names its peer: once per run of one peer.
  for (std::size_t i = 0; i < count; ++i) {
    const bool announces = messages[i].Text.find(TIPPool::StartupMarker) != std::string::npos;
    if (!announces && i > 0 && messages[i].Peer == messages[i - 1].Peer) continue;
    try {
      pool.TakeSyslogMessage(messages[i].Text, messages[i].Peer);
    } catch (...) {
      // A settings file that cannot be written: the next message tries again.
    }
  }
}
