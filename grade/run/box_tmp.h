// The private temporary directory of a box without a sandbox: made fresh
// for one run under the grading's scratch space (set_box_tmp_parent) or
// else $TMPDIR (or /tmp), mode 0700 and owned by the box's uid,
// given to the run as TMPDIR and HOME, and removed with all it holds when
// the run is over. Another box's uid cannot enter it, nor can a box put its
// files in the shared /tmp by way of TMPDIR.
#ifndef DBTABLE_GRADE_BOX_TMP_H_
#define DBTABLE_GRADE_BOX_TMP_H_

#include <sys/types.h>

#include <string>

namespace dbgrade {

// Where boxes' temporary directories are made from now on: a directory
// that box uids may pass through, removed with everything in it when the
// grading is stopped. Set before any run starts.
void set_box_tmp_parent(const std::string& dir);

class BoxTmp {
 public:
  // Makes the directory for a box running under `uid` (this process's own
  // when -1). Throws std::runtime_error when it cannot be made or given.
  explicit BoxTmp(long uid);
  BoxTmp(const BoxTmp&) = delete;
  BoxTmp& operator=(const BoxTmp&) = delete;
  BoxTmp(BoxTmp&&) = delete;
  BoxTmp& operator=(BoxTmp&&) = delete;
  // Removes it, whatever the box left in it.
  ~BoxTmp();

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_BOX_TMP_H_
