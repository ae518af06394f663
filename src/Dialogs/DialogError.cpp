#include "Dialogs/DialogError.h"

#include "Base/WindowPlacement.h"

#include "Dialogs/DialogLuaError.h"

#include "Core/Error.h"
#include "Core/Utils.h"
#include "Base/ModalAnswerer.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace {

QPushButton* AddCloseButton(QDialog* dialog, QVBoxLayout* layout) {
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  return close;
}

}  // namespace

TDialogError::TDialogError(QWidget* owner, const TError& error) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogError"));
  setWindowTitle(QStringLiteral("Error"));
  resize(600, 300);
  auto* layout = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  auto* content = new QWidget();
  auto* stack = new QVBoxLayout(content);
  const auto addLabel = [&](const QString& text, int pointSize) {
    auto* label = new QLabel(text, content);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (pointSize > 0) {
      QFont font = label->font();
      font.setPointSize(pointSize);
      label->setFont(font);
    }
    stack->addWidget(label);
    FLabels.append(label);
  };
  addLabel(QString::fromStdString(error.SourceName()) + QLatin1Char(':') + QString::number(error.Line()), 0);
  const auto& lines = error.Lines();
  for (std::size_t i = 0; i < lines.size(); ++i) addLabel(QString::fromStdString(lines[i]), i == 0 ? 10 : 0);
  stack->addStretch(1);
  scroll->setWidget(content);
  layout->addWidget(scroll, 1);
  AddCloseButton(this, layout)->setDefault(true);
}

void ShowErrorDialog(const TError& error) {
  // Over the window the user works in, owned by nobody but this function: a window that
  // goes away while the error is open (see DialogFront) never takes it along.
  auto dialog = std::make_unique<TDialogError>(nullptr, error);
  StandOver(*dialog, DialogFront());
  ExecModal(*dialog);
}

void ShowLuaTextErrorDialog(const QString& name, const std::string& message, const QString& sourceFile,
                            const std::string& sourceText) {
  auto dialog = std::make_unique<TDialogLuaError>(nullptr, sourceText, message, name);
  StandOver(*dialog, DialogFront());
  // Read as the loader reads: a regular file only (a block file that is a named pipe
  // must not make the window wait for a writer).
  if (!sourceFile.isEmpty() && !ReadRegularFile(sourceFile, 1).empty()) dialog->LoadSourceFile(sourceFile);
  ExecModal(*dialog);
}
