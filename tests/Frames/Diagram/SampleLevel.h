#pragma once
// The level inside the sample project's sub-system (source, gain, integrator, sink
// joined by the signals u, v and w), opened from a copy in a temporary folder, and a
// TSarvo that answers the frame's source calls with the blocks' avatar sources.

#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/ShowSubSystem.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Model/Project.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

// Answers "return source('<uuid>')" from a block pool; other texts are recorded.
class TPoolSarvo : public TFrameDiagram::TSarvo {
public:
  explicit TPoolSarvo(TBlockPool* pool) : FPool(pool) {}
  void Execute(const std::string& script, std::string& result) override;
  std::vector<std::string> Scripts;
  // Blocks whose source is answered with an empty text (the block is gone).
  std::vector<TUUID> Gone;

private:
  TBlockPool* FPool;
};

// The repository's folder of a relative path.
QString RepositoryPath(const QString& relative);
// package.path for the avatars' shared modules of the repository.
std::string RepositoryPackagePath();

class TSampleLevel {
public:
  TSampleLevel();
  ~TSampleLevel();
  bool Ok() const { return FSubSystem != nullptr; }
  TBlockShowSubSystem* SubSystem() const { return FSubSystem; }
  TAvatarPool* Avatars() const { return FSubSystem->GetAvatarPool(); }
  TWireAttributePool* WireAttributes() const { return FSubSystem->GetWireAttributePool(); }
  TBlockPool* Blocks() const { return FSubSystem->GetNestedBlockPool(); }
  TBlock* Block(const char* name) const;

private:
  QTemporaryDir FDir;
  std::unique_ptr<TProject> FProject;
  TBlockShowSubSystem* FSubSystem = nullptr;
};
