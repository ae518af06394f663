#pragma once
// TDialogStatusCodeSettings ("Status code settings"): edits the info settings of one
// status code, with a live preview of the display formula on five sample values.
// Editing needs user level 5; below it only the sample rate, "Read/write", the script
// and format buttons and the preview stay usable.

#include <QtWidgets/QDialog>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QTreeWidget;
class TDialogStatusCode;
class TFrameAdvMemo;
class TStatusCodeSettings;
class TStatusCodeTag;

class TDialogStatusCodeSettings : public QDialog {
  Q_OBJECT
public:
  TDialogStatusCodeSettings(QWidget* owner, int userLevel, TStatusCodeSettings& settings, const TStatusCodeTag& tag,
                            TDialogStatusCode* window);
  ~TDialogStatusCodeSettings() override;

  // Redraws the preview rows with the long format field.
  void Test();
  // Writes the fields into the settings; raises TError for a field that holds no
  // number (the fields before it stay written).
  void Store();
  // The enabling and the range and initial fields' contents for the fields as they are.
  void UpdateState();
  void EditScript();
  // A format snippet's caption: becomes the long format (without "&"), then Test.
  void TakeSnippet(const QString& caption);

  QLineEdit* Field(const char* name) const;
  QComboBox* Type() const { return FType; }
  QCheckBox* RangeActive() const { return FRangeActive; }
  QCheckBox* InitialActive() const { return FInitialActive; }
  QComboBox* Unit() const { return FUnit; }
  QLabel* UnitSymbol() const { return FUnitSymbol; }
  QLabel* UnitBase() const { return FUnitBase; }
  QLabel* Note() const { return FNote; }
  QTreeWidget* Preview() const { return FPreview; }
  QListWidget* TestValues() const { return FTestValues; }
  QMenu* SnippetMenu() const { return FSnippetMenu; }

private:
  void Load();
  void UnitChanged();
  void OpenSnippets(QWidget* at, const QPoint& position);

  int FUserLevel;
  TStatusCodeSettings& FSettings;
  TDialogStatusCode* FWindow;
  int FIndex;
  std::vector<std::unique_ptr<TStatusCodeTag>> FPreviewTags;
  QLineEdit* FId = nullptr;
  QLineEdit* FDescription = nullptr;
  QLineEdit* FFormat = nullptr;
  QLineEdit* FShortDescription = nullptr;
  QLineEdit* FShortFormat = nullptr;
  QLineEdit* FHint = nullptr;
  QLineEdit* FRangeMin = nullptr;
  QLineEdit* FRangeMax = nullptr;
  QLineEdit* FInitial = nullptr;
  QLineEdit* FSampleRate = nullptr;
  QComboBox* FType = nullptr;
  QCheckBox* FRangeActive = nullptr;
  QCheckBox* FInitialActive = nullptr;
  QComboBox* FDecade = nullptr;
  QComboBox* FUnit = nullptr;
  QLabel* FUnitSymbol = nullptr;
  QLabel* FUnitBase = nullptr;
  QComboBox* FReadLevel = nullptr;
  QComboBox* FWriteLevel = nullptr;
  QCheckBox* FWritable = nullptr;
  QLabel* FNote = nullptr;
  QPushButton* FEditScript = nullptr;
  QPushButton* FSnippetButton = nullptr;
  QMenu* FSnippetMenu = nullptr;
  QListWidget* FTestValues = nullptr;
  QTreeWidget* FPreview = nullptr;
  TFrameAdvMemo* FRetained = nullptr;
};
