// The standard icons of a style, read when they are first drawn.
#include "Base/StandardIcons.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>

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
