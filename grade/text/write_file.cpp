#include "text/write_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "base/fd.h"

namespace dbgrade {

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path part = path;
  part += ".part";
  constexpr mode_t kFileMode = 0644;  // less the umask
  Fd out(open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  bool ok = out.valid() && write_all(out.get(), content.data(), content.size());
  ok = out.valid() && close(out.release()) == 0 && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(part, path, ec);
  if (!ok || ec) {
    std::filesystem::remove(part, ec);
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace dbgrade
