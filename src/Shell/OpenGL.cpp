// The OpenGL window on freeglut.

#include "Shell/OpenGL.h"

#include "Core/Error.h"
#include "Core/SharedLibrary.h"
#include "Lua/LuaLibs/LuaLibDraw.h"
#include "Shell/FormMain.h"

#include <GL/freeglut.h>

#include <QAction>
#include <QMenu>
#include <QTime>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <numbers>

// True when an X display can be opened (OpenGLDisplay.cpp, apart from Qt's headers).
bool OpenGLHaveDisplay();

namespace {

// Runs one OpenGL window on freeglut, drawn by a list of workers. Open loads and initialises
// freeglut, creates the window, hooks up the callbacks and sets up the GL state; after that Pump
// has to be called repeatedly, since it handles pending events and asks for the next frame. The
// callbacks are plain functions that forward to the single Instance and do nothing while it is
// null, apart from the idle one, which just requests a redraw. Display sets the projection and the
// view from the state that Key and SpecialKey change, then lets the workers draw under the lock
// that also guards changes to their list.
constexpr const char* Source = "OpenGL";
constexpr const char* GlutSoname = "libglut.so.3.12";

// freeglut's functions, loaded when the window is first opened rather than at the
// program's start. The gl* functions come from libOpenGL, which Qt's GUI loads anyway;
// freeglut makes its contexts current through the same dispatch (GLVND).
#define VELA_GLUT_FUNCTIONS(X)                                                                            \
  X(glutInit) X(glutInitWindowSize) X(glutInitWindowPosition) X(glutInitDisplayMode) X(glutInitWarningFunc) \
  X(glutInitErrorFunc) X(glutSetOption) X(glutGet) X(glutCreateWindow) X(glutDestroyWindow) X(glutSetWindow) \
  X(glutSetWindowTitle) X(glutMainLoopEvent) X(glutPostRedisplay) X(glutSwapBuffers) X(glutReshapeFunc)     \
  X(glutDisplayFunc) X(glutKeyboardFunc) X(glutSpecialFunc) X(glutIdleFunc) X(glutCloseFunc)                \
  X(glutGetProcAddress)

// The same macro list makes the members here and loads them in Glut, so a function added to the
// list gets both. decltype takes just the type from freeglut's header, which creates no link
// dependency on the library.
struct TGlutApi {
#define VELA_GLUT_MEMBER(name) decltype(&::name) name;
  VELA_GLUT_FUNCTIONS(VELA_GLUT_MEMBER)
#undef VELA_GLUT_MEMBER
};

// Loaded once; raises TError when freeglut cannot be loaded. Everything but Open calls
// it only while a window exists, that is after it succeeded.
const TGlutApi& Glut() {
  // The static initialiser runs once, even with several threads calling. A null result from an
  // incomplete library is kept as well, so later calls raise the error again without another
  // attempt to load.
  static const TGlutApi* const api = []() -> const TGlutApi* {
    TSharedLibrary library(GlutSoname);
    static TGlutApi loaded;
#define VELA_GLUT_LOAD(name) library.Get(loaded.name, #name);
    VELA_GLUT_FUNCTIONS(VELA_GLUT_LOAD)
#undef VELA_GLUT_LOAD
    return library.Complete() ? &loaded : nullptr;
  }();
  if (!api) throw TError(Source, __LINE__, std::string("Can't load ") + GlutSoname + " (the OpenGL window needs freeglut)");
  return *api;
}

std::unique_ptr<TOpenGL> Instance;
// freeglut is initialised once per process; a second glutInit would end the process.
bool GlutInitialised = false;

QString Format(const char* format, va_list arguments) {
  // Longer messages are cut to 1023 bytes; vsnprintf still ends them with a zero.
  char buffer[1024];
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  return QString::fromLocal8Bit(buffer);
}

void OnWarning(const char* format, va_list arguments) {
  if (Instance) Instance->Log(1, Format(format, arguments));
}
void OnError(const char* format, va_list arguments) {
  if (Instance) Instance->Log(2, Format(format, arguments));
}

void OnReshape(int width, int height) {
  if (Instance) Instance->Reshape(width, height);
}
void OnDisplay() {
  if (Instance) Instance->Display(true);
}
void OnKeyboard(unsigned char key, int, int) {
  if (Instance) Instance->Key(key);
}
void OnSpecial(int key, int, int) {
  if (Instance) Instance->SpecialKey(key);
}
// A redraw is requested whenever freeglut has nothing else to do, so the picture follows changes
// to the worker list without a key press.
void OnIdle() { Glut().glutPostRedisplay(); }
void OnClose() {
  if (Instance) Instance->Closed();
}

}  // namespace

