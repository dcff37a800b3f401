/*
 * Splits the text of a Direct3D effect in two: a description of its techniques, passes, samplers,
 * textures and parameters, and a source for the HLSL compiler with the effect-only parts blanked.
 * FxParse sorts out binary input, cleans the text, cuts it into tokens and runs Parser over them.
 * The parser collects edits on the way and applies them at the end, once the use of samplers in
 * the whole text is known. Tokens, edits and string views all refer to the same cleaned text,
 * which must stay alive and unchanged meanwhile. The first error ends the parse.
 */
#include "formats/fx.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "common/byte_reader.h"
#include "common/text.h"

namespace qz {

namespace {

// A compiled effect starts with this 32-bit tag (little-endian).
constexpr uint32_t kCompiledEffectTag = 0xFEFF0901u;

// Comments and preprocessor lines give no token. Every punctuation character is a token of its
// own, so `==` arrives as two `=`.
enum class TokenKind : uint8_t { Ident, Number, String, Punct };

// A half-open byte range [begin, end) of the cleaned text, with the line it starts on, counted
// from 1.
struct Token {
  TokenKind kind = TokenKind::Punct;
  uint32_t begin = 0, end = 0;
  int32_t line = 1;
};

// A change to the text handed to the compiler. `blank`: spaces over [begin, end), newlines kept.
struct Edit {
  // Byte offsets into the cleaned text. `text` is used when `blank` is false and may be longer or
  // shorter than the range it replaces.
  uint32_t begin = 0, end = 0;
  bool blank = true;
  std::string text;
};

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }

// Bytes beyond ASCII can only stand in comments and strings, where the compiler has no use for
// them; a CP932 character whose second byte is a backslash would otherwise join a comment to the
// next line. Line ends become plain newlines so lines count the same everywhere.
std::string CleanText(std::span<const uint8_t> raw) {
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const uint8_t c = raw[i];
    const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    // The pair 0x95 0x5C, whose second byte is a backslash, becomes two spaces. Each input byte
    // gives exactly one output byte, so offsets in the cleaned text are also offsets in the file.
    if (lead && i + 1 < raw.size() && raw[i + 1] >= 0x40 && raw[i + 1] != 0x7F && raw[i + 1] <= 0xFC) {
      text += "  ";
      ++i;
    } else if (c >= 0x80) {
      text += ' ';
    } else if (c == '\r') {
      // The CR of a CR LF pair becomes a space and the LF then ends the line; a lone CR becomes
      // the newline itself. Either way one line end counts once.
      text += i + 1 < raw.size() && raw[i + 1] == '\n' ? ' ' : '\n';
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

// Cuts the text in one pass and has no failure: an unclosed comment runs to the end of the text,
// an unclosed string stops at the end of its line. Macros are not expanded, and the tokens of both
// branches of an `#if` reach the parser.
std::vector<Token> Tokenize(const std::string& text) {
  std::vector<Token> tokens;
  int32_t line = 1;
  bool lineStart = true;  // only blanks so far on this line
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '\n') { ++line; lineStart = true; ++i; continue; }
    if (c == ' ' || c == '\t' || c == '\f' || c == '\v') { ++i; continue; }
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      while (i < n && text[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      i += 2;
      while (i < n && !(text[i] == '*' && i + 1 < n && text[i + 1] == '/')) {
        if (text[i] == '\n') ++line;
        ++i;
      }
      i = i < n ? i + 2 : n;
      continue;
    }
    // Comments do not clear `lineStart`, so a directive may follow one on the same line. A '#'
    // after any token is plain punctuation.
    if (c == '#' && lineStart) {
      // Preprocessor lines are the compiler's business; a backslash continues them.
      while (i < n && text[i] != '\n') {
        if (text[i] == '\\' && i + 1 < n && text[i + 1] == '\n') { ++line; ++i; }
        ++i;
      }
      continue;
    }
    lineStart = false;
    Token t;
    t.begin = static_cast<uint32_t>(i);
    t.line = line;
    if (IsIdentStart(c)) {
      t.kind = TokenKind::Ident;
      while (i < n && IsIdentChar(text[i])) ++i;
    } else if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(text[i + 1]))) {
      t.kind = TokenKind::Number;
      while (i < n) {
        const char d = text[i];
        if (IsIdentChar(d) || d == '.') { ++i; continue; }
        // A sign belongs to the number only after an exponent letter: `2.5e-3` is one token. In
        // `0x1E-5` the E is a hex digit, so the token ends at `0x1E` and the minus stands alone.
        if ((d == '+' || d == '-') && (text[i - 1] == 'e' || text[i - 1] == 'E') && !(text[t.begin] == '0' && i > t.begin + 1 && (text[t.begin + 1] == 'x' || text[t.begin + 1] == 'X'))) {
          ++i;
          continue;
        }
        break;
      }
    } else if (c == '"') {
      t.kind = TokenKind::String;
      // A backslash takes the next character with it, so an escaped quote does not end the string.
      // It does not take a newline, which keeps the line count right.
      ++i;
      while (i < n && text[i] != '"' && text[i] != '\n') i += text[i] == '\\' && i + 1 < n && text[i + 1] != '\n' ? 2 : 1;
      if (i < n && text[i] == '"') ++i;
    } else {
      t.kind = TokenKind::Punct;
      ++i;
    }
    t.end = static_cast<uint32_t>(i);
    tokens.push_back(t);
  }
  return tokens;
}

