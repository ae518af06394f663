// The diagram frame's dialogs as a user sees them, saved as PNGs. Run under Xvfb by the
// tests "<Dialog>_screenshot"; offscreen they still check that the dialogs paint.
#include "Frames/Diagram/DialogClassDifferent.h"
#include "Frames/Diagram/DialogTypeRestrainsWarning.h"
#include "Frames/Diagram/DialogWire.h"
#include "Frames/Diagram/DialolgGrid.h"

#include "Wires/WireAttribute.h"
#include "common/ControlImage.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

namespace {

void Save(QWidget& window) {
  SaveControlImageOf(window);
}

TEST(DialogWireScreenshot, TheDialogIsSavedAsAPicture) {
  TWireAttribute attribute("speed");
  attribute.SetType(TWireAttribute::Zee);
  attribute.SetColor(0x0000FF);
  attribute.SetWidth(2);
  TDialogWire dialog(nullptr, attribute);
  Save(dialog);
}

TEST(DialolgGridScreenshot, TheDialogIsSavedAsAPicture) {
  TDialolgGrid dialog(nullptr, 25, 25, 5, 10);
  Save(dialog);
}

TEST(DialogTypeRestrainsWarningScreenshot, TheDialogIsSavedAsAPicture) {
  // number and string into number and boolean: one shared, one rejected, one never sent.
  TDialogTypeRestrainsWarning dialog(nullptr, "u", 8 | 2, "y", 8 | 16);
  Save(dialog);
}

TEST(DialogClassDifferentScreenshot, TheDialogIsSavedAsAPicture) {
  TDialogClassDifferent dialog(nullptr, "u", "SI.s", "y", "SI.m");
  Save(dialog);
}

}  // namespace