TOpenGL& TOpenGL::Get() {
  if (!Instance) Instance.reset(new TOpenGL);
  return *Instance;
}

bool TOpenGL::Exists() { return Instance != nullptr; }

// reset clears Instance before it deletes the object, so callbacks that freeglut runs during the
// destruction find null and return. GlutInitialised lies outside the object and keeps its value,
// so a later Get and Open skip glutInit.
void TOpenGL::Release() { Instance.reset(); }

TOpenGL::~TOpenGL() {
  if (FWindow != 0) {
    Glut().glutDestroyWindow(FWindow);
    FWindow = 0;
    Glut().glutMainLoopEvent();  // lets freeglut finish the destruction
  }
  ClearWorkers();
}

void TOpenGL::Log(int level, const QString& text) {
  // Level 0 takes the window's own steps, 1 freeglut's warnings and 2 its errors; other levels are
  // dropped.
  if (level < 0 || level > 2) return;
  FLog[level].append(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') + text);
}

void TOpenGL::AddWorker(TWorker* worker) {
  // The lock lets another thread change the list while the window is drawn: Display holds it for
  // the whole walk, so the change waits until the workers have finished that frame.
  std::lock_guard lock(FLock);
  FWorkers.emplace_back(worker);
}

void TOpenGL::ClearWorkers() {
  std::lock_guard lock(FLock);
  FWorkers.clear();
}

std::size_t TOpenGL::WorkerCount() const {
  std::lock_guard lock(FLock);
  return FWorkers.size();
}

void TOpenGL::Open() {
  // A window that is open already is kept and merely loses its workers, so callers add theirs
  // after Open.
  ClearWorkers();
  Log(0, QStringLiteral("TOpenGL::Open"));
  if (FWindow != 0) return;
  if (!OpenGLHaveDisplay()) throw TError(Source, __LINE__, "The OpenGL window needs an X display (DISPLAY is not usable)");
  int left = 0, top = 0;
  if (TFormMain* main = GetFormMain()) {
    // Centres the 800 x 600 window by the main window's size: at 1200 x 900 this gives left 600 -
    // 400 = 200 and top 450 - 300 = 150.
    left = main->width() / 2 - 400;
    top = main->height() / 2 - 300;
  }
  Glut().glutInitWindowSize(800, 600);
  Glut().glutInitWindowPosition(left, top);
  // Both hooks go in before glutInit, so that messages from the initialisation reach the log as
  // well.
  Glut().glutInitWarningFunc(OnWarning);
  // With an error hook installed freeglut no longer ends the process on its errors.
  Glut().glutInitErrorFunc(OnError);
  if (!GlutInitialised) {
    int argc = 1;
    char name[] = "vela";
    char* argv[] = {name, nullptr};
    Glut().glutInit(&argc, argv);
    GlutInitialised = true;
  }
  // Closing the window with its close box must not end the program.
  Glut().glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
  // Multisampling where the display offers it; a display without it still gets a window.
  unsigned mode = GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH | GLUT_MULTISAMPLE;
  Glut().glutInitDisplayMode(mode);
  if (!Glut().glutGet(GLUT_DISPLAY_MODE_POSSIBLE)) {
    mode &= ~unsigned(GLUT_MULTISAMPLE);
    Glut().glutInitDisplayMode(mode);
    if (!Glut().glutGet(GLUT_DISPLAY_MODE_POSSIBLE))
      throw TError(Source, __LINE__, "The X display offers no OpenGL visual with a double and a depth buffer");
  }
  FWindow = Glut().glutCreateWindow("OpenGL");
  // FWindow and this flag must be set before InitGL: when a shader function is missing, InitGL
  // calls Close, which destroys the window only with a nonzero FWindow and the flag false.
  FClosedByUser = false;
  Glut().glutReshapeFunc(OnReshape);
  Glut().glutDisplayFunc(OnDisplay);
  Glut().glutKeyboardFunc(OnKeyboard);
  Glut().glutSpecialFunc(OnSpecial);
  Glut().glutIdleFunc(OnIdle);
  Glut().glutCloseFunc(OnClose);
  InitGL();
}

void TOpenGL::InitGL() {
  glClearColor(1, 1, 1, 1);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glEnable(GL_LIGHT0);
  const GLfloat ambient[] = {0.2f, 0.2f, 0.2f, 1}, diffuse[] = {1, 1, 1, 1}, specular[] = {1, 1, 1, 1},
                position[] = {2, 5, 5, 0};
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
  // The last component 0 makes this a directional light. It is set while the new context's
  // modelview matrix is still the identity, so the light stays fixed to the viewer when the scene
  // turns.
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  // The zoom and the workers' scaling would also change the length of normals and with it the
  // brightness; this brings them back to unit length.
  glEnable(GL_NORMALIZE);
  // Lets glColor set the ambient and diffuse material. Without it the workers' colours would not
  // show while lighting is on.
  glEnable(GL_COLOR_MATERIAL);
  const GLfloat matAmbient[] = {0.7f, 0.7f, 0.7f, 1}, matDiffuse[] = {0.8f, 0.8f, 0.8f, 1},
                matSpecular[] = {1, 1, 1, 1};
  glMaterialfv(GL_FRONT, GL_AMBIENT, matAmbient);
  glMaterialfv(GL_FRONT, GL_DIFFUSE, matDiffuse);
  glMaterialfv(GL_FRONT, GL_SPECULAR, matSpecular);
  glMaterialf(GL_FRONT, GL_SHININESS, 100);
  // The OpenGL 2 shader entry points; without them the window is closed again with an
  // error instead of ending the program.
  static const char* const Entries[] = {
      "glCreateShader",      "glShaderSource",    "glCompileShader",  "glCreateProgram",      "glAttachShader",
      "glLinkProgram",       "glUseProgram",      "glGetShaderiv",    "glGetShaderInfoLog",   "glGetProgramiv",
      "glGetProgramInfoLog", "glGetAttribLocation", "glGetUniformLocation", "glUniformMatrix4fv",
      "glUniformMatrix3fv"};
  for (const char* entry : Entries) {
    if (!Glut().glutGetProcAddress(entry)) {
      Close();
      throw TError(Source, __LINE__,
                   "glCreateShader, glShaderSource, glCompileShader, glCreateProgram, glAttachShader, glLinkProgram, "
                   "glUseProgram, glGetShaderiv, glGetShaderInfoLog, glGetProgramiv, glGetProgramInfoLog, "
                   "glGetAttribLocation, glGetUniformLocation, glUniformMatrix4fv or gl_UniformMatrix3fv not found");
    }
  }
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  // glGetString may return null, and a std::string must not be built from that.
  const std::string title = std::string(renderer ? renderer : "") + " " + (version ? version : "");
  Glut().glutSetWindowTitle(title.c_str());
  FTitle = QString::fromStdString(title);
}

void TOpenGL::Close() {
  Log(0, QStringLiteral("TOpenGL::Close"));
  if (FWindow != 0) {
    // FWindow is cleared first, so code reached while the window is being destroyed already sees
    // it as closed.
    const int window = FWindow;
    FWindow = 0;
    if (!FClosedByUser) {
      Glut().glutDestroyWindow(window);
      Glut().glutMainLoopEvent();
    }
  }
  // Destroying the window can run the close callback, which sets the flag through Closed;
  // resetting it last keeps that from being taken for a click on the close box.
  FClosedByUser = false;
  ClearWorkers();
}

void TOpenGL::Closed() {
  // The user closed the window with its close box: freeglut has destroyed it already.
  FClosedByUser = true;
}

void TOpenGL::Pump() {
  // The flag stops a nested call, for instance from a callback, from entering freeglut's event
  // loop again.
  if (FWindow == 0 || FPumping) return;
  FPumping = true;
  try {
    Glut().glutSetWindow(FWindow);
    Glut().glutMainLoopEvent();
    // freeglut has destroyed the window during the event step, so Close must run before anything
    // else uses its number; the redraw request below would have no window.
    if (FClosedByUser) {
      FPumping = false;
      Close();
      return;
    }
    Glut().glutPostRedisplay();
  } catch (...) {
    FPumping = false;
    Close();
    throw;
  }
  FPumping = false;
}

void TOpenGL::FillWindowMenu(QMenu* menu) {
  if (!menu) return;
  menu->clear();
  menu->setEnabled(IsOpen());
  QAction* item = menu->addAction(QStringLiteral("OpenGL"));
  item->setData(FWindow);
  QObject::connect(item, &QAction::triggered, [] {
    // The menu item can outlive the window object. The test keeps a late click from making a new
    // one through Get.
    if (TOpenGL::Exists()) TOpenGL::Get().Show();
  });
}

void TOpenGL::RunTest(const QString& heightMap) {
  Open();
  ClearWorkers();
  AddWorker(new TWorkerAxisArrows(*this));
  // The flags 47 = 1 + 2 + 4 + 8 + 32 turn on every option the terrain worker tests: both ground
  // axes scaled and centred, heights divided by 255. If the image cannot be used, the constructor
  // throws and the axis arrows stay in the list.
  AddWorker(new TWorkerTarrain(*this, heightMap, 47));
}

QImage TOpenGL::Grab() {
  if (FWindow == 0) return {};
  Glut().glutSetWindow(FWindow);
  const int width = Glut().glutGet(GLUT_WINDOW_WIDTH), height = Glut().glutGet(GLUT_WINDOW_HEIGHT);
  // Draws without swapping, because the contents of the back buffer are undefined after a swap.
  // The swap follows once the pixels have been read.
  Display(false);
  glFinish();
  QImage image(width, height, QImage::Format_RGBA8888);
  // Pixels of 4 bytes fill rows without padding at this alignment, which matches the row layout of
  // the QImage.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
  Glut().glutSwapBuffers();
  // glReadPixels delivers the bottom row first while QImage starts at the top, so the picture is
  // flipped vertically.
  return image.mirrored();
}

// ---------------------------------------------------------------------------------------
// Keys

void TOpenGL::Key(unsigned char key) {
  switch (key) {
    case '+': case 'Z': FZoom *= 1.2f; break;
    case '-': case 'z': FZoom *= 1 / 1.2f; break;
    case '0': FAngleX = FAngleY = FAngleZ = 0; break;
    case '1': FAngleX -= 10; break;
    case '2': FAngleY -= 10; break;
    case '3': FAngleZ -= 10; break;
    case '4': FAngleX = 0; break;
    case '5': FAngleY = 0; break;
    case '6': FAngleZ = 0; break;
    case '7': FAngleX += 10; break;
    case '8': FAngleY += 10; break;
    case '9': FAngleZ += 10; break;
    case 'N': case 'n': FNormals = !FNormals; break;
    case 'O': case 'o': FOrthographic = !FOrthographic; break;
    default: break;
  }
  // Without a window the changed view is simply kept for the next one; skipping the call also
  // avoids loading freeglut for it.
  if (FWindow != 0) Glut().glutPostRedisplay();
}

void TOpenGL::SpecialKey(int key) {
  switch (key) {
    case GLUT_KEY_LEFT: FAngleY -= 10; break;
    case GLUT_KEY_UP: FAngleX -= 10; break;
    case GLUT_KEY_RIGHT: FAngleZ += 10; break;
    case GLUT_KEY_DOWN: FAngleX += 10; break;
    case GLUT_KEY_PAGE_UP: FZoom *= 1.2f; break;
    case GLUT_KEY_PAGE_DOWN: FZoom *= 1 / 1.2f; break;
    default: break;
  }
  if (FWindow != 0) Glut().glutPostRedisplay();
}

// ---------------------------------------------------------------------------------------
// Drawing

void TOpenGL::Reshape(int width, int height) {
  // A height of 0 would divide by zero, so the aspect falls back to 1. At 800 x 600 it is about
  // 1.33.
  FAspect = height > 0 ? float(width) / float(height) : 1.0f;
  glViewport(0, 0, width, height);
}

void TOpenGL::Display(bool swap) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  Glut().glutSetOption(GLUT_GEOMETRY_VISUALIZE_NORMALS, FNormals ? 1 : 0);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Both projections show the same extent at the model's distance: the perspective one spans 1 up
  // and down at depth 2, hence 3 at depth 6, which is the fixed range of the orthographic one.
  // Toggling so keeps the apparent size there.
  if (FOrthographic)
    glOrtho(-3.0 * FAspect, 3.0 * FAspect, -3, 3, 2, 100);
  else
    glFrustum(-FAspect, FAspect, -1, 1, 2, 100);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_LIGHTING);
  // Only the first frame is white; sky blue from then on.
  SetClearColor(0x87CEEB);
  glPushMatrix();
  glTranslated(0, 0, -6);
  // OpenGL applies these to a vertex in reverse order: zoom first, then the turns about z, y and
  // x, and last the shift by 6 away from the viewer. The zoom therefore acts about the model's own
  // origin.
  glRotatef(FAngleX, 1, 0, 0);
  glRotatef(FAngleY, 0, 1, 0);
  glRotatef(FAngleZ, 0, 0, 1);
  glScalef(FZoom, FZoom, FZoom);
  {
    std::lock_guard lock(FLock);
    for (const auto& worker : FWorkers) worker->Draw();
  }
  glPopMatrix();
  if (swap) Glut().glutSwapBuffers();
}

