/*
 * Walks the records of a metafile held in memory and turns them into calls on a TWMFCanvas,
 * scaling and shifting coordinates on the way. Loading comes first, as it finds where the standard
 * header starts. A play keeps its own table of created objects, which later records select or
 * delete by index, and its own current position, so playing again starts afresh. TWMFPainter is
 * the canvas for a QPainter: pen, brush and font live in the painter, and the text colour is kept
 * beside it.
 */
#include "Tools/WMFExtractor.h"

#include "Core/Utils.h"

#include <QFileInfo>
#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Objects of the table during one play.
struct TObject {
  // Tells which of the three values below counts; for Placeholder none does.
  enum TKind { Pen, Brush, Font, Placeholder } Kind;
  TWMFPen PenValue;
  TWMFBrush BrushValue;
  TWMFFont FontValue;
};

// Bounds-checked little-endian reads inside one record.
struct TRecord {
  const unsigned char* Data;
  std::size_t Size;  // bytes
  unsigned Function;
  // Subtracts instead of adding, so that a large offset cannot wrap around. With Size 20, offset
  // 18 and 4 bytes fail because only 2 are left.
  bool Has(std::size_t offset, std::size_t bytes) const { return offset <= Size && bytes <= Size - offset; }
  // A read past the end gives 0, so a short record plays with zero parameters.
  int S16(std::size_t offset) const {
    if (!Has(offset, 2)) return 0;
    return std::int16_t(std::uint16_t(Data[offset] | Data[offset + 1] << 8));
  }
  // Undoes the sign of S16: the bytes FF FF read as -1 there and as 65535 here.
  unsigned U16(std::size_t offset) const { return unsigned(std::uint16_t(S16(offset))); }
  std::uint32_t U32(std::size_t offset) const {
    if (!Has(offset, 4)) return 0;
    return std::uint32_t(Data[offset]) | std::uint32_t(Data[offset + 1]) << 8 | std::uint32_t(Data[offset + 2]) << 16 |
           std::uint32_t(Data[offset + 3]) << 24;
  }
  unsigned Byte(std::size_t offset) const { return Has(offset, 1) ? Data[offset] : 0; }
};

QColor ToQColor(std::uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

std::string Hex(unsigned function) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", function & 0xFFFF);
  return text;
}

}  // namespace

bool TWMFExtractor::Load(const QString& fileName) {
  // Cleared first, so a failed load leaves no data instead of the previous file's.
  FData.clear();
  FPlaceable = false;
  const QFileInfo info(fileName);
  if (!info.isFile() || !info.isReadable() || std::size_t(info.size()) > WMFFileLimit) return false;
  std::string bytes = ReadRegularFile(fileName, WMFFileLimit + 1);
  // A count that differs from the size asked for above means an incomplete or changed file, which
  // is refused.
  if (bytes.size() != std::size_t(info.size())) return false;
  LoadBytes(std::move(bytes));
  return true;
}

void TWMFExtractor::LoadBytes(std::string bytes) {
  FData = std::move(bytes);
  // The whole file is treated as one record to get the bounds-checked reads.
  const TRecord all{reinterpret_cast<const unsigned char*>(FData.data()), FData.size(), 0};
  // The magic number alone is not enough: with fewer than 22 bytes the data counts as having no
  // placeable header.
  FPlaceable = all.U32(0) == 0x9AC6CDD7u && all.Has(0, 22);
  FStandard = FPlaceable ? 22 : 0;
  BoundsLeft = BoundsTop = BoundsRight = BoundsBottom = UnitsPerInch = 0;
  if (FPlaceable) {
    BoundsLeft = all.S16(6), BoundsTop = all.S16(8), BoundsRight = all.S16(10), BoundsBottom = all.S16(12);
    UnitsPerInch = int(all.U16(14));
  }
}

// Adds a half and cuts towards zero, so negative values round differently: at Scale 0.5, 5 gives 3
// and -5 gives -2. The clamp keeps the conversion to int in range.
int TWMFExtractor::Scaled(int coordinate) const {
  const double v = std::trunc(Scale * coordinate + 0.5);
  return int(std::clamp(v, -2147483648.0, 2147483647.0));
}

