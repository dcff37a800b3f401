// Wave sounds and music.
#pragma once

namespace qz {

struct Engine;

struct SoundState {};

void SoundInit(Engine& engine);
void SoundShutdown(Engine& engine);

}  // namespace qz
