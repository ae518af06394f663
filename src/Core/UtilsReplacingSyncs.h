#pragma once
// Internal parts of the replacing writer that the backups use as well.
//
// TFolderSyncsLater: while one is open on a thread, TReplacingGroup::Commit on that thread
// leaves the syncs of its folders (which make its renames durable) to it, so that the
// caller can first start what only needs the new files in place (the rotation of their
// backups on the backup thread) and then wait for the syncs (Run), the two overlapping.
// What Run has not done, the end of the scope does. Scopes nest: the outermost one syncs.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Whether a name is a temporary of the replacing writer, in exactly the form it writes
// (".<name>.tmp-<pid>-<n>"), that a process which no longer runs left behind (killed in
// the middle of a save), and fileThere(<name>) says that the file it was to replace is
// there beside it. Every other name is someone else's file.
bool IsLeftTemporary(std::string_view temporary, const std::function<bool(std::string_view)>& fileThere);
// Removes those temporaries from the folder (regular files only), the files beside them
// found in the same listing.
void RemoveLeftTemporaries(const std::string& folder);

class TFolderSyncsLater {
public:
  TFolderSyncsLater();
  ~TFolderSyncsLater();
  TFolderSyncsLater(const TFolderSyncsLater&) = delete;
  TFolderSyncsLater& operator=(const TFolderSyncsLater&) = delete;

  // Syncs the folders left so far, each once.
  void Run();

  // Leaves the folders to the open scope of this thread; false when there is none.
  static bool Leave(const std::vector<std::string>& folders);

private:
  std::vector<std::string> FFolders;
  TFolderSyncsLater* FOuter = nullptr;
};
