#pragma once
// TSyslog51514HandlerConsole: writes each syslog message into the console as a blue
// level-5 line "--Syslog <peer> <message>" (padded to 256 characters after "--Syslog ";
// the console colours its background by the message's severity) and feeds the IP pool
// as the pool's own handler does.

#include "Targets/Syslog51514.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TIPPool;

// Hands a batch of messages to the pool as TakeSyslogMessage each would, but a message
// that announces nothing only when its peer differs from the one before.
void TakeIntoPool(TIPPool& pool, const TSyslog51514::TMessage* messages, std::size_t count);

class TSyslog51514HandlerConsole : public TSyslog51514::THandler {
public:
  using TSink = std::function<void(int level, const QString& line)>;
  // sink: where lines go (default: the console service); pool: null for the program's.
  explicit TSyslog51514HandlerConsole(TSink sink = {}, TIPPool* pool = nullptr);
  void Handle(const std::string& message, const std::string& peer) override;
  // The batch's lines go to the console at once.
  bool TakesBatches() const override { return true; }
  void HandleBatch(const TSyslog51514::TMessage* messages, std::size_t count) override;

private:
  TSink FSink;
  TIPPool* FPool;
  // A batch's plain ASCII lines, one after the other, and where each ends.
  std::string FText;
  std::vector<std::size_t> FEnds;
  std::vector<std::string_view> FLines;
};
