#pragma once
// The activity monitor: a strip of words at the top of the main window's left panel
// that shows for a few seconds who was just active: the address of every peer that
// sent status codes or trace records (10 seconds), and every present serial port as
// "COM" and its number (2 seconds, refreshed every tick, so a port shows while it is
// present). Each word has its own time to live; the main loop's tick ages them and
// removes those whose time is up. Words are unique by their exact text; adding one
// again restarts its time. At most MaxWords words show: a new word when the strip is
// full takes the place of the word with the least time left, so that a flood of
// distinct peers costs neither time nor memory without bound. A click on a word hands its text to the status-code server,
// which opens that peer's window (and does nothing for any other text).
//
// GUI thread only.

#include <QtWidgets/QWidget>

#include <functional>
#include <string>
#include <vector>

// The word strip: words in a row, wrapped, each with its tooltip.
class TWordCloud : public QWidget {
  Q_OBJECT
public:
  struct TWord {
    QString Text;
    QString Hint;
    int ImageIndex = 0;
    double TimeToLive = 0;
  };
  explicit TWordCloud(QWidget* parent = nullptr);

  std::vector<TWord>& Words() { return FWords; }
  const std::vector<TWord>& Words() const { return FWords; }
  // Repaints after the words changed.
  void Changed();
  // The word under a point, -1 for none.
  int WordAt(const QPoint& point) const;
  QRect WordRect(int index) const;

signals:
  void WordClick(int index);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

private:
  std::vector<QRect> Layout() const;
  std::vector<TWord> FWords;
};

class TActivityMonitor {
public:
  // Kinds of activity (they do not change how a word shows).
  enum : int { KindStatusCode = 1, KindTracer = 2, KindSerialPort = 4 };
  static constexpr int MaxWords = 64;
  // The clock in seconds; the default reads the steady clock.
  using TClock = std::function<double()>;

  explicit TActivityMonitor(TWordCloud* cloud, TClock clock = {});

  void Add(const QString& text, const QString& hint, double seconds, int kind);
  void AddPeer(const QString& address, int kind, double seconds) { Add(address, QString(), seconds, kind); }
  void AddWithHint(const QString& text, const QString& hint, double seconds, int kind) { Add(text, hint, seconds, kind); }
  // Ages every word by the time since the previous tick (or the monitor's making).
  void Tick();
  void Click(int index);
  // What a click hands the word's text to.
  void SetClickHandler(std::function<void(const std::string& text)> handler) { FClick = std::move(handler); }

  TWordCloud* Cloud() const { return FCloud; }

private:
  TWordCloud* FCloud;
  TClock FClock;
  double FPrevious;
  std::function<void(const std::string&)> FClick;
};
