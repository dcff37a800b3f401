// The engine state as a JSON document, for authors and tests.
#pragma once
#include "common/json_util.h"

namespace qz {

struct Engine;

Json StateDump(const Engine& engine);

}  // namespace qz
