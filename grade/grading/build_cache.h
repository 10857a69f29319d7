// The build cache: what a build made, kept by the hash of everything that
// went into it (the submission's files, the compiler, the flags, the host's
// fixed sources and this program's version), so that a regrade, a resume or
// a second class with the same submission builds nothing.
//
// Only the grader reads and writes it, outside every box: its directory is
// never shown to one, and a program is copied out of it into the
// submission's own scratch space before any box runs it. Its directories
// are 0700 and its files 0600, this process's own; a directory that is not
// is refused. An entry is written whole into a temporary directory and
// renamed into place, and holds a digest of each of its files; an entry
// whose files do not match their digests is removed and built again. The
// cache is bounded in size: the entries used longest ago go first.
#ifndef DBTABLE_GRADE_BUILD_CACHE_H_
#define DBTABLE_GRADE_BUILD_CACHE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace dbgrade {

// The default bound on the cache's size.
inline constexpr uint64_t kDefaultCacheBytes = uint64_t{2} << 30U;

// The files of one entry, by name (a plain name, no '/'), with their bytes.
using CacheFiles = std::map<std::string, std::string>;

class BuildCache {
 public:
  // The cache in `dir`, made (0700) if missing. Throws std::runtime_error
  // when it cannot be made or is not a directory of this process's uid,
  // private to it.
  explicit BuildCache(std::string dir, uint64_t max_bytes = kDefaultCacheBytes);

  [[nodiscard]] const std::string& dir() const { return dir_; }

  // The files of entry `key` when it is there whole, each matching its
  // digest; its last use is now. A damaged entry is removed. nullopt when
  // there is none.
  [[nodiscard]] std::optional<CacheFiles> get(const std::string& key) const;

  // Writes entry `key` (atomically; an entry of that key already there is
  // replaced), then evicts the entries used longest ago until the cache is
  // within its bound. A cache that cannot be written is left as it was:
  // the build goes on without it.
  void put(const std::string& key, const CacheFiles& files) const;

  // The bytes the entries take, their digests included.
  [[nodiscard]] uint64_t size() const;

 private:
  void evict() const;

  std::string dir_;
  uint64_t max_bytes_;
};

// Where the cache lives unless --cache-dir says: $XDG_CACHE_HOME/dbtable-grade
// when that is an absolute path, else $HOME/.cache/dbtable-grade; "" when
// neither can be had.
std::string default_cache_dir();

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_BUILD_CACHE_H_
