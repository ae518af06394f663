#pragma once
// What the library browser needs of the main window for test-case projects: opening one
// and making a new project around a library block. Both replace the open project, which
// closes the block windows (and so perhaps the window that holds the browser): the shell
// does the work once the browser's command has returned. The shell registers its answer
// at start-up; without one (headless, tests) both fail with "Test-case projects are not
// available here".
//
// GUI thread only.

#include <QString>

#include <functional>

class TModel;

class TLibraryProjectService {
public:
  virtual ~TLibraryProjectService() = default;
  // Opens the project in the folder after the save-all query; errors are shown by the
  // host.
  virtual void OpenProject(const QString& folder) = 0;
  // Closes the open project (the user may cancel, which ends it here), creates the
  // project folder, saves the new project, writes "Create new project '<folder>'" to the
  // console, makes the folder current, calls fill with the new project's model and marks
  // the project modified. Errors are shown by the host.
  virtual void CreateProject(const QString& folder, std::function<void(TModel&)> fill) = 0;
};

namespace LibraryServices {
TLibraryProjectService& Project();
// Registers the shell's answer (null: the headless default). The caller keeps it.
void SetProject(TLibraryProjectService* service);
}  // namespace LibraryServices
