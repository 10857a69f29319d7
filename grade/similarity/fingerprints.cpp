#include "similarity/fingerprints.h"

#include <cstdint>
#include <deque>

namespace dbgrade::similarity {

namespace {

// splitmix64's finaliser: spreads a rolling hash's bits, so that which
// k-gram of a window is smallest looks random rather than following the
// tokens' codes.
uint64_t mix(uint64_t x) {
  constexpr unsigned kShift1 = 30U;
  constexpr unsigned kShift2 = 27U;
  constexpr unsigned kShift3 = 31U;
  constexpr uint64_t kMultiplier1 = 0xbf58476d1ce4e5b9ULL;
  constexpr uint64_t kMultiplier2 = 0x94d049bb133111ebULL;
  x ^= x >> kShift1;
  x *= kMultiplier1;
  x ^= x >> kShift2;
  x *= kMultiplier2;
  x ^= x >> kShift3;
  return x;
}

// The hashes of every k-gram, by a polynomial rolling hash modulo 2^64.
std::vector<uint64_t> kgram_hashes(const std::vector<Token>& tokens, size_t k) {
  std::vector<uint64_t> out;
  if (k == 0 || tokens.size() < k) return out;
  constexpr uint64_t kBase = 0x100000001b3ULL;
  uint64_t top = 1;  // kBase^(k-1)
  for (size_t i = 1; i < k; ++i) top *= kBase;
  uint64_t h = 0;
  for (size_t i = 0; i < k; ++i) h = h * kBase + tokens[i].code;
  out.reserve(tokens.size() - k + 1);
  out.push_back(mix(h));
  for (size_t i = k; i < tokens.size(); ++i) {
    h = (h - tokens[i - k].code * top) * kBase + tokens[i].code;
    out.push_back(mix(h));
  }
  return out;
}

}  // namespace

std::vector<Fingerprint> winnow(const std::vector<Token>& tokens, const WinnowSettings& settings) {
  const std::vector<uint64_t> hashes = kgram_hashes(tokens, settings.k);
  std::vector<Fingerprint> out;
  if (hashes.empty()) return out;
  const size_t w = settings.window == 0 ? 1 : settings.window;
  // Positions of the window whose hashes never decrease from front to back:
  // the front is the window's leftmost minimum, and equal minima follow it.
  std::deque<size_t> rising;
  size_t last = hashes.size();  // position of the fingerprint taken last
  for (size_t i = 0; i < hashes.size(); ++i) {
    while (!rising.empty() && hashes[rising.back()] > hashes[i]) rising.pop_back();
    rising.push_back(i);
    if (rising.front() + w <= i) rising.pop_front();
    const bool full = i + 1 >= w || i + 1 == hashes.size();
    if (!full) continue;
    const uint64_t least = hashes[rising.front()];
    // The window keeps the fingerprint of the window before it while that is
    // still a minimum here; otherwise it takes its rightmost minimum.
    if (last < hashes.size() && last + w > i && hashes[last] == least) continue;
    size_t pick = 0;
    for (const size_t p : rising) {
      if (hashes[p] != least) break;
      pick = p;
    }
    last = pick;
    out.push_back({hashes[last], last});
  }
  return out;
}

}  // namespace dbgrade::similarity