void TWMFExtractor::Play(TWMFCanvas& canvas) {
  Messages.clear();
  FCut = false;
  if (FData.empty()) return;
  const auto* data = reinterpret_cast<const unsigned char*>(FData.data());
  // Cannot wrap: FStandard is 22 only when that many bytes are there.
  const TRecord header{data + FStandard, FData.size() - FStandard, 0};
  if (!header.Has(0, 18)) {
    Messages.push_back("The header is incomplete");
    return;
  }
  // The header states how many objects can exist at once; the table never grows beyond that.
  std::vector<std::unique_ptr<TObject>> table(header.U16(10));
  // Stores the object in the lowest free slot, which is how a metafile numbers its objects: after
  // slot 0 is deleted, the next object created becomes 0 again. Returns null when the table is
  // full, and the object is then destroyed.
  auto keep = [&](std::unique_ptr<TObject> object) -> TObject* {
    for (auto& slot : table)
      if (!slot) {
        slot = std::move(object);
        return slot.get();
      }
    return nullptr;
  };
  auto x = [&](int v) { return Scaled(v) + XOffset; };
  auto y = [&](int v) { return Scaled(v) + YOffset; };
  std::map<unsigned, int> skipped;
  TWMFPoint position;
  // Points and characters drawn so far; each figure counts at least one.
  std::size_t drawn = 0;
  // The header's own size in words (9 in every file seen), at least the 18 bytes read.
  std::size_t offset = FStandard + std::max<std::size_t>(18, 2 * std::size_t(header.U16(2)));
  while (true) {
    // Six bytes are the smallest record: four for its size in words and two for its function.
    if (offset + 6 > FData.size()) {
      Messages.push_back("The records end without the final record");
      break;
    }
    const TRecord head{data + offset, FData.size() - offset, 0};
    // Held in 64 bits so that doubling it cannot overflow.
    const std::uint64_t words = head.U32(0);
    const unsigned function = head.U16(4);
    if (function == 0) break;
    // The lower limit also makes the walk advance; a size of 0 would read the same record forever.
    if (words < 3 || words * 2 > FData.size() - offset) {
      Messages.push_back("Record " + Hex(function) + " at byte " + std::to_string(offset) + " has a wrong size");
      break;
    }
    const TRecord r{data + offset, std::size_t(words * 2), function};
    // Moved on before the record is played, so a case that gives up on its record still leads to
    // the next one.
    offset += std::size_t(words * 2);
    // What the record may draw, at most: its size in points (4 bytes) or characters.
    if (function == 0x0325 || function == 0x0324 || function == 0x0538)
      drawn += std::max<std::size_t>(1, r.Size / 4);
    else if (function == 0x0A32)
      drawn += r.Size;
    else
      ++drawn;
    // Tested before the switch, so the record that crosses the limit is not drawn either. The
    // count rests on the record size: a polyline of 10 points takes 48 bytes and counts as 12.
    if (drawn > MaxDrawn) {
      FCut = true;
      Messages.push_back("The metafile draws more than " + std::to_string(MaxDrawn) +
                         " points and characters; the rest is not drawn");
      break;
    }
    // Points from byte start on, count of them; false when they do not fit the record.
    auto points = [&](std::size_t start, std::size_t count, std::vector<TWMFPoint>& out) {
      if (!r.Has(start, 4 * count)) return false;
      out.clear();
      // Point lists hold x before y, whereas the separate coordinates in the other records come y
      // first.
      for (std::size_t i = 0; i < count; ++i) out.push_back({x(r.S16(start + 4 * i)), y(r.S16(start + 4 * i + 2))});
      return true;
    };
    switch (function) {
      case 0x0102:  // META_SETBKMODE: the background stays transparent for text
      case 0x0106:  // META_SETPOLYFILLMODE
      case 0x0201:  // META_SETBKCOLOR
        break;
      case 0x0209:  // META_SETTEXTCOLOR
        canvas.SetTextColor(r.U32(6) & 0xFFFFFF);
        break;
      case 0x02FA: {  // META_CREATEPENINDIRECT
        auto object = std::make_unique<TObject>(TObject{TObject::Pen, {}, {}, {}});
        TWMFPen& pen = object->PenValue;
        // The low byte is the line style; the bits above it are dropped.
        pen.Style = int(r.U16(6) & 0xFF);
        if (pen.Style > 6) pen.Style = 0;
        const int width = r.S16(8);
        // Width 0 is taken as one unit, and the result is at least one pixel at any scale.
        pen.Width = std::clamp(std::abs(Scaled(width == 0 ? 1 : width)), 1, 4096);
        // The width is stored as a point whose y, at byte 10, is not used, so the colour follows
        // at 12.
        pen.Color = r.U32(12) & 0xFFFFFF;
        // The new pen takes effect at once, without a select record. The reference stays valid
        // after the move because the slot owns the same object; when keep returns null the object
        // is gone and pen must not be read. Fonts and brushes work the same way.
        if (keep(std::move(object))) canvas.SetPen(pen);
        break;
      }
      case 0x02FB: {  // META_CREATEFONTINDIRECT
        auto object = std::make_unique<TObject>(TObject{TObject::Font, {}, {}, {}});
        TWMFFont& font = object->FontValue;
        const int height = std::abs(Scaled(r.S16(6)));
        // The sign of the height is ignored, and 0 falls back to 12 pixels.
        font.Height = height == 0 ? 12 : std::min(height, 2048);
        font.Weight = std::clamp(r.S16(14), 0, 1000);
        font.Italic = r.Byte(16) != 0;
        font.Underline = r.Byte(17) != 0;
        font.StrikeOut = r.Byte(18) != 0;
        font.Pitch = int(r.Byte(23) & 3) == 3 ? 0 : int(r.Byte(23) & 3);
        // The name field is 32 bytes at most and ends early at a zero byte or at the end of the
        // record.
        for (std::size_t i = 24; i < 56 && r.Has(i, 1) && r.Byte(i) != 0; ++i) font.Name += char(r.Byte(i));
        if (keep(std::move(object))) canvas.SetFont(font);
        break;
      }
      case 0x02FC: {  // META_CREATEBRUSHINDIRECT
        auto object = std::make_unique<TObject>(TObject{TObject::Brush, {}, {}, {}});
        TWMFBrush& brush = object->BrushValue;
        const unsigned style = r.U16(6);
        const std::uint32_t color = r.U32(8) & 0xFFFFFF;
        const unsigned hatch = r.U16(12);
        // Hatches 0 to 5 become fill styles 2 to 7, so hatch 3 gives 5, and a higher hatch becomes
        // solid. Styles 3, 5, 6 and those above 9 get a fixed colour in place of the record's; the
        // remaining ones get the default brush.
        if (style == 0) brush = {0, color};
        else if (style == 1) brush = {1, color};
        else if (style == 2) brush = {hatch <= 5 ? int(hatch) + 2 : 0, color};
        else if (style == 3) brush = {0, 0x00FF00};
        else if (style == 5) brush = {0, 0x00FFFF};
        else if (style == 6) brush = {0, 0xFF00FF};
        else if (style > 9) brush = {0, 0xFFFF00};
        else brush = TWMFBrush();
        if (keep(std::move(object))) canvas.SetBrush(brush);
        break;
      }
      case 0x00F7:  // META_CREATEPALETTE
      case 0x0142:  // META_DIBCREATEPATTERNBRUSH
      case 0x01F9:  // META_CREATEPATTERNBRUSH
      case 0x06FF:  // META_CREATEREGION
        // Takes up a slot so that the objects created later get the indexes the file uses for
        // them. Selecting it changes nothing.
        keep(std::make_unique<TObject>(TObject{TObject::Placeholder, {}, {}, {}}));
        break;
      case 0x012D: {  // META_SELECTOBJECT
        const unsigned index = r.U16(6);
        // An index outside the table or of an empty slot leaves the canvas as it is.
        if (index < table.size() && table[index]) {
          const TObject& o = *table[index];
          if (o.Kind == TObject::Pen) canvas.SetPen(o.PenValue);
          else if (o.Kind == TObject::Brush) canvas.SetBrush(o.BrushValue);
          else if (o.Kind == TObject::Font) canvas.SetFont(o.FontValue);
        }
        break;
      }
      case 0x01F0: {  // META_DELETEOBJECT
        const unsigned index = r.U16(6);
        // Frees the slot for the next object; the canvas is not told and keeps its current
        // settings.
        if (index < table.size()) table[index].reset();
        break;
      }
      case 0x0214:  // META_MOVETO
        // Kept in canvas coordinates, already scaled and shifted.
        position = {x(r.S16(8)), y(r.S16(6))};
        break;
      case 0x0213: {  // META_LINETO
        const TWMFPoint to{x(r.S16(8)), y(r.S16(6))};
        canvas.Polyline({position, to});
        // The end becomes the start of the next line, so successive records join up.
        position = to;
        break;
      }
      case 0x0325:    // META_POLYLINE
      case 0x0324: {  // META_POLYGON
        std::vector<TWMFPoint> list;
        if (!points(8, r.U16(6), list)) {
          Messages.push_back("Record " + Hex(function) + " holds fewer points than it counts");
          break;
        }
        if (list.empty()) break;
        if (function == 0x0325) canvas.Polyline(list);
        else canvas.Polygon(list);
        break;
      }
      case 0x0538: {  // META_POLYPOLYGON
        const std::size_t polygons = r.U16(6);
        // The point counts of all polygons come first, two bytes each, then all points. Two
        // polygons of 3 and 4 points have their counts at 8 and 10 and their points at 12 and 24.
        std::size_t start = 8 + 2 * polygons;
        if (!r.Has(8, 2 * polygons)) {
          Messages.push_back("Record " + Hex(function) + " holds fewer polygons than it counts");
          break;
        }
        std::vector<TWMFPoint> list;
        for (std::size_t p = 0; p < polygons; ++p) {
          const std::size_t count = r.U16(8 + 2 * p);
          if (!points(start, count, list)) {
            Messages.push_back("Record " + Hex(function) + " holds fewer points than it counts");
            // Leaves only the inner loop; the polygons before this one are already drawn.
            break;
          }
          if (!list.empty()) canvas.Polygon(list);
          start += 4 * count;
        }
        break;
      }
      case 0x041B:  // META_RECTANGLE
        // The parameters stand in reverse order: bottom, right, top, left.
        canvas.Rectangle(x(r.S16(12)), y(r.S16(10)), x(r.S16(8)), y(r.S16(6)));
        break;
      case 0x0418:  // META_ELLIPSE
        canvas.Ellipse(x(r.S16(12)), y(r.S16(10)), x(r.S16(8)), y(r.S16(6)));
        break;
      case 0x061C:  // META_ROUNDRECT
        // The corner size is a length, so it is scaled but not shifted.
        canvas.RoundRect(x(r.S16(16)), y(r.S16(14)), x(r.S16(12)), y(r.S16(10)), Scaled(r.S16(8)), Scaled(r.S16(6)));
        break;
      case 0x0A32: {  // META_EXTTEXTOUT
        const std::size_t length = r.U16(10);
        const unsigned options = r.U16(12);
        // A clipping or opaquing rectangle stands between the options and the text.
        const std::size_t start = (options & 0x0006) ? 22 : 14;
        if (!r.Has(start, length)) {
          Messages.push_back("Record " + Hex(function) + " holds a shorter text than it counts");
          break;
        }
        if (length > 0)
          canvas.Text(x(r.S16(8)), y(r.S16(6)), std::string(reinterpret_cast<const char*>(r.Data + start), length));
        break;
      }
      case 0x0B41: {  // META_DIBSTRETCHBLT
        // The function's high byte is 11, so records of up to 2 * 14 = 28 bytes are passed over.
        if (r.Size <= 2 * ((function >> 8) + 3)) break;  // no bitmap
        // Six bytes of record head and 20 of parameters come before the bitmap.
        const std::size_t dib = 26;
        const std::uint32_t infoSize = r.U32(dib);
        const unsigned bits = r.U16(dib + 14);
        const std::uint32_t used = r.U32(dib + 32);
        if (infoSize < 12 || infoSize > r.Size) {
          Messages.push_back("Record " + Hex(function) + " holds a broken bitmap");
          break;
        }
        // Up to 8 bits per pixel, a used count of 0 means a full palette: 4 bits give 16 entries.
        std::uint64_t colours = bits <= 8 ? (used ? used : (1u << bits)) : used;
        if (r.U32(dib + 16) == 3) colours += 3;  // bit fields
        // Pixels follow the file header, the info header and the palette: with a 40-byte info
        // header and 256 colours that is 14 + 40 + 1024 = 1078.
        const std::uint64_t offBits = 14 + std::uint64_t(infoSize) + 4 * colours;
        // The record holds the bitmap without the 14-byte file header the BMP reader needs, so one
        // is built here: signature, total size at byte 2, pixel offset at byte 10.
        std::string file(14, '\0');
        const std::uint32_t total = std::uint32_t(14 + (r.Size - dib));
        file[0] = 'B', file[1] = 'M';
        std::memcpy(&file[2], &total, 4);
        // The cap keeps the offset within the file and within 32 bits, even for an absurd colour
        // count.
        const std::uint32_t off = std::uint32_t(std::min<std::uint64_t>(offBits, total));
        std::memcpy(&file[10], &off, 4);
        file.append(reinterpret_cast<const char*>(r.Data + dib), r.Size - dib);
        QImage image;
        // The whole bitmap goes into the target rectangle; the record's source rectangle is not
        // read.
        if (image.loadFromData(reinterpret_cast<const uchar*>(file.data()), int(file.size()), "BMP"))
          canvas.Image(x(r.S16(24)), y(r.S16(22)), Scaled(r.S16(20)), Scaled(r.S16(18)), image);
        else
          Messages.push_back("Record " + Hex(function) + " holds a broken bitmap");
        break;
      }
      case 0x041F:  // META_SETPIXEL
        canvas.Pixel(x(r.S16(12)), y(r.S16(10)), r.U32(6) & 0xFFFFFF);
        break;
      default:
        ++skipped[function];
        break;
    }
  }
  // One message for each function, however often it occurred, in ascending order of function
  // number.
  for (const auto& [function, count] : skipped)
    Messages.push_back(std::to_string(count) + (count == 1 ? " record" : " records") + " of function " + Hex(function) +
                       " not drawn");
}

