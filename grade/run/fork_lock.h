// Programs this process writes and then runs, and the processes it starts.
//
// A descriptor open for writing on a file keeps every exec of that file
// failing with ETXTBSY ("Text file busy"), in whichever process it is open.
// fork copies all of this process's descriptors into the child, which holds
// them until it execs (they are close-on-exec) or closes them: a thread that
// writes a program, closes it and runs it can meet a copy of its descriptor
// in the child that another thread has just forked. Close-on-exec only
// narrows that window. So this process serialises the two with one lock:
// every fork holds it shared from before fork until its child has exec'd or
// ended (Runner::run waits for that), and the writer of a file that a box
// runs or reads holds it exclusively from open to close. While a copy is
// being written no child is between fork and exec, and while a child is, no
// program is open for writing.
#ifndef DBTABLE_GRADE_FORK_LOCK_H_
#define DBTABLE_GRADE_FORK_LOCK_H_

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace dbgrade {

// A shared lock that prefers its exclusive holders: once one waits, no new
// shared holder gets in, so that a steady stream of forks cannot keep a copy
// waiting for ever. Meets the SharedMutex requirements of std::shared_lock
// and std::unique_lock.
class ForkLock {
 public:
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int shared_ = 0;          // forks between fork and exec
  bool exclusive_ = false;  // a program open for writing
  int waiting_ = 0;         // writers waiting for the forks to end
};

// The one lock of this process.
ForkLock& fork_lock();

// Copies the regular file `from` to `to`, which must not exist yet, with
// `mode`, under fork_lock() held exclusively and with descriptors closed on
// exec: the copy can be run as soon as this returns. Throws
// std::runtime_error.
void copy_for_boxes(const std::string& from, const std::string& to, mode_t mode);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_FORK_LOCK_H_
