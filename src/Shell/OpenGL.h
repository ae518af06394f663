#pragma once
// TOpenGL: one free-standing 3-D window drawn with OpenGL through freeglut. It shows a
// list of drawing objects (workers) in a lit scene that the user turns and zooms with
// the keyboard:
//   "+"/"Z" zoom in, "-"/"z" zoom out, "0" all angles 0, "1" "2" "3" x, y, z angle - 10,
//   "4" "5" "6" x, y, z angle 0, "7" "8" "9" x, y, z angle + 10, "N" normals shown,
//   "O" orthographic projection; arrows turn, page up/down zoom.
//
// The GUI thread owns it: the main loop pumps its events every tick, the main window
// closes it with the project and releases it at shutdown. freeglut is loaded and
// initialised when the window is first opened, never before, so programs and tests without a display
// are not touched; opening without an X display raises a clear error instead of letting
// freeglut end the process.

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

class QMenu;

class TOpenGL {
public:
  class TWorker {
  public:
    explicit TWorker(TOpenGL& window) : FWindow(window) {}
    virtual ~TWorker() = default;
    virtual void Draw() = 0;

  protected:
    TOpenGL& FWindow;
  };
  // The three axes as coloured arrows: x red, y blue, z green.
  class TWorkerAxisArrows : public TWorker {
  public:
    using TWorker::TWorker;
    void Draw() override;
  };
  // A terrain from an 8-bit height-map bitmap.
  class TWorkerTarrain : public TWorker {
  public:
    // Flags: 1 x scaled by 1/W, 2 heights divided by 255, 4 z scaled by 1/H,
    // 8 x moved by -0.5, 32 z moved by -0.5. Raises TError for a bitmap that cannot be
    // loaded, is not 8 bits per pixel or is too small.
    TWorkerTarrain(TOpenGL& window, const QString& fileName, unsigned flags);
    void Draw() override;
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    double Lowest() const { return FLowest; }
    double Highest() const { return FHighest; }
    // The height at column x, row y.
    double At(int x, int y) const { return FHeights[std::size_t(y) * std::size_t(FWidth) + std::size_t(x)]; }
    // The colour of a height (red, green, blue 0..1).
    void ColorOf(double height, float rgb[3]) const;

  private:
    int FWidth = 0;
    int FHeight = 0;
    std::vector<double> FHeights;
    unsigned FFlags = 0;
    double FLowest = 0;
    double FHighest = 0;
  };

  static TOpenGL& Get();
  static bool Exists();
  static void Release();

  ~TOpenGL();

  // Frees the workers and opens the window unless it is open. Raises TError when there
  // is no X display or no usable OpenGL.
  void Open();
  void Close();
  bool IsOpen() const { return FWindow != 0; }
  // Lets freeglut process pending events once and asks for a redraw.
  void Pump();
  void AddWorker(TWorker* worker);
  void ClearWorkers();
  std::size_t WorkerCount() const;
  // Appends the time and the text to the list of the level (0 to 2).
  void Log(int level, const QString& text);
  const QStringList& LogLines(int level) const { return FLog[level]; }
  // The Windows menu's item: enabled only with a window, one "OpenGL" entry.
  void FillWindowMenu(QMenu* menu);
  void Show() {}
  // The OpenGL test: axis arrows and the terrain of tut_heightmap.bmp (flags 47).
  void RunTest(const QString& heightMap);
  // Draws a frame and returns it (null without a window).
  QImage Grab();
  // The window's title: the OpenGL renderer and version.
  const QString& Title() const { return FTitle; }

  // Keys as the window gets them.
  void Key(unsigned char key);
  void SpecialKey(int key);
  float AngleX() const { return FAngleX; }
  float AngleY() const { return FAngleY; }
  float AngleZ() const { return FAngleZ; }
  float Zoom() const { return FZoom; }
  bool Orthographic() const { return FOrthographic; }
  bool Normals() const { return FNormals; }

  // Drawing functions for workers (colours 0xRRGGBB).
  static void SetClearColor(unsigned rgb);
  static void SetColor(unsigned rgb);
  static void Translate(double x, double y, double z);
  static void Scale(float x, float y, float z);
  static void Vertex(double x, double y, double z);
  static void DrawCone(double height, double radius);

  // The freeglut callbacks' way in.
  void Reshape(int width, int height);
  void Display(bool swap);
  void Closed();

private:
  TOpenGL() = default;
  void InitGL();
  QStringList FLog[3];
  int FWindow = 0;
  bool FPumping = false;
  bool FOrthographic = false;
  bool FNormals = false;
  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TWorker>> FWorkers;
  float FAngleX = 60;
  float FAngleY = 170;
  float FAngleZ = 0;
  float FZoom = 1.0f;
  float FAspect = 800.0f / 600.0f;
  bool FClosedByUser = false;
  QString FTitle;
};