// ---------------------------------------------------------------------------------------
// TWMFPainter

void TWMFPainter::SetPen(const TWMFPen& pen) {
  // Indexed by TWMFPen::Style, so the order matters; 6, inside frame, is drawn as a plain solid
  // line.
  static const Qt::PenStyle styles[] = {Qt::SolidLine,      Qt::DashLine,  Qt::DotLine, Qt::DashDotLine,
                                        Qt::DashDotDotLine, Qt::NoPen,     Qt::SolidLine};
  QPen p(ToQColor(pen.Color), pen.Width, styles[std::clamp(pen.Style, 0, 6)]);
  FPainter.setPen(p);
}

void TWMFPainter::SetBrush(const TWMFBrush& brush) {
  // Indexed by TWMFBrush::Style; the entries from 2 on follow the order of the metafile's hatches.
  static const Qt::BrushStyle styles[] = {Qt::SolidPattern, Qt::NoBrush,   Qt::HorPattern,      Qt::VerPattern,
                                          Qt::FDiagPattern, Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
  FPainter.setBrush(QBrush(ToQColor(brush.Color), styles[std::clamp(brush.Style, 0, 7)]));
}

void TWMFPainter::SetFont(const TWMFFont& font) {
  QFont f(QString::fromStdString(font.Name));
  // Qt accepts only pixel sizes above 0.
  f.setPixelSize(std::max(1, font.Height));
  f.setItalic(font.Italic);
  f.setUnderline(font.Underline);
  f.setStrikeOut(font.StrikeOut);
  // The weight is reduced to two steps, normal and bold from 600 up.
  f.setBold(font.Weight >= 600);
  if (font.Pitch == 2) f.setStyleHint(QFont::Monospace);
  FPainter.setFont(f);
}

void TWMFPainter::Polyline(const std::vector<TWMFPoint>& points) {
  QPolygon polygon;
  for (const TWMFPoint& p : points) polygon << QPoint(p.X, p.Y);
  FPainter.drawPolyline(polygon);
}

void TWMFPainter::Polygon(const std::vector<TWMFPoint>& points) {
  QPolygon polygon;
  for (const TWMFPoint& p : points) polygon << QPoint(p.X, p.Y);
  FPainter.drawPolygon(polygon);
}

void TWMFPainter::Rectangle(int left, int top, int right, int bottom) {
  // Right and bottom lie just outside the shape, while a QRect made from two points includes both,
  // hence the - 1: from 10 to 20 gives a width of 10. Swapped corners are put in order by
  // normalized.
  FPainter.drawRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).normalized());
}

