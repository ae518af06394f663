// The Surface control of a script-built GUI: gui.add gives the script a surface of the
// control's size, the control paints the first surface made, and the control image of
// a GUI dialog whose script draws a picture.
#include "Frames/GUI/LuaLibGUI.h"

#include "Base/ModalAnswerer.h"
#include "Core/Services.h"
#include "Frames/GUI/GUIControlsMore.h"
#include "Frames/GUI/GUIFrm.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibs/LuaLibSurface.h"
#include "common/ControlImage.h"

#include <QDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Drives surfaces from Lua and reads the resulting pixels back. The fixture ties a Lua state to a
// frame, so gui.add puts a control into the frame and hands the script a surface; drawing calls
// change that surface's bitmap, which the control then paints. Two tests use a bare control
// instead, to see it before a push and after several. The last test draws inside a dialog and runs
// only when a screenshot is asked for.
class GUISurface : public ::testing::Test {
protected:
  void SetUp() override {
    Lua = std::make_unique<TLua>(QStringLiteral("gui surface test"), std::string(), TLua::MaskAll);
    Lua->AddLibrary(new TLuaLibGUI, true);
    L = Lua->State();
    // The state must know its frame before a script calls gui.add, which puts its controls there.
    TLuaLibGUI::SwapGUI(L, &Frame);
    Frame.resize(500, 400);
  }
  std::string Eval(const std::string& code) {
    // The code is a function body here, so a test writes its own return. table.pack keeps the
    // count in r.n, which lets nil results through; r[1] is pcall's status, so the results start
    // at 2.
    const std::string chunk =
        "local r = table.pack(pcall(function() " + code + " end))\n"
        "if not r[1] then return 'E:' .. tostring(r[2]) end\n"
        "local t = {} for i = 2, r.n do t[#t + 1] = tostring(r[i]) end return table.concat(t, '|')";
    LuaDoString(L, chunk, 1);
    std::string text = lua_tostring(L, -1);
    lua_pop(L, 1);
    return text;
  }

  // Members are destroyed in reverse order, so the Lua state, which was given a pointer to this
  // frame, goes before the frame does.
  TFrameGUI Frame;
  std::unique_ptr<TLua> Lua;
  lua_State* L = nullptr;
};

TEST_F(GUISurface, TheControlPaintsWhatTheScriptDrewOnItsFirstSurface) {
  // s and name are left global on purpose: the drawing in the next Eval is a separate chunk and
  // still needs s.
  EXPECT_EQ(Eval("s, name = gui.add('Surface', 'picture') return name, type(s)"), "picture|table");
  auto* control = Frame.findChild<TSurface*>(QStringLiteral("picture"));
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->size(), QSize(300, 200));
  ASSERT_NE(control->Library(), nullptr);
  EXPECT_EQ(control->Library()->Surfaces().front()->Bitmap().size(), QSize(300, 200));
  // The area spans both shapes from the box's corner at (10, 10). The box ends at y 60 and its
  // fifth argument adds 5, so the height is 65 - 10 = 55. The rectangle ends at x 190 and its line
  // of width 3 reaches one further, so the width is 191 - 10 = 181.
  EXPECT_EQ(Eval("s:setColorB('clBlue') s:box(10, 10, 100, 50, 5) s:setColorA('clRed') s:rect(150, 20, 40, 40, 3)"
                 " return s:getArea()"),
            "10.0|10.0|181.0|55.0");
  // The grabbed control equals the surface's bitmap pixel by pixel.
  const QImage shown = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Both images are brought to the same format, so that equal colours give equal pixel values.
  const QImage drawn = control->Library()->Surfaces().front()->Bitmap().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), drawn.size());
  int different = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) different += shown.pixel(x, y) != drawn.pixel(x, y);
  EXPECT_EQ(different, 0);
  // (12, 12) lies in the box, drawn in black as no colour A was set before it. (112, 62) lies past
  // the box's edges at 110 and 60 but within the extra 5, which takes colour B.
  EXPECT_EQ(shown.pixel(12, 12), qRgb(0, 0, 0));
  EXPECT_EQ(shown.pixel(112, 62), qRgb(0, 0, 255));
}

TEST_F(GUISurface, AControlWithoutAPushedSurfacePaintsNothing) {
  TSurface control;
  control.resize(50, 50);
  EXPECT_EQ(control.Library(), nullptr);
  QImage canvas(50, 50, QImage::Format_RGB32);
  canvas.fill(Qt::green);
  // Empty render flags leave out the widget's background, so the green stays unless the control
  // itself paints.
  control.render(&canvas, QPoint(), QRegion(), QWidget::RenderFlags());
  EXPECT_EQ(canvas.pixel(25, 25), qRgb(0, 255, 0));
}

