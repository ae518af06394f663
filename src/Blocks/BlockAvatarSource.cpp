// The default avatar source of a block.

#include "Blocks/Block.h"

void TBlock::TDefaultAvatarConfig::FillDefaults() {}

std::string TBlock::GenerateAvatarSource(TDefaultAvatarConfig&, const std::string&, TInputPinPool*, TOutputPinPool*,
                                         const TUUID&) {
  return {};
}

std::string TBlock::GetDefaultAvatar(TDefaultAvatarConfig& config) {
  return GenerateAvatarSource(config, GetName(), FInputs.get(), FOutputs.get(), GetUUID());
}

std::string TBlock::GetDefaultPinInfos(const TDefaultAvatarConfig&) { return {}; }
