#pragma once
// TDialogIPPool: the IP pool as a filterable tree (address, groups, values), pinging of
// the listed addresses, the machine's adapters and which program holds a port. Browse
// mode shows only "&Close"; select mode shows "&Ok" and "&Cancel", and "&Ok" is enabled
// while an address node is selected.

#include <QDialog>

#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TIPHelper;
class TIPPool;

class TDialogIPPool : public QDialog {
  Q_OBJECT

public:
  // address: accepted and not used. pool: null for the program's pool.
  TDialogIPPool(QWidget* owner, const QString& address, bool browse, TIPPool* pool = nullptr);
  ~TDialogIPPool() override;

  QString GetSelectedAddress() const { return FSelected; }

  // The parts of the window (tests).
  QTreeWidget* Tree() const { return FTree; }
  QTreeWidget* AdapterTree() const { return FAdapters; }
  QComboBox* Filter() const { return FFilter; }
  QPushButton* OkButton() const { return FOk; }
  QPushButton* CancelButton() const { return FCancel; }
  QTabWidget* Pages() const { return FPages; }
  QLineEdit* PortEdit() const { return FPort; }
  QLineEdit* UdpResult() const { return FUdp; }
  QLineEdit* TcpResult() const { return FTcp; }

  // Fills the tree from the pool with the mask (empty: all).
  void Fill(const QString& mask);
  // Pings every listed address (timeout ms each); column 2 shows "Success" or "Timeout".
  // Raises TError when no ICMP socket can be opened.
  void Ping(int timeout = 100);
  // "Check for usage" of the port in the "Port" edit.
  void CheckPort();

private:
  void SelectionChanged();
  TIPPool& Pool() const;

  bool FBrowse;
  TIPPool* FPool;
  QString FSelected;
  std::unique_ptr<TIPHelper> FHelper;
  QComboBox* FFilter;
  QTabWidget* FPages;
  QTreeWidget* FTree;
  QTreeWidget* FAdapters;
  QLineEdit* FPort;
  QLineEdit* FUdp;
  QLineEdit* FTcp;
  QPushButton* FOk;
  QPushButton* FCancel;
};
