/*
 * Paints the menu bar, its drop-down and the file list as plain rectangles and text, placed in
 * window pixels. Both drawing functions take the same path: SavedStates records the device states,
 * WindowPainter::Begin sets the menu's own, the shapes are painted from back to front, and the
 * SavedStates destructor puts the device back on return. The layout is read from the engine's menu
 * bar and file window state and is not changed here. One font, made on first use, serves both
 * measuring and drawing until MenuDrawRelease. Neither drawing function begins or ends a device
 * scene itself.
 */
#include "render/menu_draw.h"

#include <algorithm>
#include <string>

#include "core/engine.h"
#include "platform/device.h"
#include "platform/font.h"
#include "platform/platform.h"

namespace qz {
namespace {

// This one value sets the font's height, the width estimate used without a font and the line
// spacing of the file list's heading.
constexpr int32_t kMenuTextHeight = 15;

// The colours of a light desktop menu.
constexpr uint32_t kBarColour = 0xFFF0F0F0u;
constexpr uint32_t kBarLineColour = 0xFFDADADAu;
constexpr uint32_t kTitleLitColour = 0xFFCCE8FFu;
constexpr uint32_t kTitleLitBorder = 0xFF99D1FFu;
constexpr uint32_t kDropColour = 0xFFF2F2F2u;
constexpr uint32_t kDropBorder = 0xFF979797u;
constexpr uint32_t kItemLitColour = 0xFF91C9F7u;
constexpr uint32_t kSeparatorColour = 0xFFD7D7D7u;
constexpr uint32_t kTextColour = 0xFF000000u;
// The top byte is alpha: 0x40 is 64 of 255, so the shadow darkens what is beneath by about a
// quarter. It depends on the blending that Begin turns on; the other colours here are opaque.
constexpr uint32_t kShadowColour = 0x40000000u;
constexpr uint32_t kListBackground = 0xFFFFFFFFu;
constexpr uint32_t kListSelected = 0xFF0078D7u;
constexpr uint32_t kListSelectedText = 0xFFFFFFFFu;
constexpr uint32_t kFolderTextColour = 0xFF1F3F7Fu;


// Makes the face on the first call and keeps it in the render state. After a failure the pointer
// stays null, so the next call tries again; callers must handle null.
Font* MenuFont(Engine& engine) {
  if (!engine.render.menuFont) {
    std::string error;
    engine.render.menuFont = FontCreate(error);
    if (!engine.render.menuFont) return nullptr;
    FontHeightSet(engine.render.menuFont, kMenuTextHeight);
  }
  return engine.render.menuFont;
}

// The device states the menu changes, put back afterwards so that the frame's own drawing finds
// them as it left them.
struct SavedStates {
  // values[i] belongs to kStates[i]. A state newly set in WindowPainter::Begin has to be added
  // here too, or the menu's value would stay on the device for the frame's own drawing.
  static constexpr DeviceState kStates[] = {DeviceState::AlphaBlendEnable, DeviceState::BlendOp,
                                            DeviceState::SrcBlend,         DeviceState::DestBlend,
                                            DeviceState::AlphaTestEnable,  DeviceState::ZEnable,
                                            DeviceState::ZWriteEnable,     DeviceState::FillMode,
                                            DeviceState::CullMode};
  int32_t values[std::size(kStates)] = {};
  int32_t viewport[4] = {};
  // Must be constructed before WindowPainter::Begin runs, since it reads the states and viewport
  // as they are at that moment.
  explicit SavedStates(Device* device) : device_(device) {
    for (size_t i = 0; i < std::size(kStates); ++i) values[i] = DeviceStateGet(device, kStates[i]);
    DeviceViewportGet(device, viewport[0], viewport[1], viewport[2], viewport[3]);
  }
  ~SavedStates() {
    for (size_t i = 0; i < std::size(kStates); ++i) DeviceStateSet(device_, kStates[i], values[i]);
    DeviceViewportSet(device_, viewport[0], viewport[1], viewport[2], viewport[3]);
  }
  // Not owned; the device has to outlive this object because the destructor still uses it.
  Device* device_;
};

// Window pixels (the bar's strip on top) for the device, whose drawing area starts below it.
struct WindowPainter {
  Engine& engine;
  Device* device;
  int32_t barHeight;

