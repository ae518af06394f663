/*
 * Builds a dialog that loads a picture into its left half and prepares a white picture of equal
 * size for its right half. A path from the open dialog, or the stored one at start-up, goes
 * through LoadPicture, which updates FPicture, the left label, the size text and the settings
 * entry together. Convert derives FOutput from FPicture, and the box on the right paints straight
 * from that member. Loading another picture leaves FOutput as it was until Convert runs again.
 */
#include "Tools/ImageConverter.h"

#include "Core/IniFile.h"
#include "Core/Usul.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>

namespace {

const QString Section = QStringLiteral("ImageConverter");
const QString KeyPathLeft = QStringLiteral("PathLeft");

// The right half: draws the output picture at (0, 0), nothing while there is none.
class TOutputBox : public QWidget {
public:
  explicit TOutputBox(const QImage& output) : FOutput(output) { setObjectName(QStringLiteral("PaintBoxRight")); }

protected:
  void paintEvent(QPaintEvent*) override {
    if (FOutput.isNull()) return;
    QPainter painter(this);
    painter.drawImage(0, 0, FOutput);
  }

private:
  // A reference, not a copy: Convert assigns a new image to the same member, so the next paint
  // shows it.
  const QImage& FOutput;
};

}  // namespace

TImageConverter::TImageConverter(QWidget* owner, const QString& projectFolder) : QDialog(owner) {
  setObjectName(QStringLiteral("ImageConverter"));
  setWindowTitle(QStringLiteral("Image converter"));
  resize(969, 480);

  auto* grid = new QGridLayout(this);
  auto* left = new QHBoxLayout;
  auto* open = new QPushButton(QStringLiteral("Open"), this);
  open->setObjectName(QStringLiteral("ButtonOpen"));
  auto* convert = new QPushButton(QStringLiteral("Convert"), this);
  convert->setObjectName(QStringLiteral("ButtonConvert"));
  left->addWidget(open);
  left->addWidget(convert);
  left->addStretch(1);
  auto* right = new QHBoxLayout;
  auto* save = new QPushButton(QStringLiteral("Save"), this);
  save->setObjectName(QStringLiteral("ButtonSave"));
  auto* saveAs = new QPushButton(QStringLiteral("Save as..."), this);
  saveAs->setObjectName(QStringLiteral("ButtonSaveAs"));
  right->addWidget(save);
  right->addWidget(saveAs);
  right->addStretch(1);
  grid->addLayout(left, 0, 0);
  grid->addLayout(right, 0, 1);

  auto* leftBox = new QScrollArea(this);
  FImage = new QLabel;
  FImage->setObjectName(QStringLiteral("ImageLeft"));
  leftBox->setWidget(FImage);
  auto* rightBox = new QScrollArea(this);
  FPaintBox = new TOutputBox(FOutput);
  rightBox->setWidget(FPaintBox);
  grid->addWidget(leftBox, 1, 0);
  grid->addWidget(rightBox, 1, 1);
  FLabel = new QLabel(this);
  FLabel->setObjectName(QStringLiteral("HTMLabel"));
  // Only this window's own text: the size of the picture.
  FLabel->setTextFormat(Qt::RichText);
  FLabel->setOpenExternalLinks(false);
  FLabel->setMinimumHeight(120);
  FLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  grid->addWidget(FLabel, 2, 0);
  grid->setRowMinimumHeight(0, 63);
  grid->setRowStretch(1, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);

  connect(open, &QPushButton::clicked, this, &TImageConverter::OpenClicked);
  connect(convert, &QPushButton::clicked, this, &TImageConverter::Convert);

  // This has to come after the widgets exist, because LoadPicture writes to FImage and FLabel.
  const QString stored = GetUsul().SettingsFile().ReadString(Section, KeyPathLeft, QString());
  if (!stored.isEmpty()) {
    FStartFolder = QFileInfo(stored).absolutePath();
    // The result is ignored: if the stored file cannot be read, the window starts without a
    // picture, but the open dialog still begins in that file's folder.
    LoadPicture(stored);
  } else {
    FStartFolder = projectFolder;
  }
}

QString TImageConverter::SizeText() const {
  return QStringLiteral("Size: %1 x %2<br>").arg(FPicture.width()).arg(FPicture.height());
}

bool TImageConverter::LoadPicture(const QString& path) {
  QImageReader reader(path);
  // A picture beyond this many pixels is refused rather than exhausting memory.
  QImageReader::setAllocationLimit(256);
  // The limit just set counts megabytes of decoded image and is shared by all QImageReader objects
  // of the process. A larger picture gives a null image here, as does a missing or unreadable
  // file.
  QImage picture = reader.read();
  if (picture.isNull()) return false;
  FPicture = std::move(picture);
  FImage->setPixmap(QPixmap::fromImage(FPicture));
  // The scroll area leaves its widget's size alone, so the label must take the picture's size for
  // the scroll bars to fit.
  FImage->resize(FPicture.size());
  GetUsul().SettingsFile().WriteString(Section, KeyPathLeft, path);
  FLabel->setText(SizeText());
  return true;
}

void TImageConverter::Convert() {
  FOutput = FPicture.isNull() ? QImage() : QImage(FPicture.size(), QImage::Format_RGB32);
  // A QImage made from a size alone holds undefined pixels, hence the fill.
  if (!FOutput.isNull()) FOutput.fill(Qt::white);
  FPaintBox->resize(FOutput.isNull() ? QSize(0, 0) : FOutput.size());
  // Resizing to the present size causes no repaint, so a repeated Convert needs this call.
  FPaintBox->update();
}

void TImageConverter::OpenClicked() {
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open"), FStartFolder,
                                                    QStringLiteral("Pictures (*.png *.jpg *.jpeg *.bmp *.gif *.svg)"));
  if (path.isEmpty()) return;
  FStartFolder = QFileInfo(path).absolutePath();
  LoadPicture(path);
}
