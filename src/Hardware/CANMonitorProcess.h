#pragma once
// The CAN monitor's process pages: frames without controls of their own that the
// monitor offers each non-echo frame while they are attached.
// - TCANMonitorProcessParameterFrame browses the devices of vendor 403: it lists their
//   register-0 frames of priority 6 per peer, vendor and device in a tree, answers a
//   parameter directory with one request per parameter and sends the grip device's LED
//   commands and the directory request. The requests wait in a TCANRequestQueue and
//   leave a few per tick of the page's timer, rate-limited per peer and in total, never
//   in a loop for one datagram.
// - TCANMonitorProcessPrintFrame collects the devices' debug print (register 128,
//   priority 7, vendor not 0) and shows its lines on one terminal tab per vendor.
//
// Both pages are fed by the network: the tree keeps at most MaxPeerNodes peers,
// MaxDeviceNodes devices per peer and MaxRecordNodes lines per device (the oldest go
// first; frames of further peers or devices are not listed but counted), a directory
// answer asks for at most MaxRequests parameters, the pending print text keeps at most
// MaxPending bytes, the print page has at most MaxTerminals vendor tabs (lines of
// further vendors are dropped and counted), and a terminal is cleared before it would
// hold more than MaxLines lines.
//
// GUI thread only.

#include "Hardware/CANMonitor.h"
#include "Hardware/CANRequestQueue.h"

#include <QWidget>

#include <cstdint>
#include <string>

class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TFrameVT100;

class TCANMonitorProcessFrame : public QWidget, public TCANProcess {
  Q_OBJECT

public:
  explicit TCANMonitorProcessFrame(QWidget* parent = nullptr);
  virtual void Attach(TCANMonitor* monitor);
  virtual void Detach();
  // Enables or disables the page and its direct child widgets when its state differs.
  virtual void SetActive(bool on);
  bool Process(const TCANRecord& record, const std::string& source) override;

protected:
  TCANMonitor* FMonitor = nullptr;
};

class TCANMonitorProcessParameterFrame : public TCANMonitorProcessFrame {
  Q_OBJECT

public:
  static constexpr int MaxRecordNodes = 1000;
  static constexpr int MaxRequests = 1024;
  static constexpr int MaxPeerNodes = 4;
  static constexpr int MaxDeviceNodes = 32;
  // The request timer's interval (milliseconds).
  static constexpr int RequestInterval = 20;

  explicit TCANMonitorProcessParameterFrame(QWidget* parent = nullptr);
  void Attach(TCANMonitor* monitor) override;
  void Detach() override;
  bool Process(const TCANRecord& record, const std::string& source) override;

  // The four LED buttons (tags 0 to 3) and the directory request.
  void Button1Click(int tag);
  void Button5Click();

  // The first child of parent with the text; a new one (parent expanded) when none.
  QTreeWidgetItem* ChildNode(QTreeWidgetItem* parent, const QString& text);

  QTreeWidget* Tree() const { return FTree; }
  QTreeWidgetItem* Root() const { return FRoot; }
  TCANRequestQueue& Requests() { return FRequests; }
  // Frames not listed because the tree had its most peers or devices.
  std::uint64_t Unlisted() const { return FUnlisted; }
  // Requests sent so far.
  std::uint64_t Sent() const { return FSent; }

private:
  // The child with the text; a new one (parent expanded) when there is none and the
  // parent has fewer than most children; null otherwise.
  QTreeWidgetItem* BoundedChild(QTreeWidgetItem* parent, const QString& text, int most);
  // A line under the device, its oldest lines going first beyond MaxRecordNodes.
  void AddLine(QTreeWidgetItem* device, const QString& text);
  void SendRequests();

  QTreeWidget* FTree = nullptr;
  QTreeWidgetItem* FRoot = nullptr;
  // The peer node of the last frame's source (nullptr: that source is unlisted): frames
  // come in streams from one peer, and its node stays until the tree is cleared.
  std::string FLastSource;
  QTreeWidgetItem* FLastSourceNode = nullptr;
  bool FLastSourceKnown = false;
  QTimer* FRequestTimer = nullptr;
  TCANRequestQueue FRequests;
  std::uint64_t FUnlisted = 0;
  std::uint64_t FSent = 0;
};

// The name of quantity number n ("None", "Time", ...); empty outside the table.
const char* QuantityName(int n);

class TCANMonitorProcessPrintFrame : public TCANMonitorProcessFrame {
  Q_OBJECT

public:
  static constexpr std::size_t MaxPending = 4096;
  static constexpr int MaxLines = 100000;
  static constexpr int MaxTerminals = 16;

  explicit TCANMonitorProcessPrintFrame(QWidget* parent = nullptr);
  void Attach(TCANMonitor* monitor) override;
  void Detach() override;
  bool Process(const TCANRecord& record, const std::string& source) override;

  // The terminal on the tab captioned with the vendor number; made when missing and
  // fewer than MaxTerminals tabs exist, else null.
  TFrameVT100* Terminal(unsigned vendor);
  QTabWidget* Pages() const { return FPages; }
  const std::string& Pending() const { return FPending; }
  // Lines dropped because their vendor found no tab.
  std::uint64_t DroppedLines() const { return FDroppedLines; }

private:
  QTabWidget* FPages = nullptr;
  std::string FPending;
  std::uint64_t FDroppedLines = 0;
};