TEST_F(GUISurface, EveryPushMakesAnotherSurfaceAndTheFirstIsShown) {
  TSurface control;
  control.resize(40, 30);
  // The answer 1 is the number of values pushed. The bitmap takes the control's size at the moment
  // of the push, so the resize in between shows only in the second surface.
  EXPECT_EQ(control.PushLuaObject(L), 1);
  control.resize(20, 10);
  EXPECT_EQ(control.PushLuaObject(L), 1);
  lua_settop(L, 0);
  ASSERT_EQ(control.Library()->Surfaces().size(), 2u);
  EXPECT_EQ(control.Library()->Surfaces()[0]->Bitmap().size(), QSize(40, 30));
  EXPECT_EQ(control.Library()->Surfaces()[1]->Bitmap().size(), QSize(20, 10));
}

// The project the GUI looks things up in, with its folder.
class TProjectFolder : public TGUIProjectService {
public:
  explicit TProjectFolder(const QString& folder) : FFolder(folder) { GUIServices::SetProject(this); }
  // Registered for the object's lifetime only, so the block around it in the test decides when a
  // project is open.
  ~TProjectFolder() override { GUIServices::SetProject(nullptr); }
  TBlock* FindBlock(const std::string&) override { return nullptr; }
  TBlock* FindBlockByUUID(const std::string&) override { return nullptr; }
  QString ProjectDirectory() override { return FFolder; }

private:
  QString FFolder;
};

TEST_F(GUISurface, PROJECTInAPictureNameIsTheOpenProjectsFolder) {
  QTemporaryDir project;
  ASSERT_TRUE(project.isValid());
  QImage picture(8, 6, QImage::Format_RGB888);
  picture.fill(QColor(0, 0, 255));
  ASSERT_TRUE(picture.save(project.filePath(QStringLiteral("pic.bmp")), "BMP"));
  {
    TProjectFolder lookup(project.path());
    EXPECT_EQ(Eval("local s = gui.add('Surface', 'picture') return s:image('PROJECT/pic.bmp', 4, 3)"), "true");
  }
  auto* control = Frame.findChild<TSurface*>(QStringLiteral("picture"));
  ASSERT_NE(control, nullptr);
  const QImage& drawn = control->Library()->Surfaces().front()->Bitmap();
  // The 8 by 6 picture drawn at (4, 3) covers x 4 to 11 and y 3 to 8. The first two points are its
  // opposite corners, and (12, 9) is just outside, where the surface is still white.
  EXPECT_EQ(QColor(drawn.pixel(4, 3)), QColor(0, 0, 255));
  EXPECT_EQ(QColor(drawn.pixel(11, 8)), QColor(0, 0, 255));
  EXPECT_EQ(QColor(drawn.pixel(12, 9)), QColor(255, 255, 255));
  // Without a project "PROJECT" stands for nothing and the picture is not found.
  EXPECT_EQ(Eval("local s = gui.add('Surface', 'other') return s:image('PROJECT/pic.bmp', 4, 3)"), "false");
}

// The control image of a GUI dialog with a surface that its script draws.
TEST_F(GUISurface, ControlImageOfADialogWithASurface) {
  if (qEnvironmentVariableIsEmpty("VELA_SCREENSHOT"))
    GTEST_SKIP() << "runs in the entry DialogGUISurface_screenshot (under Xvfb)";
  // The answerer must stand before gui.dialog is called, since that call returns only after the
  // dialog is closed, here by the click on OK.
  TScopedModalAnswerer answerer([](QDialog& dialog) {
    dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(200);  // a short settle for late paints before the picture
    SaveControlImage(dialog.grab().toImage());
    dialog.findChild<QPushButton*>(QStringLiteral("ButtonOk"))->click();
    return true;
  });
  EXPECT_EQ(Eval("return gui.dialog({open = function()"
                 " gui.add('Info', 'about', 'Tank', 'The level of the tank, drawn by the script.');"
                 " local s = gui.add('Surface', 'picture')"
                 " s:setColorA(0.9, 0.95, 1) s:box(0, 0, 300, 200)"
                 " s:setColorA('clGray') s:setColorB(0.7, 0.7, 0.7) s:roundBox(40, 20, 120, 160, 20, 4)"
                 " s:setColorA(0.2, 0.5, 1) s:box(46, 90, 108, 84)"
                 " s:setColorA('clBlack') s:roundRect(40, 20, 120, 160, 20, 2)"
                 " s:setColorA('clRed') s:line(30, 90, 170, 90, 2)"
                 " s:setColorA(0, 0.5, 0) s:pie(190, 40, 80, 80, 0, 4.4, 3)"
                 " s:setFont(11, 'B') s:setColorA('clBlack') s:text(180, 140, 100, 40, 'Level 56 %', 5)"
                 " s:setColorA('clNavy') s:bezier(10, 195, 80, 150, 200, 230, 290, 190, 2)"
                 " gui.add('CheckBox', 'alarm', 'Alarm', {Checked = true}) end}, 'Tank')"),
            "true");
}

}  // namespace
