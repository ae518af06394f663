// The wire overview: every signal of the level once, compared with case as Lua does, the
// role of the sub-system's own pins with their type pictures, the look of each signal,
// and the wire dialog on a double click.
#include "Dialogs/DialogWireOverview.h"

#include "Avatar/Avatar.h"
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Frames/Diagram/DialogWire.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Model/Model.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Base/ModalAnswerer.h"
#include "Wires/WireAttribute.h"
#include "Wires/WireAttributePool.h"
#include "common/TestSupport.h"
#include "common/ControlImage.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

class TPlainBlock : public TBlock {
public:
  explicit TPlainBlock(const std::string& name) : TBlock(name, QString()) {}
  TBlock* NewInstance(const std::string& name) override { return new TPlainBlock(name); }
  TBlock* NewInstanceWithUUID(const std::string& name, const TUUID&) override { return new TPlainBlock(name); }
  std::string GetClassName() const override { return "Plain"; }
  void Load(TLoader&, bool) override {}
  void Save(TSaver&, TGenericUUID*) override {}
  void Reload() override {}
  void Store() override {}
  void GenerateCode(TProgressService*, std::string&, const QString&, const QString&, const std::string&) override {}
};

class TNullSarvo : public TFrameDiagram::TSarvo {
public:
  void Execute(const std::string&, std::string& result) override { result.clear(); }
};

class DialogWireOverview : public ::testing::Test {
protected:
  DialogWireOverview() {
    // Two inner blocks joined by "u" and "U" (two signals for Lua), "speed" from the
    // sub-system's input pin, "out" to its output pin.
    auto a = std::make_unique<TPlainBlock>("a");
    a->Inputs().Add(new TInputPin("in", "speed"));
    a->Outputs().Add(new TOutputPin("y", "u"));
    a->Outputs().Add(new TOutputPin("z", "U"));
    auto b = std::make_unique<TPlainBlock>("b");
    b->Inputs().Add(new TInputPin("p", "u"));
    b->Inputs().Add(new TInputPin("q", "U"));
    b->Inputs().Add(new TInputPin("r"));  // not connected
    b->Outputs().Add(new TOutputPin("y", "out"));
    Blocks.Add(std::move(a));
    Blocks.Add(std::move(b));
    auto* input = new TInputPin("Speed", "outer", "", "speed");
    input->TypeRestraints().SetWord(8 | 16);
    Inputs.Add(input);
    auto* output = new TOutputPin("Result", "outer2", "", "out");
    Outputs.Add(output);
    auto look = std::make_unique<TWireAttribute>("u");
    look->SetType(TWireAttribute::Zee);
    look->SetColor(0x0000FF);
    look->SetWidth(3);
    Attributes.Add(std::move(look));
    Frame.SetModel(true, &Avatars, new TNullSarvo, &Attributes);
  }

  QTreeWidgetItem* Row(TDialogWireOverview& dialog, const char* signal) {
    QTreeWidgetItem* root = dialog.TreeList()->topLevelItem(0);
    for (int i = 0; i < root->childCount(); ++i)
      if (root->child(i)->text(0) == QString::fromLatin1(signal)) return root->child(i);
    return nullptr;
  }

  TScopedServices Services;
  TModel Model{nullptr};
  TBlockPool Blocks{&Model};
  TInputPinPool Inputs;
  TOutputPinPool Outputs;
  TWireAttributePool Attributes;
  TAvatarPool Avatars{"test"};
  TFrameDiagram Frame;
};

