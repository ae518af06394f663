// The standard icons of a style, read when they are first drawn.
#include "Base/StandardIcons.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMetaEnum>
#include <QPainter>
#include <QImage>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <gtest/gtest.h>

#include <memory>

// The icon draws and measures exactly as the style's own, at every size asked for.
TEST(StandardIcons, AnIconDrawsAndMeasuresAsTheStylesOwn) {
  QStyle* style = QApplication::style();
  for (const QStyle::StandardPixmap pixmap :
       {QStyle::SP_DialogOpenButton, QStyle::SP_FileDialogNewFolder, QStyle::SP_DirIcon, QStyle::SP_FileIcon}) {
    SCOPED_TRACE(int(pixmap));
    const QIcon cached = CachedStandardIcon(style, pixmap);
    const QIcon own = style->standardIcon(pixmap);
    EXPECT_FALSE(cached.isNull());
    EXPECT_EQ(cached.availableSizes(), own.availableSizes());
    for (int size : {16, 24, 32}) {
      EXPECT_EQ(cached.actualSize(QSize(size, size)), own.actualSize(QSize(size, size)));
      const QImage drawn = cached.pixmap(size, size).toImage();
      ASSERT_FALSE(drawn.isNull());
      EXPECT_EQ(drawn, own.pixmap(size, size).toImage());
      EXPECT_EQ(cached.pixmap(size, size, QIcon::Disabled).toImage(), own.pixmap(size, size, QIcon::Disabled).toImage());
    }
    // A copy that is changed keeps the standard pixmaps it had.
    QIcon copy = cached;
    copy.addPixmap(QPixmap(8, 8));
    EXPECT_FALSE(copy.pixmap(24, 24).isNull());
  }
  EXPECT_TRUE(CachedStandardIcon(nullptr, QStyle::SP_FileIcon).isNull());
}

// The theme commands replace the application's style while buttons keep their icons: an
// icon not drawn before its style went is read from the application's style instead.
TEST(StandardIcons, AnIconWhoseStyleIsGoneIsReadFromTheApplicationsStyle) {
  std::unique_ptr<QStyle> style(QStyleFactory::create(QStringLiteral("Fusion")));
  ASSERT_NE(style, nullptr);
  const QIcon drawnBefore = CachedStandardIcon(style.get(), QStyle::SP_DirIcon);
  const QImage before = drawnBefore.pixmap(16, 16).toImage();
  EXPECT_FALSE(before.isNull());
  const QIcon notDrawn = CachedStandardIcon(style.get(), QStyle::SP_FileIcon);
  style.reset();
  EXPECT_FALSE(notDrawn.isNull());
  EXPECT_EQ(notDrawn.pixmap(16, 16).toImage(),
            QApplication::style()->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16).toImage());
  // One drawn before keeps what it read.
  EXPECT_EQ(drawnBefore.pixmap(16, 16).toImage(), before);
}

namespace {

// The style's own icon, as the program asks for it: from the style's own files.
QIcon OwnIcon(QStyle* style, QStyle::StandardPixmap pixmap) {
  const bool aware = QGuiApplication::desktopSettingsAware();
  QGuiApplication::setDesktopSettingsAware(false);
  QIcon icon = style->standardIcon(pixmap);
  QGuiApplication::setDesktopSettingsAware(aware);
  return icon;
}

QImage Painted(const QIcon& icon, int size) {
  QImage image(size + 4, size + 4, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  icon.paint(&painter, QRect(2, 2, size, size));
  return image;
}

}  // namespace

// Every standard icon, drawn first at any size (so that only the files of the sizes
// drawn are read where the icon comes from the style's own files), in every mode, and
// painted: each image is the style's own. Measured afterwards, it has the style's sizes.
TEST(StandardIcons, EveryIconDrawnBeforeItIsMeasuredIsTheStylesOwnAtEverySize) {
  ASSERT_TRUE(QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
      << "a desktop icon theme: the icons would come from there";
  const std::unique_ptr<QStyle> style(QStyleFactory::create(QStringLiteral("Fusion")));
  ASSERT_NE(style, nullptr);
  const QMetaEnum pixmaps = QMetaEnum::fromType<QStyle::StandardPixmap>();
  for (int i = 0; i < pixmaps.keyCount(); ++i) {
    const auto pixmap = QStyle::StandardPixmap(pixmaps.value(i));
    if (pixmap >= QStyle::SP_CustomBase || pixmap == QStyle::NStandardPixmap) continue;
    SCOPED_TRACE(pixmaps.key(i));
    const QIcon cached = CachedStandardIcon(style.get(), pixmap);
    const QIcon own = OwnIcon(style.get(), pixmap);
    for (const int size : {20, 8, 16, 24, 32, 48, 128, 200}) {
      SCOPED_TRACE(size);
      for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
        EXPECT_EQ(cached.pixmap(size, size, mode).toImage(), own.pixmap(size, size, mode).toImage()) << mode;
      EXPECT_EQ(Painted(cached, size), Painted(own, size));
      EXPECT_EQ(cached.actualSize(QSize(size, size)), own.actualSize(QSize(size, size)));
    }
    EXPECT_EQ(cached.availableSizes(), own.availableSizes());
  }
}

// The program's style hands out icons that are read when drawn, and draw as the style's
// own; what depends on a style option is made at once, as the style makes it.
TEST(StandardIcons, TheLazyIconStyleDrawsEveryIconAsItsBaseStyle) {
  const std::unique_ptr<QStyle> lazy(NewLazyIconStyle(QStringLiteral("Fusion")));
  ASSERT_NE(lazy, nullptr);
  EXPECT_EQ(NewLazyIconStyle(QStringLiteral("NoSuchStyle")), nullptr);
  const std::unique_ptr<QStyle> plain(QStyleFactory::create(QStringLiteral("Fusion")));
  for (const QStyle::StandardPixmap pixmap :
       {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_DialogSaveButton, QStyle::SP_TitleBarCloseButton,
        QStyle::SP_MessageBoxWarning, QStyle::SP_ArrowBack}) {
    SCOPED_TRACE(int(pixmap));
    const QIcon own = OwnIcon(plain.get(), pixmap);
    EXPECT_FALSE(lazy->standardIcon(pixmap).isNull());
    for (const int size : {16, 32}) {
      EXPECT_EQ(lazy->standardIcon(pixmap).pixmap(size, size).toImage(), own.pixmap(size, size).toImage());
      QStyleOption option;
      EXPECT_EQ(lazy->standardIcon(pixmap, &option).pixmap(size, size).toImage(),
                plain->standardIcon(pixmap, &option).pixmap(size, size).toImage());
    }
  }
}
