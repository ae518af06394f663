// The model structure panel: blocks fill the tree, and the code-size column shows what
// they give for it.
#include "Frames/FrameModelStructure.h"

#include "Blocks/StructureTree.h"

#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

TEST(FrameModelStructure, ABlocksCodeSizeIsShownInTheSecondColumn) {
  TFrameModelStructure frame;
  frame.SetFill([](TStructureTree& tree, QString& codeSize) {
    codeSize = QStringLiteral("900/450 (50%)");
    TStructureTree::TNode model = tree.AddChild(nullptr, "Model", 1, TStructureTree::NoImage, false);
    TStructureTree::TNode block = tree.AddChild(model, "Lua1", 3, TStructureTree::NoImage, false);
    tree.SetColumnText(block, 1, "200/100 (50%)");
    tree.SetColumnText(block, 7, "ignored");  // no such column
    tree.SetNodeData(block, 5);               // the panel keeps no data word
  });
  frame.ButtonRefreshClick();
  ASSERT_EQ(frame.TreeList()->topLevelItemCount(), 1);
  EXPECT_EQ(frame.TreeList()->topLevelItem(0)->text(1), QStringLiteral("900/450 (50%)"));
  ASSERT_EQ(frame.TreeList()->topLevelItem(0)->childCount(), 1);
  QTreeWidgetItem* item = frame.TreeList()->topLevelItem(0)->child(0);
  EXPECT_EQ(item->text(0), QStringLiteral("Lua1"));
  EXPECT_EQ(item->text(1), QStringLiteral("200/100 (50%)"));
}

}  // namespace
