/*
 * Turns SRTM height files into samples, a geographic area, a coloured picture and Lua text. Load
 * reads the file and hands its bytes to LoadBytes, which resets and refills the fields that the
 * const methods then read. Samples keep the file's order, north row first, while tile rectangles
 * count rows upward; ExportLuaMatrix flips between the two.
 */
#include "Tools/ImportProcessor.h"

#include "Core/Error.h"
#include "Core/Utils.h"
#include "Tools/Gradient.h"

#include <QFileInfo>

#include <cmath>

namespace {

const char Source[] = "Tools\\ImportProcessor";
const int Resolutions[] = {1, 3, 15};

// The floating-point root is only a first guess; the two loops move it to the largest r with r * r
// <= n. So 12967201 samples give 3601, and 10 give 3.
int ISqrt(std::int64_t n) {
  std::int64_t r = std::int64_t(std::sqrt(double(n)));
  while (r * r > n) --r;
  while ((r + 1) * (r + 1) <= n) ++r;
  return int(r);
}

int NumberOr0(const QString& text) {
  bool ok = false;
  const int v = text.toInt(&ok);
  return ok ? v : 0;
}

}  // namespace

QString SRTMEntryText(int index) {
  if (index < 0 || index > 2) return {};
  return QStringLiteral("Shuttle Radar Topography Mission (SRTM) %1\" (*.hgt)").arg(Resolutions[index]);
}

TImportProcessor* CreateImportProcessor(int index) {
  if (index < 0 || index > 2) return nullptr;
  return new TImportProcessorSRTM(Resolutions[index]);
}

void TImportProcessorSRTM::Load(const QString& fileName) {
  const QFileInfo info(fileName);
  std::string bytes;
  if (info.isFile() && info.isReadable() && std::size_t(info.size()) <= SRTMFileLimit)
    bytes = ReadRegularFile(fileName, SRTMFileLimit + 1);
  if (bytes.size() > SRTMFileLimit) bytes.clear();
  // Called even with no bytes, so that a failed load clears the previous tile instead of leaving
  // it in place.
  LoadBytes(fileName, bytes);
}

void TImportProcessorSRTM::LoadBytes(const QString& fileName, const std::string& bytes) {
  FileName = fileName;
  Samples.clear();
  SampleCount = 0;
  Side = 0;
  // Minimum starts above Maximum and both stay so if no sample has data; Render takes that as an
  // empty height range.
  Minimum = 32767;
  Maximum = -32767;
  Geo = TGeoRect();
  if (bytes.size() > SRTMFileLimit || bytes.size() < 2) return;
  SampleCount = std::int32_t(bytes.size() / 2);
  Samples.resize(std::size_t(SampleCount));
  for (std::int32_t i = 0; i < SampleCount; ++i) {
    const auto hi = static_cast<unsigned char>(bytes[2 * std::size_t(i)]);
    const auto lo = static_cast<unsigned char>(bytes[2 * std::size_t(i) + 1]);
    // The bytes are joined unsigned and only the 16-bit result is read as signed: FF FE becomes
    // 0xFFFE, which is -2.
    Samples[std::size_t(i)] = std::int16_t(std::uint16_t(hi << 8 | lo));
  }
  Side = ISqrt(SampleCount);
  for (std::int16_t h : Samples)
    if (h >= -32766) {
      Minimum = std::min(Minimum, h);
      Maximum = std::max(Maximum, h);
    }
  const QString name = QFileInfo(fileName).completeBaseName();
  // "S12W077" gives Bottom -12 and Left -77; with a side of 3601 at 1 arc second, Top is -12 +
  // 3601 / 3600, about -10.999722. A name of another length leaves Geo all zero.
  if (name.size() == 7) {
    Geo.Bottom = double(NumberOr0(name.mid(1, 2)) * (name[0] == 'S' ? -1 : 1));
    Geo.Left = double(NumberOr0(name.mid(4, 3)) * (name[3] == 'W' ? -1 : 1));
    Geo.Top = Geo.Bottom + double(Side) * Resolution / 3600;
    Geo.Right = Geo.Left + double(Side) * Resolution / 3600;
  }
}

