#pragma once
// The main window's picture services: the A-Frame page server (its HTTP server, named
// "IdHTTPServerAFrame") and the OpenGL window. The main loop gives both their turn each
// tick; the menu commands and the button bar reach them here.

class QWidget;
class TAFrameServer;
class TMain;

namespace PictureWindows {

// The page server of the window, made on first use as a child of the window. It listens
// on the address of the setting [Persistent] AFrameAddress (the loopback address when
// the setting is empty or no address).
TAFrameServer& AFrameServer(QWidget& window, TMain& main);
// The tick's pumps: the OpenGL window (when it exists) and the page server's port.
// Errors are shown, never thrown.
void Pump(QWidget& window, TMain* main);
// The command "OpenGL Test": the window with axis arrows and the terrain of
// RESOURCES/Misc/tut_heightmap.bmp. Errors are shown.
void RunOpenGLTest();
// Closes the OpenGL window (project close); frees it (shutdown).
void CloseOpenGL();
void ReleaseOpenGL();

}  // namespace PictureWindows
