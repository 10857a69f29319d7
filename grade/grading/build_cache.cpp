/*
 * Stores each build as a directory entries/KEY that holds its files and a manifest of their
 * digests. put stages a new entry under tmp/, renames it into entries/ and then calls evict; get
 * reads the manifest first and checks each file it names. Entries to be removed go through
 * discard, which also renames before it deletes, so neither path shows a lookup a half-made or
 * half-deleted entry. The methods share no state in memory beyond the directory and the bound, and
 * take no lock.
 */
#include "grading/build_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "grading/sources.h"

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kOthersBits = 0077;
// No file of an entry is larger: a built program is a few MiB.
constexpr uint64_t kMaxEntryFileBytes = uint64_t{512} << 20U;
constexpr const char* kManifest = "manifest";

// Names become both path components and manifest lines: a '/' would lead out of the entry's
// directory and a newline would split its line. "manifest" is refused because put writes its own
// file of that name beside the others.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name != kManifest &&
         name.find('/') == std::string::npos && name.find('\n') == std::string::npos;
}

// The key is used as a directory name under entries/; without '/' or '.' it can only name a direct
// child.
bool key_ok(const std::string& key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

// Makes `dir` (0700) unless it is there, and checks that it is a directory
// of this process's uid that no one else may enter.
void private_dir(const std::string& dir) {
  if (mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot make " + dir + ": " + std::strerror(errno));
  }
  struct stat st {};
  // lstat does not follow a link, so a symlink to a directory is refused here too.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw std::runtime_error(dir + " is not a directory");
  }
  if (st.st_uid != geteuid()) throw std::runtime_error(dir + " belongs to another user");
  // Any group or other bit counts: 0755 & 0077 is 0055, so that directory is set back to 0700.
  if ((st.st_mode & kOthersBits) != 0 && chmod(dir.c_str(), kDirMode) != 0) {
    throw std::runtime_error("cannot make " + dir + " private: " + std::strerror(errno));
  }
}

void write_private(const std::string& path, const std::string& bytes) {
  write_new_file(path, bytes, O_EXCL, kFileMode);
}

// The bytes of a regular file of this process's uid, no link; nullopt when
// it is not one or cannot be read whole.
std::optional<std::string> read_private(const std::string& path) {
  const Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // Checked on the open descriptor, not the path, so the file examined is the very one read below
  // even if the name is replaced meanwhile.
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      static_cast<uint64_t>(st.st_size) > kMaxEntryFileBytes) {
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero here means the file ended before the size fstat gave, so it shrank.
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  char extra = 0;
  if (read(fd.get(), &extra, 1) != 0) return std::nullopt;  // it grew: not the entry written
  return bytes;
}

// An entry's manifest: a line "SHA-256 NAME" for each of its files.
std::string manifest_of(const CacheFiles& files) {
  std::string text;
  for (const auto& [name, bytes] : files) text += sha256_hex(bytes) + " " + name + "\n";
  return text;
}

// The files a manifest names, each read and checked against its digest.
std::optional<CacheFiles> checked_files(const std::string& dir, const std::string& manifest) {
  CacheFiles files;
  std::istringstream in(manifest);
  for (std::string line; std::getline(in, line);) {
    // The first space ends the digest, which has none itself, so a name such as "a b" comes back
    // whole.
    const size_t space = line.find(' ');
    if (space == std::string::npos) return std::nullopt;
    const std::string name = line.substr(space + 1);
    if (!plain_name(name)) return std::nullopt;
    std::optional<std::string> bytes = read_private((dir + '/').append(name));
    if (!bytes || sha256_hex(*bytes) != line.substr(0, space)) return std::nullopt;
    files.emplace(name, std::move(*bytes));
  }
  // put never writes an entry without files, so an empty manifest counts as damage.
  if (files.empty()) return std::nullopt;
  return files;
}

// Moves `path` out of the way into `trash` (under the cache's tmp/), then
// removes it; a removal that fails leaves it there, out of every lookup.
void discard(const std::string& path, const std::string& tmp) {
  // mkdtemp fills in the X's in place and makes a fresh directory, so discards running at once
  // never collide.
  std::string trash = tmp + "/gone.XXXXXX";
  if (mkdtemp(trash.data()) == nullptr) return;
  std::error_code ec;
  fs::rename(path, trash + "/entry", ec);
  fs::remove_all(trash, ec);
}

