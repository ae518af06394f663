// SRTM tiles are downloaded files of any size: the side is the square root of the
// sample count, the picture is side x side, heights outside the tile read as missing,
// and the export refuses ranges outside the tile.
#include "FuzzSupport.h"

#include "Core/Error.h"
#include "Tools/Gradient.h"
#include "Tools/ImportProcessor.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  const int resolution = 1 + input.Byte() % 15;
  const int a = input.Byte(), b = input.Byte(), c = input.Byte(), d = input.Byte();
  const std::string bytes = input.Rest();
  TImportProcessorSRTM srtm(resolution);
  srtm.LoadBytes("N47E011.hgt", bytes);
  const long long side = srtm.Side;
  FUZZ_CHECK(side * side <= srtm.SampleCount && (side + 1) * (side + 1) > srtm.SampleCount, "the side is the root");
  FUZZ_CHECK(srtm.Minimum > srtm.Maximum || srtm.Minimum >= -32766, "missing samples take no part");
  TGradient gradient;
  const QImage image = srtm.Render(gradient);
  FUZZ_CHECK(image.isNull() == (side == 0), "a picture exactly with samples");
  if (!image.isNull()) FUZZ_CHECK(image.width() == side && image.height() == side, "the picture is the square");
  FUZZ_CHECK(srtm.HeightAt(int(side), 0) == -32768, "outside is missing");
  const TTileRect tile{a - 8, b - 8, c - 8, d - 8};
  try {
    const std::string text = ExportLuaMatrix(srtm, tile);
    FUZZ_CHECK(tile.Left >= 0 && tile.Bottom >= 0 && tile.Right < side && tile.Top < side, "the range lies inside");
    FUZZ_CHECK(text.rfind("}\n") == text.size() - 2, "the table is closed");
  } catch (const TError&) {
  }
  srtm.TileToGeo(tile);
  return 0;
}
