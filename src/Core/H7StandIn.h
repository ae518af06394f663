#pragma once
// TEMPORARY stand-ins for functions that another branch is adding; removed on merge.
#include <string>

std::string FloatToText(double value);
double TextToFloat(const std::string& text);
bool IsNumberText(const std::string& text);
std::string CRLFToLF(const std::string& text);