void TOpenGL::SetClearColor(unsigned rgb) {
  // Takes the bytes as red, green, blue from the top: 0x87CEEB becomes 135/255, 206/255 and
  // 235/255, about 0.53, 0.81 and 0.92.
  glClearColor(float((rgb >> 16) & 0xFF) / 255, float((rgb >> 8) & 0xFF) / 255, float(rgb & 0xFF) / 255, 1);
}

void TOpenGL::SetColor(unsigned rgb) {
  glColor4f(float((rgb >> 16) & 0xFF) / 255, float((rgb >> 8) & 0xFF) / 255, float(rgb & 0xFF) / 255, 1);
}

void TOpenGL::Translate(double x, double y, double z) { glTranslated(x, y, z); }
void TOpenGL::Scale(float x, float y, float z) { glScalef(x, y, z); }
void TOpenGL::Vertex(double x, double y, double z) { glVertex3d(x, y, z); }

void TOpenGL::DrawCone(double height, double radius) {
  constexpr double TwoPi = 2 * std::numbers::pi;
  glBegin(GL_TRIANGLE_FAN);
  glVertex3d(0, 0, height);
  // Steps of 0.1 do not hit the full circle of about 6.283 exactly, so the loop runs on to 6.4 and
  // overlaps the first triangle instead of leaving a gap.
  for (double angle = 0; angle < TwoPi + 0.15; angle += 0.1)
    glVertex3d(radius * std::cos(angle), radius * std::sin(angle), 0);
  glEnd();
  glBegin(GL_TRIANGLE_FAN);
  glVertex3d(0, 0, 0);
  // The base runs round the other way, so that its front side faces down, away from the tip.
  for (double angle = TwoPi; angle > -0.15; angle -= 0.1)
    glVertex3d(radius * std::cos(angle), radius * std::sin(angle), 0);
  glEnd();
}

