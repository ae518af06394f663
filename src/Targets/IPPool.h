#pragma once
// TIPPool: every IPv4 address the program has met, with the groups under which it was
// met and free values (a target's startup message, its MAC address, ...). Each address
// is one section of the settings file, named by the address text.
//
// Any peer on the network can make itself an address of the pool (a syslog datagram is
// enough), so the pool is bounded: it keeps at most DefaultMaxAddresses addresses unless set (a new one
// pushes out the one added longest ago) and MaxGroups groups per address (further ones
// are not kept). Its changes go into the settings in memory at once and reach the file
// at most once per write interval (and when the program ends, or on Flush), never once
// per datagram. The pool remembers which addresses and groups it holds, so that a
// message from a known peer costs no look-ups in the file.
//
// Section keys: ".Group1", ".Group2", ... the groups (numbered without gaps, each once);
// ".Add" the time of the last Add (days since 30 December 1899, "%g"); any key not
// beginning with "." is a value shown to the user ("StartupMessage", "Startup", "Mask",
// "MAC" from a target's announcement, others from scripts and dialogs).
//
// An address is what the platform's IPv4 parser reads (dotted, also short or hex forms)
// and holds only digits, letters a-f, x and points; "255.255.255.255" is not one. Calls
// with anything else change nothing.

#include "Targets/Syslog51514.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <string>

class TIniFile;

class TIPPool {
public:
  // The text that starts a target's announcement in a syslog message.
  static const char StartupMarker[];
  // The pool in the program's settings file.
  static TIPPool& Instance();
  // A pool in another ini file (tests); the caller keeps the file.
  explicit TIPPool(TIniFile& settings);
  ~TIPPool();
  TIPPool(const TIPPool&) = delete;
  TIPPool& operator=(const TIPPool&) = delete;

  static constexpr int DefaultMaxAddresses = 1000;
  static constexpr int MaxGroups = 16;
  static constexpr int DefaultWriteIntervalMs = 10000;
  // The bounds (at least 1 address, an interval of at least 1 ms); addresses over the
  // new bound go at once, the oldest first.
  void SetLimits(int maxAddresses, int writeIntervalMs);
  // Writes the changes that wait to the file now.
  void Flush();
  // How often the pool has written the file.
  int FileWrites() const;

  static bool IsAddress(const QString& text);
  // Case-insensitive file-name wildcard match of a whole text: "*", "?" and "[set]"
  // (ranges a-z, "!" or "^" first negates).
  static bool MaskMatches(const QString& mask, const QString& text);

  void Add(const QString& address, const QString& group);
  void Write(const QString& address, const QString& key, const QString& value);

  struct TEntry {
    QString Address;
    QStringList Groups;
    // The ".Add" time as days since 30 December 1899 (0 when missing or unreadable).
    double Added = 0;
    // "key=value" lines of the shown values, sorted as text.
    QStringList Values;
  };
  // The pooled addresses that the mask selects (by the address or any of its groups;
  // empty: all), sorted by address text.
  QList<TEntry> Entries(const QString& mask) const;

  // A target's startup announcement in a syslog message: the peer joins the group
  // "SysLog.51514"; when the message holds [{"startup" the text from there (at most 255
  // characters, trimmed) is stored as "StartupMessage" and read as a JSON array whose
  // objects' first members give "Startup", the group named by "type", "Mask" and "MAC".
  // A JSON error ends the reading; what was written stays.
  void TakeSyslogMessage(const std::string& message, const std::string& peer);

  // The ".Add" text of a date-time (days since 30 December 1899 with "%g").
  static QString AddStamp(double days);
  static double Now();

private:
  TIPPool();
  TIniFile& Settings() const;
  struct TKnown;
  struct TState;
  // With the pool's lock held.
  TState& Known() const;
  void AddLocked(const QString& address, const QString& group);
  void WriteLocked(const QString& address, const QString& key, const QString& value);
  void Evict(TState& state, int keep);
  void ScheduleWrite(TState& state);
  TIniFile* FSettings = nullptr;
  std::unique_ptr<TState> FState;
};

// The handler that feeds the pool from the syslog receiver.
class TSyslog51514HandlerIPPool : public TSyslog51514::THandler {
public:
  explicit TSyslog51514HandlerIPPool(TIPPool* pool = nullptr) : FPool(pool) {}
  void Handle(const std::string& message, const std::string& peer) override;
  bool TakesBatches() const override { return true; }
  void HandleBatch(const TSyslog51514::TMessage* messages, std::size_t count) override;

private:
  TIPPool* FPool;
};
