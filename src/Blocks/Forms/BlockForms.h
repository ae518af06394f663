#pragma once
// The windows of the built-in block kinds, registered with the block layer by class
// name (BlockServices::RegisterFormCreator). The shell calls it at start-up; tests call
// it before they open windows; UnregisterBlockForms takes them away again.

void RegisterBlockForms();
void UnregisterBlockForms();

#include <string>

// Where the diagram windows' avatars find their shared modules (a package.path text);
// empty (the default) leaves it to the diagram frame (the program's resources). Tests
// point it at the repository.
void SetDiagramPackagePath(const std::string& path);
const std::string& DiagramPackagePath();

class TFrameDiagram;
// "Copy to WMF": the diagram, drawn by the frame's own painting, goes on the clipboard
// as SVG ("image/svg+xml") and as a PNG image, sized to what was drawn.
void CopyDiagramPicture(TFrameDiagram& frame);
