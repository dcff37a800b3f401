// qztool: the content tool. Turns every format the player reads into JSON and back.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/path.h"
#include "common/text.h"
#include "formats/codec.h"

namespace {

constexpr const char* kUsage =
    "usage: qztool inspect FILE             print FILE as JSON\n"
    "       qztool build IN.json OUT        write the file IN.json describes\n"
    "       qztool build-dir SRC DIR        build every SRC/NAME.EXT.json into DIR/NAME.EXT\n"
    "       qztool formats                  list the formats\n";

int Fail(const std::string& text) {
  std::fprintf(stderr, "qztool: %s\n", text.c_str());
  return 1;
}

bool ReadJson(const std::string& path, qz::Json& doc, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  doc = qz::Json::parse(in, nullptr, false);
  if (doc.is_discarded()) {
    error = path + " is not valid JSON";
    return false;
  }
  return true;
}

bool BuildOne(const std::string& inPath, const std::string& outPath, std::string& error) {
  qz::Json doc;
  if (!ReadJson(inPath, doc, error)) return false;
  std::string format = doc.value("format", "");
  if (format.empty()) format = std::string(qz::FileExtension(outPath));
  const qz::FormatCodec* codec = qz::FormatCodecFind(format);
  if (!codec || !codec->build) {
    error = inPath + ": unknown format \"" + format + "\"";
    return false;
  }
  std::vector<uint8_t> bytes;
  bool built = false;
  try {
    built = codec->build(doc, bytes, error);
  } catch (const std::exception& e) {
    // A member of the wrong type in a hand-written document.
    error = e.what();
  }
  if (!built) {
    error = inPath + ": " + error;
    return false;
  }
  if (!qz::FileWriteAll(outPath, bytes)) {
    error = "cannot write " + outPath;
    return false;
  }
  return true;
}

int Inspect(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!qz::FileReadAll(path, bytes)) return Fail("cannot open " + path);
  const qz::FormatCodec* codec = qz::FormatCodecFind(qz::FileExtension(path));
  if (!codec || !codec->inspect) return Fail(path + ": no reader for this extension");
  qz::Json doc;
  std::string error;
  if (!codec->inspect(bytes, doc, error)) return Fail(path + ": " + error);
  std::printf("%s\n", doc.dump(2).c_str());
  return 0;
}

int BuildDir(const std::string& src, const std::string& dst) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dst, ec);
  if (ec) return Fail("cannot create " + dst);
  int built = 0, failed = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src, ec)) {
    if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
    const fs::path rel = fs::relative(entry.path(), src);
    fs::path out = fs::path(dst) / rel;
    fs::create_directories(out.parent_path(), ec);
    std::string error;
    if (entry.path().extension() == ".json") {
      out.replace_extension();  // NAME.EXT.json -> NAME.EXT
      if (!BuildOne(entry.path().string(), out.string(), error)) {
        std::fprintf(stderr, "qztool: %s\n", error.c_str());
        ++failed;
        continue;
      }
    } else {
      fs::copy_file(entry.path(), out, fs::copy_options::overwrite_existing, ec);
      if (ec) { ++failed; continue; }
    }
    ++built;
  }
  std::fprintf(stderr, "qztool: %d files in %s%s\n", built, dst.c_str(), failed ? ", some failed" : "");
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::printf("%s", kUsage);
    return 0;
  }
  if (command == "formats") {
    for (const qz::FormatCodec& c : qz::FormatCodecs())
      std::printf("%s\t.%s\t%s%s\n", c.format, c.extension, c.inspect ? "inspect " : "", c.build ? "build" : "");
    return 0;
  }
  if (command == "inspect" && argc == 3) return Inspect(argv[2]);
  if (command == "build" && argc == 4) {
    std::string error;
    if (!BuildOne(argv[2], argv[3], error)) return Fail(error);
    return 0;
  }
  if (command == "build-dir" && argc == 4) return BuildDir(argv[2], argv[3]);
  std::fprintf(stderr, "%s", kUsage);
  return 2;
}
