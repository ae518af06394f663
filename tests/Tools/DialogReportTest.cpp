// The report window: a page that a script drew with the report library, zoomed, framed,
// exported and kept safe from markup; and the image converter's picture halves.
#include "Tools/DialogReport.h"
#include "Tools/ImageConverter.h"

#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Lua/LuaLibs/LuaLibReport.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Lua/LuaThread.h"
#include "common/ControlImage.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs the script on a Lua thread with the sys and report libraries; the last page it
// posted, null when it posted none.
std::unique_ptr<TMessageReport> LastPage(const std::string& script) {
  TLuaThread thread("Report window test", false, TLua::MaskAll, script);
  // Both libraries are added before Start, since the script requires them from its first lines on.
  thread.AddLibrary(new TLuaLibSys, true);
  thread.AddLibrary(new TLuaLibReport, true);
  // EXPECT and not ASSERT, here and below: a fatal assertion returns without a value, which a
  // function with a result does not allow.
  EXPECT_TRUE(thread.Start());
  // Ends the wait for a script that never finishes. Its state is then not "finished", and the
  // check below reports it.
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!thread.HasEnded() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(thread.State().Text(), "finished");
  std::unique_ptr<TMessageReport> last;
  // Fetch hands over one message at a time until the queue gives null, and each must be disposed
  // of. A report goes into last, where reset deletes the one before it, and every other message is
  // released.
  while (TLuaThread::TMessage* message = thread.Fetch()) {
    if (auto* report = dynamic_cast<TMessageReport*>(message)) last.reset(report);
    else message->Release();
  }
  return last;
}

