/*
 * Builds the buttons and captioned panels of a tool bar. A button's name selects its icon, first
 * from the platform style's standard pixmaps and then from glyphs painted here, so no image files
 * are needed. The caller makes the buttons one by one and hands them to a panel, which takes them
 * over and lays them out in a row above its caption.
 */
#include "Blocks/Forms/ToolBar.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <cstring>

namespace {

// The painting code uses absolute coordinates on a 20 by 20 field, so a new size also means new
// coordinates for the glyphs.
constexpr int GlyphSize = 20;

// The glyphs of the diagram tools, drawn in the window text colour with a coloured mark
// where a tool adds (green) or takes away (red).
enum class TGlyph { None, Pointer, Cut, Copy, Paste, BlockAdd, BlockDelete, WireAdd, WireEdit, WireDelete, Check };

// Leaves its own pen set on the painter, as DrawPlus does, so a mark has to be the last thing
// drawn with the glyph's ink.
void DrawCross(QPainter& p, QPointF centre) {
  p.setPen(QPen(QColor(200, 30, 30), 2.2));
  p.drawLine(centre + QPointF(-3.5, -3.5), centre + QPointF(3.5, 3.5));
  p.drawLine(centre + QPointF(-3.5, 3.5), centre + QPointF(3.5, -3.5));
}

void DrawPlus(QPainter& p, QPointF centre) {
  p.setPen(QPen(QColor(20, 140, 40), 2.4));
  // Arms of 4 plus half the pen width and its square cap: around (14.5, 14.5) the mark ends near
  // 19.7, just inside the pixmap.
  p.drawLine(centre + QPointF(-4, 0), centre + QPointF(4, 0));
  p.drawLine(centre + QPointF(0, -4), centre + QPointF(0, 4));
}

QIcon PaintedIcon(TGlyph glyph, const QColor& ink) {
  QPixmap pixmap(GlyphSize, GlyphSize);
  // A new QPixmap has undefined content, so it is cleared before painting; what no glyph covers
  // lets the button show through.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(ink, 1.4));
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case TGlyph::Pointer: {
      const QPointF arrow[] = {{5, 2}, {5, 16}, {8.5, 12.5}, {11, 18}, {13, 17}, {10.5, 11.5}, {15, 11.5}};
      p.setBrush(Qt::white);
      p.drawPolygon(arrow, 7);
      break;
    }
    case TGlyph::Cut:
      p.drawEllipse(QPointF(6, 15), 3, 3);
      p.drawEllipse(QPointF(14, 15), 3, 3);
      p.drawLine(QPointF(8, 12.5), QPointF(14, 2));
      p.drawLine(QPointF(12, 12.5), QPointF(6, 2));
      break;
    case TGlyph::Copy:
      // The white fill matters: the front sheet, drawn second, hides the corner of the one behind
      // it.
      p.setBrush(Qt::white);
      p.drawRect(QRectF(3, 2, 9, 11));
      p.drawRect(QRectF(8, 7, 9, 11));
      break;
    case TGlyph::Paste:
      // Painted from back to front: board, clip, then the sheet that overlaps the board.
      p.setBrush(QColor(230, 200, 140));
      p.drawRect(QRectF(3, 4, 12, 14));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(6, 2, 6, 4));
      p.drawRect(QRectF(9, 9, 8, 9));
      break;
    case TGlyph::BlockAdd:
    case TGlyph::BlockDelete:
      p.setBrush(Qt::white);
      p.drawRect(QRectF(2.5, 4.5, 11, 9));
      // The mark goes on top of the block's lower right corner.
      if (glyph == TGlyph::BlockAdd)
        DrawPlus(p, {14.5, 14.5});
      else
        DrawCross(p, {14.5, 14.5});
      break;
    case TGlyph::WireAdd:
    case TGlyph::WireEdit:
    case TGlyph::WireDelete: {
      QPainterPath wire(QPointF(1, 5));
      wire.lineTo(8, 5);
      // The control points lie level with the ends of the curve, so it leaves and meets the
      // straight pieces without a kink.
      wire.cubicTo(12, 5, 8, 13, 12, 13);
      wire.lineTo(19, 13);
      p.drawPath(wire);
      if (glyph == TGlyph::WireAdd) DrawPlus(p, {5, 14});
      if (glyph == TGlyph::WireDelete) DrawCross(p, {5, 14});
      if (glyph == TGlyph::WireEdit) {
        p.setBrush(ink);
        // The two handles are centred on the ends of the curve, (8, 5) and (12, 13): 6.5 + 1.5 = 8
        // and 3.5 + 1.5 = 5.
        p.drawRect(QRectF(6.5, 3.5, 3, 3));
        p.drawRect(QRectF(10.5, 11.5, 3, 3));
      }
      break;
    }
    case TGlyph::Check:
      p.setPen(QPen(QColor(20, 140, 40), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(3, 10), QPointF(8, 15), QPointF(17, 4)}));
      break;
    case TGlyph::None:
      break;
  }
  return QIcon(pixmap);
}

