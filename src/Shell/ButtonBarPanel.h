#pragma once
// TButtonBarPanel: one captioned panel of the main window's button bar: a row of large
// buttons with the panel's label under them. The label is the panel's "statusBarText"
// property, which the menu manager reads to mirror the panel into the menu bar; it is
// painted, not a child widget, so the panel's children are its buttons (and whatever
// else the window places in it). A panel without a label is a plain area of the page.
//
// GUI thread only.

#include <QFrame>
#include <QString>

#include <functional>

class QHBoxLayout;
class QPushButton;

class TButtonBarPanel : public QFrame {
public:
  TButtonBarPanel(const QString& name, const QString& statusBarText, QWidget* page);

  QString StatusBarText() const;
  // The row the panel's buttons and other widgets go into.
  QHBoxLayout* Row() const { return FRow; }
  // A large button with an icon of the style; the hint is its tool tip, starting with
  // its shortcut in brackets where it has one ("[F9] Start simulation").
  QPushButton* AddButton(const char* name, const QString& caption, const QString& hint, int standardIcon = -1);

  // What a double click on the panel's free area does.
  void SetDoubleClick(std::function<void()> handler) { FDoubleClick = std::move(handler); }

protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  QHBoxLayout* FRow;
  std::function<void()> FDoubleClick;
};