// The chart has 41 points, for t = 0 to 4 s in steps of 0.1 s. The input is constantly 1; the
// output starts at 0 and swings around 1 with a decaying cosine. Only the output is drawn in
// clBlue, the colour that a test below counts.
const char* const SampleReport = R"(
  local report = require 'report'
  local r = report.new('Step response')
  r:text('Step response of the controlled plant', {size = 14, style = 'B', color = 'clNavy'})
  r:line()
  r:text('Gain', {size = 9}) r:text('2.5', {tab = 120}) r:text('Time constant', {tab = 220}) r:text('0.8 s', {tab = 340})
  r:text('Overshoot', {size = 9}) r:text('12 %', {tab = 120}) r:text('Settling', {tab = 220}) r:text('3.1 s', {tab = 340})
  local y, u = {}, {}
  for i = 0, 40 do
    local t = i / 10
    u[#u + 1] = 1
    y[#y + 1] = 1 - math.exp(-t / 0.8) * math.cos(2 * t)
  end
  r:chart({width = 440, height = 180}, {name = 'input', Data = u}, {name = 'output', color = 'clBlue', width = 2, Data = y})
  r:text('Checked by the run at its end.', {size = 8, style = 'I'})
  r:flush()
)";

TEST(DialogReport, ThePaintBoxFollowsThePageAndTheZoom) {
  // Without a report the source is 0 and nothing can be exported, so both buttons start disabled.
  TDialogReport window(nullptr);
  EXPECT_EQ(window.GetReportSource(), 0u);
  EXPECT_FALSE(window.CanExport());
  EXPECT_FALSE(window.findChild<QPushButton*>("ButtonExportWMF")->isEnabled());
  EXPECT_FALSE(window.findChild<QPushButton*>("ButtonPrint")->isEnabled());

  struct TCase {
    int Zoom;
    QSize Box;
  };
  TReportPage page;
  page.SetWidth(100);
  page.SetHeight(50);
  page.AddLine(QPoint(0, 0), QPoint(99, 49));
  window.SetReport(std::make_unique<TMessageReport>(3, "Fixed", page));
  EXPECT_EQ(window.GetReportSource(), 3u);
  // The box is one pixel wider and higher than the page, times the zoom: (100 + 1) * 2 = 202 and
  // (50 + 1) * 2 = 102. A zoom outside 1 to 3 is brought to the nearer end, so 7 gives the box of
  // 3 and 0 that of 1.
  const TCase cases[] = {{1, {101, 51}}, {2, {202, 102}}, {3, {303, 153}}, {7, {303, 153}}, {0, {101, 51}}};
  for (const TCase& c : cases) {
    window.SetZoom(c.Zoom);
    EXPECT_EQ(window.PaintBoxSize(), c.Box) << c.Zoom;
    EXPECT_EQ(window.RenderImage().size(), c.Box) << c.Zoom;
  }
  // The loop ended with zoom 1, so the 2 expected next can only come from the click on the second
  // button.
  window.findChildren<QRadioButton*>()[1]->click();
  EXPECT_EQ(window.Zoom(), 2);
  EXPECT_TRUE(window.findChild<QPushButton*>("ButtonExportWMF")->isEnabled());
  EXPECT_TRUE(window.findChild<QPushButton*>("ButtonPrint")->isEnabled());

  // An empty page disables the exports again.
  window.SetReport(std::make_unique<TMessageReport>(3, "Fixed", TReportPage()));
  EXPECT_FALSE(window.findChild<QPushButton*>("ButtonExportWMF")->isEnabled());
  EXPECT_FALSE(window.findChild<QPushButton*>("ButtonPrint")->isEnabled());
  EXPECT_TRUE(window.RenderSVG().isEmpty());
}

TEST(DialogReport, TheFrameIsDrawnUnlessTheContainerIsShown) {
  TDialogReport window(nullptr);
  TReportPage page;
  page.SetWidth(40);
  page.SetHeight(20);
  window.SetReport(std::make_unique<TMessageReport>(1, "Frame", page));
  const QImage framed = window.RenderImage();
  // At zoom 1 the page of 40 x 20 gives a picture of 41 x 21. The extra column x = 40 and the
  // extra row y = 20 carry the frame.
  ASSERT_EQ(framed.size(), QSize(41, 21));
  const QColor moneyGreen(192, 220, 192);
  EXPECT_EQ(framed.pixelColor(40, 5), moneyGreen);
  EXPECT_EQ(framed.pixelColor(5, 20), moneyGreen);
  EXPECT_EQ(framed.pixelColor(5, 5), QColor(Qt::white));
  window.findChild<QCheckBox*>("CheckBoxShowContainer")->setChecked(true);
  // Filled with black beforehand, so that a pixel the window does not paint stays black and
  // differs from both the white field and the green frame.
  QImage bare(41, 21, QImage::Format_RGB32);
  bare.fill(Qt::black);
  {
    QPainter painter(&bare);
    window.PaintBox(painter, bare.size());
  }
  EXPECT_EQ(bare.pixelColor(40, 5), QColor(Qt::black)) << "no frame and no white field";
}

TEST(DialogReport, APageFromAScriptIsShownExportedAndCopied) {
  std::unique_ptr<TMessageReport> message = LastPage(SampleReport);
  ASSERT_NE(message, nullptr);
  TDialogReport window(nullptr);
  window.SetReport(std::move(message));
  ASSERT_TRUE(window.CanExport());
  const QImage image = window.RenderImage();
  int dark = 0, red = 0;  // red: pixels of the blue series
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Blue is left out of this test on purpose of the count: navy text is dark in red and green,
      // so it counts along with the black. The blue series counts here too.
      if (c.red() < 80 && c.green() < 80) ++dark;
      // Navy has a blue part of only 128, so the limit of 200 keeps the title out and leaves the
      // pure blue of the output series.
      if (c.blue() > 200 && c.green() < 60 && c.red() < 60) ++red;
    }
  EXPECT_GT(dark, 200) << "texts and rules";
  EXPECT_GT(red, 50) << "the blue output series";
  const QByteArray svg = window.RenderSVG();
  EXPECT_TRUE(svg.startsWith("<?xml")) << svg.left(40).toStdString();
  EXPECT_TRUE(svg.contains("Step response of the controlled plant"));

  // The click puts the page on the clipboard in two forms, as a picture and as SVG, and both are
  // checked.
  window.findChild<QPushButton*>("ButtonExportWMF")->click();
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->hasImage());
  EXPECT_TRUE(data->hasFormat("image/svg+xml"));
}

TEST(DialogReport, MarkupInAReportIsShownAsTextAndLoadsNothing) {
  // A listening socket serves as the trap: if the window loaded the image named in the report, it
  // would have to connect here.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  // The port was left at 0 in bind, so the system chose one. It is read back into address, in
  // network byte order, and goes into the URL.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.png";
  std::unique_ptr<TMessageReport> message = LastPage(
      "local r = require('report').new('<b>H</b>') r:text([[<img src=\"" + url + "\"><script>x()</script>]]) r:flush()");
  ASSERT_NE(message, nullptr);
  TDialogReport window(nullptr);
  window.SetReport(std::move(message));
  window.show();
  // The page is shown, drawn and exported before the socket is looked at, so that each of these
  // had its chance to load the image.
  QApplication::processEvents();
  window.RenderImage();
  const QByteArray svg = window.RenderSVG();
  EXPECT_TRUE(svg.contains("&lt;img")) << "the tag is text on the page";
  // Waits up to 300 ms. A connection would make the listener readable even though accept is never
  // called, so a result of 0 means that the time passed without one.
  pollfd waiting{listener, POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 300), 0) << "nobody connected";
  close(listener);
}

