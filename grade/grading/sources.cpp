/*
 * Hashes files and plain bytes to SHA-256 hex strings. Both folder digests list a folder, sort the
 * names so that the order of the directory does not matter, and feed length-prefixed fields and
 * file bytes to one hasher. sources_digest skips what it cannot open as a regular file, while
 * copy_digest throws, since its folder was written by copy_submission. submission_digest makes
 * such a copy in a scratch folder, hashes it and removes the folder.
 */
#include "grading/sources.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/fd.h"
#include "grading/build.h"

namespace dbgrade {

namespace {

constexpr size_t kChunk = size_t{64} << 10U;

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (context_ == nullptr || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("cannot start a SHA-256 digest");
    }
  }
  void add(const void* data, size_t size) {
    if (EVP_DigestUpdate(context_.get(), data, size) != 1) {
      throw std::runtime_error("cannot add to a SHA-256 digest");
    }
  }
  // A field of its own: its length first, so that no two lists of fields
  // hash alike.
  void field(const std::string& text) {
    // With the lengths, "ab","c" goes in as 2,ab,1,c and "a","bc" as 1,a,2,bc; without them both
    // would hash as "abc".
    const uint64_t size = text.size();
    add(&size, sizeof size);
    add(text.data(), text.size());
  }
  // Ends the digest, so call it once, after the last add(). Each byte gives two digits, high half
  // first: 0xA5 gives 10 and 5, so "a5".
  std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1) {
      throw std::runtime_error("cannot end a SHA-256 digest");
    }
    constexpr std::string_view kHex = "0123456789abcdef";
    constexpr unsigned kNibble = 4;
    constexpr unsigned kLow = 0xFU;
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
      text += kHex[digest[i] >> kNibble];
      text += kHex[digest[i] & kLow];
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};

}  // namespace

std::string sources_digest(const std::string& directory) {
  const Fd dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> names;
  if (dir.valid()) {
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(fdopendir(dup(dir.get())), closedir);
    for (dirent* entry; entries != nullptr && (entry = readdir(entries.get())) != nullptr;) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  Sha256 sha;
  // Keeps a folder that cannot be opened from hashing like an empty one.
  sha.field(dir.valid() ? "directory" : "unreadable");
  std::array<char, kChunk> buffer{};
  for (const std::string& name : names) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer. O_NOFOLLOW makes a link
    // fail to open, so the check below skips it.
    const Fd file(openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!file.valid() || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    sha.field(name);
    const auto size = static_cast<size_t>(st.st_size);
    sha.field(std::to_string(size));
    if (size > kMaxFileBytes) continue;
    size_t read_in = 0;
    // The total is tested before each read, so a file that grows meanwhile is read at most one
    // buffer past the limit.
    for (ssize_t n;
         read_in <= kMaxFileBytes && (n = read(file.get(), buffer.data(), buffer.size())) > 0;) {
      read_in += static_cast<size_t>(n);
      sha.add(buffer.data(), static_cast<size_t>(n));
    }
  }
  return sha.hex();
}

std::string copy_digest(const std::string& copy, const SubmissionCopy& copied) {
  Sha256 sha;
  sha.field("a submission's files");
  const Fd dir(open(copy.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::vector<std::string> names;
  // copy_submission can refuse before it makes this folder; the digest then rests on the notes and
  // the refusal alone.
  if (dir.valid()) {
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(fdopendir(dup(dir.get())), closedir);
    if (entries == nullptr) throw std::runtime_error("cannot list " + copy);
    for (dirent* entry; (entry = readdir(entries.get())) != nullptr;) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  // A folder "hw3" gives "hw3/database.cpp"; the top gives plain "database.cpp".
  const std::string prefix =
      copied.folder.empty() || copied.folder == "." ? "" : copied.folder + "/";
  std::array<char, kChunk> buffer{};
  for (const std::string& name : names) {
    // The copy is the grading's own: every entry is a regular file it wrote.
    const Fd file(openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!file.valid() || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      throw std::runtime_error("cannot read the copy of " + name);
    }
    sha.field(prefix + name);
    sha.field(std::to_string(st.st_size));
    for (ssize_t n; (n = read(file.get(), buffer.data(), buffer.size())) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      // A read error throws, so a digest of half a file is not returned.
      if (n < 0) throw std::runtime_error("cannot read the copy of " + name);
      sha.add(buffer.data(), static_cast<size_t>(n));
    }
  }
  sha.field("notes");
  sha.field(copied.notes);
  sha.field("refused");
  sha.field(copied.refused);
  return sha.hex();
}

std::string submission_digest(const std::string& submission, const std::string& scratch) {
  std::string digest;
  std::error_code ec;
  try {
    const SubmissionCopy copied =
        copy_submission(submission, scratch + "/src", scratch + "/unpacked");
    digest = copy_digest(scratch + "/src", copied);
  } catch (...) {
    // The error_code form does not throw for a failed removal, so the exception being rethrown is
    // the one the caller sees.
    std::filesystem::remove_all(scratch, ec);
    throw;
  }
  std::filesystem::remove_all(scratch, ec);
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.add(bytes.data(), bytes.size());
  return sha.hex();
}

}  // namespace dbgrade
