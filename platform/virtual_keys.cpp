/*
 * Turns two kinds of key description into one virtual-key number: SDL scancodes, and key names or
 * numbers written as text. Both lookups use arithmetic for contiguous runs such as the letters and
 * digits, and search a small table from the top for the rest. They share no state and change
 * nothing, so they can be called in any order. Their failure values differ: an unmapped scancode
 * gives 0, an unknown name gives -1.
 */
#include "platform/virtual_keys.h"

#include <SDL2/SDL_scancode.h>

#include <cctype>
#include <charconv>
#include <string>

namespace qz {
namespace {

// Several scancodes may share one code: left and right Shift both give kVkShift, so the two sides
// cannot be told apart afterwards.
struct ScancodeKey { SDL_Scancode scancode; int32_t vk; };

// Keys outside the letter, digit and F-key runs, which are mapped arithmetically below.
constexpr ScancodeKey kScancodeKeys[] = {
    {SDL_SCANCODE_BACKSPACE, kVkBack}, {SDL_SCANCODE_TAB, kVkTab}, {SDL_SCANCODE_RETURN, kVkReturn},
    {SDL_SCANCODE_KP_ENTER, kVkReturn}, {SDL_SCANCODE_LSHIFT, kVkShift}, {SDL_SCANCODE_RSHIFT, kVkShift},
    {SDL_SCANCODE_LCTRL, kVkControl}, {SDL_SCANCODE_RCTRL, kVkControl}, {SDL_SCANCODE_LALT, kVkMenu},
    {SDL_SCANCODE_RALT, kVkMenu}, {SDL_SCANCODE_PAUSE, kVkPause}, {SDL_SCANCODE_CAPSLOCK, kVkCapital},
    {SDL_SCANCODE_ESCAPE, kVkEscape}, {SDL_SCANCODE_SPACE, kVkSpace}, {SDL_SCANCODE_PAGEUP, kVkPrior},
    {SDL_SCANCODE_PAGEDOWN, kVkNext}, {SDL_SCANCODE_END, kVkEnd}, {SDL_SCANCODE_HOME, kVkHome},
    {SDL_SCANCODE_LEFT, kVkLeft}, {SDL_SCANCODE_UP, kVkUp}, {SDL_SCANCODE_RIGHT, kVkRight},
    {SDL_SCANCODE_DOWN, kVkDown}, {SDL_SCANCODE_INSERT, kVkInsert}, {SDL_SCANCODE_DELETE, kVkDelete},
    {SDL_SCANCODE_KP_MULTIPLY, kVkMultiply}, {SDL_SCANCODE_KP_PLUS, kVkAdd},
    {SDL_SCANCODE_KP_MINUS, kVkSubtract}, {SDL_SCANCODE_KP_PERIOD, kVkDecimal},
    {SDL_SCANCODE_KP_DIVIDE, kVkDivide},
    // Punctuation of a US layout, as the OEM codes name it.
    {SDL_SCANCODE_SEMICOLON, 0xBA}, {SDL_SCANCODE_EQUALS, 0xBB}, {SDL_SCANCODE_COMMA, 0xBC},
    {SDL_SCANCODE_MINUS, 0xBD}, {SDL_SCANCODE_PERIOD, 0xBE}, {SDL_SCANCODE_SLASH, 0xBF},
    {SDL_SCANCODE_GRAVE, 0xC0}, {SDL_SCANCODE_LEFTBRACKET, 0xDB}, {SDL_SCANCODE_BACKSLASH, 0xDC},
    {SDL_SCANCODE_RIGHTBRACKET, 0xDD}, {SDL_SCANCODE_APOSTROPHE, 0xDE},
    {SDL_SCANCODE_INTERNATIONAL3, 0xDC}, {SDL_SCANCODE_INTERNATIONAL1, 0xE2},
};

struct NamedKey { const char* name; int32_t vk; };
// Entries must be lower case and without a "vk_" prefix, because the lookup compares them with
// input that has been lowered and stripped.
constexpr NamedKey kNamedKeys[] = {
    {"back", kVkBack}, {"backspace", kVkBack}, {"tab", kVkTab}, {"return", kVkReturn},
    {"enter", kVkReturn}, {"shift", kVkShift}, {"control", kVkControl}, {"ctrl", kVkControl},
    {"menu", kVkMenu}, {"alt", kVkMenu}, {"pause", kVkPause}, {"escape", kVkEscape}, {"esc", kVkEscape},
    {"space", kVkSpace}, {"prior", kVkPrior}, {"pageup", kVkPrior}, {"next", kVkNext},
    {"pagedown", kVkNext}, {"end", kVkEnd}, {"home", kVkHome}, {"left", kVkLeft}, {"up", kVkUp},
    {"right", kVkRight}, {"down", kVkDown}, {"insert", kVkInsert}, {"delete", kVkDelete},
};

std::string Lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, so a char above 127 has to pass
  // through unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

int32_t VirtualKeyFromScancode(int32_t code) {
  const auto sc = static_cast<SDL_Scancode>(code);
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return kVkA + (sc - SDL_SCANCODE_A);
  // SDL numbers the digit row 1 to 9 and then 0, while the virtual codes start at 0, so 0 needs
  // its own test. The key 3 gives 0x30 + 1 + 2 = 0x33.
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return kVk0 + 1 + (sc - SDL_SCANCODE_1);
  if (sc == SDL_SCANCODE_0) return kVk0;
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return kVkF1 + (sc - SDL_SCANCODE_F1);
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return kVkNumpad0 + 1 + (sc - SDL_SCANCODE_KP_1);
  if (sc == SDL_SCANCODE_KP_0) return kVkNumpad0;
  for (const ScancodeKey& k : kScancodeKeys)
    if (k.scancode == sc) return k.vk;
  return 0;
}

int32_t VirtualKeyFromName(std::string_view name) {
  if (name.empty()) return -1;
  int32_t value = -1;
  if (name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
    auto [p, ec] = std::from_chars(name.data() + 2, name.data() + name.size(), value, 16);
    // The whole text must be read and the value must fit a byte: "0x1B" gives 27, while "0x1G"
    // leaves a character unread and "0x100" is 256, so both give -1.
    if (ec == std::errc() && p == name.data() + name.size() && value >= 0 && value < 256) return value;
    return -1;
  }
  if (std::isdigit(static_cast<unsigned char>(name[0]))) {
    // One digit means the key with that digit, not the number: "7" gives 0x37, but "07" gives code
    // 7.
    if (name.size() == 1) return kVk0 + (name[0] - '0');
    auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (ec == std::errc() && p == name.data() + name.size() && value >= 0 && value < 256) return value;
    return -1;
  }
  std::string lower = Lower(name);
  if (lower.rfind("vk_", 0) == 0) lower = lower.substr(3);
  if (lower.size() == 1 && lower[0] >= 'a' && lower[0] <= 'z') return kVkA + (lower[0] - 'a');
  // A lone "f" was already taken as a letter. "f5" gives 0x70 + 5 - 1 = 0x74, and "f13" fails here
  // without reaching the table.
  if (lower.size() >= 2 && lower[0] == 'f' && std::isdigit(static_cast<unsigned char>(lower[1]))) {
    int n = 0;
    auto [p, ec] = std::from_chars(lower.data() + 1, lower.data() + lower.size(), n);
    if (ec == std::errc() && p == lower.data() + lower.size() && n >= 1 && n <= 12) return kVkF1 + n - 1;
    return -1;
  }
  if (lower.rfind("numpad", 0) == 0 && lower.size() == 7 && std::isdigit(static_cast<unsigned char>(lower[6])))
    return kVkNumpad0 + (lower[6] - '0');
  for (const NamedKey& k : kNamedKeys)
    if (lower == k.name) return k.vk;
  return -1;
}

}  // namespace qz
