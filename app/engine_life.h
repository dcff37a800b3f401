// Making and tearing down the engine (its constructor and destructor live here too).
#pragma once

namespace qz {

struct Engine;

// One-pass teardown: sound stops, the loader is stopped and joined, every record is freed,
// the window and device go. Safe to call twice.
void EngineShutdown(Engine& engine);

}  // namespace qz
