#pragma once
// TFrameFilesSettings ("Files settings"): the page of the simulation settings that
// shows the structure of the project's model (block names only) with the byte-code
// sizes of the last code generation; it edits nothing. Shown above user level 8.

#include <QWidget>

class QTreeWidget;
class TProject;

class TFrameFilesSettings : public QWidget {
  Q_OBJECT

public:
  explicit TFrameFilesSettings(QWidget* owner);

  // Fills the tree: "Model" with its "Code size" (empty: not measured), "Blocks" and one
  // node per block of the top level, expanded.
  void SetProject(TProject& project);
  // Nothing to write.
  void Apply() {}
  // The "Code size" text of the model: unstripped/stripped byte-code size and the
  // stripped size in percent of the other ("1200/900 (75%)"); empty when not measured.
  static QString CodeSizeText(int unstripped, int stripped);

  QTreeWidget* TreeList() const { return FTreeList; }

private:
  QTreeWidget* FTreeList;
};
