#pragma once
// TDialogSourceSinkWizard: for a block under test, one library block to feed each input
// pin (a source) and one to receive each output pin (a sink), offered by the Lua types
// the pin allows; the block's avatar is drawn in the middle. The library browser's
// "Create project..." opens it and builds the test project from SourceChoices and
// SinkChoices (lines "<key>=<pin name>", the key "<library folder>:<block>" or empty).
//
// The avatar is drawn by the diagram's restricted avatar state (instruction, time and
// memory limits): a failing avatar shows a pink circle with its error text in red, and
// the dialog stays usable.
//
// GUI thread only.

#include <QDialog>
#include <QImage>
#include <QStringList>

#include <array>
#include <memory>
#include <vector>

class QComboBox;
class QListWidget;
class QScrollArea;
class QWidget;
class TBlock;

class TDialogSourceSinkWizard : public QDialog {
  Q_OBJECT

public:
  TDialogSourceSinkWizard(QWidget* owner, TBlock& block);
  ~TDialogSourceSinkWizard() override;

  // The offered keys by Lua type number (0 nil to 8 thread).
  static const std::array<QStringList, 9>& OfferedSources();
  static const std::array<QStringList, 9>& OfferedSinks();
  // The items of a pin's choice box for its type restraint bits (bit n: Lua type n).
  static QStringList ChoicesFor(unsigned restraints, bool input);
  // The mini-HTML of a pin's allowed types.
  static QString TypesHtml(unsigned restraints);

  QStringList SourceChoices() const;
  QStringList SinkChoices() const;

  // Applies the folder of the list's item to every choice box of that column.
  void ApplyFolder(bool inputs, const QString& folder);

  const std::vector<QComboBox*>& InputBoxes() const { return FInputBoxes; }
  const std::vector<QComboBox*>& OutputBoxes() const { return FOutputBoxes; }
  QListWidget* ListBoxInputNodes() const { return FInputNodes; }
  QListWidget* ListBoxOutputNodes() const { return FOutputNodes; }
  // The avatar as last drawn (the paint box's size).
  const QImage& Preview() const { return FPreview; }
  // Draws the avatar into the preview picture.
  void PaintPreview();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* AddRows(QWidget* parent, bool inputs, std::vector<QComboBox*>& boxes, QListWidget* folders);

  TBlock& FBlock;
  QWidget* FPaintBox = nullptr;
  QListWidget* FInputNodes = nullptr;
  QListWidget* FOutputNodes = nullptr;
  std::vector<QComboBox*> FInputBoxes;
  std::vector<QComboBox*> FOutputBoxes;
  QImage FPreview;
};
