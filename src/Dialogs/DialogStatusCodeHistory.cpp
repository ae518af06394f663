/*
 * Lets the user choose a sample rate, a sub-sampling factor and a combining mode for one status
 * code, and explains the choice in words before anything is sent. The input widgets hold the whole
 * state: a change in one of them runs UpdateInfo, which rebuilds the text with InfoText. Attach
 * and Detach turn the same state into commands for one client through FServer, without waiting for
 * an answer or closing the dialog. FServer is held by reference and must outlive the dialog, while
 * the settings are read in the constructor alone.
 */
#include "Dialogs/DialogStatusCodeHistory.h"

#include "Core/Utils.h"
#include "Targets/StatusCodeServer.h"

#include <QtGui/QFontDatabase>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

TDialogStatusCodeHistory::TDialogStatusCodeHistory(QWidget* owner, const TStatusCodeSettings& settings, int codeIndex,
                                                   int clientIndex, TStatusCodeServer& server)
    : QDialog(owner), FServer(server), FCodeIndex(codeIndex), FClientIndex(clientIndex) {
  setObjectName(QStringLiteral("DialogStatusCodeHistory"));
  setWindowTitle(QStringLiteral("History"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  form->addRow(QStringLiteral("Status code"), new QLabel(QString::number(codeIndex) + QStringLiteral("  ") + settings.Description));
  FRate = new QLineEdit(QString::number(settings.SampleRate, 'g', 10));
  FRate->setObjectName(QStringLiteral("EditSampleRate"));
  form->addRow(QStringLiteral("Sample rate"), FRate);
  FSubSample = new QComboBox;
  FSubSample->setObjectName(QStringLiteral("ComboSubSample"));
  // The list index is the exponent: index 3 shows 8 and index 14 shows 16384. InfoText and Attach
  // rely on this, so entries can't be reordered or skipped.
  for (int e = 0; e <= 14; ++e) FSubSample->addItem(QString::number(1 << e));
  form->addRow(QStringLiteral("Sub sample"), FSubSample);
  FMode = new QComboBox;
  FMode->setObjectName(QStringLiteral("ComboSampleMode"));
  FMode->addItems({QStringLiteral("Peek one sample"),
                   QStringLiteral("Logic \u2227 (and) for boolean or avarage for integer und number"),
                   QStringLiteral("Logic \u2228 (or) for boolean or root mean square for integer und number"),
                   QStringLiteral("Test mode (monotonic inreasing value)")});
  form->addRow(QStringLiteral("Sample mode"), FMode);
  auto* info = new QGroupBox(QStringLiteral("Info"));
  auto* infoLayout = new QVBoxLayout(info);
  FInfo = new QLabel;
  FInfo->setObjectName(QStringLiteral("LabelInfo"));
  FInfo->setTextFormat(Qt::RichText);
  FInfo->setWordWrap(true);
  FInfo->setMinimumHeight(70);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(10);
  FInfo->setFont(font);
  infoLayout->addWidget(FInfo);
  layout->addWidget(info, 1);

  auto* buttons = new QDialogButtonBox;
  auto* attach = buttons->addButton(QStringLiteral("&Attach"), QDialogButtonBox::ActionRole);
  auto* detach = buttons->addButton(QStringLiteral("&Detache"), QDialogButtonBox::ActionRole);
  auto* close = buttons->addButton(QStringLiteral("&Close"), QDialogButtonBox::RejectRole);
  attach->setObjectName(QStringLiteral("ButtonAttach"));
  detach->setObjectName(QStringLiteral("ButtonDetach"));
  connect(attach, &QPushButton::clicked, this, &TDialogStatusCodeHistory::Attach);
  connect(detach, &QPushButton::clicked, this, &TDialogStatusCodeHistory::Detach);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(buttons);

  // Connected only after the combo boxes are filled, because adding the first item already changes
  // the current index and UpdateInfo needs all four widgets. The direct call below then gives the
  // first text.
  connect(FRate, &QLineEdit::textChanged, this, &TDialogStatusCodeHistory::UpdateInfo);
  connect(FSubSample, &QComboBox::currentIndexChanged, this, &TDialogStatusCodeHistory::UpdateInfo);
  connect(FMode, &QComboBox::currentIndexChanged, this, &TDialogStatusCodeHistory::UpdateInfo);
  UpdateInfo();
  resize(520, 300);
}

QString TDialogStatusCodeHistory::InfoText() const {
  const double rate = TextToFloatW(FRate->text());
  // The shift needs an index of at least 0, which holds because the list is filled and has a
  // selection from the start.
  const unsigned factor = 1u << FSubSample->currentIndex();
  // Written as a negation so that NaN is caught along with zero and negative rates, before the
  // divisions below.
  if (!(rate > 0)) return QStringLiteral("Sample rate is unknown.");
  // With factor 8 and rate 1000 a cycle takes 100 * 8 / 1000 = 0.8 seconds, and a sample is due
  // every 0.008 seconds.
  QString text = QString::asprintf("One recording cycle of 100 samples take <b>%g</b> seconds<br>", 100.0 * factor / rate);
  switch (FMode->currentIndex()) {
  case 0: text += QString::asprintf("A sample is taken every <b>%g</b> seconds<br>", factor / rate); break;
  case 1:
    text += QString::asprintf("For a boolean number, all <b>%u</b> samples are logical <i>and</i> combined<br>", factor);
    text += QString::asprintf("For an interger or number, the <i>avarage</i> of <b>%u</b> samples is calculated<br>", factor);
    break;
  case 2:
    text += QString::asprintf("With a boolean number, all <b>%u</b> samples are logical <i>or</i> combined", factor);
    text += QString::asprintf(
        "For an interger or number, the <i>root mean square</i> over <b>%u</b> samples is calculated<br>", factor);
    break;
  case 3: text += QStringLiteral("Create a monotonic increasing value"); break;
  default: break;
  }
  return text;
}

void TDialogStatusCodeHistory::UpdateInfo() {
  // At index 0 the factor is 1, so there is nothing to combine. The disabled box keeps its choice,
  // and Attach still sends it.
  FMode->setEnabled(FSubSample->currentIndex() > 0);
  FInfo->setText(InfoText());
}

void TDialogStatusCodeHistory::Attach() {
  // Sends the sub-sampling as its exponent (0 to 14), not as the factor shown, so 8 travels as 3.
  // The sample rate isn't sent; it serves the info text alone.
  FServer.SendCommand(65411, uint16_t(FCodeIndex), FClientIndex, uint8_t(FSubSample->currentIndex()),
                      uint8_t(FMode->currentIndex()));
}

void TDialogStatusCodeHistory::Detach() { FServer.SendCommand(65412, uint16_t(FCodeIndex), FClientIndex); }
