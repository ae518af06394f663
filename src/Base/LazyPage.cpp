#include "Base/LazyPage.h"

#include <QVBoxLayout>

#include <utility>

TLazyPage::TLazyPage(TBuild build, QWidget* parent) : QWidget(parent), FBuild(std::move(build)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

QWidget* TLazyPage::Content() {
  if (!FContent && FBuild) {
    // Taken first: a build that shows the page again must not build twice.
    TBuild build = std::exchange(FBuild, nullptr);
    FContent = build(this);
    if (FContent) {
      layout()->addWidget(FContent);
      // A child added to a page on screen would show only a moment later.
      if (isVisible()) FContent->show();
    }
  }
  return FContent;
}

QWidget* TLazyPage::ContentOf(QWidget* page) {
  auto* lazy = dynamic_cast<TLazyPage*>(page);
  return lazy ? lazy->Content() : page;
}

void TLazyPage::showEvent(QShowEvent* event) {
  Content();
  QWidget::showEvent(event);
}
