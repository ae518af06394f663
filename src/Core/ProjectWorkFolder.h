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
// <cache> is XDG_CACHE_HOME when it names an absolute folder, else "~/.cache" (the home
// of HOME, or of the account's entry where HOME is not set; none where that home does
// not exist); <hash> is the first 32 hex digits of the SHA-256 of the project's
// absolute, cleaned path, so that each project has folders of its own and finds the
// same ones again. The folders "vela", "runs" and "<hash>" are the user's alone (mode
// 0700): the upload folder holds the local target's key.
//
// Whether the account may write is asked of the system for the effective user and its
// capabilities (faccessat with AT_EACCESS); nothing is written to find out. A folder
// ".run" or ".remote" that exists in a writable project but that this account may not
// write (another account made it) sends that folder to the cache as well.
//
// Any thread.

#include <QString>

class TError;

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
// only; empty where no cache folder can be named (no XDG_CACHE_HOME, and no home or one
// that does not exist).
QString PrivateWorkBase(const QString& projectFolder);

// ProjectWorkFolder, and where it lies in the cache, the folders above it made for the
// user alone (0700; an existing one of the user's is set to 0700). Raises TError when
// they cannot be made, are links, or belong to another account, with what is wrong and
// what to do; also for a project this account may only read where there is no cache (no
// XDG_CACHE_HOME, and a home that does not exist): "The project '…' is read-only to this
// account, … Use Project > Save as to run a copy." The work folder itself is left to its
// writer, which builds it new.
QString PrepareProjectWorkFolder(const QString& projectFolder, TWorkFolder which);

// A failure of the run's or upload's writers in the work folder, where that lies in the
// user's cache: a line is added that says why it lies there, names the cache and what to
// do (a full cache: "No space left on device" makes room or moves XDG_CACHE_HOME). Other
// failures are left as they are.
void AddWorkFolderAdvice(TError& error, const QString& projectFolder, TWorkFolder which);

// The folder where a copy of something that lies in wanted is proposed to go (a project's
// Save as, a library block's): wanted where this account may write it; else the user's
// documents folder (made where missing); else the home folder. Empty where this account
// may write none of them, with why saying of each why not.
QString WritableFolderFor(const QString& wanted, QString& why);
