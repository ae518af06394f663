#pragma once
// Standard icons of a style, made once. GUI thread only.

#include <QProxyStyle>

class QIcon;
class QStyle;

// style->standardIcon(pixmap), made once per style and pixmap: a standard icon is read
// from several image files each time it is asked for, and a window asks for the same few
// dozens of times while it is built. The icon is read when it is first drawn or measured,
// so that the buttons of pages not shown cost no image files at start. The icons of a
// style go with the style.
QIcon CachedStandardIcon(QStyle* style, int pixmap);

// The program's style: the named style, whose standard icons are read when they are
// first drawn (CachedStandardIcon), so that a window pays for those it shows only. An
// icon asked for with a style option or for a right-to-left layout is made at once.
class TLazyIconStyle final : public QProxyStyle {
  Q_OBJECT
public:
  explicit TLazyIconStyle(QStyle* style);
  QIcon standardIcon(StandardPixmap pixmap, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;
};

// A TLazyIconStyle over the style of that name, or null when there is no such style.
QStyle* NewLazyIconStyle(const QString& name);
