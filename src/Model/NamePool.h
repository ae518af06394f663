#pragma once
// Kept so that code written against the former place keeps compiling: the class lives
// in Core, below the blocks, so that the model library can stand above them.
#include "Core/NamePool.h"