TEST(DialogReportScreenshot, TheReportOfARunIsSavedAsAPicture) {
  std::unique_ptr<TMessageReport> message = LastPage(SampleReport);
  ASSERT_NE(message, nullptr);
  TDialogReport window(nullptr);
  // The name must be read here, because the next line moves the message into the window.
  window.setWindowTitle(QString::fromStdString(message->GetName()));
  window.SetReport(std::move(message));
  window.resize(640, 520);
  window.show();
  // A window that is not yet exposed may not have been painted, and the picture would then show
  // too little.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::qWait(100);  // a short settle for late paints before the picture
  const QImage image = window.grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
}

TEST(ImageConverter, APictureIsLoadedMeasuredRememberedAndConvertedToABlankOfItsSize) {
  QTemporaryDir folder;
  const QString path = folder.filePath("p.png");
  // Neither side is a default and the two differ, so the size text also shows that width comes
  // before height.
  QImage picture(20, 10, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  ASSERT_TRUE(picture.save(path));
  const QString junk = folder.filePath("junk.png");
  {
    // The block closes the file, so that its content is on disk before the converter tries to read
    // it.
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
  }
  // A program environment of its own: the test never touches the user's settings.
  TUsul usul(folder.filePath("vela"), folder.filePath("user"), folder.filePath("docs"));
  // The environment is reached through a global pointer. It is set back to null before usul goes
  // out of scope, so that no later test finds a dangling one.
  SetUsul(&usul);
  {
    TImageConverter converter(nullptr, folder.path());
    EXPECT_EQ(converter.windowTitle(), QStringLiteral("Image converter"));
    EXPECT_TRUE(converter.Picture().isNull());
    // Without a picture Convert does nothing and the output stays null.
    converter.Convert();
    EXPECT_TRUE(converter.Output().isNull()) << "nothing to convert yet";
    // A file that is no picture is refused with false, and the converter can load another one
    // afterwards.
    EXPECT_FALSE(converter.LoadPicture(junk));
    ASSERT_TRUE(converter.LoadPicture(path));
    EXPECT_EQ(converter.SizeText(), QStringLiteral("Size: 20 x 10<br>"));
    converter.Convert();
    EXPECT_EQ(converter.Output().size(), QSize(20, 10));
  }
  // Read after the first converter is gone. The path of the picture that was loaded is stored, not
  // that of the refused file.
  EXPECT_EQ(GetUsul().SettingsFile().ReadString("ImageConverter", "PathLeft", ""), path);
  // The next converter opens with the remembered picture.
  TImageConverter again(nullptr, QString());
  // Nothing was loaded into this converter. The picture comes from the path remembered under
  // PathLeft in the settings.
  EXPECT_EQ(again.Picture().size(), QSize(20, 10));
  SetUsul(nullptr);
}

}  // namespace

namespace {

TEST(ImageConverterScreenshot, AConvertedPictureIsSavedAsAPicture) {
  QTemporaryDir folder;
  TUsul usul(folder.filePath("vela"), folder.filePath("user"), folder.filePath("docs"));
  SetUsul(&usul);
  const QString path = folder.filePath("picture.png");
  QImage picture(240, 160, QImage::Format_RGB32);
  {
    // The gradient covers every pixel of the picture, whose content is undefined when it is
    // created. The painter must be gone before the picture is saved, hence the block.
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 240, 160);
    gradient.setColorAt(0, QColor(30, 90, 200));
    gradient.setColorAt(1, QColor(240, 200, 60));
    painter.fillRect(picture.rect(), gradient);
    painter.setPen(QPen(Qt::white, 3));
    painter.drawEllipse(QPoint(120, 80), 50, 50);
  }
  ASSERT_TRUE(picture.save(path));
  {
    TImageConverter converter(nullptr, folder.path());
    ASSERT_TRUE(converter.LoadPicture(path));
    converter.Convert();
    converter.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&converter));
    QTest::qWait(100);  // a short settle for late paints before the picture
    const QImage image = converter.grab().toImage();
    ASSERT_FALSE(image.isNull());
    SaveControlImage(image);
  }
  // The converter's block has ended by now, so it found its environment in place for as long as it
  // lived.
  SetUsul(nullptr);
}

}  // namespace
