#pragma once
// Stacked bars: full-width strips stacked top to bottom in a scrolling container, out of
// which report-like windows are built (the issues window, error reports): separators,
// HTML text lines with a coloured marker at their left, and progress bars.
//
// A bar is made by its owner window, added once to one container (Add builds it and
// puts it below the bars already there) and lives until the owner goes; bars are never
// removed or reordered. A click on a link of a text bar goes to the owner when the owner
// takes links (TBarLinkReceiver); otherwise it does nothing.
//
// Colours are colour values as TTheme has them; ColorNone means no colour.
//
// GUI thread only.

#include <QString>
#include <QWidget>

#include <cstdint>

class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

using TColor = std::uint32_t;

// A window that takes the links clicked in its bars.
class TBarLinkReceiver {
public:
  virtual ~TBarLinkReceiver() = default;
  virtual void BarLinkClicked(const QString& link) = 0;
};

class TFrameBarBase : public QWidget {
  Q_OBJECT

public:
  explicit TFrameBarBase(QWidget* owner);
  // Called once when the bar is added to a container.
  virtual void Build();
  QWidget* Owner() const { return FOwner; }

private:
  QWidget* FOwner;
};

class TFrameBarContainer : public QWidget {
  Q_OBJECT

public:
  explicit TFrameBarContainer(QWidget* parent);
  // Names the bar "FrameBarBase" + eight hex digits, puts it below the others, builds it;
  // returns it.
  TFrameBarBase* Add(TFrameBarBase* bar);
  // The margin around the bars (9 by default) and the background (the window colour
  // when none is set).
  void SetMargins(int margin);
  void SetColor(TColor color);
  QScrollArea* ScrollBox() const { return FScrollBox; }
  // The bars, top-down.
  QList<TFrameBarBase*> Bars() const;

private:
  QScrollArea* FScrollBox;
  QWidget* FContent;
  QVBoxLayout* FColumn;
};

// An 8-pixel strip in a colour, or an empty gap for ColorNone.
class TFrameBarSeperator : public TFrameBarBase {
  Q_OBJECT

public:
  TFrameBarSeperator(QWidget* owner, TColor color);
  void Build() override;
  TColor Color() const { return FColor; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  TColor FColor;
};

// One HTML text: a marker 12 pixels wide at the left (none for ColorNone), the text on
// the background colour (transparent for ColorNone). Each line feed of the text starts
// a new line; the bar is 14 pixels per line plus 6 high.
class TFrameBarHTMLInfo : public TFrameBarBase {
  Q_OBJECT

public:
  // fontSize 0 or less means 9.
  TFrameBarHTMLInfo(QWidget* owner, const std::string& html, TColor marker, TColor background, int fontSize);
  void Build() override;
  const std::string& Html() const { return FHtml; }
  TColor Marker() const { return FMarker; }
  TColor Background() const { return FBackground; }
  QLabel* Label() const { return FLabel; }
  bool HasMarker() const { return FMarker != 0x1FFFFFFFu; }

protected:
  void paintEvent(QPaintEvent* event) override;
  // A text wider than the bar wraps, and the bar grows to hold its lines.
  void resizeEvent(QResizeEvent* event) override;

private:
  void FitHeight();
  std::string FHtml;
  TColor FMarker;
  TColor FBackground;
  int FFontSize;
  int FLines = 1;
  QLabel* FLabel = nullptr;
};

// A caption and a progress bar, 18 pixels high. An animated bar shows activity without
// a position until its first SetPosition.
class TFrameBarProgressBar : public TFrameBarBase {
  Q_OBJECT

public:
  TFrameBarProgressBar(QWidget* owner, const std::string& caption, int maximum, bool animated, TColor background);
  void Build() override;
  void SetPosition(int value);
  QProgressBar* ProgressBar() const { return FProgress; }
  QLabel* Label() const { return FLabel; }
  bool IsAnimated() const { return FAnimated; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  std::string FCaption;
  int FMaximum;
  bool FAnimated;
  TColor FBackground;
  QLabel* FLabel = nullptr;
  QProgressBar* FProgress = nullptr;
};
