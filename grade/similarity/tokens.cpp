#include "similarity/tokens.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace dbgrade::similarity {

namespace {

// Codes of the three normalised classes. Each is the hash of a text that no
// keyword or punctuator hashes from, since those are hashed with a prefix of
// their own.
enum class Kind : char { kWord = 'w', kName = 'n', kNumber = '0', kString = 's', kByte = 'b' };

uint32_t code_of(Kind kind, std::string_view text) {
  // FNV-1a, 32 bits: small, stable across runs and platforms.
  constexpr uint32_t kOffset = 2166136261U;
  constexpr uint32_t kPrime = 16777619U;
  uint32_t h = kOffset;
  h = (h ^ static_cast<unsigned char>(kind)) * kPrime;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * kPrime;
  return h;
}

// C++17's keywords, and the alternative tokens with what they stand for.
constexpr std::array<std::string_view, 73> kKeywords = {"alignas",
                                                        "alignof",
                                                        "asm",
                                                        "auto",
                                                        "bool",
                                                        "break",
                                                        "case",
                                                        "catch",
                                                        "char",
                                                        "char16_t",
                                                        "char32_t",
                                                        "class",
                                                        "const",
                                                        "constexpr",
                                                        "const_cast",
                                                        "continue",
                                                        "decltype",
                                                        "default",
                                                        "delete",
                                                        "do",
                                                        "double",
                                                        "dynamic_cast",
                                                        "else",
                                                        "enum",
                                                        "explicit",
                                                        "export",
                                                        "extern",
                                                        "false",
                                                        "float",
                                                        "for",
                                                        "friend",
                                                        "goto",
                                                        "if",
                                                        "inline",
                                                        "int",
                                                        "long",
                                                        "mutable",
                                                        "namespace",
                                                        "new",
                                                        "noexcept",
                                                        "nullptr",
                                                        "operator",
                                                        "private",
                                                        "protected",
                                                        "public",
                                                        "register",
                                                        "reinterpret_cast",
                                                        "return",
                                                        "short",
                                                        "signed",
                                                        "sizeof",
                                                        "static",
                                                        "static_assert",
                                                        "static_cast",
                                                        "struct",
                                                        "switch",
                                                        "template",
                                                        "this",
                                                        "thread_local",
                                                        "throw",
                                                        "true",
                                                        "try",
                                                        "typedef",
                                                        "typeid",
                                                        "typename",
                                                        "union",
                                                        "unsigned",
                                                        "using",
                                                        "virtual",
                                                        "void",
                                                        "volatile",
                                                        "wchar_t",
                                                        "while"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kAlternatives = {{
    {"and", "&&"},
    {"and_eq", "&="},
    {"bitand", "&"},
    {"bitor", "|"},
    {"compl", "~"},
    {"not", "!"},
    {"not_eq", "!="},
    {"or", "||"},
    {"or_eq", "|="},
    {"xor", "^"},
    {"xor_eq", "^="},
}};

// Punctuators, longest first, each with the spelling it compares as (the
// digraphs as the tokens they stand for).
constexpr std::array<std::pair<std::string_view, std::string_view>, 45> kPunctuators = {{
    {"%:%:", "##"}, {"<=>", "<=>"}, {"<<=", "<<="}, {">>=", ">>="}, {"...", "..."}, {"->*", "->*"},
    {"::", "::"},   {"->", "->"},   {".*", ".*"},   {"++", "++"},   {"--", "--"},   {"<<", "<<"},
    {">>", ">>"},   {"<=", "<="},   {">=", ">="},   {"==", "=="},   {"!=", "!="},   {"&&", "&&"},
    {"||", "||"},   {"+=", "+="},   {"-=", "-="},   {"*=", "*="},   {"/=", "/="},   {"%=", "%="},
    {"&=", "&="},   {"|=", "|="},   {"^=", "^="},   {"##", "##"},   {"<:", "["},    {":>", "]"},
    {"<%", "{"},    {"%>", "}"},    {"%:", "#"},    {"{", "{"},     {"}", "}"},     {"[", "["},
    {"]", "]"},     {"(", "("},     {")", ")"},     {";", ";"},     {":", ":"},     {"?", "?"},
    {",", ","},     {"#", "#"},     {".", "."},
}};

// Single-character operators not in the table above.
constexpr std::string_view kSingleOperators = "+-*/%^&|~!=<>";

// Bytes from here on belong to UTF-8 sequences, read as letters of names.
constexpr unsigned char kFirstNonAscii = 0x80;

bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
         c >= kFirstNonAscii;
}
bool is_name_char(unsigned char c) {
  return is_name_start(c) || (c >= '0' && c <= '9');
}
bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The source after line splicing, with the offset in the original of each
// byte kept.
struct Spliced {
  std::string text;
  std::vector<size_t> origin;  // origin[i]: offset in the source of text[i]; one more at the end
};

Spliced splice(std::string_view source) {
  Spliced s;
  s.text.reserve(source.size());
  s.origin.reserve(source.size() + 1);
  for (size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\\') {
      if (i + 1 < source.size() && source[i + 1] == '\n') {
        ++i;
        continue;
      }
      if (i + 2 < source.size() && source[i + 1] == '\r' && source[i + 2] == '\n') {
        i += 2;
        continue;
      }
    }
    s.text.push_back(source[i]);
    s.origin.push_back(i);
  }
  s.origin.push_back(source.size());
  return s;
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : t_(text) {}

