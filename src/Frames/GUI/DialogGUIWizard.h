#pragma once
// TDialogGUIWizard: writes the Lua that builds one control of a script-built GUI. The
// user picks a control template, ticks the properties to set, names the control and the
// script variable that holds its value; the wizard previews four pieces of code (a
// gui.add call, a gui.set call, a gui.get assignment and a gui.setEventHandler block)
// and Insert writes them into a code editor: each piece below its GUI bookmark (6 add,
// 7 set, 8 get, 9 event) when the editor has that bookmark, the pieces whose bookmark is
// not set together at the cursor. Opened without an editor (the main menu) it only
// previews.
//
// GUI thread only.

#include <QDialog>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TFrameAdvMemo;

class TDialogGUIWizard : public QDialog {
  Q_OBJECT

public:
  TDialogGUIWizard(QWidget* owner, TFrameAdvMemo* editor);
  ~TDialogGUIWizard() override;

  // Makes the wizard the answer of the code editor's GUI-wizard command.
  static void Register();
  static void Unregister();

  // The four parts as they are generated now (empty when absent).
  struct TParts {
    std::string Add, Set, Get, Event;
  };
  TParts Generate() const;

  // Selects a template by its text (tests); false when there is none.
  bool SelectTemplate(const QString& text);
  // Ticks or unticks a property row by name; false when the row is missing or flagged.
  bool TickProperty(const QString& name, bool on);

  // Parts (tests).
  QListWidget* ListBoxComponents() const { return FComponents; }
  QTreeWidget* ListViewPropertys() const { return FProperties; }
  QLineEdit* EditVariable() const { return FEditVariable; }
  QLineEdit* EditName() const { return FEditName; }
  QLineEdit* EditCaption() const { return FEditCaption; }
  QLineEdit* EditText() const { return FEditText; }
  QCheckBox* CheckBoxGenerateEventCode() const { return FCheckEvents; }
  QCheckBox* CheckBoxAutoFill() const { return FCheckAutoFill; }
  TFrameAdvMemo* Preview() const { return FPreview; }
  QPushButton* ButtonInsert() const { return FButtonInsert; }

  void ListBoxComponentsClick();
  void EditVariableChange();
  void ListViewPropertysColumnClick(int column);
  void ButtonInsertClick();
  void ApplicationEventsIdle();
  // Generates the code again into the preview.
  void UpdatePreview();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  int SelectedTemplate() const;
  QString ClassName() const;
  void FillProperties();

  TFrameAdvMemo* FEditor;
  QStringList FSkip;
  std::vector<std::pair<QString, QObject*>> FTemplates;
  QObject* FSampleOwner = nullptr;
  int FSortColumn = -1;
  bool FDescending = false;
  bool FFilling = false;

  QListWidget* FComponents = nullptr;
  QTreeWidget* FProperties = nullptr;
  QLineEdit* FEditVariable = nullptr;
  QLineEdit* FEditName = nullptr;
  QLineEdit* FEditCaption = nullptr;
  QLineEdit* FEditText = nullptr;
  QCheckBox* FCheckEvents = nullptr;
  QCheckBox* FCheckAutoFill = nullptr;
  TFrameAdvMemo* FPreview = nullptr;
  QPushButton* FButtonInsert = nullptr;
};
