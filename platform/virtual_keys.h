// Windows virtual-key codes: the key numbers programs test and the engine's key state uses.
#pragma once
#include <cstdint>
#include <string_view>

namespace qz {

enum VirtualKey : int32_t {
  kVkBack = 0x08, kVkTab = 0x09, kVkReturn = 0x0D, kVkShift = 0x10, kVkControl = 0x11,
  kVkMenu = 0x12, kVkPause = 0x13, kVkCapital = 0x14, kVkEscape = 0x1B, kVkSpace = 0x20,
  kVkPrior = 0x21, kVkNext = 0x22, kVkEnd = 0x23, kVkHome = 0x24, kVkLeft = 0x25, kVkUp = 0x26,
  kVkRight = 0x27, kVkDown = 0x28, kVkInsert = 0x2D, kVkDelete = 0x2E,
  kVk0 = 0x30, kVkA = 0x41, kVkNumpad0 = 0x60, kVkMultiply = 0x6A, kVkAdd = 0x6B,
  kVkSubtract = 0x6D, kVkDecimal = 0x6E, kVkDivide = 0x6F, kVkF1 = 0x70,
};

// SDL scancode number -> virtual-key code; 0 for keys programs cannot see.
int32_t VirtualKeyFromScancode(int32_t scancode);
// "27", "0x1B", "escape", "VK_ESCAPE", "a", "f5" ... -> code; -1 when unknown.
int32_t VirtualKeyFromName(std::string_view name);

}  // namespace qz
