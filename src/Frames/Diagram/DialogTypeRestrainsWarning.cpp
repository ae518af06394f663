/*
 * Warns about joining pins by comparing two words in which each bit stands for one datatype. The
 * constructor chooses the text, the caption and the available buttons from how the words overlap,
 * and PaintPicture later draws the same overlap row by row from the stored copies.
 * ConfirmTypeRestrains runs the dialog and turns its result into a yes or no.
 */
#include "Frames/Diagram/DialogTypeRestrainsWarning.h"

#include "Frames/FrameTypeRestrains.h"
#include "Base/ModalAnswerer.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <bit>

namespace {

// Counts over the low 16 bits.
int Bits(std::uint32_t word) { return std::popcount(word & 0xFFFFu); }

// The bit indexes the colour table unchecked, so it has to stay below TypeRestrainsCount, as the
// loop in PaintPicture ensures.
QColor TypeColor(int bit) {
  const std::uint32_t c = TypeRestrainsColor[bit];  // 0x00BBGGRR
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

}  // namespace

TDialogTypeRestrainsWarning::TDialogTypeRestrainsWarning(QWidget* owner, const std::string& inputName,
                                                         std::uint32_t inputTypes, const std::string& outputName,
                                                         std::uint32_t outputTypes)
    : TDialogConnectionWarning(owner, 715, 473, outputName, inputName), FInput(inputTypes), FOutput(outputTypes) {
  setObjectName(QStringLiteral("DialogTypeRestrainsWarning"));
  setWindowTitle(QStringLiteral("Datatype restrains warning"));
  SetText(WarningText(inputTypes, outputTypes));
  // Equal words are excluded first because two zero words share no bit either, yet they are no
  // error.
  if (outputTypes != inputTypes && (outputTypes & inputTypes) == 0) {
    setWindowTitle(QStringLiteral("Datatype Error"));
    ButtonAccept()->hide();
    ButtonCancel()->setDefault(true);
  }
}

QString TDialogTypeRestrainsWarning::WarningText(std::uint32_t inputTypes, std::uint32_t outputTypes) {
  const std::uint32_t o = outputTypes, i = inputTypes;
  if (o == i) return {};
  // With o = 0b011 and i = 0b001, o & ~i leaves 0b010, a type the input lacks. With the words
  // swapped nothing is left over, and the short text below is returned.
  if (o & i) {
    if (o & ~i)
      return QStringLiteral(
          "<b><font size=\"10\">Output pin supports more datatypes then the input pin can handle</font></b><br><br>"
          "Your model will work only in a limitted scope.<br><br>Keep in mind: only datatypes highlighted in green "
          "will be routed properly! All others will interrupt model execution.");
    return QStringLiteral("Nanu?");
  }
  return QStringLiteral("<font size=\"10\"><b>Output pin datatype") +
         (Bits(o) < 2 ? QStringLiteral(" is") : QStringLiteral("s are")) +
         QStringLiteral(" not compatible to input pin datatype") + (Bits(i) > 1 ? QStringLiteral("s") : QString()) +
         QStringLiteral(
             "</b></font><br><br>To solve this issue insert a block to convert the datatype (e.g. NumberToBoolean, "
             "StringToNumber)<br>or use other blocks.");
}

void TDialogTypeRestrainsWarning::PaintPicture(QPainter& painter, int w) const {
  painter.save();
  painter.setFont(CodeFont(8));
  const QColor halo(0xC0, 0xFF, 0xC0);
  int y = 35;
  for (int bit = 0; bit < TypeRestrainsCount; ++bit) {
    const bool inO = (FOutput >> bit) & 1, inI = (FInput >> bit) & 1;
    // Skipping before y advances keeps the rows free of gaps: bits 0 and 2 alone give rows at 35
    // and 67.
    if (!inO && !inI) continue;
    const QColor c = TypeColor(bit);
    painter.setPen(QPen(c, 2));
    // A shared type gets a line across the picture; otherwise the line runs from the pin that has
    // the type to the middle, where the pill covers its end.
    if (inO && inI) {
      painter.drawLine(90, y, w - 90, y);
    } else if (inO) {
      painter.drawLine(90, y, w / 2, y);
      Pill(painter, w / 2, y, Qt::red, QStringLiteral("Input rejects this data type!"));
    } else {
      painter.drawLine(w / 2, y, w - 90, y);
      Pill(painter, w / 2, y, QColor(0x80, 0x80, 0x80), QStringLiteral("This data type never occures"));
    }
    const QString name = QString::fromLatin1(TypeRestrainsName[bit]);
    for (const auto& [x, here] : {std::pair{90, inO}, std::pair{w - 90, inI}}) {
      if (!here) continue;
      // The halo has to come before the badge: 112 x 28 behind 100 x 16 leaves a rim of 6 pixels
      // on each side.
      if (inO && inI) Badge(painter, x, y, 112, 28, halo, {}, {});
      Badge(painter, x, y, 100, 16, c, name, Qt::white);
    }
    y += 32;
  }
  painter.restore();
  Headings(painter, w);
}

// Whether a warning is needed is not tested here; equal words would open a dialog with no
// explanation.
bool ConfirmTypeRestrains(QWidget* owner, const std::string& inputName, std::uint32_t inputTypes,
                          const std::string& outputName, std::uint32_t outputTypes) {
  TDialogTypeRestrainsWarning dialog(owner, inputName, inputTypes, outputName, outputTypes);
  return ExecModal(dialog) == QDialog::Accepted;
}