void TWMFPainter::Ellipse(int left, int top, int right, int bottom) {
  FPainter.drawEllipse(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).normalized());
}

void TWMFPainter::RoundRect(int left, int top, int right, int bottom, int width, int height) {
  // The metafile gives the full width and height of the corner ellipse; Qt wants the radii.
  FPainter.drawRoundedRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).normalized(), width / 2.0,
                           height / 2.0);
}

void TWMFPainter::Text(int x, int y, const std::string& text) {
  // Qt draws text in the pen's colour, so the pen is swapped for the call and put back; otherwise
  // later outlines would take the text colour.
  const QPen pen = FPainter.pen();
  FPainter.setPen(ToQColor(FTextColor));
  FPainter.drawText(QRect(x, y, 4096, 4096), Qt::AlignLeft | Qt::AlignTop, QString::fromUtf8(text));
  FPainter.setPen(pen);
}

void TWMFPainter::Image(int x, int y, int width, int height, const QImage& image) {
  FPainter.drawImage(QRect(x, y, width, height), image);
}

void TWMFPainter::Pixel(int x, int y, std::uint32_t color) {
  // A pen made from a colour alone is one pixel wide, so the point does not take the width of the
  // current pen, which is restored afterwards.
  const QPen pen = FPainter.pen();
  FPainter.setPen(ToQColor(color));
  FPainter.drawPoint(x, y);
  FPainter.setPen(pen);
}
