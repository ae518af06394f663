#pragma once
// TLazyPage: a page (of a tab widget, usually) that builds what it holds the first time
// it is shown or asked for. A window with many pages then starts with only the page it
// shows, and a page nobody opens never refreshes behind the others' backs.
//
// GUI thread only.

#include <QWidget>

#include <functional>

class TLazyPage : public QWidget {
public:
  // build makes the content as a child of the page it is given; it runs once.
  using TBuild = std::function<QWidget*(QWidget* page)>;
  explicit TLazyPage(TBuild build, QWidget* parent = nullptr);

  // The content, built now if it was not yet.
  QWidget* Content();
  bool Built() const { return FContent != nullptr; }

  // The content of page, built if it was not, when it is a lazy page; else page itself.
  static QWidget* ContentOf(QWidget* page);

protected:
  void showEvent(QShowEvent* event) override;

private:
  TBuild FBuild;
  QWidget* FContent = nullptr;
};
