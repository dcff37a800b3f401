// qztool: the content tool. Turns every format the player reads into JSON and back.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/path.h"
#include "common/text.h"
#include "formats/codec.h"
#include "formats/wave.h"
#include "tools/json_strict.h"

namespace {

namespace fs = std::filesystem;

// Goes to stdout with exit code 0 for --help, and to stderr with exit code 2 when the command line
// cannot be understood.
constexpr const char* kUsage =
    "usage: qztool inspect [--partial] FILE           print FILE as JSON\n"
    "       qztool build [--lenient] IN.json OUT      write the file IN.json describes\n"
    "       qztool build-dir [--lenient] SRC DIR      build every SRC/NAME.EXT.json into DIR/NAME.EXT\n"
    "       qztool formats                            list the formats and what is done with each\n"
    "       qztool fx [--glsl] FILE.fx|.fxo           what the player makes of an effect file (runs qzfx)\n"
    "       qztool --help | --version\n"
    "A description is read strictly: a member the file does not keep, a number or text the file\n"
    "cannot hold as given, or a count that disagrees with its list is an error (--lenient takes\n"
    "them as before: unknown members ignored, numbers cut to their fields). inspect of a file that\n"
    "ends early prints what was read and fails, unless --partial.\n";

// How a description is taken.
struct BuildOptions {
  // Skips only BuildOne's comparison of the description with its read-back. Bad JSON, a format
  // that does not match the extension, a problem found by JsonCheck and a file that the codec's
  // inspect refuses still stop the build.
  bool lenient = false;
};

// Returns the exit code so that callers can write `return Fail(...)`. 1 means the work failed;
// main returns 2 for wrong usage.
int Fail(const std::string& text) {
  std::fprintf(stderr, "qztool: %s\n", text.c_str());
  return 1;
}

std::string KindOf(const qz::Json& j) {
  if (j.is_object()) return "an object";
  if (j.is_array()) return "an array";
  if (j.is_string()) return "a text";
  if (j.is_number()) return "a number";
  if (j.is_boolean()) return "a boolean";
  return "null";
}

// Gives back the raw text beside the parsed document because ProblemText scans it again to find
// the line and column of a member. On false, `error` is a whole message that already names the
// path, so BuildOne passes it on unchanged.
bool ReadJson(const std::string& path, qz::Json& doc, std::string& text, std::string& error) {
  if (qz::IsFolder(path)) {
    error = path + " is a folder, not a JSON document";
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!qz::FileReadAll(path, bytes)) {
    error = "cannot open " + path;
    return false;
  }
  text.assign(bytes.begin(), bytes.end());
  try {
    doc = qz::Json::parse(text);
  } catch (const qz::Json::parse_error& e) {
    // The library counts the byte after the fault; the place shown is the fault's own.
    const qz::JsonPlace at = qz::JsonPlaceOfOffset(text, e.byte > 0 ? e.byte - 1 : 0);
    std::string why = e.what();
    const size_t colon = why.rfind(": ");
    if (colon != std::string::npos) why = why.substr(colon + 2);
    error = path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": is not valid JSON (" + why + ")";
    return false;
  }
  return true;
}

// "IN.json:LINE:COLUMN: PATH: TEXT" for a problem of a strict reading.
std::string ProblemText(const std::string& inPath, const std::string& text, const qz::JsonProblem& problem) {
  // The text is scanned for places only once a problem is known. The lookup needs problem.path
  // spelled exactly as JsonPlaces spells it; a path it does not hold leaves just the file name.
  // For {"a":1}, a problem at "a" is shown as IN.json:1:2, the place of the name's opening quote.
  const std::map<std::string, qz::JsonPlace> places = qz::JsonPlaces(text);
  const auto at = places.find(problem.path);
  std::string where = inPath;
  if (at != places.end()) where += ":" + std::to_string(at->second.line) + ":" + std::to_string(at->second.column);
  return where + ": " + (problem.path.empty() ? std::string() : problem.path + ": ") + problem.text;
}

// The library's "type must be number, but is string" in the author's words, with the member's
// place when the library knows it ("(/tracks/0/kind) ").
std::string TypeErrorText(const std::string& what) {
  std::string path;
  const size_t open = what.find("(/");
  const size_t close = what.find(") ", open == std::string::npos ? 0 : open);
  if (open != std::string::npos && close != std::string::npos) {
    std::string token;
    // Runs up to and including the closing parenthesis, which ends the last token just as a slash
    // ends the others. "(/tracks/0/kind) " gives "tracks", then "[0]", then ".kind", so the path
    // reads tracks[0].kind, the notation of the strict reading.
    for (size_t i = open + 2; i <= close; ++i) {
      if (i < close && what[i] != '/') {
        token += what[i];
        continue;
      }
      // A token of digits alone is taken for an array index, so a member whose name is all digits
      // is shown in brackets too.
      const bool index = !token.empty() && token.find_first_not_of("0123456789") == std::string::npos;
      path += index ? "[" + token + "]" : (path.empty() ? "" : ".") + token;
      token.clear();
    }
  }
  // Stands when the message lacks the "type must be" wording, since BuildOne sends every kind of
  // library exception here. 13 and 9 below are the lengths of the two phrases searched for: "type
  // must be number, but is string" becomes "expected a number, found a string".
  std::string expected = "another type", found;
  const size_t must = what.find("type must be ");
  const size_t but = what.find(", but is ");
  if (must != std::string::npos && but != std::string::npos) {
    expected = "a " + what.substr(must + 13, but - must - 13);
    found = ", found a " + what.substr(but + 9);
  }
  return (path.empty() ? std::string("a member") : path) + ": expected " + expected + found;
}

// Builds in memory and writes outPath as the last step, so a description that fails a check leaves
// an existing output file untouched. Each return of false sets `error` to a message for the user.
bool BuildOne(const std::string& inPath, const std::string& outPath, const BuildOptions& options, std::string& error) {
  qz::Json doc;
  std::string text;
  if (!ReadJson(inPath, doc, text, error)) return false;
  if (!doc.is_object()) {
    error = inPath + ": expected a JSON object, found " + KindOf(doc);
    return false;
  }
  // The output's extension is the format unless the document has a "format" member, which takes
  // precedence.
  const std::string extension(qz::FileExtension(outPath));
  std::string format = extension;
  if (doc.contains("format")) {
    if (!doc["format"].is_string()) {
      error = inPath + ": format: expected a text such as \"QZV\", found " + KindOf(doc["format"]);
      return false;
    }
    format = doc["format"].get<std::string>();
  }
  const qz::FormatCodec* codec = qz::FormatCodecFind(format);
  if (!codec || !codec->build) {
    error = inPath + ": unknown format \"" + format + "\"";
    return false;
  }
  // A file whose extension names another format would be read as that format.
  const qz::FormatCodec* byExtension = qz::FormatCodecFind(extension);
  // Compares the codecs found, not the names. An extension that no codec claims passes, so a
  // document that names its format can be written to a file with any such extension.
  if (byExtension && byExtension != codec) {
    error = inPath + ": format \"" + codec->format + "\" does not match the extension of " + outPath;
    return false;
  }
  std::vector<uint8_t> bytes;
  bool built = false;
  {
    // Must stay alive across the build and be read before this block ends. A problem it holds
    // overrides a build that reported success and replaces an error set by the codec or by a
    // catch.
    qz::JsonCheck check;
    try {
      built = codec->build(doc, bytes, error);
    } catch (const qz::Json::exception& e) {
      error = TypeErrorText(e.what());
      built = false;
    } catch (const std::bad_alloc&) {
      error = "the document describes more than fits in memory";
      built = false;
    }
    if (!check.problem.empty()) {
      error = check.problem;
      built = false;
    }
  }
  if (!built) {
    error = inPath + ": " + error;
    return false;
  }
  // What the player would refuse is not written; strictly, neither is a file that does not hold
  // what its description says.
  if (codec->inspect) {
    // Uses the table's own inspect, not InspectorOf, whose WAVE JSON does not build back and so
    // could not be compared with the description. A codec without inspect has its bytes written
    // without either check.
    qz::Json back;
    std::string reason;
    if (!codec->inspect(bytes, back, reason)) {
      error = inPath + ": the player would refuse this " + codec->format + " file: " + reason;
      return false;
    }
    if (!options.lenient) {
      if (const std::optional<qz::JsonProblem> problem = qz::JsonStrictProblem(doc, back)) {
        error = ProblemText(inPath, text, *problem);
        return false;
      }
    }
  }
  if (!qz::FileWriteAll(outPath, bytes)) {
    error = "cannot write " + outPath;
    return false;
  }
  return true;
}

// WAVE is read here rather than through the codec table: its JSON describes the file as the player
// sees it and does not build back into one (the table's build takes a list of tones).
qz::InspectFn InspectorOf(const qz::FormatCodec& codec) {
  // The format is a C string; without the string_view, == would compare addresses instead of
  // characters. The result may be null, which Inspect and the `formats` listing both test for.
  return std::string_view(codec.format) == "WAVE" ? qz::WaveToJson : codec.inspect;
}

int Inspect(const std::string& path, bool partial) {
  if (qz::IsFolder(path)) return Fail(path + " is a folder");
  std::vector<uint8_t> bytes;
  if (!qz::FileReadAll(path, bytes)) return Fail("cannot open " + path);
  // The reader is chosen by the extension alone; the contents play no part in the choice.
  const qz::FormatCodec* codec = qz::FormatCodecFind(qz::FileExtension(path));
  const qz::InspectFn inspect = codec ? InspectorOf(*codec) : nullptr;
  if (!inspect) return Fail(path + ": no reader for this extension");
  qz::Json doc;
  std::string error;
  if (!inspect(bytes, doc, error)) return Fail(path + ": " + error);
  std::printf("%s\n", doc.dump(2).c_str());
  // What was read is shown either way; a file that ends early is not taken as whole.
  if (doc.value("truncated", false) || doc.value("damaged", false)) {
    if (partial) return 0;
    // Pushes the buffered JSON out before Fail writes to stderr, so the message follows the output
    // when both go to the same place.
    std::fflush(stdout);
    return Fail(path + ": the file ends early: what was read is shown, the rest is missing (--partial takes it)");
  }
  return 0;
}

// Carried by reference through the recursion of BuildFolder, so the counts cover the whole tree.
struct DirBuild {
  fs::path src, dst, dstInSource;  // dstInSource: the output folder when it lies inside src
  BuildOptions options;
  // `built` includes files that were merely copied; `failed` includes folders that could not be
  // read. Any failure makes BuildDir return 1.
  int built = 0, failed = 0;
};

void BuildFolder(DirBuild& run, const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    std::fprintf(stderr, "qztool: cannot read %s: %s\n", folder.string().c_str(), ec.message().c_str());
    ++run.failed;
    return;
  }
  // The folder is listed in full before anything is built. When DIR is SRC itself, outputs land in
  // the folder being listed, and whether a running iterator would meet them is unspecified.
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  // A listing that breaks off counts as a failure, but the entries read so far are still built.
  if (ec) {
    std::fprintf(stderr, "qztool: cannot read %s: %s\n", folder.string().c_str(), ec.message().c_str());
    ++run.failed;
  }
  for (const fs::directory_entry& entry : entries) {
    const fs::path& p = entry.path();
    // Skips names with a leading dot, and for a folder everything beneath it.
    if (p.filename().string()[0] == '.') continue;
    if (entry.is_directory(ec)) {
      // Compares the folders themselves rather than their spelling: p is written as SRC was given,
      // while dstInSource is canonical. Without this, a second run would copy the first run's
      // output into a further level of DIR.
      if (!run.dstInSource.empty() && fs::equivalent(p, run.dstInSource, ec)) continue;  // our own output
      BuildFolder(run, p);
      continue;
    }
    if (!entry.is_regular_file(ec)) continue;
    // Taken relative to the root of the source, not to `folder`, so subfolders keep their place:
    // SRC/a/x.json belongs under DIR/a.
    fs::path out = run.dst / fs::relative(p, run.src, ec);
    fs::create_directories(out.parent_path(), ec);
    std::string error;
    if (p.extension() == ".json") {
      // Removes just the last extension, so BuildOne can take the format from the one that
      // remains. A plain NAME.json has none left, and its format has to come from its "format"
      // member.
      out.replace_extension();  // NAME.EXT.json -> NAME.EXT
      if (!BuildOne(p.string(), out.string(), run.options, error)) {
        std::fprintf(stderr, "qztool: %s\n", error.c_str());
        ++run.failed;
        continue;
      }
    } else {
      fs::copy_file(p, out, fs::copy_options::overwrite_existing, ec);
      if (ec) {
        std::fprintf(stderr, "qztool: cannot copy %s: %s\n", p.string().c_str(), ec.message().c_str());
        ++run.failed;
        continue;
      }
    }
    ++run.built;
  }
}

