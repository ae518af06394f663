/*
 * Warns about joining two pins by their class texts and reports whether the user still wants the
 * connection. ConfirmClassDifferent builds the dialog and runs it modally; the constructor picks
 * the explanation by which texts are empty. The base class calls PaintPicture when the picture is
 * needed, and that reads the texts stored at construction. ClassColor derives a badge colour from
 * the text alone.
 */
#include "Frames/Diagram/DialogClassDifferent.h"

#include "Base/ModalAnswerer.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

// The unsigned 32-bit products wrap. For "A" (65), 65 * 76963 = 0x4C5563 and 37 * 54059 =
// 0x1E8537; their XOR is 0x52D054, with channels 0x52, 0xD0 and 0x54, and packing red lowest
// returns 0x54D052.
std::uint32_t ClassColor(std::string_view className) {
  std::uint32_t h = 37;
  for (const char c : className) {
    // Whether plain char is signed depends on the platform; the cast makes byte 0xC3 extend to
    // 0xFFFFFFC3 on each of them.
    const auto value = std::uint32_t(std::int32_t(static_cast<signed char>(c)));
    h = (value * 76963u) ^ (h * 54059u);
  }
  if (h == 0) h = 1041928;
  const std::uint32_t red = (h >> 16) & 0xFE, green = (h >> 8) & 0xFE, blue = h & 0xFE;
  return red | (green << 8) | (blue << 16);
}

namespace {

QColor ToQt(std::uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// Escapes the class text so that a '<' or '&' in it is shown and not read as markup.
QString Html(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

}  // namespace

TDialogClassDifferent::TDialogClassDifferent(QWidget* owner, const std::string& inputName,
                                             const std::string& inputClass, const std::string& outputName,
                                             const std::string& outputClass)
    : TDialogConnectionWarning(owner, 715, 246, outputName, inputName), FInputClass(inputClass),
      FOutputClass(outputClass) {
  setObjectName(QStringLiteral("DialogClassDifferent"));
  setWindowTitle(QStringLiteral("Calass compatibility warning"));
  SetText(WarningText(inputClass, outputClass));
  // The texts are not compared: two set classes count as incompatible, so the caller has to rule
  // out equal ones. The base class made the accept button the default, so that role moves to
  // Cancel when it is hidden.
  if (!inputClass.empty() && !outputClass.empty()) {
    ButtonAccept()->hide();
    ButtonCancel()->setDefault(true);
  }
}

QString TDialogClassDifferent::WarningText(const std::string& inputClass, const std::string& outputClass) {
  if (!inputClass.empty() && !outputClass.empty())
    return QStringLiteral(
        "<b><font size=\"10\">The class of output and input pin are incompatile</font></b><br><br>It is not possible "
        "to connect pins of different classes.<br>Please check program logic or use suitable interface blocks or "
        "logic.");
  if (!inputClass.empty())
    return QStringLiteral(
               "<b><font size=\"10\">The output pin has no specified class, the input pin has the class <i>&lt;") +
           Html(inputClass) +
           QStringLiteral(
               "&gt;</i></font></b><br><br>This is possible if the output pin data is compatible to the class of the "
               "input pin.");
  if (!outputClass.empty())
    return QStringLiteral("<b><font size=\"10\">The output pin has the class <i>&lt;") + Html(outputClass) +
           QStringLiteral(
               "&gt;</i>, the input pin has no specified class</font></b><br><br>This is possible for two cases:<ul>"
               "<li>The block with the input pin (and the pin also) is a class transparent block like switch, select, "
               "mux/demux, unitdelay, ...<li>The blocks input pin can handle this kind of class</ul><br>");
  return {};
}

void TDialogClassDifferent::PaintPicture(QPainter& painter, int w) const {
  painter.save();
  painter.setFont(CodeFont(8));
  painter.setPen(QPen(Qt::black, 2));
  painter.drawLine(90, 35, w - 90, 35);
  const auto badge = [&](int x, const std::string& className) {
    if (className.empty())
      Badge(painter, x, 35, 160, 16, QColor(0x80, 0x80, 0x80), QStringLiteral("undifined"), Qt::black);
    else
      Badge(painter, x, 35, 160, 16, ToQt(ClassColor(className)), QString::fromStdString(className), Qt::black, true);
  };
  badge(90, FOutputClass);
  badge(w - 90, FInputClass);
  // Drawn last so that it lies over the line: at w = 700 the badges span 10..170 and 530..690, the
  // pill 240..460.
  if (!FInputClass.empty() && !FOutputClass.empty()) Pill(painter, w / 2, 35, Qt::red, QStringLiteral("Incompatible!"));
  painter.restore();
  Headings(painter, w);
}

bool ConfirmClassDifferent(QWidget* owner, const std::string& inputName, const std::string& inputClass,
                           const std::string& outputName, const std::string& outputClass) {
  TDialogClassDifferent dialog(owner, inputName, inputClass, outputName, outputClass);
  return ExecModal(dialog) == QDialog::Accepted;
}
