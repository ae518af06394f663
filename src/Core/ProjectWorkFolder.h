#pragma once
// Where a project's runs and uploads work: the folder ".run" (a local run's program and
// modules) and the folder ".remote" (what an upload hands to its target, with the local
// target's key). Every part of the program that makes, reads or shows them takes their
// place from here, so that all agree.
//
// They lie in the project folder where this account may write there (its own project,
// the build tree's samples): beside the project's files, as always. A project this
// account may only read (another account's, the samples of an installed vela, a
// read-only medium) gets them in the user's own cache instead, so that it runs and
// uploads without a write into it:
//
//   <cache>/vela/runs/<hash>/.run and .remote
//
// <cache> is XDG_CACHE_HOME when it names an absolute folder, else "~/.cache"; <hash>
// is the first 32 hex digits of the SHA-256 of the project's absolute, cleaned path, so
// that each project has folders of its own and finds the same ones again. The folders
// "vela", "runs" and "<hash>" are the user's alone (mode 0700): the upload folder holds
// the local target's key.
//
// Whether the account may write is asked of the system for the effective user and its
// capabilities (faccessat with AT_EACCESS); nothing is written to find out. A folder
// ".run" or ".remote" that exists in a writable project but that this account may not
// write (another account made it) sends that folder to the cache as well.
//
// Any thread.

#include <QString>

enum class TWorkFolder { Run, Remote };

// The name of the folder: ".run" or ".remote".
QString WorkFolderName(TWorkFolder which);

// True when this account (its effective ids and capabilities) may make and remove
// entries in the folder: it exists, is a folder, and may be written and searched.
bool MayWriteFolder(const QString& folder);

// The folder where the project's run or upload works, as above. Names it only: nothing
// is made. Empty for an empty project folder.
QString ProjectWorkFolder(const QString& projectFolder, TWorkFolder which);

// True when ProjectWorkFolder lies in the user's cache rather than in the project; never
// for a project folder that does not exist.
bool IsPrivateWorkFolder(const QString& projectFolder, TWorkFolder which);

// The user's folder for the project's work folders ("<cache>/vela/runs/<hash>"), named
// only; empty where no cache folder can be named (no XDG_CACHE_HOME and no home).
QString PrivateWorkBase(const QString& projectFolder);

// ProjectWorkFolder, and where it lies in the cache, the folders above it made for the
// user alone (0700; an existing one of the user's is set to 0700). Raises TError when
// they cannot be made, are links, or belong to another account. The work folder itself
// is left to its writer, which builds it new.
QString PrepareProjectWorkFolder(const QString& projectFolder, TWorkFolder which);
