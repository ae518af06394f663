#include "Base/StandardIcons.h"

#include <QIcon>
#include <QObject>
#include <QStyle>

#include <climits>
#include <iterator>
#include <map>
#include <utility>

QIcon CachedStandardIcon(QStyle* style, int pixmap) {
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
  return icons.emplace(key, style->standardIcon(QStyle::StandardPixmap(pixmap))).first->second;
}