void TOpenGL::TWorkerAxisArrows::Draw() {
  glLineWidth(10);
  glBegin(GL_LINES);
  SetColor(0xFF0000);
  glVertex3d(0, 0, 0);
  glVertex3d(0.5, 0, 0);
  SetColor(0x0000FF);
  glVertex3d(0, 0, 0);
  glVertex3d(0, 0.5, 0);
  SetColor(0x008000);
  glVertex3d(0, 0, 0);
  glVertex3d(0, 0, 0.5);
  glEnd();
  glPushMatrix();
  SetColor(0x008000);
  Translate(0, 0, 0.5);
  DrawCone(0.5, 0.07);
  glPopMatrix();
  glPushMatrix();
  SetColor(0x0000FF);
  Translate(0, 0.5, 0);
  glRotated(90, 0, 0, 1);
  DrawCone(0.5, 0.07);
  glPopMatrix();
  glPushMatrix();
  SetColor(0xFF0000);
  Translate(0.5, 0, 0);
  glRotated(90, 0, -1, 0);
  DrawCone(0.5, 0.07);
  glPopMatrix();
}

TOpenGL::TWorkerTarrain::TWorkerTarrain(TOpenGL& window, const QString& fileName, unsigned flags)
    : TWorker(window), FFlags(flags) {
  QImage bitmap;
  if (!TDraw::LoadImageFile(fileName, bitmap))
    throw TError(Source, __LINE__, QStringLiteral("Can't load bitmap '%1'").arg(fileName));
  // With 8 bits a pixel is one byte, which is read directly as a height below.
  if (bitmap.depth() != 8) throw TError(Source, __LINE__, "Bitmap must have a deep of 8bits");
  FWidth = bitmap.width();
  FHeight = bitmap.height();
  // The product is taken in 64 bits so that large sizes cannot overflow. The test also ensures
  // that the search for the lowest and highest value has elements to look at.
  if (qint64(FWidth) * FHeight <= 3) throw TError(Source, __LINE__, "Tarrain too small");
  FHeights.reserve(std::size_t(FWidth) * std::size_t(FHeight));
  for (int y = 0; y < FHeight; ++y) {
    // Rows are fetched one at a time because QImage may pad them; the heights are stored row after
    // row without gaps.
    const uchar* row = bitmap.constScanLine(y);
    for (int x = 0; x < FWidth; ++x) FHeights.push_back((flags & 2) ? row[x] / 255.0 : double(row[x]));
  }
  const auto [low, high] = std::minmax_element(FHeights.begin(), FHeights.end());
  FLowest = *low;
  FHighest = *high;
}

