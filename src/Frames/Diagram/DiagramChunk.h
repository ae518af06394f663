#pragma once
// The Lua chunk of the diagram frame's private script state. It keeps one avatar object
// per shown block in the global table `avatars` (keyed by the block's UUID text) and
// gives the frame its entry points: attach, detach, onDraw (every avatar, the largest
// first, each inside pcall, a failing one replaced by a pink circle and its error),
// onGetBlockInfos (the pins of every avatar) and onGetDragInfo (the handles an avatar
// allows, 0x1FF when it does not say).

#include <string>

// The chunk as the frame loads it (LF line ends, no leading line feed).
std::string DiagramChunk();
