/*
 * Reduces each text to a sorted list of distinct fingerprint hashes and measures how far those
 * lists overlap. similar_pairs() puts the lists of a whole class into one index sorted by hash and
 * counts, group by group, what each two files share. matched_lines() intersects the lists of two
 * files, then winnows both texts again, since the lists hold no positions. Both need the same k,
 * window and byte limit for their hashes to agree.
 */
#include "similarity/similarity.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "similarity/tokens.h"

namespace dbgrade::similarity {

namespace {

// The distinct fingerprint hashes of `text`, sorted.
std::vector<uint64_t> distinct_hashes(std::string_view text, const Settings& settings) {
  std::vector<uint64_t> out;
  for (const Fingerprint& f :
       winnow(tokenize(text.substr(0, settings.max_bytes)), settings.winnow)) {
    out.push_back(f.hash);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool contains(const std::vector<uint64_t>& sorted, uint64_t h) {
  return std::binary_search(sorted.begin(), sorted.end(), h);
}

// Index of the pair (a, b), a < b < n, in a triangle of n * (n - 1) / 2.
size_t pair_index(size_t a, size_t b, size_t n) {
  // Rows of the triangle lie one after another, row a holding n - 1 - a pairs. For n = 4, (1, 3)
  // gives 1 * 6 / 2 + 1 = 4, after (0, 1) to (0, 3) and (1, 2).
  return a * (2 * n - a - 1) / 2 + (b - a - 1);
}

// Marks in `lines` the lines that the tokens [first, last) of `tokens` stand on.
void mark(std::vector<bool>& lines, const std::vector<Token>& tokens, size_t first, size_t last,
          std::string_view text) {
  if (first >= last || last > tokens.size()) return;
  const size_t from = tokens[first].line;
  // The last token's last line: count the line ends inside it.
  const Token& end = tokens[last - 1];
  size_t to = end.line;
  // Token offsets count from the start of the tokenized text, so `text` must be that same view.
  for (size_t i = end.begin; i + 1 < end.end && i < text.size(); ++i) {
    if (text[i] == '\n') ++to;
  }
  for (size_t l = from; l <= to && l < lines.size(); ++l) lines[l] = true;
}

std::vector<bool> matched(std::string_view text, const std::unordered_set<uint64_t>& keep,
                          const Settings& settings) {
  const std::string_view read = text.substr(0, settings.max_bytes);
  // Sized from the whole text, not the part read, so lines past max_bytes have a flag too, which
  // stays false.
  std::vector<bool> lines(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  const std::vector<Token> tokens = tokenize(read);
  for (const Fingerprint& f : winnow(tokens, settings.winnow)) {
    if (keep.count(f.hash) != 0) mark(lines, tokens, f.token, f.token + settings.winnow.k, read);
  }
  return lines;
}

}  // namespace

double Pair::share() const {
  const size_t smaller = std::min(counted_a, counted_b);
  return smaller == 0 ? 0 : static_cast<double>(shared) / static_cast<double>(smaller);
}

std::vector<Pair> similar_pairs(const std::vector<std::string_view>& files,
                                std::string_view starter, const Settings& settings) {
  const size_t n = files.size();
  std::vector<Pair> out;
  if (n < 2) return out;
  const std::vector<uint64_t> given = distinct_hashes(starter, settings);

  // Every (hash, file), grouped by hash: each group is the files that hold it.
  std::vector<std::pair<uint64_t, uint32_t>> all;
  for (size_t i = 0; i < n; ++i) {
    for (const uint64_t h : distinct_hashes(files[i], settings)) {
      all.emplace_back(h, static_cast<uint32_t>(i));
    }
  }
  std::sort(all.begin(), all.end());

  // With 30 files and a share of 0.5 the limit is 15 holders; with 4 files, floor(2.0) is raised
  // to 3.
  const auto common = static_cast<size_t>(
      std::max(3.0, std::floor(settings.common_share * static_cast<double>(n))));
  std::vector<size_t> counted(n, 0);
  std::vector<uint32_t> shared(n * (n - 1) / 2, 0);
  for (size_t g = 0; g < all.size();) {
    size_t end = g;
    while (end < all.size() && all[end].first == all[g].first) ++end;
    const size_t holders = end - g;
    if (holders <= common && !contains(given, all[g].first)) {
      for (size_t i = g; i < end; ++i) {
        // A hash held by one file alone still counts here: it adds to no pair but lowers that
        // file's share.
        ++counted[all[i].second];
        for (size_t j = i + 1; j < end; ++j) {
          // Sorting by (hash, file) and listing each hash once per file make i's file lower than
          // j's, as pair_index() requires.
          ++shared[pair_index(all[i].second, all[j].second, n)];
        }
      }
    }
    g = end;
  }

  for (size_t a = 0; a < n; ++a) {
    for (size_t b = a + 1; b < n; ++b) {
      Pair p;
      p.a = a;
      p.b = b;
      p.shared = shared[pair_index(a, b, n)];
      p.counted_a = counted[a];
      p.counted_b = counted[b];
      if (p.shared >= settings.min_shared && p.share() >= settings.threshold) out.push_back(p);
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Pair& x, const Pair& y) { return x.share() > y.share(); });
  return out;
}

MatchedLines matched_lines(std::string_view a, std::string_view b, std::string_view starter,
                           const Settings& settings) {
  const std::vector<uint64_t> ha = distinct_hashes(a, settings);
  const std::vector<uint64_t> hb = distinct_hashes(b, settings);
  const std::vector<uint64_t> given = distinct_hashes(starter, settings);
  std::unordered_set<uint64_t> both;
  for (const uint64_t h : ha) {
    // Only the starter is left out: common_share is not applied to two files, so lines may be
    // marked whose hashes similar_pairs() counted for no pair.
    if (contains(hb, h) && !contains(given, h)) both.insert(h);
  }
  return {matched(a, both, settings), matched(b, both, settings)};
}

}  // namespace dbgrade::similarity