// Works with one index into the token list: each reading method gets the index where its construct
// starts and returns the index after it. After an error the methods mostly return the end of the
// list, and the loops stop because `error_` is no longer empty. Edits and shader names pile up in
// the members, so an object serves for one Run.
class Parser {
 public:
  Parser(const std::string& text, std::vector<Token> tokens, FxFile& out)
      : text_(text), tokens_(std::move(tokens)), out_(out) {}

  bool Run(std::string& error) {
    size_t i = 0;
    while (i < tokens_.size() && error_.empty()) {
      if (IsPunct(i, ';')) { ++i; continue; }
      // The keywords must be tested before Declaration, which would take `technique` or `struct`
      // for the name of a type.
      if (IsWordCi(i, "technique")) { i = Technique(i); continue; }
      // Blocks and typedefs stay in the source for the compiler and add nothing to the FxFile.
      if (IsWord(i, "struct") || IsWord(i, "cbuffer") || IsWord(i, "tbuffer")) { i = SkipBlockStatement(i); continue; }
      if (IsWord(i, "typedef")) { i = SkipToSemicolon(i); continue; }
      i = Declaration(i);
    }
    if (!error_.empty()) { error = error_; return false; }
    // This needs the complete sampler list and adds edits of its own, so it comes after the loop
    // and before ApplyEdits.
    RetypeSamplers();
    out_.source = ApplyEdits();
    return true;
  }

 private:
  // ---- tokens ----
  std::string_view Text(size_t i) const {
    // An index past the end gives an empty view, and the Is... tests give false there, so callers
    // can look several tokens ahead without checking bounds.
    if (i >= tokens_.size()) return {};
    return std::string_view(text_).substr(tokens_[i].begin, tokens_[i].end - tokens_[i].begin);
  }
  int32_t Line(size_t i) const {
    if (tokens_.empty()) return 1;
    // An index past the end reports the line of the last token, which serves errors found at the
    // end of the file.
    return tokens_[std::min(i, tokens_.size() - 1)].line;
  }
  bool IsPunct(size_t i, char c) const {
    return i < tokens_.size() && tokens_[i].kind == TokenKind::Punct && text_[tokens_[i].begin] == c;
  }
  bool IsIdent(size_t i) const { return i < tokens_.size() && tokens_[i].kind == TokenKind::Ident; }
  bool IsWord(size_t i, std::string_view w) const { return IsIdent(i) && Text(i) == w; }
  bool IsWordCi(size_t i, std::string_view w) const { return IsIdent(i) && EqualsIgnoreCase(Text(i), w); }

  bool Fail(size_t i, const std::string& what) {
    // Keeps the first message; calls made while the methods unwind do not replace it.
    if (error_.empty()) error_ = StringFormat("line %d: %s", Line(i), what.c_str());
    return false;
  }

