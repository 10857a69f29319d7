/*
 * Picks the literal tokens out of source texts and hands their spelling on to be read as values; a
 * separate bounded reader loads a regular file's bytes.
 */
#include "grading/source_constants.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "base/fd.h"
#include "similarity/tokens.h"

namespace dbgrade {

explore::Constants source_constants(const std::vector<std::string_view>& sources) {
  // The tokeniser gives every string or character literal one code, and
  // every number another: those of a literal of each kind.
  const uint32_t string_code = similarity::tokenize("\"\"").front().code;
  const uint32_t number_code = similarity::tokenize("0").front().code;
  std::vector<std::string_view> literals;
  for (const std::string_view source : sources) {
    for (const similarity::Token& t : similarity::tokenize(source)) {
      if (t.code != string_code && t.code != number_code) continue;
      // Skips empty or out-of-range spans, since substr() throws when its start lies past the end.
      if (t.begin >= t.end || t.end > source.size()) continue;
      literals.push_back(source.substr(t.begin, t.end - t.begin));
    }
  }
  return explore::constants_from_literals(literals);
}

std::string read_source(const std::string& path, size_t limit) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; fstat() then checks the
  // opened file itself.
  const Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  std::string out;
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
  constexpr size_t kChunk = size_t{64} << 10U;
  while (out.size() < limit) {
    const size_t at = out.size();
    // Grows only up to `limit`: with 100000, full reads ask for 65536 bytes, then 34464.
    out.resize(at + std::min(kChunk, limit - at));
    ssize_t n = 0;
    do {
      n = read(fd.get(), out.data() + at, out.size() - at);
    } while (n < 0 && errno == EINTR);
    // End of file and a read error both drop the unfilled tail and keep earlier bytes.
    if (n <= 0) {
      out.resize(at);
      break;
    }
    out.resize(at + static_cast<size_t>(n));
  }
  return out;
}

}  // namespace dbgrade
