// Program files (.QZS) <-> JSON:
// {"format": "QZS", "tag": "QZS ", "version": 2003050,
//  "variables": [{"name": "n", "type": 0, "value": 7.5}, {"name": "s", "type": 1, "text": "abc"}],
//  "pages": [{"name": "メイン", "commands": [{"opcode": 6, "a": [0,0,0,0,0], "text": "hi",
//                                           "b": [0,0,0,0,0], "v": [-1,-1,-1,-1,-1]}]}]}
// Missing members take their defaults: tag "QZS ", version 2003050, type 0, values 0, spare
// integers 0, selectors -1. A tag that is not four printable characters is an array of 4 bytes.
#include <algorithm>
#include <cstdint>

#include "common/byte_reader.h"
#include "common/text.h"
#include "formats/codec.h"
#include "formats/qzs.h"

namespace qz {

namespace {

// "メイン" ("Main") in code page 932: the main page a program without pages still has.
constexpr const char* kMainPageName = "\x83\x81\x83\x43\x83\x93";

// A text as the program keeps it: up to its first zero byte.
Json FieldText(const std::string& text) {
  Text256 kept;
  kept.set(text);
  return JsonText(kept.view());
}

const Json* JsonMember(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return nullptr;
  return &object[key];
}

Json FloatArray(const std::array<float, kProgramOperands>& v) {
  Json a = Json::array();
  for (float f : v) a.push_back(JsonFloat(f));
  return a;
}

Json IntArray(const std::array<int32_t, kProgramOperands>& v) {
  Json a = Json::array();
  for (int32_t i : v) a.push_back(i);
  return a;
}

void WriteFloats(ByteWriter& w, const Json* j) {
  for (size_t i = 0; i < kProgramOperands; ++i)
    w.f32(j && j->is_array() && i < j->size() ? JsonToFloat((*j)[i]) : 0.0f);
}

void WriteInts(ByteWriter& w, const Json* j, int32_t fallback) {
  for (size_t i = 0; i < kProgramOperands; ++i) {
    w.i32(j && j->is_array() && i < j->size() ? JsonToInt((*j)[i], fallback) : fallback);
  }
}

bool TagPrintable(const uint8_t (&tag)[4]) {
  for (uint8_t c : tag)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

}  // namespace

bool QzsInspect(std::span<const uint8_t> bytes, Json& out, std::string& error) {
  QzsFile file;
  if (!QzsParse(bytes, file)) {
    error = "the program file ends early or is damaged (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  out = Json::object();
  out["format"] = "QZS";
  if (TagPrintable(file.tag)) out["tag"] = std::string(reinterpret_cast<const char*>(file.tag), 4);
  else out["tag"] = Json::array({file.tag[0], file.tag[1], file.tag[2], file.tag[3]});
  out["version"] = file.version;
  Json variables = Json::array();
  for (const QzsVariable& variable : file.variables) {
    Json v = {{"name", FieldText(variable.name)}, {"type", variable.type}};
    if (variable.type == 0) v["value"] = JsonFloat(variable.value);
    if (variable.type == 1) v["text"] = FieldText(variable.text);
    variables.push_back(v);
  }
  out["variables"] = variables;
  Json pages = Json::array();
  for (const QzsPage& page : file.pages) {
    Json commands = Json::array();
    for (const QzsCommand& c : page.commands) {
      commands.push_back({{"opcode", c.opcode},
                          {"a", FloatArray(c.values)},
                          {"text", FieldText(c.text)},
                          {"b", IntArray(c.spare)},
                          {"v", IntArray(c.selectors)}});
    }
    pages.push_back({{"name", FieldText(page.name)}, {"commands", commands}});
  }
  // A program always has its main page, even when the file gives none.
  if (file.pages.empty()) pages.push_back({{"name", FieldText(kMainPageName)}, {"commands", Json::array()}});
  out["pages"] = pages;
  if (file.bytesUsed < bytes.size()) out["trailingBytes"] = bytes.size() - file.bytesUsed;
  return true;
}

bool QzsBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error) {
  if (!doc.is_object()) {
    error = "a program is a JSON object";
    return false;
  }
  ByteWriter w;
  uint8_t tag[4] = {'Q', 'Z', 'S', ' '};
  if (const Json* t = JsonMember(doc, "tag")) {
    if (t->is_string()) {
      const std::string s = t->get<std::string>();
      for (size_t i = 0; i < 4; ++i) tag[i] = i < s.size() ? static_cast<uint8_t>(s[i]) : 0;
    } else if (t->is_array()) {
      for (size_t i = 0; i < 4; ++i)
        tag[i] = i < t->size() ? static_cast<uint8_t>(JsonToInt((*t)[i], 0)) : 0;
    }
  }
  w.bytes(tag, 4);
  w.i32(JsonInt(doc, "version", kProgramFormatVersion));

  const Json* variables = JsonMember(doc, "variables");
  if (variables && !variables->is_array()) {
    error = "\"variables\" must be an array";
    return false;
  }
  w.i32(variables ? static_cast<int32_t>(variables->size()) : 0);
  if (variables) {
    for (const Json& v : *variables) {
      const Json* name = JsonMember(v, "name");
      w.counted(name ? JsonToText(*name) : std::string());
      const int32_t type = JsonInt(v, "type", 0);
      w.i32(type);
      if (type == 0) {
        const Json* value = JsonMember(v, "value");
        w.f32(value ? JsonToFloat(*value) : 0.0f);
      } else if (type == 1) {
        const Json* text = JsonMember(v, "text");
        w.counted(text ? JsonToText(*text) : std::string());
      }
    }
  }

  const Json* pages = JsonMember(doc, "pages");
  if (pages && !pages->is_array()) {
    error = "\"pages\" must be an array";
    return false;
  }
  w.i32(pages ? static_cast<int32_t>(pages->size()) : 0);
  if (pages) {
    for (const Json& page : *pages) {
      const Json* name = JsonMember(page, "name");
      w.counted(name ? JsonToText(*name) : std::string());
      const Json* commands = JsonMember(page, "commands");
      if (commands && !commands->is_array()) {
        error = "\"commands\" must be an array";
        return false;
      }
      w.i32(commands ? static_cast<int32_t>(commands->size()) : 0);
      if (!commands) continue;
      for (const Json& c : *commands) {
        w.i32(JsonInt(c, "opcode", 0));
        WriteFloats(w, JsonMember(c, "a"));
        const Json* text = JsonMember(c, "text");
        w.counted(text ? JsonToText(*text) : std::string());
        WriteInts(w, JsonMember(c, "b"), 0);
        WriteInts(w, JsonMember(c, "v"), -1);
      }
    }
  }
  out = std::move(w.data);
  return true;
}

}  // namespace qz
