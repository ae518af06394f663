#include "Model/BlockCalls.h"
namespace BlockCalls {
std::string BlockAccessName(TGenerator&, const std::string& name) { return "block." + name; }
std::string LuaSignalReference(TGenerator&, const std::string& signal) { return "block." + signal; }
void GenerateBlockComment(TGenerator&, const std::string&, const std::string&) {}
void GenerateHeader(TGenerator&, const TFlags&) {}
void GenerateBlockRequires(TGenerator&, const TFlags&, const TBlockList&, const std::string&) {}
void GenerateStartCalls(TGenerator&, const TFlags&, const TBlockList&) {}
void GenerateStartAssignments(TGenerator&, const TFlags&, const TBlockList&, const std::string&) {}
void GenerateStepCalls(TGenerator&, const TFlags&, const TBlockList&, const std::string&) {}
void GenerateStopCalls(TGenerator&, const TFlags&, const TBlockList&) {}
void GenerateEnableBegin(TGenerator&, const TBlockList&) {}
void GenerateEnableEnd(TGenerator&) {}
void GenerateTypeRestrainsCheck(TGenerator&, const TPinPool&, const std::string&) {}
std::string SubstituteInlineTemplate(const std::string& code, const std::string&, const std::vector<std::string>&) {
  return code;
}
}  // namespace BlockCalls
