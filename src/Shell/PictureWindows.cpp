// The main window's picture services.

#include "Shell/PictureWindows.h"

#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Services.h"
#include "Core/Usul.h"
#include "Model/AFrame.h"
#include "Model/Main.h"
#include "Shell/AFrameServer.h"
#include "Shell/OpenGL.h"

#include <QWidget>

namespace PictureWindows {

namespace {

// Rethrows the held exception to sort it by type, so a caller can hand over whatever its catch
// (...) took. The pointer must not be null, as std::rethrow_exception requires.
void Show(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TError& e) {
    Services::ErrorDisplay().ShowError(e);
  } catch (const std::exception& e) {
    Services::ErrorDisplay().ShowError(TError("OpenGL", __LINE__, e.what()));
  } catch (...) {
    Services::ErrorDisplay().ShowError(TError("OpenGL", __LINE__, "Unknown error"));
  }
}

}  // namespace

TAFrameServer& AFrameServer(QWidget& window, TMain& main) {
  // Later calls find the server by this object name, so it must stay equal to the one set below;
  // otherwise each call would make another server.
  auto* server = window.findChild<TAFrameServer*>(QStringLiteral("IdHTTPServerAFrame"), Qt::FindDirectChildrenOnly);
  if (!server) {
    server = new TAFrameServer(&main.GetAFrame(), &window);
    server->setObjectName(QStringLiteral("IdHTTPServerAFrame"));
    // Read only when the server is made: a later change of the setting does not reach an existing
    // server.
    const QString address =
        GetUsul().SettingsFile().ReadString(QStringLiteral("Persistent"), QStringLiteral("AFrameAddress"), QString());
    QHostAddress chosen;
    if (!address.trimmed().isEmpty() && chosen.setAddress(address.trimmed())) server->SetAddress(chosen);
  }
  return *server;
}

void Pump(QWidget& window, TMain* main) {
  if (TOpenGL::Exists()) {
    try {
      TOpenGL::Get().Pump();
    } catch (...) {
      // Handled here so that the page server below still gets its turn in the same tick.
      Show(std::current_exception());
    }
  }
  // The first tick with a project model also creates the server. Apply reports failure as text,
  // which goes to the console.
  if (main) {
    const QString error = AFrameServer(window, *main).Apply();
    if (!error.isEmpty()) Services::Console().AddLine(3, error);
  }
}

void RunOpenGLTest() {
  try {
    TOpenGL::Get().RunTest(GetResourcesPath() + QStringLiteral("/Misc/tut_heightmap.bmp"));
  } catch (...) {
    Show(std::current_exception());
  }
}

void CloseOpenGL() {
  if (TOpenGL::Exists()) TOpenGL::Get().Close();
}

void ReleaseOpenGL() { TOpenGL::Release(); }

}  // namespace PictureWindows