uint64_t bytes_under(const fs::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const uint64_t size = it->is_regular_file(ec) ? it->file_size(ec) : 0;
    // A file whose size cannot be had is left out; the increment then resets ec, so the walk goes
    // on.
    if (!ec) total += size;
  }
  return total;
}

}  // namespace

BuildCache::BuildCache(std::string dir, uint64_t max_bytes)
    : dir_(std::move(dir)), max_bytes_(max_bytes) {
  if (dir_.empty()) throw std::runtime_error("no directory for the build cache");
  std::error_code ec;
  // Made absolute once, so a later change of working directory does not move the cache.
  const fs::path absolute = fs::absolute(dir_, ec);
  if (ec) throw std::runtime_error("cannot find " + dir_ + ": " + ec.message());
  dir_ = absolute.lexically_normal().string();
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
  fs::create_directories(fs::path(dir_).parent_path(), ec);
  private_dir(dir_);
  private_dir(dir_ + "/entries");
  private_dir(dir_ + "/tmp");
}

std::optional<CacheFiles> BuildCache::get(const std::string& key) const {
  if (!key_ok(key)) return std::nullopt;
  const std::string entry = dir_ + "/entries/" + key;
  struct stat st {};
  // A plain miss: there is nothing to discard.
  if (lstat(entry.c_str(), &st) != 0) return std::nullopt;
  std::optional<CacheFiles> files;
  if (S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
    const std::optional<std::string> manifest = read_private(entry + "/" + kManifest);
    if (manifest) files = checked_files(entry, *manifest);
  }
  if (!files) {
    discard(entry, dir_ + "/tmp");
    return std::nullopt;
  }
  // Null times set the modification time to now, and that is the time evict sorts by.
  utimensat(AT_FDCWD, entry.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);  // its last use: now
  return files;
}

void BuildCache::put(const std::string& key, const CacheFiles& files) const {
  if (!key_ok(key) || files.empty()) return;
  for (const auto& file : files) {
    if (!plain_name(file.first)) return;
  }
  // tmp/ and entries/ share a parent directory, so that the rename can move the staged entry in
  // one step.
  std::string staged = dir_ + "/tmp/new.XXXXXX";
  if (mkdtemp(staged.data()) == nullptr) return;
  std::error_code ec;
  try {
    for (const auto& [name, bytes] : files) write_private((staged + '/').append(name), bytes);
    write_private(staged + "/" + kManifest, manifest_of(files));
  } catch (const std::exception&) {
    fs::remove_all(staged, ec);
    return;
  }
  const std::string entry = dir_ + "/entries/" + key;
  // rename cannot replace a directory that has files in it, so an existing entry makes this fail.
  if (rename(staged.c_str(), entry.c_str()) != 0) {
    // One is there already (another grading wrote it, or a damaged one):
    // the new one takes its place.
    discard(entry, dir_ + "/tmp");
    // If another process has filled the place again since the discard, its entry stays and this
    // copy is dropped.
    if (rename(staged.c_str(), entry.c_str()) != 0) fs::remove_all(staged, ec);
  }
  evict();
}

uint64_t BuildCache::size() const {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir_ + "/entries", ec), end; !ec && it != end; it.increment(ec)) {
    total += bytes_under(it->path());
  }
  return total;
}

void BuildCache::evict() const {
  struct Entry {
    fs::path path;
    fs::file_time_type used;
    uint64_t bytes;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir_ + "/entries", ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, which ends the loop when set. A time that cannot be read comes back as
    // the minimum, so that entry sorts as the oldest.
    std::error_code time_ec;
    const fs::file_time_type used = fs::last_write_time(it->path(), time_ec);
    entries.push_back({it->path(), used, bytes_under(it->path())});
    total += entries.back().bytes;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.used < b.used; });
  for (const Entry& e : entries) {
    // Tested before each removal: with a bound of 100 and entries of 60, 50 and 30, oldest first,
    // the total of 140 falls to 80 and the other two stay.
    if (total <= max_bytes_) break;
    discard(e.path.string(), dir_ + "/tmp");
    total -= e.bytes;
  }
}

std::string default_cache_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative value is passed over. If HOME gives no absolute path either, the empty result makes
  // the BuildCache constructor throw.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/dbtable-grade";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/dbtable-grade";
  return "";
}

}  // namespace dbgrade
