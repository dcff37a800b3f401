#include "sound/sound.h"

namespace qz {

void SoundInit(Engine&) {}
void SoundShutdown(Engine&) {}

}  // namespace qz