QString TImportProcessorSRTM::InfoText() const {
  QString text = QStringLiteral(
      "<font size=\"14\"><u>Shuttle Radar Topography Mission (SRTM)</u></font><br><br>"
      "For data files look here: <a href=\"https://earthexplorer.usgs.gov/\">https://earthexplorer.usgs.gov/</a><br><br>");
  if (Samples.empty()) return text;
  text += "File name: " + FileName.toHtmlEscaped() + "<br>";
  text += QString("File size: %1<br>").arg(qint64(SampleCount) * 2);
  text += QString("Size: %1 x %1<br>").arg(Side);
  text += QString::asprintf("Height range: %hd to %hd meters<br><br>", Minimum, Maximum);
  text += QString("Resulution: %1\"<br>").arg(Resolution);
  text += QString("Size: %1\" x %1\"<br><br>").arg(qint64(Side) * Resolution);
  text += QString::fromUtf8("<font size=\"11\"><b>Geo area: ") +
          QString::asprintf("%6f\xC2\xB0/%6f\xC2\xB0 %6f\xC2\xB0/%6f\xC2\xB0", Geo.Left, Geo.Bottom, Geo.Right, Geo.Top) +
          "<br><br></b></font>";
  text += "(lower left corner to upper right corner. Basepoint is the middle of the lower left tile)";
  return text;
}

// Right and Top are edges, not samples, so they may equal Side; an empty or outlying range gives a
// zero rectangle. At 3 arc seconds one tile unit is 1/1200 degree.
TGeoRect TImportProcessorSRTM::TileToGeo(const TTileRect& t) const {
  if (!(t.Left >= 0 && t.Bottom >= 0 && t.Right <= Side && t.Top <= Side && t.Left < t.Right && t.Bottom < t.Top))
    return {};
  const double k = Resolution / 3600.0;
  TGeoRect g;
  g.Left = Geo.Left + t.Left * k;
  g.Right = Geo.Left + t.Right * k;
  g.Top = Geo.Bottom + t.Top * k;
  g.Bottom = Geo.Bottom + t.Bottom * k;
  return g;
}

QImage TImportProcessorSRTM::Render(TGradient& gradient) const {
  if (Samples.empty() || Side == 0) return {};
  QImage image(Side, Side, QImage::Format_RGB32);
  if (image.isNull()) return {};
  gradient.SetRange(Maximum, Minimum);
  // Both ends count: heights from 100 to 350 need 251 entries, with Minimum at entry 0. Without
  // valid heights n is 0, and the table still gets one entry.
  const int n = Maximum >= Minimum ? Maximum - Minimum + 1 : 0;
  std::vector<std::uint32_t> table(std::size_t(std::max(n, 1)));
  gradient.FillColorTable(table.data(), n);
  for (int r = 0; r < Side; ++r) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(r));
    for (int c = 0; c < Side; ++c) {
      const int h = Samples[std::size_t(c) + std::size_t(r) * std::size_t(Side)];
      // Samples without data lie outside the range and come out white.
      line[c] = 0xFF000000u | (h >= Minimum && h <= Maximum && n > 0 ? table[std::size_t(h - Minimum)] : 0xFFFFFFu);
    }
  }
  return image;
}

int TImportProcessorSRTM::HeightAt(int column, int row) const {
  if (column < 0 || row < 0 || column >= Side || row >= Side) return -32768;
  return Samples[std::size_t(column) + std::size_t(row) * std::size_t(Side)];
}

// Both ends belong to the range here, unlike in TileToGeo: Left 0 and Right 2 write three values a
// row. In a tile of 1201 rows, tile row 0 is file row 1200. Without a loaded tile the check
// rejects any range.
std::string ExportLuaMatrix(const TImportProcessor& processor, const TTileRect& t) {
  const int columns = processor.Columns(), rows = processor.Rows();
  if (t.Left < 0 || t.Bottom < 0 || t.Right >= columns || t.Top >= rows || t.Left > t.Right || t.Bottom > t.Top)
    throw TError(Source, __LINE__, "The subrange lies outside the tile");
  std::string text = "local map = { -- " + std::to_string(long(t.Right - t.Left)) + " / " +
                     std::to_string(long(t.Top - t.Bottom)) + "\n";
  for (int i = t.Bottom; i <= t.Top; ++i) {
    text += "  {";
    for (int j = t.Left; j <= t.Right; ++j) text += std::to_string(processor.HeightAt(j, rows - 1 - i)) + ", ";
    text += "},\n";
  }
  text += "}\n";
  return text;
}