void TOpenGL::TWorkerTarrain::ColorOf(double height, float rgb[3]) const {
  // A flat map would divide by zero and gets 0, so it is coloured as water throughout. Otherwise
  // the lowest points are blue, the middle (0.75, 0.5, 0) and the highest yellow (1, 1, 0).
  const double t = FHighest > FLowest ? (height - FLowest) / (FHighest - FLowest) : 0.0;
  if (t <= 0) {
    rgb[0] = 0.2f, rgb[1] = 0.2f, rgb[2] = 1.0f;  // water
  } else {
    rgb[0] = float(0.5 + t / 2), rgb[1] = float(t), rgb[2] = 0;
  }
}

void TOpenGL::TWorkerTarrain::Draw() {
  glPushMatrix();
  // The scaling is issued after the shift and so applies to the vertices first. With 256 columns
  // and both flags, x = 255 becomes 255/256 - 0.5, about 0.496, and x = 0 becomes -0.5; z works
  // the same way with flags 4 and 32.
  if (FFlags & 8) Translate(-0.5, 0, 0);
  if (FFlags & 1) Scale(1.0f / float(FWidth), 1, 1);
  if (FFlags & 32) Translate(0, 0, -0.5);
  if (FFlags & 4) Scale(1, 1, 1.0f / float(FHeight));
  float rgb[3];
  // Each strip joins column i to column i + 1, and neighbouring strips share a column, so the
  // surface has no gaps. An image one pixel wide draws nothing.
  for (int i = 0; i + 1 < FWidth; ++i) {
    glBegin(GL_QUAD_STRIP);
    for (int j = 0; j < FHeight; ++j) {
      ColorOf(At(i, j), rgb);
      glColor3fv(rgb);
      Vertex(i, At(i, j), j);
      ColorOf(At(i + 1, j), rgb);
      glColor3fv(rgb);
      Vertex(i + 1, At(i + 1, j), j);
    }
    glEnd();
  }
  glPopMatrix();
}