  // At an opening bracket: the index after its partner; brackets of the other kinds nest inside.
  size_t SkipBalanced(size_t i) {
    // One counter serves all three kinds of bracket. Over `{ ( ) }` it goes 1, 2, 1, 0, and the
    // index after the last brace is returned.
    int32_t depth = 0;
    const size_t start = i;
    for (; i < tokens_.size(); ++i) {
      if (tokens_[i].kind != TokenKind::Punct) continue;
      const char c = text_[tokens_[i].begin];
      if (c == '{' || c == '(' || c == '[') ++depth;
      if (c == '}' || c == ')' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    Fail(start, StringFormat("'%c' is never closed", text_[tokens_[start].begin]));
    return tokens_.size();
  }

  // From `i`, past the next ';' that stands outside brackets.
  size_t SkipToSemicolon(size_t i) {
    while (i < tokens_.size()) {
      if (IsPunct(i, ';')) return i + 1;
      if (IsPunct(i, '{') || IsPunct(i, '(') || IsPunct(i, '[')) { i = SkipBalanced(i); continue; }
      ++i;
    }
    return i;
  }

  // The braces are passed first because the members inside end with ';' too, and the first of
  // those must not end the statement.
  size_t SkipBlockStatement(size_t i) {
    while (i < tokens_.size() && !IsPunct(i, '{') && !IsPunct(i, ';')) ++i;
    if (IsPunct(i, '{')) i = SkipBalanced(i);
    return SkipToSemicolon(i);
  }

  // At '<' of an annotation list: past its '>'.
  size_t SkipAnnotations(size_t i) {
    const size_t start = i;
    // A '>' inside a quoted string is part of a String token and does not close the list.
    for (++i; i < tokens_.size(); ++i)
      if (IsPunct(i, '>')) return i + 1;
    Fail(start, "annotation list is never closed");
    return tokens_.size();
  }

  // Tokens [from, to) joined by single spaces.
  std::string Joined(size_t from, size_t to) const {
    // The spacing of the file is lost: `<Tex>` comes back as `< Tex >`, which is why SamplerState
    // strips spaces and brackets again.
    std::string s;
    for (size_t k = from; k < to && k < tokens_.size(); ++k) {
      if (!s.empty()) s += ' ';
      s += Text(k);
    }
    return s;
  }

  // Queues one edit from the start of the first token to the end of the last, so comments and
  // preprocessor lines between them are blanked as well. Nothing changes until ApplyEdits, and the
  // tokens stay readable.
  void Blank(size_t fromToken, size_t toToken) {  // tokens [from, to)
    if (fromToken >= toToken || fromToken >= tokens_.size()) return;
    const size_t last = std::min(toToken, tokens_.size()) - 1;
    edits_.push_back({tokens_[fromToken].begin, tokens_[last].end, true, {}});
  }

  // ---- techniques ----
  size_t Technique(size_t i) {
    // The technique is built in a local and joins the output only when it has been read without
    // error.
    const size_t start = i;
    FxTechnique technique;
    technique.line = Line(i);
    ++i;
    if (IsIdent(i)) technique.name = std::string(Text(i++));
    if (IsPunct(i, '<')) i = SkipAnnotations(i);
    if (!IsPunct(i, '{')) { Fail(i, "a technique needs a body in braces"); return tokens_.size(); }
    ++i;
    while (error_.empty()) {
      if (i >= tokens_.size()) { Fail(start, "the technique is never closed"); return i; }
      if (IsPunct(i, '}')) { ++i; break; }
      if (IsPunct(i, ';')) { ++i; continue; }
      if (!IsWordCi(i, "pass")) { Fail(i, "a technique holds only passes"); return tokens_.size(); }
      if (static_cast<int32_t>(technique.passes.size()) >= kFxMaxPasses) { Fail(i, "too many passes"); return tokens_.size(); }
      // Pass fills the new element through a reference into the vector, so it must not add passes
      // itself: growth would leave that reference dangling.
      technique.passes.emplace_back();
      i = Pass(i, technique.passes.back());
    }
    if (IsPunct(i, ';')) ++i;
    // Techniques are effect syntax the shader compiler is not meant to see. The optional ';' after
    // the brace goes with them.
    Blank(start, i);
    if (error_.empty()) {
      if (static_cast<int32_t>(out_.techniques.size()) >= kFxMaxTechniques) { Fail(start, "too many techniques"); return i; }
      out_.techniques.push_back(std::move(technique));
    }
    return i;
  }

  size_t Pass(size_t i, FxPass& pass) {
    const size_t start = i;
    ++i;
    if (IsIdent(i)) pass.name = std::string(Text(i++));
    if (IsPunct(i, '<')) i = SkipAnnotations(i);
    if (!IsPunct(i, '{')) { Fail(i, "a pass needs a body in braces"); return tokens_.size(); }
    ++i;
    while (error_.empty()) {
      if (i >= tokens_.size()) { Fail(start, "the pass is never closed"); return i; }
      if (IsPunct(i, '}')) return i + 1;
      if (IsPunct(i, ';')) { ++i; continue; }
      FxState state;
      i = Assignment(i, state);
      if (!error_.empty()) return tokens_.size();
      // Shader assignments fill the pass's two shader entries and do not appear in `pass.states`;
      // everything else is stored there in the order written.
      if (EqualsIgnoreCase(state.name, "VertexShader") || EqualsIgnoreCase(state.name, "PixelShader")) {
        FxShaderEntry& entry = EqualsIgnoreCase(state.name, "VertexShader") ? pass.vertexShader : pass.pixelShader;
        // Assignment has just left the decoded value in `shaderValue_`. It has to be copied now,
        // since the next shader value overwrites it.
        entry = shaderValue_;
        continue;
      }
      if (static_cast<int32_t>(pass.states.size()) >= kFxMaxStates) { Fail(i, "too many states in a pass"); return tokens_.size(); }
      pass.states.push_back(std::move(state));
    }
    return tokens_.size();
  }

  // `Name [index] = value ;` — the value runs to the ';' outside brackets. A shader value is
  // also read into `shaderValue_`.
  size_t Assignment(size_t i, FxState& state) {
    if (!IsIdent(i)) { Fail(i, StringFormat("unexpected '%s'", std::string(Text(i)).c_str())); return tokens_.size(); }
    state.name = std::string(Text(i));
    state.line = Line(i);
    ++i;
    if (IsPunct(i, '[')) {
      const size_t close = SkipBalanced(i);
      // '[', a number and ']' take three tokens, so `Name[1]` gives close == i + 3 and index 1.
      // Any other expression in the brackets is passed over and leaves the index at its default.
      // Base 0 lets strtol accept hex as well.
      if (close == i + 3 && tokens_[i + 1].kind == TokenKind::Number)
        state.index = static_cast<int32_t>(std::strtol(std::string(Text(i + 1)).c_str(), nullptr, 0));
      i = close;
    }
    if (!IsPunct(i, '=')) { Fail(i, StringFormat("'%s' needs '=' and a value", state.name.c_str())); return tokens_.size(); }
    ++i;
    const size_t valueStart = i;
    while (i < tokens_.size() && !IsPunct(i, ';')) {
      if (IsPunct(i, '{') || IsPunct(i, '(') || IsPunct(i, '[')) { i = SkipBalanced(i); continue; }
      // This brace closes the surrounding pass or sampler block, so a last state without its ';'
      // is reported rather than read into what follows.
      if (IsPunct(i, '}')) break;
      ++i;
    }
    if (!IsPunct(i, ';')) { Fail(valueStart, StringFormat("'%s' is not ended by ';'", state.name.c_str())); return tokens_.size(); }
    state.value = Joined(valueStart, i);
    if (EqualsIgnoreCase(state.name, "VertexShader") || EqualsIgnoreCase(state.name, "PixelShader"))
      ShaderValue(valueStart, i, state.line);
    return i + 1;
  }

  // `compile vs_2_0 Fn(args)`, `asm { ... }`, `NULL`, or the name of a shader declared earlier
  // (optionally in parentheses).
  void ShaderValue(size_t from, size_t to, int32_t line) {
    FxShaderEntry entry;
    entry.line = line;
    size_t i = from;
    while (i < to && IsPunct(i, '(')) ++i;
    // Opening parentheses before the value were skipped above, so `(compile ...)` reads like the
    // bare form.
    if (IsWordCi(i, "compile")) {
      if (!IsIdent(i + 1) || !IsIdent(i + 2)) { Fail(i, "'compile' needs a profile and a function"); return; }
      entry.present = true;
      entry.profile = std::string(Text(i + 1));
      entry.function = std::string(Text(i + 2));
      if (IsPunct(i + 3, '(')) {
        const size_t close = SkipBalanced(i + 3);
        // `close` is one past the ')', so the range holds just what lies between the parentheses:
        // `Main(1, true)` gives "1 , true".
        entry.arguments = Joined(i + 4, close - 1);
      }
    } else if (IsWordCi(i, "asm")) {
      entry.present = true;
      entry.profile = "asm";
    } else if (IsWordCi(i, "NULL") || i >= to) {
      // NULL and an empty value are both accepted and give an entry with no shader present.
      entry.present = false;
    } else if (IsIdent(i)) {
      const auto named = namedShaders_.find(std::string(Text(i)));
      // The lookup happens at once, so a shader variable has to be declared above the pass that
      // names it.
      if (named == namedShaders_.end()) { Fail(i, StringFormat("unknown shader '%s'", std::string(Text(i)).c_str())); return; }
      // The entry is a copy that takes the line of this use, not that of the declaration.
      entry = named->second;
      entry.line = line;
    } else {
      Fail(i, "a shader is set by 'compile', 'asm', NULL or a shader's name");
      return;
    }
    shaderValue_ = entry;
  }

  // ---- global declarations and functions ----
  enum class DeclKind { Numeric, Texture, Sampler, Shader, String, Other };

  // Prefix tests let one word cover a family: "float" matches `float`, `float3` and `float4x4`,
  // and "sampler" matches `samplerCUBE`. The shader types must match in full, though in any case,
  // and `string` must match exactly.
  static DeclKind KindOf(std::string_view type) {
    auto starts = [&](std::string_view p) {
      return type.size() >= p.size() && EqualsIgnoreCase(type.substr(0, p.size()), p);
    };
    if (starts("texture")) return DeclKind::Texture;
    if (starts("sampler")) return DeclKind::Sampler;
    if (EqualsIgnoreCase(type, "VertexShader") || EqualsIgnoreCase(type, "PixelShader")) return DeclKind::Shader;
    if (type == "string") return DeclKind::String;
    for (std::string_view p : {"float", "half", "double", "int", "uint", "dword", "bool", "matrix", "vector", "min16float",
                               "min10float", "min16int", "min12int", "min16uint"})
      if (starts(p)) return DeclKind::Numeric;
    return DeclKind::Other;
  }

  // Fills base, rows and columns from a numeric type name; template arguments (matrix<float, 3, 3>)
  // are in `templateArgs`.
  static void NumericShape(std::string_view type, const std::vector<std::string_view>& templateArgs, FxParameter& p) {
    auto lower = [](std::string_view s) {
      std::string r(s);
      for (char& c : r) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      return r;
    };
    const std::string t = lower(type);
    std::string base = t;
    // Walks back from the end over digits and 'x' to part the name from its shape: `float4x3`
    // splits into "float" and "4x3". For `min16float4` it stops after the final 4, so the 16 stays
    // in the base name.
    size_t digits = t.size();
    while (digits > 0 && (IsDigit(t[digits - 1]) || t[digits - 1] == 'x')) --digits;
    base = t.substr(0, digits);
    const std::string shape = t.substr(digits);
    if (base == "int" || base == "uint" || base == "dword" || base.find("int") != std::string::npos) p.base = FxBaseType::Int;
    else if (base == "bool") p.base = FxBaseType::Bool;
    else p.base = FxBaseType::Float;
    // A character outside '1' to '4' counts as 1.
    auto dim = [](char c) { return c >= '1' && c <= '4' ? c - '0' : 1; };
    // `float3` sets 3 columns and leaves the rows at their default; `float4x3` sets 4 rows and 3
    // columns.
    if (shape.size() == 1) {
      p.columns = dim(shape[0]);
    } else if (shape.size() == 3 && shape[1] == 'x') {
      p.rows = dim(shape[0]);
      p.columns = dim(shape[2]);
    }
    if (base == "matrix") {
      p.rows = p.columns = 4;
      if (templateArgs.size() == 3) {
        p.base = templateArgs[0] == "bool" ? FxBaseType::Bool : templateArgs[0].find("int") != std::string_view::npos ? FxBaseType::Int : FxBaseType::Float;
        p.rows = dim(templateArgs[1].empty() ? '4' : templateArgs[1][0]);
        p.columns = dim(templateArgs[2].empty() ? '4' : templateArgs[2][0]);
      }
    } else if (base == "vector") {
      // A bare `vector` has four float columns. `vector<int, 3>` arrives with the arguments "int"
      // and "3" and gets three integer columns.
      p.columns = 4;
      if (templateArgs.size() == 2) {
        p.base = templateArgs[0] == "bool" ? FxBaseType::Bool : templateArgs[0].find("int") != std::string_view::npos ? FxBaseType::Int : FxBaseType::Float;
        p.columns = dim(templateArgs[1].empty() ? '4' : templateArgs[1][0]);
      }
    }
  }

  // The numbers of an initializer, in order; `true`/`false` count as 1/0.
  void Defaults(size_t from, size_t to, size_t limit, std::vector<float>& values) const {
    // Picks out literals and evaluates nothing: names, brackets and operators are passed over, so
    // `float3(1, 0, 0.5)` gives 1, 0 and 0.5. Reading stops once `values` holds `limit` numbers.
    for (size_t i = from; i < to && values.size() < limit; ++i) {
      float v = 0;
      if (IsWordCi(i, "true")) v = 1;
      else if (IsWordCi(i, "false")) v = 0;
      else if (i < tokens_.size() && tokens_[i].kind == TokenKind::Number) {
        std::string number(Text(i));
        const bool hex = number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X');
        // Hex numbers keep all their letters because F is a digit there: `0xFF` is 255. In a
        // decimal such as `0.5f` the suffix is cut off before conversion.
        if (hex) {
          v = static_cast<float>(std::strtoul(number.c_str(), nullptr, 16));
        } else {
          while (!number.empty() && (number.back() == 'f' || number.back() == 'F' || number.back() == 'h' ||
                                     number.back() == 'H' || number.back() == 'l' || number.back() == 'L' ||
                                     number.back() == 'u' || number.back() == 'U'))
            number.pop_back();
          v = std::strtof(number.c_str(), nullptr);
        }
        // A minus directly before the number, not after a value, negates it.
        if (i > from && IsPunct(i - 1, '-') &&
            (i - 1 == from || IsPunct(i - 2, ',') || IsPunct(i - 2, '{') || IsPunct(i - 2, '(') || IsPunct(i - 2, '=')))
          v = -v;
      } else {
        continue;
      }
      values.push_back(v);
    }
  }

  // `open` is the '{' and `close` the index after its '}', so the loop ends before the closing
  // brace.
  void SamplerState(size_t open, size_t close, FxSampler& s) {
    s.hasState = true;
    size_t i = open + 1;
    while (i + 1 < close && error_.empty()) {
      if (IsPunct(i, ';')) { ++i; continue; }
      FxState state;
      i = Assignment(i, state);
      if (!error_.empty()) return;
      if (static_cast<int32_t>(s.states.size()) >= kFxMaxStates) { Fail(i, "too many sampler states"); return; }
      std::string value = state.value;
      // `<Tex>`, `(Tex)` and `Tex` all name the texture.
      value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '<' || c == '>' || c == '(' || c == ')' || c == ' '; }), value.end());
      // Known names are decoded into fields from the stripped value, while `states` keeps every
      // state with the value as Joined gave it. When a name is repeated, a later value that is
      // recognised replaces the earlier one.
      if (EqualsIgnoreCase(state.name, "Texture")) s.texture = value;
      else if (EqualsIgnoreCase(state.name, "MinFilter")) s.minFilter = Filter(value, s.minFilter);
      else if (EqualsIgnoreCase(state.name, "MagFilter")) s.magFilter = Filter(value, s.magFilter);
      else if (EqualsIgnoreCase(state.name, "MipFilter")) s.mipFilter = Filter(value, s.mipFilter);
      else if (EqualsIgnoreCase(state.name, "AddressU")) s.addressU = Address(value, s.addressU);
      else if (EqualsIgnoreCase(state.name, "AddressV")) s.addressV = Address(value, s.addressV);
      else if (EqualsIgnoreCase(state.name, "AddressW")) s.addressW = Address(value, s.addressW);
      s.states.push_back(std::move(state));
    }
  }

  // Accepts the name in any case or the number written as text, so `Linear` and `2` mean the same.
  // An unknown value returns `keep`, the setting held so far.
  static int32_t Filter(const std::string& v, int32_t keep) {
    if (EqualsIgnoreCase(v, "NONE") || v == "0") return kFxFilterNone;
    if (EqualsIgnoreCase(v, "POINT") || v == "1") return kFxFilterPoint;
    if (EqualsIgnoreCase(v, "LINEAR") || v == "2") return kFxFilterLinear;
    // Anisotropic and the quad filters are at least linear.
    if (EqualsIgnoreCase(v, "ANISOTROPIC") || EqualsIgnoreCase(v, "PYRAMIDALQUAD") ||
        EqualsIgnoreCase(v, "GAUSSIANQUAD") || v == "3" || v == "6" || v == "7")
      return kFxFilterAnisotropic;
    return keep;
  }

  // Follows the pattern of Filter: `Clamp` and `3` are equal, and an unknown mode leaves the
  // current one in place.
  static int32_t Address(const std::string& v, int32_t keep) {
    if (EqualsIgnoreCase(v, "WRAP") || v == "1") return kFxAddressWrap;
    if (EqualsIgnoreCase(v, "MIRROR") || v == "2") return kFxAddressMirror;
    if (EqualsIgnoreCase(v, "CLAMP") || v == "3") return kFxAddressClamp;
    if (EqualsIgnoreCase(v, "BORDER") || v == "4") return kFxAddressBorder;
    if (EqualsIgnoreCase(v, "MIRRORONCE") || v == "5") return kFxAddressMirrorOnce;
    return keep;
  }

  // Reads one global statement: modifiers, a type, then either a function or a comma-separated
  // list of variables that share the type. Numeric variables and samplers stay in the source;
  // textures, shader variables and strings are blanked once the whole statement has been read.
  size_t Declaration(size_t i) {
    const size_t start = i;
    bool isStatic = false;
    static constexpr std::string_view kModifiers[] = {"static", "uniform", "extern", "shared", "const", "volatile",
                                                      "row_major", "column_major", "inline", "precise"};
    while (IsIdent(i)) {
      bool modifier = false;
      for (std::string_view m : kModifiers)
        if (Text(i) == m) modifier = true;
      if (!modifier) break;
      if (Text(i) == "static") isStatic = true;
      ++i;
    }
    if (!IsIdent(i)) {
      Fail(i, i < tokens_.size() ? StringFormat("unexpected '%s'", std::string(Text(i)).c_str()) : "unexpected end of file");
      return tokens_.size();
    }
    const size_t typeToken = i;
    const std::string_view type = Text(i++);
    std::vector<std::string_view> templateArgs;
    if (IsPunct(i, '<') && (EqualsIgnoreCase(type, "matrix") || EqualsIgnoreCase(type, "vector"))) {
      for (++i; i < tokens_.size() && !IsPunct(i, '>'); ++i)
        if (!IsPunct(i, ',')) templateArgs.push_back(Text(i));
      ++i;
    }
    if (!IsIdent(i)) { Fail(i, StringFormat("a name must follow '%s'", std::string(type).c_str())); return tokens_.size(); }
    // The token after the name decides: `float4 F(` is a function, `float4 c;` a variable.
    // Functions are passed over here and left to the compiler.
    if (IsPunct(i + 1, '(')) return Function(i + 1);
    const DeclKind kind = KindOf(type);
    // Declarators: name [size] [: semantic | : register(..)] [<annotations>] [= value], ...
    while (error_.empty()) {
      if (!IsIdent(i)) { Fail(i, "a declaration needs a name"); return tokens_.size(); }
      const size_t nameToken = i++;
      int32_t arraySize = 0;
      if (IsPunct(i, '[')) {
        const size_t close = SkipBalanced(i);
        // 0 means no array, `[8]` gives 8, and a size that is not a single number, such as
        // `[COUNT]`, gives -1 for unknown.
        arraySize = close == i + 3 && tokens_[i + 1].kind == TokenKind::Number
                        ? static_cast<int32_t>(std::strtol(std::string(Text(i + 1)).c_str(), nullptr, 0))
                        : -1;
        if (arraySize < -1) arraySize = -1;
        i = close;
      }
      std::string semantic;
      int32_t registerIndex = -1;
      while (IsPunct(i, ':')) {
        ++i;
        if (IsWord(i, "register") && IsPunct(i + 1, '(')) {
          const size_t close = SkipBalanced(i + 1);
          // Takes the digits after the first letter of a register name. In `register(ps_3_0, s2)`
          // the profile is skipped because its second character is no digit, and `s2` gives 2.
          for (size_t k = i + 2; k + 1 < close; ++k) {
            const std::string_view r = Text(k);
            if (tokens_[k].kind == TokenKind::Ident && r.size() > 1 && IsDigit(r[1]))
              registerIndex = static_cast<int32_t>(std::strtol(std::string(r.substr(1)).c_str(), nullptr, 10));
          }
          i = close;
        } else if (IsIdent(i)) {
          semantic = std::string(Text(i++));
        }
      }
      if (IsPunct(i, '<')) i = SkipAnnotations(i);
      size_t initStart = 0, initEnd = 0;  // tokens of the value, after '='
      // Index 0 stands for "absent" here and in `initStart`; a type and a name come before any
      // value, so no real one can start at token 0.
      size_t stateOpen = 0, stateClose = 0;
      const size_t equals = i;
      if (IsPunct(i, '=')) {
        initStart = ++i;
        // Bracketed parts are jumped as a whole, so in `a = {1, 2}, b` the comma inside the braces
        // does not end the value of `a`.
        while (i < tokens_.size() && !IsPunct(i, ';') && !IsPunct(i, ',')) {
          if (IsWordCi(i, "sampler_state") && IsPunct(i + 1, '{')) {
            stateOpen = i + 1;
            stateClose = SkipBalanced(i + 1);
            i = stateClose;
            continue;
          }
          if (IsPunct(i, '{') || IsPunct(i, '(') || IsPunct(i, '[')) { i = SkipBalanced(i); continue; }
          if (IsPunct(i, '}')) { Fail(i, "unexpected '}'"); return tokens_.size(); }
          ++i;
        }
        initEnd = i;
      }
      if (!error_.empty()) return tokens_.size();
      if (!IsPunct(i, ';') && !IsPunct(i, ',')) { Fail(nameToken, "the declaration is not ended by ';'"); return tokens_.size(); }
      const std::string name(Text(nameToken));
      switch (kind) {
        case DeclKind::Texture:
          out_.textures.push_back({name, std::string(type), Line(nameToken)});
          break;
        case DeclKind::Sampler: {
          FxSampler s;
          s.name = name;
          s.typeName = std::string(type);
          s.registerIndex = registerIndex;
          s.line = Line(nameToken);
          if (stateOpen) SamplerState(stateOpen, stateClose, s);
          // Only the '=' and the value are blanked. The name and its register stay for the
          // compiler, and the settings live on in the FxSampler.
          if (initStart) Blank(equals, initEnd);  // the compiler takes no sampler states
          // Remembers which token spelled the type, so RetypeSamplers can replace exactly that
          // word later.
          samplerTypeTokens_[name] = typeToken;
          out_.samplers.push_back(std::move(s));
          break;
        }
        case DeclKind::Shader:
          // Arrays of shaders and other forms are left unread; only the named shaders passes
          // refer to matter.
          if (initStart && (IsWordCi(initStart, "compile") || IsWordCi(initStart, "asm"))) {
            // Stored under the variable's name so that a pass further down can set the shader by
            // that name.
            ShaderValue(initStart, initEnd, Line(nameToken));
            namedShaders_[name] = shaderValue_;
          }
          break;
        case DeclKind::Numeric:
        case DeclKind::Other:
          // A static global belongs to the shader code and cannot be set from outside, so it is
          // not listed as a parameter, yet it stays in the source.
          if (isStatic) break;
          if (static_cast<int32_t>(out_.parameters.size()) >= kFxMaxParameters) { Fail(nameToken, "too many parameters"); return tokens_.size(); }
          {
            FxParameter p;
            p.name = name;
            p.typeName = std::string(type);
            p.arraySize = arraySize;
            p.semantic = semantic;
            p.line = Line(nameToken);
            if (kind == DeclKind::Numeric) NumericShape(type, templateArgs, p);
            else p.base = FxBaseType::Other;
            if (initStart && kind == DeclKind::Numeric) {
              // `float4x3 m[2]` has room for 4 * 3 * 2 = 24 values, subject to the cap. An unknown
              // array size of -1 counts as one element. The 64-bit product keeps a large array
              // size from overflowing.
              const int64_t count = static_cast<int64_t>(p.rows) * p.columns * std::max(1, arraySize);
              Defaults(initStart, initEnd, static_cast<size_t>(std::min<int64_t>(count, kFxMaxDefaultValues)), p.defaults);
            }
            out_.parameters.push_back(std::move(p));
          }
          break;
        case DeclKind::String:
          break;
      }
      // A ';' ends the statement. After a ',' the loop reads the next name with the same type and
      // modifiers.
      if (IsPunct(i, ';')) { ++i; break; }
      ++i;  // ','
    }
    // The effect framework's own types mean nothing to the compiler.
    if (kind == DeclKind::Texture || kind == DeclKind::Shader || kind == DeclKind::String) Blank(start, i);
    return i;
  }

  // At the '(' after a function's name: past its body (or its ';' when it is only declared).
  size_t Function(size_t i) {
    // Past the parameter list come an optional semantic and then a body or a ';'. The body is not
    // examined here; its texture calls are found later by RetypeSamplers.
    i = SkipBalanced(i);
    while (i < tokens_.size() && !IsPunct(i, '{') && !IsPunct(i, ';')) ++i;  // ": SEMANTIC"
    if (IsPunct(i, ';')) return i + 1;
    if (i >= tokens_.size()) { Fail(i, "a function needs a body"); return i; }
    return SkipBalanced(i);
  }

  // ---- samplers retyped by use ----
  void RetypeSamplers() {
    std::map<std::string, FxSamplerKind, std::less<>> uses;
    // Looks for a name, '(' and another name. `tex2Dlod(S, uv)` matches through its prefix and
    // marks S as 2D. The bound of i + 2 keeps all three tokens in range.
    for (size_t i = 0; i + 2 < tokens_.size(); ++i) {
      if (!IsIdent(i) || !IsPunct(i + 1, '(') || !IsIdent(i + 2)) continue;
      const std::string_view f = Text(i);
      FxSamplerKind kind;
      if (f.starts_with("tex1D")) kind = FxSamplerKind::Sampler1D;
      else if (f.starts_with("tex2D")) kind = FxSamplerKind::Sampler2D;
      else if (f.starts_with("tex3D")) kind = FxSamplerKind::Sampler3D;
      else if (f.starts_with("texCUBE")) kind = FxSamplerKind::SamplerCube;
      else continue;
      // try_emplace keeps an existing entry, so the first call in the text that uses a sampler
      // decides its kind.
      uses.try_emplace(std::string(Text(i + 2)), kind);
    }
    for (FxSampler& s : out_.samplers) {
      std::string t = s.typeName;
      for (char& c : t) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (t == "sampler1d") s.kind = FxSamplerKind::Sampler1D;
      else if (t == "sampler2d") s.kind = FxSamplerKind::Sampler2D;
      else if (t == "sampler3d") s.kind = FxSamplerKind::Sampler3D;
      else if (t == "samplercube") s.kind = FxSamplerKind::SamplerCube;
      else {
        // A type with a dimension in its name has won already. A plain `sampler` takes the kind of
        // its first use, or 2D when no such call names it.
        const auto use = uses.find(s.name);
        s.kind = use != uses.end() ? use->second : FxSamplerKind::Sampler2D;
      }
      // Indexed by the value of FxSamplerKind, so the order here must follow that enum.
      static constexpr const char* kTypeNames[] = {"sampler1D", "sampler2D", "sampler3D", "samplerCUBE"};
      const auto token = samplerTypeTokens_.find(s.name);
      if (token == samplerTypeTokens_.end()) continue;
      const Token& tk = tokens_[token->second];
      const char* want = kTypeNames[static_cast<int>(s.kind)];
      // `sampler S` sampled with tex2D becomes `sampler2D S`. The replacement may shift columns on
      // its line but adds no line.
      if (Text(token->second) != want) edits_.push_back({tk.begin, tk.end, false, want});
    }
  }

  std::string ApplyEdits() {
    // Retyped words were queued after all the blanked ranges, though they may stand before them;
    // the copying below moves forward only and needs them in order.
    std::sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::string s;
    s.reserve(text_.size());
    size_t at = 0;
    for (const Edit& e : edits_) {
      // `sampler A, B;` queues two edits for the one type word. The second begins before `at`,
      // which is already past that word, and is dropped.
      if (e.begin < at) continue;  // inside something already blanked
      s.append(text_, at, e.begin - at);
      if (e.blank) {
        // Keeping the newlines leaves every line at its number, so a line the compiler reports can
        // be found in the file.
        for (uint32_t k = e.begin; k < e.end; ++k) s += text_[k] == '\n' ? '\n' : ' ';
      } else {
        s += e.text;
      }
      at = e.end;
    }
    // Copies the rest after the last edit, or the whole text when there are no edits.
    s.append(text_, at, std::string::npos);
    return s;
  }

  // Held by reference: the caller's string must outlive the parser.
  const std::string& text_;
  std::vector<Token> tokens_;
  FxFile& out_;
  std::string error_;
  std::vector<Edit> edits_;
  // Shader variables declared so far, by name; it is filled during the main loop and read by
  // ShaderValue.
  std::map<std::string, FxShaderEntry, std::less<>> namedShaders_;
  // Sampler name to the index of its type token.
  std::map<std::string, size_t, std::less<>> samplerTypeTokens_;
  // The result slot of ShaderValue, good until the next shader value is read.
  FxShaderEntry shaderValue_;
};

}  // namespace

