#include "run/box_tmp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "run/tree.h"

namespace dbgrade {

namespace {

constexpr mode_t kPrivateDirMode = 0700;

std::mutex g_parent_mutex;
std::string g_parent;  // "": $TMPDIR or /tmp

std::string parent_dir() {
  {
    const std::lock_guard<std::mutex> lock(g_parent_mutex);
    if (!g_parent.empty()) return g_parent;
  }
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
}

}  // namespace

void set_box_tmp_parent(const std::string& dir) {
  const std::lock_guard<std::mutex> lock(g_parent_mutex);
  g_parent = dir;
}

BoxTmp::BoxTmp(long uid) {
  std::string pattern = parent_dir() + "/box-tmp.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a box's temporary directory " + pattern + ": " +
                             std::strerror(errno));
  }
  path_ = pattern;
  // mkdtemp makes it 0700 already; said again in case of an odd umask.
  const bool given =
      chmod(path_.c_str(), kPrivateDirMode) == 0 &&
      (uid < 0 || chown(path_.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)) == 0);
  if (!given) {
    const int error = errno;
    rmdir(path_.c_str());
    throw std::runtime_error("cannot give " + path_ + " to uid " + std::to_string(uid) + ": " +
                             std::strerror(error));
  }
}

BoxTmp::~BoxTmp() {
  // By descriptors: a box still running cannot steer the removal outside.
  remove_box_tree(path_);
}

}  // namespace dbgrade