int BuildDir(const std::string& src, const std::string& dst, const BuildOptions& options) {
  if (!qz::IsFolder(src)) return Fail(src + " is not a folder");
  std::error_code ec;
  fs::create_directories(dst, ec);
  // The second test catches a path that exists but is not a folder. DIR must exist before the
  // canonical paths are taken below, since fs::canonical fails on a missing path.
  if (ec || !qz::IsFolder(dst)) return Fail("cannot create " + dst + (ec ? ": " + ec.message() : std::string()));
  DirBuild run;
  run.options = options;
  run.src = src;
  run.dst = dst;
  // An output folder inside the source is not read back as input.
  const fs::path source = fs::canonical(src, ec), output = fs::canonical(dst, ec);
  if (!ec) {
    // The closing slashes keep a sibling from matching: /w/src2/ does not begin with /w/src/,
    // while /w/src/out/ does. The size test leaves out DIR equal to SRC, where skipping the output
    // would skip all the input.
    const std::string s = source.string() + "/", o = output.string() + "/";
    if (o.size() > s.size() && o.compare(0, s.size(), s) == 0) run.dstInSource = output;
  }
  BuildFolder(run, run.src);
  std::fprintf(stderr, "qztool: %d files in %s%s\n", run.built, dst.c_str(), run.failed ? ", some failed" : "");
  return run.failed ? 1 : 0;
}