// Clears `out` first. The compiled tag is tested before the zero bytes, because a compiled effect
// is binary and the later test would turn it away.
bool FxParse(std::span<const uint8_t> bytes, FxFile& out, std::string& error) {
  out = FxFile{};
  ByteReader r(bytes);
  if (bytes.size() > kFxMaxBytes) { error = "the effect file is too large"; return false; }
  if (FxIsCompiled(bytes)) return FxParseCompiled(bytes, out, error);
  std::vector<uint8_t> raw(bytes.size());
  if (!r.canHold(static_cast<int64_t>(bytes.size()), 1) || !r.bytes(raw.data(), raw.size())) {
    error = "the effect file cannot be read";
    return false;
  }
  // The parser handles text, so a single zero byte anywhere is enough to refuse the input.
  if (std::find(raw.begin(), raw.end(), uint8_t{0}) != raw.end()) {
    error = "not an effect source (binary data)";
    return false;
  }
  const std::string text = CleanText(raw);
  FxFile file;
  // The parser fills a local file that is moved out on success, so a source that fails halfway
  // leaves `out` empty.
  Parser parser(text, Tokenize(text), file);
  if (!parser.Run(error)) return false;
  out = std::move(file);
  return true;
}

// Compares the first four bytes, which are 01 09 FF FE in file order. Shorter input is not
// compiled.
bool FxIsCompiled(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) return false;
  ByteReader head(bytes);
  return head.u32() == kCompiledEffectTag;
}

