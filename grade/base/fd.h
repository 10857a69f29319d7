// The one owner of file descriptors in dbtable-grade: a descriptor closed
// when its owner goes, and a pipe of two of them; every descriptor
// dbtable-grade makes is closed on exec.
#ifndef DBTABLE_GRADE_FD_H_
#define DBTABLE_GRADE_FD_H_

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace dbgrade {

// A descriptor that is closed when it goes out of scope; -1 holds none.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Gives the descriptor up without closing it (to a call that closes it
  // itself, such as closedir).
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// A pipe whose ends are closed on exec. Throws std::runtime_error.
inline Pipe make_pipe() {
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  return {Fd(fds[0]), Fd(fds[1])};
}

// Reads the whole file at `path` into `text` through a close-on-exec
// descriptor; false when it cannot be opened or read.
inline bool read_file(const std::string& path, std::string& text) {
  const Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  text.clear();
  constexpr size_t kChunk = size_t{64} << 10U;
  std::string chunk(kChunk, '\0');
  for (;;) {
    const ssize_t n = read(fd.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(chunk.data(), static_cast<size_t>(n));
  }
}

// Writes all of `size` bytes at `data` to `fd`; false with errno on failure.
inline bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes `bytes` into a file at `path` opened with O_WRONLY | O_CREAT,
// O_NOFOLLOW (a link there is refused), `flags` (O_TRUNC or O_EXCL, say)
// and `mode`. Throws std::runtime_error, naming the path, when it cannot.
inline void write_new_file(const std::string& path, const std::string& bytes, int flags,
                           mode_t mode) {
  const Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, mode));
  if (!fd.valid() || !write_all(fd.get(), bytes.data(), bytes.size())) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  }
}

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_FD_H_