  // Reads one token from `pos`, or skips a blank or a comment. Returns the
  // kind and normalised text through the arguments and the end of what was
  // read; `emit` is false for what is skipped.
  size_t next(size_t pos, bool& emit, Kind& kind, std::string_view& text) const {
    emit = true;
    const auto c = static_cast<unsigned char>(t_[pos]);
    if (is_space(c)) {
      emit = false;
      return pos + 1;
    }
    if (c == '/' && at(pos + 1) == '/') {
      emit = false;
      const size_t nl = t_.find('\n', pos);
      return nl == std::string_view::npos ? t_.size() : nl;
    }
    if (c == '/' && at(pos + 1) == '*') {
      emit = false;
      const size_t close = t_.find("*/", pos + 2);
      return close == std::string_view::npos ? t_.size() : close + 2;
    }
    if (const size_t end = raw_string(pos); end != 0) {
      kind = Kind::kString;
      text = "";
      return suffix(end);
    }
    if (const size_t quote = literal_prefix(pos); quote != 0) {
      kind = Kind::kString;
      text = "";
      return suffix(quoted(quote));
    }
    if (is_digit(c) || (c == '.' && is_digit(at(pos + 1)))) {
      kind = Kind::kNumber;
      text = "";
      return number(pos);
    }
    if (is_name_start(c)) return word(pos, kind, text);
    return punctuator(pos, kind, text);
  }

 private:
  // A keyword, an alternative token or a name, from `pos`.
  size_t word(size_t pos, Kind& kind, std::string_view& text) const {
    size_t end = pos + 1;
    while (end < t_.size() && is_name_char(static_cast<unsigned char>(t_[end]))) ++end;
    const std::string_view word = t_.substr(pos, end - pos);
    kind = Kind::kName;
    text = "";
    for (const auto& [alt, op] : kAlternatives) {
      if (word == alt) {
        kind = Kind::kWord;
        text = op;
      }
    }
    if (std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end()) {
      kind = Kind::kWord;
      text = word;
    }
    return end;
  }

  // A punctuator, or any other byte as a token of its own, from `pos`.
  size_t punctuator(size_t pos, Kind& kind, std::string_view& text) const {
    for (const auto& [spelling, as] : kPunctuators) {
      if (t_.compare(pos, spelling.size(), spelling) == 0) {
        kind = Kind::kWord;
        text = as;
        return pos + spelling.size();
      }
    }
    const bool op = kSingleOperators.find(t_[pos]) != std::string_view::npos;
    kind = op ? Kind::kWord : Kind::kByte;
    text = t_.substr(pos, 1);
    return pos + 1;
  }

  [[nodiscard]] unsigned char at(size_t i) const {
    return i < t_.size() ? static_cast<unsigned char>(t_[i]) : 0;
  }

