#pragma once
// The one place where the built-in block kinds enter the block factory. The program
// calls it at start-up and tests call it before they create blocks; calling it again
// changes nothing.

void RegisterBlockKinds();
