/*
 * Turns a QzsFile record into a JSON document and back. QzsToJson writes variables and pages in
 * file order, and QzsFromJson rebuilds them by appending to a fresh record. Missing members are
 * filled with defaults, while a root, variable list, page list or command list of the wrong kind
 * ends the reading with a message. The limits on variables, pages and commands are not applied
 * here.
 */
#include "formats/qzs_json.h"

#include <cstdint>

namespace qz {

namespace {

// "メイン" ("Main") in code page 932: the main page a program without pages still has.
constexpr const char* kMainPageName = "\x83\x81\x83\x43\x83\x93";

// A pointer lets callers tell an absent member, nullptr, from one that is present but null. It
// points into object, so it must not outlive it.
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

// Always yields five values: a null pointer or a non-array gives all zeros, [1, 2] gives 1, 2, 0,
// 0, 0, and entries past the fifth are ignored.
std::array<float, kProgramOperands> FloatsOf(const Json* j) {
  std::array<float, kProgramOperands> v{};
  for (size_t i = 0; i < kProgramOperands; ++i) v[i] = j && j->is_array() && i < j->size() ? JsonToFloat((*j)[i]) : 0.0f;
  return v;
}

// Works like FloatsOf with a chosen filler: [7] with a fallback of -1 gives 7, -1, -1, -1, -1.
std::array<int32_t, kProgramOperands> IntsOf(const Json* j, int32_t fallback) {
  std::array<int32_t, kProgramOperands> v{};
  for (size_t i = 0; i < kProgramOperands; ++i)
    v[i] = j && j->is_array() && i < j->size() ? JsonToInt((*j)[i], fallback) : fallback;
  return v;
}

std::string TextOf(const Json& object, const char* key) {
  const Json* j = JsonMember(object, key);
  return j ? JsonToText(*j) : std::string();
}

// Accepts 0x20 to 0x7e, so the space that ends the default tag counts as printable. Such bytes are
// plain ASCII and can stand in a JSON string unchanged.
bool TagPrintable(const uint8_t (&tag)[4]) {
  for (uint8_t c : tag)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

}  // namespace

Json QzsToJson(const QzsFile& file) {
  Json out = Json::object();
  out["format"] = "QZS";
  // The length is given because the tag has no terminating zero. Other tags become four numbers,
  // and QzsFromJson takes either form.
  if (TagPrintable(file.tag)) out["tag"] = std::string(reinterpret_cast<const char*>(file.tag), 4);
  else out["tag"] = Json::array({file.tag[0], file.tag[1], file.tag[2], file.tag[3]});
  out["version"] = file.version;
  Json variables = Json::array();
  for (const QzsVariable& variable : file.variables) {
    Json v = {{"name", JsonText(variable.name)}, {"type", variable.type}};
    // The type decides which payload is written, as in the file layout; types other than 0 and 1
    // have a name and type only.
    if (variable.type == 0) v["value"] = JsonFloat(variable.value);
    if (variable.type == 1) v["text"] = JsonText(variable.text);
    variables.push_back(v);
  }
  out["variables"] = variables;
  Json pages = Json::array();
  for (const QzsPage& page : file.pages) {
    Json commands = Json::array();
    for (const QzsCommand& c : page.commands) {
      commands.push_back({{"opcode", c.opcode},
                          {"a", FloatArray(c.values)},
                          {"text", JsonText(c.text)},
                          {"b", IntArray(c.spare)},
                          {"v", IntArray(c.selectors)}});
    }
    pages.push_back({{"name", JsonText(page.name)}, {"commands", commands}});
  }
  // A program always has its main page, even when the file gives none.
  if (file.pages.empty()) pages.push_back({{"name", JsonText(kMainPageName)}, {"commands", Json::array()}});
  out["pages"] = pages;
  // For information only: QzsFromJson does not read it, and QzsWrite puts nothing after the last
  // page.
  if (file.trailingBytes > 0) out["trailingBytes"] = file.trailingBytes;
  return out;
}

// Resets out before any check, so a false return leaves a fresh record or the part read before the
// error.
bool QzsFromJson(const Json& doc, QzsFile& out, std::string* error) {
  out = QzsFile{};
  if (!doc.is_object()) {
    if (error) *error = "a program is a JSON object";
    return false;
  }
  if (const Json* t = JsonMember(doc, "tag")) {
    if (t->is_string()) {
      const std::string s = t->get<std::string>();
      // Short tags are filled up with zero bytes and long ones cut: "QZ" becomes 'Q', 'Z', 0, 0. A
      // tag that is neither string nor array leaves the default.
      for (size_t i = 0; i < 4; ++i) out.tag[i] = i < s.size() ? static_cast<uint8_t>(s[i]) : 0;
    } else if (t->is_array()) {
      for (size_t i = 0; i < 4; ++i)
        out.tag[i] = i < t->size() ? static_cast<uint8_t>(JsonToInt((*t)[i], 0)) : 0;
    }
  }
  out.version = JsonInt(doc, "version", kProgramFormatVersion);

  const Json* variables = JsonMember(doc, "variables");
  if (variables && !variables->is_array()) {
    if (error) *error = "\"variables\" must be an array";
    return false;
  }
  if (variables) {
    for (const Json& v : *variables) {
      QzsVariable& variable = out.variables.emplace_back();
      variable.name = TextOf(v, "name");
      variable.type = JsonInt(v, "type", 0);
      if (variable.type == 0) {
        const Json* value = JsonMember(v, "value");
        variable.value = value ? JsonToFloat(*value) : 0.0f;
      } else if (variable.type == 1) {
        variable.text = TextOf(v, "text");
      }
    }
  }

  const Json* pages = JsonMember(doc, "pages");
  if (pages && !pages->is_array()) {
    if (error) *error = "\"pages\" must be an array";
    return false;
  }
  if (pages) {
    for (const Json& p : *pages) {
      // The reference stays valid while commands are added, because out.pages itself grows only at
      // the start of the next round.
      QzsPage& page = out.pages.emplace_back();
      page.name = TextOf(p, "name");
      const Json* commands = JsonMember(p, "commands");
      if (commands && !commands->is_array()) {
        if (error) *error = "\"commands\" must be an array";
        return false;
      }
      if (!commands) continue;
      for (const Json& c : *commands) {
        QzsCommand& command = page.commands.emplace_back();
        command.opcode = JsonInt(c, "opcode", 0);
        command.values = FloatsOf(JsonMember(c, "a"));
        command.text = TextOf(c, "text");
        command.spare = IntsOf(JsonMember(c, "b"), 0);
        // Missing selectors become -1, unlike the spare integers, for which 0 is the filler.
        command.selectors = IntsOf(JsonMember(c, "v"), -1);
      }
    }
  }
  return true;
}

}  // namespace qz