  // Just past the opening quote when an encoding prefix (or none) and a
  // quote start at `pos`; 0 otherwise.
  [[nodiscard]] size_t literal_prefix(size_t pos) const {
    for (const std::string_view prefix : {"u8", "u", "U", "L", ""}) {
      if (t_.compare(pos, prefix.size(), prefix) != 0) continue;
      const unsigned char q = at(pos + prefix.size());
      if (q == '"' || q == '\'') return pos + prefix.size() + 1;
    }
    return 0;
  }

  // Past the closing quote of the literal whose opening quote is just
  // before `from`; an unclosed literal ends at its line's end.
  [[nodiscard]] size_t quoted(size_t from) const {
    const char quote = t_[from - 1];
    size_t i = from;
    while (i < t_.size() && t_[i] != quote && t_[i] != '\n') {
      i += t_[i] == '\\' ? 2 : 1;
    }
    return std::min(t_.size(), i < t_.size() && t_[i] == quote ? i + 1 : i);
  }

  // Past a raw string literal starting at `pos`, or 0 if none does.
  [[nodiscard]] size_t raw_string(size_t pos) const {
    constexpr size_t kMaxDelimiter = 16;
    for (const std::string_view prefix : {"u8R\"", "uR\"", "UR\"", "LR\"", "R\""}) {
      if (t_.compare(pos, prefix.size(), prefix) != 0) continue;
      const size_t open = pos + prefix.size();
      size_t paren = open;
      while (paren < t_.size() && paren - open <= kMaxDelimiter) {
        const char ch = t_[paren];
        if (ch == '(') break;
        if (ch == ')' || ch == '\\' || is_space(static_cast<unsigned char>(ch))) return 0;
        ++paren;
      }
      if (paren >= t_.size() || t_[paren] != '(' || paren - open > kMaxDelimiter) return 0;
      std::string close = ")";
      close.append(t_.substr(open, paren - open));
      close.push_back('"');
      const size_t end = t_.find(close, paren + 1);
      return end == std::string_view::npos ? t_.size() : end + close.size();
    }
    return 0;
  }

  // Past a user-defined literal's suffix, if one follows.
  [[nodiscard]] size_t suffix(size_t end) const {
    if (end < t_.size() && is_name_start(static_cast<unsigned char>(t_[end]))) {
      while (end < t_.size() && is_name_char(static_cast<unsigned char>(t_[end]))) ++end;
    }
    return end;
  }

  // Past a preprocessing number: digits, letters, '_', '.', digit
  // separators, and a sign after an exponent's letter.
  [[nodiscard]] size_t number(size_t pos) const {
    size_t i = pos + 1;
    while (i < t_.size()) {
      const auto ch = static_cast<unsigned char>(t_[i]);
      const auto prev = static_cast<unsigned char>(t_[i - 1]);
      const bool exponent_sign =
          (ch == '+' || ch == '-') && (prev == 'e' || prev == 'E' || prev == 'p' || prev == 'P');
      const bool part = is_name_char(ch) || ch == '.' || (ch == '\'' && is_name_char(at(i + 1)));
      if (exponent_sign || part) {
        ++i;
      } else {
        break;
      }
    }
    return i;
  }

  std::string_view t_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view source) {
  const Spliced s = splice(source);
  const Lexer lexer(s.text);
  std::vector<Token> tokens;
  size_t line = 0;
  size_t counted = 0;  // bytes of the source whose line ends are counted in `line`
  size_t pos = 0;
  while (pos < s.text.size()) {
    bool emit = false;
    Kind kind = Kind::kByte;
    std::string_view text;
    const size_t end = std::max(pos + 1, lexer.next(pos, emit, kind, text));
    if (emit) {
      Token t;
      t.code = code_of(kind, text);
      t.begin = s.origin[pos];
      t.end = s.origin[end - 1] + 1;
      for (; counted < t.begin; ++counted) line += source[counted] == '\n' ? 1 : 0;
      t.line = line;
      tokens.push_back(t);
    }
    pos = end;
  }
  return tokens;
}

}  // namespace dbgrade::similarity
