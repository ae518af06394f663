/*
 * Lists the block structure of a project's model in a tree and writes the model's byte-code sizes
 * beside the root. The page clears the tree, then hands the model an adapter that turns the nodes
 * it reports into tree items. The size text follows last, because the root item exists only once
 * the model has filled the tree.
 */
#include "Dialogs/FrameFilesSettings.h"

#include "Blocks/StructureTree.h"
#include "Frames/FrameModelStructure.h"
#include "Model/Model.h"
#include "Model/Project.h"

#include <QIcon>
#include <QPixmap>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The model's structure tree as items of the tree list.
class TTreeListStructure : public TStructureTree {
public:
  explicit TTreeListStructure(QTreeWidget& tree) : FTree(tree) {}
  void SetText(TNode node, const std::string& text) override {
    static_cast<QTreeWidgetItem*>(node)->setText(0, QString::fromStdString(text));
  }
  // A null parent makes a top-level item. The tree or the parent item owns the result, and the
  // returned pointer is the handle that AddChild and SetText cast back.
  TNode AddChild(TNode parent, const std::string& text, int image, int, bool) override {
    auto* item = parent ? new QTreeWidgetItem(static_cast<QTreeWidgetItem*>(parent))
                        : new QTreeWidgetItem(&FTree);
    item->setText(0, QString::fromStdString(text));
    item->setData(0, Qt::UserRole, image);
    // The images of the model structure tree; selected nodes keep theirs.
    const QPixmap picture = TFrameModelStructure::StructureImage(image).pixmap(16, 16);
    QIcon icon(picture);
    // Qt would otherwise derive a tinted picture for the selected state.
    icon.addPixmap(picture, QIcon::Selected);
    item->setIcon(0, icon);
    return item;
  }

private:
  QTreeWidget& FTree;
};

}  // namespace

QString TFrameFilesSettings::CodeSizeText(int unstripped, int stripped) {
  // Keeps zero out of the division below. 100.0 makes that division floating point: 3 and 2 give
  // 66.67, rounded to "3/2 (67%)".
  if (unstripped <= 0 || stripped < 0) return {};
  const int percent = int(std::lround(100.0 * stripped / unstripped));
  return QStringLiteral("%1/%2 (%3%)").arg(unstripped).arg(stripped).arg(percent);
}

TFrameFilesSettings::TFrameFilesSettings(QWidget* owner) : QWidget(owner), FTreeList(new QTreeWidget(this)) {
  FTreeList->setObjectName(QStringLiteral("TreeList"));
  FTreeList->setColumnCount(3);
  FTreeList->setHeaderLabels({QStringLiteral("Tree"), QStringLiteral("Code size"), QString()});
  FTreeList->setColumnWidth(0, 250);
  FTreeList->setColumnWidth(1, 100);
  FTreeList->setColumnWidth(2, 1);
  auto* column = new QVBoxLayout(this);
  column->addWidget(FTreeList);
}

void TFrameFilesSettings::SetProject(TProject& project) {
  FTreeList->clear();
  if (TModel* model = project.GetModel()) {
    TTreeListStructure tree(*FTreeList);
    model->FillStructureTree(tree, true);
  }
  if (TModel* model = project.GetModel(); model && FTreeList->topLevelItemCount() > 0)
    FTreeList->topLevelItem(0)->setText(1, CodeSizeText(model->GetBytecodeSize(), model->GetStrippedBytecodeSize()));
  FTreeList->expandAll();
}