  // Has to run before the first Fill or Text. With a bar of 20 pixels and a 1280 x 720 back buffer
  // the viewport becomes (0, -20) with size 1280 x 740.
  void Begin() {
    int32_t w = 0, h = 0;
    DeviceBackBufferSize(device, w, h);
    // The viewport reaches up over the bar's strip.
    DeviceViewportSet(device, 0, -barHeight, w, h + barHeight);
    DeviceStateSet(device, DeviceState::AlphaBlendEnable, 1);
    DeviceStateSet(device, DeviceState::BlendOp, kBlendOpAdd);
    DeviceStateSet(device, DeviceState::SrcBlend, kBlendSrcAlpha);
    DeviceStateSet(device, DeviceState::DestBlend, kBlendInvSrcAlpha);
    DeviceStateSet(device, DeviceState::AlphaTestEnable, 0);
    // With the depth test off, the order of the calls alone decides what covers what.
    DeviceStateSet(device, DeviceState::ZEnable, 0);
    DeviceStateSet(device, DeviceState::ZWriteEnable, 0);
    DeviceStateSet(device, DeviceState::FillMode, kFillSolid);
    DeviceStateSet(device, DeviceState::CullMode, kCullNone);
    DeviceTextureBind(device, 0);
  }
  void Fill(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb) {
    if (w <= 0 || h <= 0) return;
    // Window y becomes device y by taking off the bar: with a bar of 20, window row 0 is device
    // row -20 and window row 20 is device row 0.
    const float x0 = static_cast<float>(x), y0 = static_cast<float>(y - barHeight);
    const float x1 = x0 + static_cast<float>(w), y1 = y0 + static_cast<float>(h);
    const ScreenVertex v[6] = {{x0, y0, 0, 1, argb, 0, 0}, {x1, y0, 0, 1, argb, 0, 0}, {x1, y1, 0, 1, argb, 0, 0},
                               {x0, y0, 0, 1, argb, 0, 0}, {x1, y1, 0, 1, argb, 0, 0}, {x0, y1, 0, 1, argb, 0, 0}};
    // Unbound again for each rectangle, as text drawn in between may have left a texture bound.
    DeviceTextureBind(device, 0);
    DeviceDrawUp(device, DevicePrimitive::TriangleList, DeviceVertexFormat::Screen28, 2, v);
  }
  // The border lies inside the rectangle: with x = 10 and w = 100 the right edge is column 109.
  // The corner pixels are painted twice, which would show with a translucent colour.
  void Frame(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb) {
    Fill(x, y, w, 1, argb);
    Fill(x, y + h - 1, w, 1, argb);
    Fill(x, y, 1, h, argb);
    Fill(x + w - 1, y, 1, h, argb);
  }
  void Text(int32_t x, int32_t y, uint32_t argb, std::string_view utf8) {
    Font* font = MenuFont(engine);
    if (font) FontDraw(font, device, x, y - barHeight, argb, utf8);
  }
};

// A text cut to fit `width` pixels, with "..." where it was cut.
std::string Fitted(Engine& engine, const std::string& text, int32_t width) {
  // Measured first without the dots, so a text that just fits is not shortened to make room for
  // them.
  if (MenuTextWidth(engine, text) <= width) return text;
  std::string cut = text;
  while (!cut.empty() && MenuTextWidth(engine, cut + "...") > width) {
    cut.pop_back();
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
  }
  return cut + "...";
}

}  // namespace

int32_t MenuTextHeight() { return kMenuTextHeight; }

int32_t MenuTextWidth(Engine& engine, std::string_view utf8) {
  Font* font = MenuFont(engine);
  // Without a font the width is estimated at half the text height per byte, so layout still gets a
  // usable number: 10 bytes give 10 * 15 / 2 = 75 pixels.
  return font ? FontTextWidth(font, utf8) : static_cast<int32_t>(utf8.size()) * kMenuTextHeight / 2;
}

void MenuBarDraw(Engine& engine) {
  const MenuBarState& bar = engine.menuBar;
  Device* device = engine.window.device;
  if (bar.height <= 0 || !device || !engine.platform) return;
  SavedStates saved(device);
  WindowPainter paint{engine, device, bar.height};
  paint.Begin();
  int32_t width = 0, height = 0;
  DeviceBackBufferSize(device, width, height);
  paint.Fill(0, 0, width, bar.height, kBarColour);
  paint.Fill(0, bar.height - 1, width, 1, kBarLineColour);
  // Centres the text in the bar, rounding down: a height of 20 and text of 15 leave 2 pixels above
  // and 3 below.
  const int32_t textTop = (bar.height - bar.textHeight) / 2;
  for (size_t i = 0; i < bar.menus.size(); ++i) {
    const MenuTitle& menu = bar.menus[i];
    if (bar.looping && bar.litMenu == static_cast<int32_t>(i)) {
      // One pixel shorter than the bar, so that the line along its bottom edge stays visible under
      // the lit title.
      paint.Fill(menu.left, 0, menu.width, bar.height - 1, kTitleLitColour);
      paint.Frame(menu.left, 0, menu.width, bar.height - 1, kTitleLitBorder);
    }
    paint.Text(menu.left + bar.titleTextLeft, textTop, kTextColour, menu.text);
  }
  // The bar itself is finished here. The range test on litMenu also guards the index on the next
  // line.
  if (!bar.looping || !bar.dropped || bar.litMenu < 0 || bar.litMenu >= static_cast<int32_t>(bar.menus.size())) return;
  const MenuTitle& menu = bar.menus[static_cast<size_t>(bar.litMenu)];
  // Painted before the panel, which then covers all of it but a strip 3 pixels wide along the
  // right and bottom.
  paint.Fill(menu.dropLeft + 3, menu.dropTop + 3, menu.dropWidth, menu.dropHeight, kShadowColour);
  paint.Fill(menu.dropLeft, menu.dropTop, menu.dropWidth, menu.dropHeight, kDropColour);
  paint.Frame(menu.dropLeft, menu.dropTop, menu.dropWidth, menu.dropHeight, kDropBorder);
  for (size_t i = 0; i < menu.items.size(); ++i) {
    const MenuCommandItem& item = menu.items[i];
    // Command 0 marks a separator: a line one pixel high at half the item's height, ending 3
    // pixels short of the panel's right edge. It is skipped before the lit test, so it is never
    // highlighted.
    if (item.command == 0) {
      paint.Fill(menu.dropLeft + bar.itemTextLeft - 2, item.top + item.height / 2, menu.dropWidth - bar.itemTextLeft - 1, 1,
                 kSeparatorColour);
      continue;
    }
    if (bar.litItem == static_cast<int32_t>(i))
      paint.Fill(menu.dropLeft + 2, item.top, menu.dropWidth - 4, item.height, kItemLitColour);
    paint.Text(menu.dropLeft + bar.itemTextLeft, item.top + (item.height - bar.textHeight) / 2, kTextColour, item.text);
  }
}

void FileWindowDraw(Engine& engine) {
  const FileWindowState& list = engine.picker.window;
  Device* device = engine.window.device;
  if (!list.open || !device || !engine.platform) return;
  // The list can be open without a bar; the offset is then 0 and window and device coordinates
  // agree.
  const int32_t barHeight = std::max(0, engine.menuBar.height);
  SavedStates saved(device);
  WindowPainter paint{engine, device, barHeight};
  paint.Begin();
  const int32_t text = kMenuTextHeight;
  paint.Fill(list.left + 4, list.top + 4, list.width, list.height, kShadowColour);
  paint.Fill(list.left, list.top, list.width, list.height, kDropColour);
  paint.Frame(list.left, list.top, list.width, list.height, kDropBorder);
  // The width left for text after a margin of 10 on each side: a list 400 wide leaves 380.
  const int32_t inner = list.width - 2 * 10;
  paint.Text(list.left + 10, list.top + 8, kTextColour, Fitted(engine, list.title, inner));
  paint.Text(list.left + 10, list.top + 8 + text + 6, kFolderTextColour, Fitted(engine, list.folder + "/  (" + list.pattern + ")", inner));
  // The box is sized for rowsShown rows whatever the number of entries, so a short list leaves
  // white space below its last row.
  paint.Fill(list.left + 8, list.listTop, list.width - 16, list.rowsShown * list.rowHeight, kListBackground);
  paint.Frame(list.left + 8, list.listTop, list.width - 16, list.rowsShown * list.rowHeight, kDropBorder);
  for (int32_t row = 0; row < list.rowsShown; ++row) {
    const int32_t index = list.firstRow + row;
    // Entries are consecutive, so the first index past the end finishes the list: with firstRow 5,
    // row 3 shows entry 8, and with only 8 entries the loop stops there.
    if (index < 0 || index >= static_cast<int32_t>(list.entries.size())) break;
    const FileListEntry& entry = list.entries[static_cast<size_t>(index)];
    const int32_t y = list.listTop + row * list.rowHeight;
    const bool selected = index == list.selected;
    if (selected) paint.Fill(list.left + 9, y, list.width - 18, list.rowHeight, kListSelected);
    const std::string label = entry.folder ? "[" + entry.name + "]" : entry.name;
    // The label starts 14 pixels in and may take inner - 12, which is the list's width less 32, so
    // the room for it ends 18 pixels before the right edge.
    paint.Text(list.left + 14, y + (list.rowHeight - text) / 2,
               selected ? kListSelectedText : entry.folder ? kFolderTextColour : kTextColour,
               Fitted(engine, label, inner - 12));
  }
}

void MenuDrawRelease(Engine& engine) {
  FontDestroy(engine.render.menuFont, engine.window.device);
  // Cleared so that the next MenuFont call makes a new face instead of using the destroyed one.
  engine.render.menuFont = nullptr;
}

}  // namespace qz