// `qztool fx`: checking an effect needs a GL context, which qztool does not link; qzfx, built and
// installed beside it, does the work with the arguments as given and its exit code.
int RunEffectChecker(int argc, char** argv) {
  std::vector<std::string> texts = {"qzfx"};
  for (int i = 2; i < argc; ++i) texts.emplace_back(argv[i]);
  // Holds pointers into `texts`, so they are taken only once that vector is complete; growing it
  // afterwards could move the strings. The exec calls need the null pointer at the end.
  std::vector<char*> args;
  for (std::string& t : texts) args.push_back(t.data());
  args.push_back(nullptr);
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::string beside = (self.parent_path() / "qzfx").string();
    // Returns only if it fails, as on success qzfx replaces this process. A failure falls through
    // to the search of the PATH, and Fail is reached when that fails as well.
    execv(beside.c_str(), args.data());
  }
  execvp("qzfx", args.data());
  return Fail("fx: the effect checker qzfx is neither beside qztool nor on the PATH");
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
  if (command == "--version") {
    std::printf("qztool %s\n", QZ_VERSION);
    return 0;
  }
  if (command == "formats") {
    for (const qz::FormatCodec& c : qz::FormatCodecs())
      std::printf("%s\t.%s\t%s%s\n", c.format, c.extension, InspectorOf(c) ? "inspect " : "",
                  c.build ? "build" : "");
    return 0;
  }
  // Handled before the options are sorted out, so that arguments such as --glsl reach qzfx
  // untouched.
  if (command == "fx") return RunEffectChecker(argc, argv);
  // Options follow the command: inspect takes --partial, the builds --lenient.
  std::vector<std::string> args;
  bool partial = false;
  BuildOptions options;
  // An option may stand anywhere after the command. One that does not belong to the command is
  // kept as a plain argument: `inspect --lenient FILE` then has two arguments instead of one and
  // ends in the usage text.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--partial" && command == "inspect") partial = true;
    else if (arg == "--lenient" && (command == "build" || command == "build-dir")) options.lenient = true;
    else args.push_back(arg);
  }
  if (command == "inspect" && args.size() == 1) return Inspect(args[0], partial);
  if (command == "build" && args.size() == 2) {
    std::string error;
    if (!BuildOne(args[0], args[1], options, error)) return Fail(error);
    return 0;
  }
  if (command == "build-dir" && args.size() == 2) return BuildDir(args[0], args[1], options);
  // A known command with the wrong number of arguments also arrives here, and gets the usage text
  // without this line.
  if (command != "inspect" && command != "build" && command != "build-dir")
    std::fprintf(stderr, "qztool: unknown command \"%s\"\n", command.c_str());
  std::fprintf(stderr, "%s", kUsage);
  return 2;
}
