#pragma once
// TAvatarPoolHolder: a block that keeps the avatars of the level inside it, as the
// sub-system kind does. The model searches these pools when it looks for an avatar by
// its UUID. A kind implements it beside deriving from TBlock.

class TAvatarPool;

class TAvatarPoolHolder {
public:
  virtual ~TAvatarPoolHolder() = default;
  virtual TAvatarPool* GetAvatarPool() = 0;
};
