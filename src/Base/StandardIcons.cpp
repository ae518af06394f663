#include "Base/StandardIcons.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QIconEngine>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QStyle>

#include <climits>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

namespace {

// style->standardIcon(pixmap), read once per style and pixmap.
QIcon LoadedStandardIcon(QStyle* style, int pixmap) {
  // Kept to the end of the process: a style may be destroyed after static objects are.
  static auto& icons = *new std::map<std::pair<const QStyle*, int>, QIcon>;
  if (!style) return {};
  const auto key = std::pair<const QStyle*, int>(style, pixmap);
  if (const auto found = icons.find(key); found != icons.end()) return found->second;
  const bool first = icons.lower_bound({style, INT_MIN}) == icons.lower_bound({style, INT_MAX});
  if (first)
    QObject::connect(style, &QObject::destroyed, [style] {
      for (auto it = icons.begin(); it != icons.end();) it = it->first.first == style ? icons.erase(it) : std::next(it);
    });
  // Without a desktop icon theme (only the fallback "hicolor", which holds programs' own
  // icons and none of the standard ones) the style would search that theme's folders for
  // every standard icon, reading its index first, before it takes its own; asked as a
  // program that does not follow the desktop, it takes its own at once. Same icons, a
  // few milliseconds less at start.
  const bool ownIcons = QGuiApplication::desktopSettingsAware() && QIcon::themeName() == QLatin1String("hicolor");
  if (ownIcons) QGuiApplication::setDesktopSettingsAware(false);
  QIcon icon = style->standardIcon(QStyle::StandardPixmap(pixmap));
  if (ownIcons) QGuiApplication::setDesktopSettingsAware(true);
  return icons.emplace(key, std::move(icon)).first->second;
}

// Stands for a standard icon until it is first drawn or measured, and then passes every
// request on to the style's icon. Whether an icon is there does not read it: a button
// only asks that for its size hint, and the styles have every standard pixmap.
class TStandardIconEngine final : public QIconEngine {
public:
  TStandardIconEngine(QStyle* style, int pixmap) : FStyle(style), FPixmap(pixmap) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return Icon().pixmap(size, scale, mode, state);
  }
  void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override {
    Icon().addPixmap(pixmap, mode, state);
  }
  void addFile(const QString& fileName, const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    Icon().addFile(fileName, size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Icon().availableSizes(mode, state);
  }
  QString iconName() override { return Icon().name(); }
  bool isNull() override { return FIcon ? FIcon->isNull() : !Style(); }
  QString key() const override { return QStringLiteral("TStandardIconEngine"); }
  QIconEngine* clone() const override {
    auto* copy = new TStandardIconEngine(FStyle.data(), FPixmap);
    copy->FIcon = FIcon;
    return copy;
  }

private:
  // A style replaced before the icon was drawn (the theme commands replace the
  // application's) gives way to the application's style.
  QStyle* Style() const {
    if (FStyle) return FStyle.data();
    return qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::style() : nullptr;
  }
  QIcon& Icon() {
    if (!FIcon) FIcon = LoadedStandardIcon(Style(), FPixmap);
    return *FIcon;
  }

  QPointer<QStyle> FStyle;
  int FPixmap;
  std::optional<QIcon> FIcon;
};

}  // namespace

QIcon CachedStandardIcon(QStyle* style, int pixmap) {
  if (!style) return {};
  return QIcon(new TStandardIconEngine(style, pixmap));
}
