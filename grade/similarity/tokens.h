// A C++ tokeniser for comparing submissions. It reads any bytes (a source
// file, or a submission's binary junk) and never fails: what is not C++ is
// cut into single-byte tokens. Comments and layout are dropped; identifiers
// and literals are normalised, so that two files that differ only in names,
// constants, comments and formatting give the same tokens.
//
// It follows the translation phases that matter for that: line splices
// (a backslash before a line end) join lines first, raw strings keep their
// bytes up to their own delimiter, and the digraphs are read as the
// punctuators they stand for.
#ifndef DBTABLE_GRADE_SIMILARITY_TOKENS_H_
#define DBTABLE_GRADE_SIMILARITY_TOKENS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dbgrade::similarity {

// One token: what it compares as, and where it stands in the source.
struct Token {
  uint32_t code = 0;  // the normalised token's hash: equal tokens, equal codes
  size_t begin = 0;   // byte offset of its first byte in the source
  size_t end = 0;     // one past its last byte
  size_t line = 0;    // 0-based line of its first byte
};

// The tokens of `source`, in order. Keywords and punctuators compare as
// themselves; every other identifier as one "name" token; every number as
// one "number", every string or character literal as one "string". Linear
// in the size of `source`, whatever its bytes.
std::vector<Token> tokenize(std::string_view source);

}  // namespace dbgrade::similarity

#endif  // DBTABLE_GRADE_SIMILARITY_TOKENS_H_
