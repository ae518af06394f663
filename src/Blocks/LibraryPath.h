#pragma once
// Where a generic block's library path points. A block file stores the path of its
// library entry relative to the library folder the entry came from ("Math/Gain"), so
// that a project keeps its meaning when it, or the program, moves. The library folders
// are the program's Library folder, first, and every other folder a library browser was
// opened on in this process.
//
// GUI thread only.

#include <QString>
#include <QStringList>

namespace LibraryPath {

// The library folders, the program's Library folder first.
QStringList Folders();
// Adds a folder that blocks may come from (a second browser on it adds nothing).
void AddFolder(const QString& folder);
// The path of a library file relative to the first library folder that holds it, with
// "/" separators; a path outside every library folder (or an empty one) comes back as
// given.
QString Relative(const QString& file);
// The file a stored library path names: a relative path is looked up in the library
// folders in order, the first existing file wins; an absolute path stands for itself.
// Empty when no such file exists, and for a relative path that climbs out of its folder
// (".."). Both "/" and "\" separate folders in a stored path.
QString Resolve(const QString& stored);

}  // namespace LibraryPath
