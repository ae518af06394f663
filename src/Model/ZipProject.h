#pragma once
// The project archive: a project folder packed into one zip file beside it, its path
// the folder's path with ".zip" appended. Every file below the folder is stored under
// its path relative to the folder with "/" between the parts, deflated, its name
// marked as UTF-8. The folders ".backup", ".run" and ".remote" are left out at every
// depth (they hold only old or derived data); every other entry, hidden ones
// included, is taken. Empty folders leave no entry.
//
// The archive is written to a temporary file beside it and renamed over the previous
// archive at the end, so a failure leaves the previous archive as it was. A file that
// cannot be read, or an archive that cannot be written, raises TError.

class QString;

// Writes the archive of the project folder; returns its path.
QString ZipProject(const QString& projectFolder);