// Applies the same two tests as FxParse without parsing: the compiled tag, then any zero byte.
// Empty input is not binary.
bool FxIsBinary(std::span<const uint8_t> bytes) {
  if (FxIsCompiled(bytes)) return true;
  return std::find(bytes.begin(), bytes.end(), uint8_t{0}) != bytes.end();
}

// The name must match in case as well. The pointer refers into `file` and holds only while that
// file is alive and its list unchanged.
const FxTechnique* FxFindTechnique(const FxFile& file, std::string_view name) {
  for (const FxTechnique& t : file.techniques)
    if (t.name == name) return &t;
  return nullptr;
}

// Exact match as for techniques. Static globals of a source effect are not in this list and give
// null.
const FxParameter* FxFindParameter(const FxFile& file, std::string_view name) {
  for (const FxParameter& p : file.parameters)
    if (p.name == name) return &p;
  return nullptr;
}

const FxSampler* FxFindSampler(const FxFile& file, std::string_view name) {
  for (const FxSampler& s : file.samplers)
    if (s.name == name) return &s;
  return nullptr;
}

// Unlike the searches above, this one ignores case, as the parser does with state names. If a
// state is set twice, the first is returned.
const FxState* FxFindState(const FxPass& pass, std::string_view name) {
  for (const FxState& s : pass.states)
    if (EqualsIgnoreCase(s.name, name)) return &s;
  return nullptr;
}

}  // namespace qz
