#include "script/program.h"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "character/model.h"
#include "character/object.h"
#include "common/convert.h"
#include "common/path.h"
#include "core/camera.h"
#include "core/engine.h"
#include "core/images.h"
#include "core/overlay.h"
#include "core/timing.h"

namespace qz {

namespace {

// "メイン" ("Main") in code page 932.
constexpr const char* kMainPageName = "\x83\x81\x83\x43\x83\x93";

}  // namespace

void ProgramPageClear(ProgramPage& page) {
  page.commandCount = 0;
  page.opcodes.fill(0);
  for (auto& v : page.values) v.fill(0.0f);
  for (Text256& t : page.texts) t.bytes[0] = 0;
  for (auto& v : page.spare) v.fill(0);
  for (auto& v : page.selectors) v.fill(-1);
}

void ProgramImageRunReset(ProgramImage& image) {
  image.currentPage = 0;
  image.currentPosition = 0;
  image.variables.fill(0.0f);
  for (Text256& t : image.variableTexts) t.set("");
  image.callDepth = 0;
  image.callStack.fill(ProgramCallEntry{});
}

void ProgramImageClear(ProgramImage& image) {
  image.pageCount = 1;
  if (!image.pages[0]) image.pages[0] = std::make_unique<ProgramPage>();
  image.pages[0]->name.set(kMainPageName);
  for (auto& page : image.pages)
    if (page) ProgramPageClear(*page);
  image.variableCount = 0;
  ProgramImageRunReset(image);
}

void ProgramImageFromFile(const QzsFile& file, ProgramImage& image) {
  image.version = file.version;
  // The file may hold more than the image does: the first entries are the program's.
  const auto variableCount = static_cast<int32_t>(std::min<size_t>(file.variables.size(), kProgramMaxVariables));
  for (int32_t i = 0; i < variableCount; ++i) {
    const QzsVariable& variable = file.variables[static_cast<size_t>(i)];
    image.variableNames[i].set(variable.name);
    image.variableTypes[i] = variable.type;
    if (variable.type == 0) image.variables[i] = variable.value;
    if (variable.type == 1) image.variableTexts[i].set(variable.text);
  }
  image.variableCount = variableCount;

  const auto pageCount = static_cast<int32_t>(std::min<size_t>(file.pages.size(), kProgramMaxPages));
  for (int32_t p = 0; p < pageCount; ++p) {
    const QzsPage& filePage = file.pages[static_cast<size_t>(p)];
    if (!image.pages[p]) {
      image.pages[p] = std::make_unique<ProgramPage>();
      ProgramPageClear(*image.pages[p]);
    }
    ProgramPage& page = *image.pages[p];
    page.name.set(filePage.name);
    page.commandCount = 0;
    for (const QzsCommand& command : filePage.commands) {
      const int32_t c = page.commandCount;
      if (c == kProgramMaxCommands) break;
      page.opcodes[c] = command.opcode;
      page.values[c] = command.values;
      page.texts[c].set(command.text);  // the whole field: these bytes and a zero
      page.spare[c] = command.spare;
      page.selectors[c] = command.selectors;
      page.commandCount = c + 1;
    }
  }
  // Page 0 always exists, even when the file gives no page.
  if (!image.pages[0]) {
    image.pages[0] = std::make_unique<ProgramPage>();
    ProgramPageClear(*image.pages[0]);
  }
  image.pageCount = pageCount > 0 ? pageCount : 1;
}

bool ProgramParse(std::span<const uint8_t> bytes, ProgramImage& image, ProgramParseInfo* info) {
  QzsFile file;
  const bool complete = QzsParse(bytes, file) == QzsStatus::Ok;
  ProgramImageFromFile(file, image);
  if (info) {
    *info = ProgramParseInfo{};
    std::copy(std::begin(file.tag), std::end(file.tag), std::begin(info->tag));
    info->complete = complete;
    info->bytesUsed = bytes.size() - file.trailingBytes;
  }
  return complete;
}

void ProgramCreate(Engine& engine) {
  if (!engine.program) engine.program = std::make_unique<ProgramImage>();
}

void ProgramInit(Engine& engine) {
  if (!engine.program) return;
  ProgramImageClear(*engine.program);
  Model3DestroyAll(engine);
}

bool ProgramLoad(Engine& engine, std::string_view name) {
  if (!engine.program) return false;
  std::vector<uint8_t> bytes;
  if (!FileReadAll(PathResolve(engine.folders.currentDir, name), bytes)) return false;

  // Parse into a fresh image, then take what it read: nothing in the engine changes while bytes
  // are read, and a damaged file keeps what was read before the damage.
  auto parsed = std::make_unique<ProgramImage>();
  ProgramImageClear(*parsed);
  ProgramParse(bytes, *parsed);

  ProgramImage& image = *engine.program;
  image.version = parsed->version;
  image.variableCount = parsed->variableCount;
  image.variableNames = parsed->variableNames;
  image.variableTypes = parsed->variableTypes;
  image.variables = parsed->variables;
  image.variableTexts = parsed->variableTexts;
  image.pageCount = parsed->pageCount;
  for (int32_t p = 0; p < parsed->pageCount; ++p) image.pages[p] = std::move(parsed->pages[p]);
  TimingReset(engine);
  return true;
}

void ProgramRunReset(Engine& engine) {
  if (engine.program) ProgramImageRunReset(*engine.program);
}

namespace {

// sel(i): the variable selector i names, or the command's own value when it is negative. False
// when it names a variable beyond the bank: the command is then ignored.
inline bool Select(const ProgramImage& image, const ProgramPage& page, int32_t pos, int32_t i, float& out) {
  const int32_t selector = page.selectors[pos][i];
  if (selector < 0) {
    out = page.values[pos][i];
    return true;
  }
  if (selector >= kProgramMaxVariables) return false;
  out = image.variables[selector];
  return true;
}

inline bool Select3(const ProgramImage& image, const ProgramPage& page, int32_t pos, float& x, float& y, float& z, int32_t first) {
  return Select(image, page, pos, first, x) && Select(image, page, pos, first + 1, y) &&
         Select(image, page, pos, first + 2, z);
}

// To jump to n is to make n the next command: the advance after every command follows. Targets
// below 0 are ignored; n is at most INT32_MAX, so the advance cannot overflow.
inline void JumpTo(ProgramImage& image, int32_t target) {
  if (target >= 0) image.currentPosition = target - 1;
}

inline float Calculate(int32_t operation, float x, float y, bool& stored) {
  stored = true;
  switch (operation) {
    case 1: return x + y;
    case 2: return x - y;
    case 3: return x * y;
    case 4: return x / y;  // by zero: IEEE infinities or NaN
    case 5: {
      const int32_t ix = SaturateToInt(x), iy = SaturateToInt(y);
      // A remainder by zero, or of the one quotient that overflows, is 0.
      if (iy == 0 || (iy == -1 && ix == std::numeric_limits<int32_t>::min())) return 0.0f;
      return static_cast<float>(ix % iy);
    }
    default:
      stored = false;
      return 0.0f;
  }
}

void ExecuteCommand(Engine& engine, ProgramImage& image, const ProgramPage& page, int32_t pos) {
  const auto& a = page.values[pos];
  switch (page.opcodes[pos]) {
    case 3: {  // variable A0 takes A2 as it stands
      const int32_t index = SaturateToInt(a[0]);
      if (index >= 0 && index < kProgramMaxVariables)
        image.variables[index] = std::bit_cast<float>(std::bit_cast<uint32_t>(a[2]));
      break;
    }
    case 4: {  // calculate into variable V0
      const int32_t dest = page.selectors[pos][0];
      float x, y;
      if (dest < 0 || dest >= kProgramMaxVariables) break;
      if (!Select(image, page, pos, 2, x) || !Select(image, page, pos, 4, y)) break;
      bool stored = false;
      const float result = Calculate(SaturateToInt(a[3]), x, y, stored);
      if (stored) image.variables[dest] = result;
      break;
    }
    case 5: {  // if: go on when the condition holds, else jump to A4
      float left, right;
      if (!Select(image, page, pos, 1, left) || !Select(image, page, pos, 3, right)) break;
      const int32_t l = SaturateToInt(left), r = SaturateToInt(right);
      bool holds = true;
      switch (SaturateToInt(a[2])) {
        case 0: holds = l == r; break;
        case 1: holds = l > r; break;
        case 2: holds = l < r; break;
        default: break;  // any other kind holds
      }
      if (!holds) JumpTo(image, SaturateToInt(a[4]));
      break;
    }
    case 6:  // text, drawn as it stands
      TextPrint(engine, SaturateToInt(a[0]), SaturateToInt(a[1]), page.texts[pos].view());
      break;
    case 7: {  // picture into an image slot
      const int32_t slot = SaturateToInt(a[0]);
      if (slot < 0 || slot >= static_cast<int32_t>(engine.imageSlots.size())) break;
      engine.imageSlots[static_cast<size_t>(slot)] = ImageLoad(engine, page.texts[pos].view());
      break;
    }
    case 8: {  // record
      float b;
      if (!Select(image, page, pos, 2, b)) break;
      if (image.recordCount >= kProgramMaxRecords) break;
      image.records[image.recordCount++] = {SaturateToInt(a[1]), SaturateToInt(b), SaturateToInt(a[3])};
      break;
    }
    case 9: {  // model, read on this thread
      // Only movies create scene objects, so a program's model would never be drawn and commands
      // 10 to 12 would move nothing: a loaded model that no object shows gets one of its own.
      const int32_t slot = Model3Load(engine, SaturateToInt(a[1]), page.texts[pos].view());
      if (slot < 0) break;
      bool shown = false;
      for (int32_t id = 0; id < ObjectCount(engine) && !shown; ++id) {
        const CharaObject* object = ObjectGet(engine, id);
        shown = object && object->inUse && object->modelId == slot;
      }
      if (shown) break;
      if (CharaObject* object = ObjectGet(engine, ObjectCreate(engine))) object->modelId = slot;
      break;
    }
    case 10:
    case 11:
    case 12: {  // object position, rotation (degrees), scale
      float x, y, z;
      if (!Select3(image, page, pos, x, y, z, 2)) break;
      CharaObject* object = ObjectGet(engine, SaturateToInt(a[1]));
      if (!object) break;
      if (page.opcodes[pos] == 10) ObjectPositionSet(object, x, y, z);
      else if (page.opcodes[pos] == 11) ObjectRotationSet(object, x, y, z);
      else ObjectScaleSet(object, x, y, z);
      break;
    }
    case 13: {  // model lighting
      float on;
      if (Select(image, page, pos, 2, on)) Model3LightFlagSet(engine, SaturateToInt(a[1]), on != 0.0f);
      break;
    }
    case 14: {  // model motion, no blending
      float motion;
      if (Select(image, page, pos, 2, motion)) MotionSet(engine, SaturateToInt(a[1]), SaturateToInt(motion), 0.0f);
      break;
    }
    case 15: {  // model drawing kind
      float kind;
      if (Select(image, page, pos, 2, kind)) Model3DrawKindSet(engine, SaturateToInt(a[1]), SaturateToInt(kind));
      break;
    }
    case 16:
    case 17:
    case 18: {  // camera eye, camera target, light position
      float x, y, z;
      if (!Select3(image, page, pos, x, y, z, 1)) break;
      if (page.opcodes[pos] == 16) CameraEyeSet(engine, x, y, z);
      else if (page.opcodes[pos] == 17) CameraTargetSet(engine, x, y, z);
      else LightPositionSet(engine, x, y, z);
      break;
    }
    case 19: {  // if key: go on while it is held, else jump to A2
      const int32_t key = SaturateToInt(a[1]);
      const bool held = key >= 0 && key < 256 && engine.input.keyDown[key] != 0;
      if (!held) JumpTo(image, SaturateToInt(a[2]));
      break;
    }
    case 20: {  // folder: later relative names resolve against it
      // The name is resolved like every content name and only changes which folder later files
      // are opened from; a folder that does not exist leaves the current one, as a failed
      // directory change would.
      const std::string_view name = page.texts[pos].view();
      if (name.empty()) break;
      const std::string folder = ContentPath(engine.folders.currentDir, name);
      if (!IsFolder(folder)) break;
      std::string normal = std::filesystem::path(folder).lexically_normal().string();
      while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
      engine.folders.currentDir = normal;
      break;
    }
    case 21: {  // page: a call when A2 is exactly 1, else a plain go-to
      const int32_t target = SaturateToInt(a[0]);
      const int32_t index = SaturateToInt(a[1]);
      if (target < 0 || target >= image.pageCount || !image.pages[target] || index < 0) break;
      if (a[2] == 1.0f) {
        if (image.callDepth >= kProgramMaxCallDepth) {
          // A full stack pushes nothing and ends the slice; the switch still happens.
          image.active = 0;
          image.running = 0;
        } else {
          image.callStack[image.callDepth++] = {image.currentPage, image.currentPosition};
        }
      }
      image.currentPage = target;
      image.currentPosition = index - 1;
      break;
    }
    case 22:  // wait for the next step
      image.running = 0;
      break;
    default:  // 0, 1, 2 and unknown opcodes do nothing
      break;
  }
}

}  // namespace

void ProgramStep(Engine& engine) {
  if (!engine.program) return;
  ProgramImage& image = *engine.program;
  image.running = 1;
  int32_t cycles = 0;
  const auto pageOf = [&image]() -> const ProgramPage* {
    const int32_t p = image.currentPage;
    return p >= 0 && p < image.pageCount ? image.pages[p].get() : nullptr;
  };
  const ProgramPage* page = pageOf();
  for (;;) {
    // Registers put out of reach (only possible from outside the interpreter) end the program.
    if (!page || image.currentPosition < 0) {
      image.running = 0;
      image.active = 0;
      return;
    }
    // The 1001st cycle still handles the end of the page before the slice ends.
    if (++cycles > kProgramSliceBudget) image.running = 0;
    if (image.currentPosition >= page->commandCount) {
      if (image.currentPage == 0 || image.callDepth <= 0) {
        // The main page has ended, or a page reached by a plain go-to has nowhere to return:
        // the program is over. The position stays, so it never runs again.
        image.running = 0;
        image.active = 0;
      } else {
        // Return after the calling command; a return past the caller's end runs nothing now.
        const ProgramCallEntry& entry = image.callStack[--image.callDepth];
        image.currentPage = entry.page;
        image.currentPosition = entry.position + 1;
        page = pageOf();
        if (!page) continue;
      }
    }
    if (!image.running) return;
    if (image.currentPosition < page->commandCount) {
      const int32_t opcode = page->opcodes[image.currentPosition];
      ExecuteCommand(engine, image, *page, image.currentPosition);
      if (opcode == 21) page = pageOf();
    }
    ++image.currentPosition;
    if (!image.running) return;
  }
}

}  // namespace qz
