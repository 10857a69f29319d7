/*
 * Feeds a directory's files through one OpenSSL SHA-256 context and returns lowercase hex. Sha256
 * owns the context and takes any number of adds, then a single hex, which finalizes it. A failing
 * OpenSSL call throws, so no partial digest comes back.
 */
#include "grading/digest.h"

#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>

namespace dbgrade {

namespace {

namespace fs = std::filesystem;

constexpr size_t kChunk = size_t{64} << 10U;

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("cannot start a SHA-256 digest");
    }
  }

  void add(const void* data, size_t n) {
    if (EVP_DigestUpdate(ctx_.get(), data, n) != 1) throw std::runtime_error("SHA-256 failed");
  }
  // The NUL marks where a string ends: "ab" then "c" differs from "a" then "bc".
  void add(const std::string& text) { add(text.data(), text.size() + 1); }  // its NUL too

  std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned size = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size) != 1) {
      throw std::runtime_error("SHA-256 failed");
    }
    static constexpr const char* kHex = "0123456789abcdef";
    constexpr unsigned kNibble = 4;
    constexpr unsigned kLow = 0xF;
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
      // High half first: 0xA7 gives 'a', then '7'.
      text += kHex[digest[i] >> kNibble];
      text += kHex[digest[i] & kLow];
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

}  // namespace

std::string sources_digest(const std::string& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    // is_regular_file follows links, hence the separate symlink test. The set sorts the names, as
    // directory order is unspecified.
    if (e.is_regular_file() && !e.is_symlink()) names.insert(e.path().filename().string());
  }
  Sha256 sha;
  std::array<char, kChunk> buf{};
  for (const std::string& name : names) {
    const fs::path path = fs::path(dir) / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    sha.add(name);
    sha.add(std::to_string(fs::file_size(path)));
    // The last, short read fails but still delivers bytes: 100000 bytes come as 65536, then 34464
    // through gcount.
    while (in.read(buf.data(), buf.size()) || in.gcount() > 0) {
      sha.add(buf.data(), static_cast<size_t>(in.gcount()));
    }
  }
  return sha.hex();
}

}  // namespace dbgrade
