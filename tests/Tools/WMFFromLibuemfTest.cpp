// A metafile written by another program's encoder: Debian's libuemf (the WMF writer of
// several drawing programs) writes a placeable metafile with a pen, a brush, a font,
// a rectangle, a polygon, a line and a text; the viewer plays it and its Lua drawing
// code paints the same figures through the draw library.
#ifdef VELA_HAVE_UEMF

#include "Tools/WMFExtractor.h"
#include "Tools/WMFLua.h"

#include "Lua/LuaLibs/LuaLibDraw.h"
#include "common/TestSupport.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <uwmf.h>

#include <cstdlib>

namespace {

// Writes the drawing with libuemf; false when the library failed.
bool WriteWithLibuemf(const std::string& path) {
  WMFTRACK* wt = nullptr;
  WMFHANDLES* wht = nullptr;
  if (wmf_start(path.c_str(), 100000, 25000, &wt) != 0) return false;
  if (wmf_htable_create(128, 128, &wht) != 0) return false;
  auto add = [&](char* record) { return wmf_append(reinterpret_cast<U_METARECORD*>(record), wt, 1) == 0; };
  U_PAIRF size{2.0f, 1.5f};
  wmf_header_append(reinterpret_cast<U_METARECORD*>(U_WMRHEADER_set(&size, 100)), wt, 1);
  uint32_t pen = 0, brush = 0, font = 0;
  bool ok = add(wcreatepenindirect_set(&pen, wht, U_PEN_set(U_PS_SOLID, 3, colorref3_set(0, 0, 255))));
  ok &= add(wcreatebrushindirect_set(&brush, wht, U_WLOGBRUSH_set(U_BS_SOLID, colorref3_set(255, 0, 0), 0)));
  char face[] = "Sans";
  U_FONT* f = U_FONT_set(-20, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, face);
  ok &= add(wcreatefontindirect_set(&font, wht, f));
  std::free(f);
  ok &= add(U_WMRSELECTOBJECT_set(uint16_t(pen)));
  ok &= add(U_WMRSELECTOBJECT_set(uint16_t(brush)));
  ok &= add(U_WMRRECTANGLE_set(U_RECT16_set(point16_set(20, 20), point16_set(120, 80))));
  const U_POINT16 triangle[3] = {point16_set(140, 20), point16_set(190, 20), point16_set(165, 80)};
  ok &= add(U_WMRPOLYGON_set(3, triangle));
  ok &= add(U_WMRMOVETO_set(point16_set(20, 100)));
  ok &= add(U_WMRLINETO_set(point16_set(190, 100)));
  ok &= add(U_WMRSELECTOBJECT_set(uint16_t(font)));
  ok &= add(U_WMRSETTEXTCOLOR_set(colorref3_set(0, 128, 0)));
  ok &= add(U_WMREXTTEXTOUT_set(point16_set(20, 110), 4, 0, "uemf", nullptr,
                                U_RECT16_set(point16_set(0, 0), point16_set(0, 0))));
  ok &= add(U_WMREOF_set());
  ok &= wmf_finish(wt) == 0;
  wmf_free(&wt);
  wmf_htable_free(&wht);
  return ok;
}

}  // namespace

TEST(WMFFromLibuemf, AMetafileWrittenByLibuemfIsPlayedAndConverted) {
  TScopedServices services;
  QTemporaryDir folder;
  const QString path = folder.filePath("uemf.wmf");
  ASSERT_TRUE(WriteWithLibuemf(path.toStdString()));
  TWMFExtractor wmf;
  ASSERT_TRUE(wmf.Load(path));
  EXPECT_TRUE(wmf.HasPlaceableHeader());
  EXPECT_EQ(wmf.UnitsPerInch, 100);

  QImage played(220, 140, QImage::Format_RGB32);
  played.fill(Qt::white);
  {
    QPainter painter(&played);
    TWMFPainter canvas(painter);
    wmf.Play(canvas);
  }
  EXPECT_TRUE(wmf.Messages.empty());
  EXPECT_EQ(played.pixel(70, 50), qRgb(255, 0, 0));   // inside the red rectangle
  EXPECT_EQ(played.pixel(20, 50), qRgb(0, 0, 255));   // its blue outline
  EXPECT_EQ(played.pixel(165, 40), qRgb(255, 0, 0));  // inside the triangle
  EXPECT_EQ(played.pixel(100, 100), qRgb(0, 0, 255)); // the line

  const std::string code = WMFToLua(wmf, "uemf.wmf");
  EXPECT_NE(code.find("draw.box(20, 20, 100, 60)"), std::string::npos) << code;
  EXPECT_NE(code.find("'uemf'"), std::string::npos) << code;
  TDraw draw;
  TLua lua("WMF test", "", TLua::MaskRestricted);
  lua.SetSlot(TDraw::LuaSlot, &draw);
  lua.AddLibrary(new TLuaLibDraw, true);
  QImage painted(220, 140, QImage::Format_RGB32);
  painted.fill(Qt::white);
  {
    QPainter painter(&painted);
    draw.SetCanvas(&painter);
    lua.RunScript(code, 0);
    draw.SetCanvas(nullptr);
  }
  EXPECT_TRUE(services.ErrorDisplay.Errors.empty());
  for (const QPoint p : {QPoint(70, 50), QPoint(20, 50), QPoint(165, 40), QPoint(100, 100)})
    EXPECT_EQ(painted.pixel(p), played.pixel(p)) << p.x() << "," << p.y();
  bool text = false;
  for (int y = 110; y < 135; ++y)
    for (int x = 20; x < 80; ++x) text |= painted.pixel(x, y) == qRgb(0, 128, 0);
  EXPECT_TRUE(text);
}

#endif
