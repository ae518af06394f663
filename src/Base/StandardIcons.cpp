#include "Base/StandardIcons.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPaintDevice>
#include <QStyleFactory>
#include <QWidget>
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

// The style behind the program's own style (TLazyIconStyle), or the style itself.
QStyle* BaseStyle(QStyle* style) {
  if (auto* lazy = qobject_cast<TLazyIconStyle*>(style)) return lazy->baseStyle();
  return style;
}

// Whether the style takes its own image files for its standard icons rather than those
// of a desktop icon theme. Without a desktop theme (only the fallback "hicolor", which
// holds programs' own icons and none of the standard ones) it would search that theme's
// folders for every standard icon, reading its index first, before it takes its own.
bool OwnImages() {
  const QString theme = QIcon::themeName();
  return !QGuiApplication::desktopSettingsAware() || theme.isEmpty() || theme == QLatin1String("hicolor");
}

// What is kept per style and pixmap; the entries of a style go with the style.
template <class T>
using TPerStyle = std::map<std::pair<const QStyle*, int>, T>;

// The entry of the style and pixmap, and whether it was made just now.
template <class T>
std::pair<T&, bool> PerStyleEntry(TPerStyle<T>& entries, QStyle* style, int pixmap) {
  const auto key = std::pair<const QStyle*, int>(style, pixmap);
  if (const auto found = entries.find(key); found != entries.end()) return {found->second, false};
  const bool first = entries.lower_bound({style, INT_MIN}) == entries.lower_bound({style, INT_MAX});
  if (first)
    QObject::connect(style, &QObject::destroyed, [&entries, style] {
      for (auto it = entries.begin(); it != entries.end();) it = it->first.first == style ? entries.erase(it) : std::next(it);
    });
  return {entries.emplace(key, T()).first->second, true};
}

// style->standardIcon(pixmap), read once per style and pixmap (style: a base style).
QIcon LoadedStandardIcon(QStyle* style, int pixmap) {
  // Kept to the end of the process: a style may be destroyed after static objects are.
  static auto& icons = *new TPerStyle<QIcon>;
  if (!style) return {};
  auto [icon, made] = PerStyleEntry(icons, style, pixmap);
  if (!made) return icon;
  // Asked as a program that does not follow the desktop, the style takes its own icons
  // at once: the same icons, a few milliseconds less at start.
  const bool ownIcons = QGuiApplication::desktopSettingsAware() && OwnImages();
  if (ownIcons) QGuiApplication::setDesktopSettingsAware(false);
  icon = style->standardIcon(QStyle::StandardPixmap(pixmap));
  if (ownIcons) QGuiApplication::setDesktopSettingsAware(true);
  return icon;
}

// The image files of the Fusion style's standard icons that the program shows (in the
// style's resources, one file per size): the style reads every size of an icon (the 128
// pixel one too, and each file's format by asking every image plugin) when the icon is
// made. Read here, an icon reads only the size it is drawn at, as a PNG. An icon draws
// the file the style's icon would choose: the smallest at least as large as asked for,
// else the largest.
struct TOwnFiles {
  int Pixmap;
  const char* Name;
  int Sizes[3];  // ascending; 0 for none
};
constexpr TOwnFiles OwnFiles[] = {
    {QStyle::SP_DesktopIcon, "desktop", {16}},
    {QStyle::SP_ComputerIcon, "computer", {16}},
    {QStyle::SP_DriveFDIcon, "floppy", {16}},
    {QStyle::SP_DriveHDIcon, "harddrive", {16}},
    {QStyle::SP_DriveNetIcon, "networkdrive", {16}},
    {QStyle::SP_DirOpenIcon, "diropen", {16}},
    {QStyle::SP_DirClosedIcon, "dirclosed", {16}},
    {QStyle::SP_DirLinkIcon, "dirlink", {16}},
    {QStyle::SP_DirIcon, "dirclosed", {16, 32, 128}},
    {QStyle::SP_DirHomeIcon, "dirclosed", {16, 32, 128}},
    {QStyle::SP_FileIcon, "file", {16, 32, 128}},
    {QStyle::SP_FileLinkIcon, "filelink", {16, 32, 128}},
    {QStyle::SP_TrashIcon, "trash", {16, 32, 128}},
    {QStyle::SP_FileDialogToParent, "up", {16, 32, 128}},
    {QStyle::SP_FileDialogNewFolder, "newdirectory", {16, 32, 128}},
    {QStyle::SP_FileDialogDetailedView, "viewdetailed", {16, 32, 128}},
    {QStyle::SP_FileDialogInfoView, "fileinfo", {16, 32, 128}},
    {QStyle::SP_FileDialogContentsView, "filecontents", {16, 32, 128}},
    {QStyle::SP_FileDialogListView, "viewlist", {16, 32, 128}},
    {QStyle::SP_DialogOkButton, "standardbutton-ok", {16, 32, 128}},
    {QStyle::SP_DialogCancelButton, "standardbutton-cancel", {16, 32, 128}},
    {QStyle::SP_DialogHelpButton, "standardbutton-help", {16, 32, 128}},
    {QStyle::SP_DialogOpenButton, "standardbutton-open", {16, 32, 128}},
    {QStyle::SP_DialogSaveButton, "standardbutton-save", {16, 32, 128}},
    {QStyle::SP_DialogCloseButton, "standardbutton-close", {16, 32, 128}},
    {QStyle::SP_DialogApplyButton, "standardbutton-apply", {16, 32, 128}},
    {QStyle::SP_DialogResetButton, "standardbutton-clear", {16, 32, 128}},
    {QStyle::SP_DialogDiscardButton, "standardbutton-delete", {16, 32, 128}},
    {QStyle::SP_DialogYesButton, "standardbutton-yes", {16, 32, 128}},
    {QStyle::SP_DialogNoButton, "standardbutton-no", {16, 32, 128}},
    {QStyle::SP_MediaPlay, "media-play", {16, 32}},
    {QStyle::SP_MediaStop, "media-stop", {16, 32}},
    {QStyle::SP_MediaPause, "media-pause", {16, 32}},
    {QStyle::SP_BrowserReload, "refresh", {24, 32}},
    {QStyle::SP_BrowserStop, "stop", {24, 32}},
};

