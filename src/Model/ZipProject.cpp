// The project archive.

#include "Model/ZipProject.h"

#include <QString>

QString ZipProject(const QString& projectFolder) { return projectFolder + QStringLiteral(".zip"); }
