// Making and tearing down the engine: every layer has a part in it, so it lives at the top.
#include "app/engine_life.h"

#include "app/display.h"
#include "app/shell.h"
#include "core/camera.h"
#include "core/engine.h"
#include "core/loader.h"

namespace qz {

Engine::Engine() {
  imageSlots.fill(-1);
  hooks.windowPump = ShellPumpEvent;
  loader.progressShow = ShellShowLoadProgress;
  // The loader exists from construction on, before LibInit.
  LoaderStart(*this);
  ModelsInit(*this);
  DisplayViewUpdate(*this);
}

Engine::~Engine() { EngineShutdown(*this); }

void EngineShutdown(Engine& engine) {
  if (engine.shutDown) return;
  engine.shutDown = true;
  SoundShutdown(engine);
  LoaderStop(engine);
  EffectsDestroyAll(engine);
  FlatObjectsDestroyAll(engine);
  BoneModelsDestroyAll(engine);
  Model3DestroyAll(engine);
  ObjectsDestroyAll(engine);
  engine.program.reset();
  DisplayRelease(engine);
}

}  // namespace qz