TEST_F(DialogWireOverview, ListsEverySignalOnceWithItsRoleAndLook) {
  TDialogWireOverview dialog(nullptr, &Attributes, &Outputs, &Inputs, &Blocks, &Frame);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Wire Overview"));
  ASSERT_EQ(dialog.TreeList()->topLevelItemCount(), 1);
  QTreeWidgetItem* root = dialog.TreeList()->topLevelItem(0);
  EXPECT_EQ(root->text(0), QStringLiteral("Sub system"));
  EXPECT_TRUE(root->isExpanded());
  QStringList names;
  for (int i = 0; i < root->childCount(); ++i) names << root->child(i)->text(0);
  // Sorted without regard to case; "U" and "u" are different signals.
  EXPECT_EQ(names, (QStringList{QStringLiteral("out"), QStringLiteral("speed"), QStringLiteral("U"),
                                QStringLiteral("u")}));

  QTreeWidgetItem* speed = Row(dialog, "speed");
  EXPECT_EQ(speed->text(1), QStringLiteral("Subsytem input pin Speed"));
  EXPECT_EQ(TDialogWireOverview::RowMask(speed), 8 | 16);
  QTreeWidgetItem* out = Row(dialog, "out");
  EXPECT_EQ(out->text(1), QStringLiteral("Subsytem output pin Result"));
  EXPECT_EQ(TDialogWireOverview::RowMask(out), 8);
  // A signal between inner blocks: every type, no role; the look only where one is set.
  QTreeWidgetItem* u = Row(dialog, "u");
  EXPECT_EQ(u->text(1), QString());
  EXPECT_EQ(TDialogWireOverview::RowMask(u), 511);
  EXPECT_EQ(u->text(2), QStringLiteral("Zee"));
  EXPECT_EQ(u->text(3), QStringLiteral("clRed"));
  EXPECT_EQ(u->text(4), QStringLiteral("3"));
  EXPECT_EQ(Row(dialog, "U")->text(2), QString()) << "the look of u is not the look of U";
  EXPECT_EQ(TDialogWireOverview::RowMask(root), -1);
}

TEST_F(DialogWireOverview, TypeImageShowsTheBitsInColumns) {
  const QImage image = TDialogWireOverview::TypeImage(8 | 16).pixmap(14, 14).toImage();
  ASSERT_EQ(image.size(), QSize(14, 14));
  EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, 0x000000u);
  // Bit 0 (nil) at 1,1 is off: white. Bit 3 (number) heads the second column at 5,1:
  // green 0,128,0 lightened to 0,160,0. Bit 4 (string) below it at 5,5: 160,0,0.
  EXPECT_EQ(image.pixel(2, 2) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(image.pixel(6, 2) & 0xFFFFFF, 0x00A000u);
  EXPECT_EQ(image.pixel(6, 6) & 0xFFFFFF, 0xA00000u);
}

TEST_F(DialogWireOverview, DoubleClickEditsInnerSignalsOnly) {
  TDialogWireOverview dialog(nullptr, &Attributes, &Outputs, &Inputs, &Blocks, &Frame);
  int opened = 0;
  TScopedModalAnswerer answer([&](QDialog& d) {
    auto& wire = dynamic_cast<TDialogWire&>(d);
    ++opened;
    wire.TypeButton(3)->click();  // Taged
    wire.ButtonOk()->click();
    return true;
  });
  dialog.TreeListDblClick(Row(dialog, "speed"));  // a sub-system pin
  dialog.TreeListDblClick(dialog.TreeList()->topLevelItem(0));
  EXPECT_EQ(opened, 0);
  dialog.TreeListDblClick(Row(dialog, "U"));
  EXPECT_EQ(opened, 1);
  // The list was filled again and shows the new look of "U" only.
  EXPECT_EQ(Row(dialog, "U")->text(2), QStringLiteral("Taged"));
  EXPECT_EQ(Row(dialog, "u")->text(2), QStringLiteral("Zee"));
  ASSERT_NE(Attributes.Find("U"), nullptr);
}

// The overview as a user sees it, saved as a PNG under Xvfb ("DialogWireOverview_screenshot").
class DialogWireOverviewScreenshot : public DialogWireOverview {};

TEST_F(DialogWireOverviewScreenshot, TheDialogIsSavedAsAPicture) {
  TDialogWireOverview dialog(nullptr, &Attributes, &Outputs, &Inputs, &Blocks, &Frame);
  SaveControlImageOf(dialog);
}

}  // namespace
