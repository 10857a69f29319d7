// How a grading ends on Ctrl-C, SIGTERM or SIGHUP: the signals are blocked
// in every thread and taken by one of its own, which marks the grading
// stopped, empties and removes every run's control group, writes what
// finished (the hook set with on_stop), removes the scratch directory and
// ends the program with 128 plus the signal's number. Every run, told by
// its parent's death, stops and cleans up. A second stop signal ends the
// program at once, cutting that writing short: each output is renamed into
// place whole, or left as it was.
#ifndef DBTABLE_GRADE_STOP_H_
#define DBTABLE_GRADE_STOP_H_

#include <functional>
#include <memory>
#include <string>

namespace dbgrade {

class StopSignals {
 public:
  // Starts taking the stop signals; `work_dir` is removed when one comes.
  explicit StopSignals(const std::string& work_dir);

  // Whether a stop signal came: what is still being graded is no result.
  [[nodiscard]] bool stopped() const;

  // Sets what a stop writes before the program ends (null: nothing). The
  // hook runs on the signal's thread, which never returns from it; setting
  // another waits for a hook that is running, so that what it uses may go
  // once this returns.
  void on_stop(std::function<void()> hook) const;

  // Waits, never to return, while the signal's thread ends the program.
  void wait_if_stopped() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_STOP_H_