// The glyph of a tool by the button's name: the platform's own where it has one.
QIcon ToolIcon(const char* name, const QStyle& style, const QColor& ink) {
  struct TStandard {
    const char* Name;
    QStyle::StandardPixmap Pixmap;
  };
  // Names are matched exactly, case included, and this table is searched before the painted one.
  // Renaming a button therefore loses its icon unless its entry is renamed too.
  static const TStandard Standard[] = {
      {"ButtonOpen", QStyle::SP_DialogOpenButton}, {"ButtonSave", QStyle::SP_DialogSaveButton},
      {"ButtonSaveAs", QStyle::SP_DriveFDIcon},    {"ButtonUndo", QStyle::SP_ArrowBack},
      {"ButtonLibrary", QStyle::SP_DirIcon},
  };
  for (const TStandard& s : Standard)
    if (std::strcmp(s.Name, name) == 0) return style.standardIcon(s.Pixmap);
  struct TPainted {
    const char* Name;
    TGlyph Glyph;
  };
  static const TPainted Painted[] = {
      {"ButtonEdit", TGlyph::Pointer},          {"ButtonCut", TGlyph::Cut},
      {"ButtonCopy", TGlyph::Copy},             {"ButtonPaste", TGlyph::Paste},
      {"ButtonAdd", TGlyph::BlockAdd},          {"ButtonRemove", TGlyph::BlockDelete},
      {"ButtonBlockDelete", TGlyph::BlockDelete}, {"ButtonWireAdd", TGlyph::WireAdd},
      {"ButtonWireEdit", TGlyph::WireEdit},     {"ButtonWireDelete", TGlyph::WireDelete},
      {"ButtonCheck", TGlyph::Check},
  };
  for (const TPainted& p : Painted)
    if (std::strcmp(p.Name, name) == 0) return PaintedIcon(p.Glyph, ink);
  // An unknown name gets a null icon, which leaves the button with its caption alone.
  return {};
}

}  // namespace

QToolButton* MakeToolButton(QWidget* parent, const char* name, const QString& caption, bool toggle,
                            const QString& hint) {
  auto* button = new QToolButton(parent);
  // The name serves twice, as the object name and as the key for ToolIcon.
  button->setObjectName(QString::fromLatin1(name));
  button->setText(caption);
  // The ink is read from the palette once, so a painted glyph keeps its colour if the theme
  // changes later.
  button->setIcon(ToolIcon(name, *button->style(), button->palette().color(QPalette::WindowText)));
  button->setIconSize(QSize(GlyphSize, GlyphSize));
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setAutoRaise(true);
  button->setCheckable(toggle);
  // At least 55 wide, wider where the caption needs it.
  const int width = std::max(55, button->fontMetrics().horizontalAdvance(caption) + 12);
  // A caption of 30 pixels gives 42 and so the minimum of 55; one of 60 gives 72. The fixed height
  // keeps the buttons of a row equal.
  button->setFixedSize(width, 42);
  if (!hint.isEmpty()) button->setToolTip(hint);
  return button;
}

QWidget* MakeToolPanel(QWidget* parent, const QString& caption, const std::vector<QToolButton*>& buttons) {
  auto* panel = new QWidget(parent);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(2, 2, 2, 0);
  column->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(1);
  for (QToolButton* button : buttons) {
    // The panel becomes the owner, whatever parent the button was made with, so deleting the panel
    // deletes its buttons.
    button->setParent(panel);
    row->addWidget(button);
  }
  column->addLayout(row);
  auto* label = new QLabel(caption, panel);
  label->setObjectName(QStringLiteral("ToolPanelCaption"));
  label->setAlignment(Qt::AlignCenter);
  // Dark text on a strip a shade darker than the window: readable on every light theme.
  label->setStyleSheet(QStringLiteral("background: palette(midlight); color: palette(window-text); "
                                      "border-top: 1px solid palette(mid); font-size: 8pt;"));
  column->addWidget(label);
  return panel;
}
