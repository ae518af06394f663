#pragma once
// TFlowLayout: a layout that sets its items in a row, left to right, and goes on in a
// new row below where the next item does not fit the width left (as words wrap in a
// line of text). Its least width is that of its widest item, so a tool bar of button
// groups in it never makes its window wider than the widest group; at the width the
// layout gets, its height is what its rows take (height for width), so every button of
// the bar stays in sight however narrow the window is made.
//
// GUI thread only.

#include <QLayout>
#include <QList>

class TFlowLayout : public QLayout {
public:
  explicit TFlowLayout(QWidget* parent = nullptr, int spacing = 3);
  ~TFlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;

  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

private:
  // Lays the items out in rect (when place is set) and gives the height they take.
  int DoLayout(const QRect& rect, bool place) const;

  QList<QLayoutItem*> FItems;
};
