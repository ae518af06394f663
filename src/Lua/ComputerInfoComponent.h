#pragma once
// The published properties behind TComputerInfo: one object per area, each a property
// of the component. Property names are what scripts write in their paths.

#include <QObject>
#include <QString>

class TComputerInfoIdentification : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString LocalComputerName READ LocalComputerName)
  Q_PROPERTY(QString LocalUserName READ LocalUserName)
  Q_PROPERTY(QString MachineUniqueId READ MachineUniqueId)

public:
  using QObject::QObject;
  QString LocalComputerName() const;
  QString LocalUserName() const;
  QString MachineUniqueId() const;
};

class TComputerInfoCPU : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Name READ Name)
  Q_PROPERTY(QString Vendor READ Vendor)
  Q_PROPERTY(QString Architecture READ Architecture)
  Q_PROPERTY(int ProcessorCount READ ProcessorCount)
  Q_PROPERTY(double NormFreq READ NormFreq)

public:
  using QObject::QObject;
  QString Name() const;
  QString Vendor() const;
  QString Architecture() const;
  int ProcessorCount() const;
  // MHz of the first processor, 0 when the system does not say.
  double NormFreq() const;
};

class TComputerInfoMemory : public QObject {
  Q_OBJECT
  Q_PROPERTY(qint64 PhysicalMemory READ PhysicalMemory)
  Q_PROPERTY(qint64 FreePhysicalMemory READ FreePhysicalMemory)
  Q_PROPERTY(qint64 TotalSwap READ TotalSwap)
  Q_PROPERTY(qint64 FreeSwap READ FreeSwap)
  Q_PROPERTY(int MemoryLoad READ MemoryLoad)

public:
  using QObject::QObject;
  // Bytes; -1 when /proc does not say.
  qint64 PhysicalMemory() const;
  qint64 FreePhysicalMemory() const;
  qint64 TotalSwap() const;
  qint64 FreeSwap() const;
  // Percent of the physical memory in use.
  int MemoryLoad() const;
};

class TComputerInfoOS : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString ProductName READ ProductName)
  Q_PROPERTY(QString ProductType READ ProductType)
  Q_PROPERTY(QString ProductVersion READ ProductVersion)
  Q_PROPERTY(QString KernelType READ KernelType)
  Q_PROPERTY(QString KernelVersion READ KernelVersion)
  Q_PROPERTY(bool IsWine READ IsWine)
  Q_PROPERTY(double UpTime READ UpTime)

public:
  using QObject::QObject;
  QString ProductName() const;
  QString ProductType() const;
  QString ProductVersion() const;
  QString KernelType() const;
  QString KernelVersion() const;
  bool IsWine() const { return false; }
  // Seconds since the system started.
  double UpTime() const;
};

class TComputerInfoComponent : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* Identification READ Identification)
  Q_PROPERTY(QObject* CPU READ CPU)
  Q_PROPERTY(QObject* Memory READ Memory)
  Q_PROPERTY(QObject* OS READ OS)

public:
  TComputerInfoComponent();
  QObject* Identification() const { return FIdentification; }
  QObject* CPU() const { return FCPU; }
  QObject* Memory() const { return FMemory; }
  QObject* OS() const { return FOS; }

private:
  TComputerInfoIdentification* FIdentification;
  TComputerInfoCPU* FCPU;
  TComputerInfoMemory* FMemory;
  TComputerInfoOS* FOS;
};