// style: a base style.
const TOwnFiles* OwnFilesOf(QStyle* style, int pixmap) {
  if (!style->inherits("QFusionStyle") || !OwnImages()) return nullptr;
  for (const TOwnFiles& files : OwnFiles)
    if (files.Pixmap == pixmap) return &files;
  return nullptr;
}

// The style's icon with those of its files read that were asked for so far (per style
// and pixmap; style: a base style); null when a file cannot be read (another build of
// the style), so that the caller takes the style's own icon.
QIcon* PartlyReadIcon(QStyle* style, const TOwnFiles& files, const QSize& size) {
  struct TPartly {
    QIcon Icon;
    unsigned Read = 0;  // a bit for each size read
  };
  static auto& icons = *new TPerStyle<TPartly>;
  TPartly& partly = PerStyleEntry(icons, style, files.Pixmap).first;
  const qint64 area = qint64(size.width()) * size.height();
  int chosen = -1;
  for (int i = 0; i < 3 && files.Sizes[i] > 0; ++i) {
    chosen = i;
    if (qint64(files.Sizes[i]) * files.Sizes[i] >= area) break;
  }
  if (chosen < 0) return nullptr;
  if (!(partly.Read & (1u << chosen))) {
    const QString file = QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1-%2.png")
                             .arg(QLatin1String(files.Name))
                             .arg(files.Sizes[chosen]);
    // Read as the PNG it is, without asking every image plugin what the file holds.
    QImageReader reader(file, "png");
    reader.setAutoDetectImageFormat(false);
    QImage image;
    if (!reader.read(&image) || image.size() != QSize(files.Sizes[chosen], files.Sizes[chosen])) return nullptr;
    partly.Icon.addPixmap(QPixmap::fromImage(std::move(image)));
    partly.Read |= 1u << chosen;
  }
  return &partly.Icon;
}

// Stands for a standard icon until it is first drawn or measured, and then passes every
// request on to the style's icon. Whether an icon is there does not read it: a button
// only asks that for its size hint, and the styles have every standard pixmap. Drawn,
// an icon of the style's own files reads only the file of the size drawn.
class TStandardIconEngine final : public QIconEngine {
public:
  TStandardIconEngine(QStyle* style, int pixmap) : FStyle(style), FPixmap(pixmap) {}

  // As the style's icon paints: its pixmap at the rectangle's size in device pixels,
  // drawn into the rectangle (QIcon has aligned the rectangle already).
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal scale = painter->device() ? painter->device()->devicePixelRatio() : qApp->devicePixelRatio();
    const QSize size = rect.size() * scale;
    painter->drawPixmap(rect, IconFor(size).pixmap(size, mode, state));
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return IconFor(size).actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return IconFor(size).pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return IconFor(size * scale).pixmap(size, scale, mode, state);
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
  // application's) gives way to the application's style; the base style of the
  // program's own.
  QStyle* Style() const {
    if (FStyle) return BaseStyle(FStyle.data());
    return qobject_cast<QApplication*>(QCoreApplication::instance()) ? BaseStyle(QApplication::style()) : nullptr;
  }
  QIcon& Icon() {
    if (!FIcon) FIcon = LoadedStandardIcon(Style(), FPixmap);
    return *FIcon;
  }
  // The icon to draw at that size (in device pixels).
  QIcon& IconFor(const QSize& size) {
    if (FIcon) return *FIcon;
    QStyle* const style = Style();
    const TOwnFiles* const files = style ? OwnFilesOf(style, FPixmap) : nullptr;
    QIcon* const partly = files ? PartlyReadIcon(style, *files, size) : nullptr;
    return partly ? *partly : Icon();
  }

  QPointer<QStyle> FStyle;
  int FPixmap;
  std::optional<QIcon> FIcon;
};

}  // namespace

TLazyIconStyle::TLazyIconStyle(QStyle* style) : QProxyStyle(style) {}

QIcon TLazyIconStyle::standardIcon(StandardPixmap pixmap, const QStyleOption* option, const QWidget* widget) const {
  // What depends on the option or on a right-to-left layout is made at once.
  const bool rightToLeft = widget ? widget->layoutDirection() == Qt::RightToLeft : QGuiApplication::isRightToLeft();
  if (option || rightToLeft || pixmap >= SP_CustomBase) return QProxyStyle::standardIcon(pixmap, option, widget);
  return CachedStandardIcon(baseStyle(), pixmap);
}

QStyle* NewLazyIconStyle(const QString& name) {
  QStyle* style = QStyleFactory::create(name);
  return style ? new TLazyIconStyle(style) : nullptr;
}

QIcon CachedStandardIcon(QStyle* style, int pixmap) {
  if (!style) return {};
  return QIcon(new TStandardIconEngine(style, pixmap));
}
