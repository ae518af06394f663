// A syslog datagram from the network: the receiver makes it one bounded line of text,
// and the IP pool reads a target's startup announcement from it into the settings file.
#include "Core/IniFile.h"
#include "Targets/IPPool.h"
#include "Targets/Syslog51514.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QString file = QDir::tempPath() + QStringLiteral("/vela_fuzz_syslog_message.ini");
  const std::string text = SyslogMessageText(reinterpret_cast<const char*>(data), size);
  if (text.size() > 3 * static_cast<std::size_t>(TSyslog51514::MaxMessage)) std::abort();
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) std::abort();
  // Plain ASCII takes a short way: it must give what the UTF-8 decoder gives.
  {
    std::size_t n = std::min(size, static_cast<std::size_t>(TSyslog51514::MaxMessage));
    while (n > 0 && (data[n - 1] == '\n' || data[n - 1] == '\r' || data[n - 1] == 0)) --n;
    QString decoded = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(n));
    for (QChar& c : decoded)
      if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
        c = QLatin1Char(' ');
    if (decoded.toStdString() != text) std::abort();
  }
  QFile::remove(file);
  {
    TIniFile ini(file);
    TIPPool pool(ini);
    pool.TakeSyslogMessage(text, "10.0.0.1");
    if (ini.ReadString("10.0.0.1", "StartupMessage", QString()).size() > 255) std::abort();
    if (ini.ReadString("10.0.0.1", ".Group1", QString()) != QLatin1String("SysLog.51514")) std::abort();
    (void)pool.Entries(QStringLiteral("*"));
  }
  return 0;
}
