#include "Targets/SyslogConsole.h"

#include "Core/Services.h"
#include "Frames/FrameConsole.h"
#include "Targets/IPPool.h"

TSyslog51514HandlerConsole::TSyslog51514HandlerConsole(TSink sink, TIPPool* pool)
    : FSink(std::move(sink)), FPool(pool) {}

void TSyslog51514HandlerConsole::Handle(const std::string& message, const std::string& peer) {
  const QString line = TFrameConsole::SyslogLine(QString::fromStdString(message), QString::fromStdString(peer));
  if (FSink)
    FSink(5, line);
  else
    Services::Console().AddLine(5, line);
  (FPool ? *FPool : TIPPool::Instance()).TakeSyslogMessage(message, peer);
}
