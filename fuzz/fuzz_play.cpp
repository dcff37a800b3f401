// libFuzzer entry that plays what it reads (the kind chosen at build time by QZ_FUZZ_KIND): the
// input becomes one content file in a scratch folder, a fresh engine without a device loads it
// as the player would, and a few fixed steps and frame updates run over it. Movies, puppets and
// programs start as a file named on the command line does; a bone model takes slot 0; a package
// runs each of its first motions.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "app/engine_life.h"
#include "app/frame_loop.h"
#include "app/shell.h"
#include "character/bone_model.h"
#include "character/model.h"
#include "character/object.h"
#include "common/path.h"
#include "core/engine.h"
#include "flat/flat.h"

namespace {

constexpr int32_t kSteps = 12;          // fixed steps per run
constexpr int32_t kPackageMotions = 3;  // motions a package runs, each for kSteps

const std::string& ScratchFolder() {
  static const std::string folder = [] {
    std::string pattern = "/tmp/qzfuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return folder;
}

std::string_view FileName(std::string_view kind) {
  if (kind == "QZV") return "Movie.QZV";
  if (kind == "QZA") return "Start.QZA";
  if (kind == "QZS") return "Program.QZS";
  if (kind == "QZB") return "model.qzb";
  return "chara.qzp";
}

void RunSteps(qz::Engine& engine, int32_t steps) {
  for (int32_t i = 0; i < steps && !engine.quit; ++i) {
    qz::ModelsMarkReady(engine);
    qz::FixedStep(engine);
    qz::FlatObjectsUpdate(engine);
    qz::BoneModelsUpdate(engine);
    qz::ObjectsWorldUpdateAll(engine);
    qz::ModelsPoseAll(engine);
    qz::FlatObjectsRemoveMarked(engine);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::string_view kind = QZ_FUZZ_KIND;
  const std::string& folder = ScratchFolder();
  const std::string name(FileName(kind));
  const std::string path = qz::PathJoin(folder, name);
  if (!qz::FileWriteAll(path, std::vector<uint8_t>(data, data + size))) std::abort();

  qz::Engine engine;
  engine.options.headless = true;
  engine.options.noMessageBoxes = true;
  engine.folders.currentDir = folder;
  engine.folders.DataDir = folder;
  if (kind == "QZV" || kind == "QZA" || kind == "QZS") {
    engine.options.file = path;
    qz::StartupSelect(engine);
    RunSteps(engine, kSteps);
  } else if (kind == "QZB") {
    if (qz::BoneModelLoad(engine, 0, name)) {
      RunSteps(engine, kSteps);
      // Far frames too: the key search runs from the end of the motion.
      qz::BoneModelFrameSet(qz::BoneModelGet(engine, 0), 1 << 20);
      RunSteps(engine, 2);
    }
  } else {
    const int32_t slot = qz::Model3Load(engine, -1, name);
    if (slot >= 0) {
      const int32_t motions = std::min(qz::Model3MotionCount(engine, slot), kPackageMotions);
      RunSteps(engine, kSteps);
      for (int32_t motion = 0; motion < motions; ++motion) {
        qz::MotionSet(engine, slot, motion, 0.0f);
        RunSteps(engine, kSteps);
      }
    }
  }
  qz::EngineShutdown(engine);
  return 0;
}
