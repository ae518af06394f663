#pragma once
// TFrameParameterFiles: the page "Parameter Files" of the status-code window. Lists the
// parameter files ("*.para" in the folder "StatusFiles" of the resources), shows the
// parameters of the chosen file, and lets the user add, change and remove them. Every
// file carries a device row: index 0, whose integer identifies vendor and device.
// Files are read through the parameter file reader's size limit and written through
// the replacing writer.

#include "Targets/StatusValue.h"

#include <QtWidgets/QWidget>

class QComboBox;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TFrameParameterFiles : public QWidget {
  Q_OBJECT
public:
  // resourcesFolder: where the folder "StatusFiles" lies.
  explicit TFrameParameterFiles(const QString& resourcesFolder, QWidget* parent = nullptr);

  void Init();
  void RefreshFiles();
  // Replaces the row of the code's index (or adds one) and saves; nothing without a
  // current file.
  void AddOrReplace(const TStatusCode& code);
  void Load(const QString& path);
  void Save(const QString& path);

  // The commands behind the buttons, with the answers of their questions. Failures
  // raise TError with the texts the user sees.
  void NewFile(const QString& name);
  void DeleteCurrentFile();  // without asking
  void RenameCurrentFile(const QString& name);
  void NewParameter(const QString& id, const QString& value);
  void DeleteParameter();
  void ModifyParameter(const TStatusValue& value);
  void SelectFile(const QString& fileName);
  void SaveCurrent();

  bool HasCurrentFile() const { return !FCurrentFile.isEmpty(); }
  const QString& CurrentFile() const { return FCurrentFile; }
  bool Modified() const { return FModified; }
  QString Folder() const;
  // The identification of the vendor and device chosen.
  int32_t DeviceIdentification() const;
  QListWidget* Files() const { return FFiles; }
  QTreeWidget* Parameters() const { return FParameters; }
  QComboBox* Vendor() const { return FVendor; }
  QComboBox* Device() const { return FDevice; }
  const TStatusCode& CodeOf(QTreeWidgetItem* row) const;
  std::vector<TStatusCode> Codes() const;
  // The idle rule: which buttons and lists are enabled.
  void UpdateState();

private:
  void ClearRows();
  QTreeWidgetItem* AddRow(const TStatusCode& code);
  void AddDeviceRow();
  void DeviceChanged();
  void ShowFailure(const std::function<void()>& action);
  QTreeWidgetItem* FirstSelected() const;

  QString FResources;
  QString FCurrentFile;
  bool FModified = false;
  QListWidget* FFiles = nullptr;
  QTreeWidget* FParameters = nullptr;
  QComboBox* FVendor = nullptr;
  QComboBox* FDevice = nullptr;
  QPushButton* FFileDelete = nullptr;
  QPushButton* FFileRename = nullptr;
  QPushButton* FParamNew = nullptr;
  QPushButton* FParamDelete = nullptr;
  QPushButton* FParamModify = nullptr;
  QPushButton* FParamUpdate = nullptr;
};
