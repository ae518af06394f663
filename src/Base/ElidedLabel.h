#pragma once
// TElidedLabel: a one-line label (plain or rich text) that never asks its layout for
// more room than it has. Its size hint is the room its text wants, but it may shrink to
// nothing, and a text longer than the label is cut at the right with "…", keeping the
// rich text's bold and colours in the part that shows. So a status bar panel never
// makes its window wider when its text grows. FullText gives back the text as set.
//
// GUI thread only.

#include <QLabel>

class TElidedLabel : public QLabel {
  Q_OBJECT

public:
  explicit TElidedLabel(QWidget* parent = nullptr);

  void SetText(const QString& text);
  const QString& FullText() const { return FFullText; }
  // Whether the text shows cut.
  bool IsElided() const { return FElided; }

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  bool IsRich() const;
  void Elide();
  QString FFullText;
  bool FElided = false;
};
