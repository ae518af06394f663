// The script-built GUI's COM-port drop-down: its list follows the ports present when it
// opens, not only those present when the control was made.
#include "Core/COMPortService.h"
#include "Frames/GUI/GUIControls.h"
#include "Frames/GUI/GUIFrm.h"

#include <QComboBox>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Stands in as the port service for as long as it lives and records the mask of each fill. Declare
// it before the frame, so that it is destroyed after the controls that may ask for ports.
class TChangingPorts : public TCOMPortListService {
public:
  TChangingPorts() { Services::SetCOMPorts(this); }
  ~TChangingPorts() override { Services::SetCOMPorts(nullptr); }
  void FillComboBox(QComboBox& box, const QString& mask) override {
    Masks << mask;
    // clear() on an editable box also empties its text, so what the user typed is saved and put
    // back.
    const QString text = box.currentText();
    box.clear();
    box.addItems(Ports);
    box.setEditText(text);
  }
  QStringList Ports, Masks;
};

TEST(GUIEditCOM, TheDropDownListsThePortsPresentWhenItOpens) {
  TChangingPorts ports;
  ports.Ports = {"COM1"};
  TFrameGUI frame;
  auto* box = static_cast<TComboBox2*>(frame.AddEditCOM("port", "Port", "*USB*"));
  ASSERT_EQ(box->count(), 1);
  box->setEditText("COM7");

  ports.Ports = {"COM1", "COM33", "COM34"};
  box->showPopup();
  EXPECT_EQ(box->count(), 3);
  EXPECT_EQ(box->itemText(2), "COM34");
  // "COM7" is in neither list; refreshing the list must not cost the user a typed port.
  EXPECT_EQ(box->currentText(), "COM7");
  box->hidePopup();

  ports.Ports = {"COM33"};
  box->showPopup();
  EXPECT_EQ(box->count(), 1);
  box->hidePopup();
  // One fill when the control is made and one per opening, each with the control's own mask;
  // closing the list asks for nothing.
  EXPECT_EQ(ports.Masks, QStringList({"*USB*", "*USB*", "*USB*"}));
}

TEST(GUIEditCOM, OtherDropDownsKeepTheirItemsWhenTheyOpen) {
  TChangingPorts ports;
  ports.Ports = {"COM1"};
  TFrameGUI frame;
  auto* box = static_cast<TComboBox2*>(frame.AddComboBox("c", "", "a\nb"));
  box->showPopup();
  EXPECT_EQ(box->count(), 2);
  box->hidePopup();
  EXPECT_TRUE(ports.Masks.isEmpty());
}

}  // namespace
