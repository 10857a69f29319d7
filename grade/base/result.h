// What a step of grading gives: its value, or a failure that says whose it
// is. A submission's failure (it does not build, its record of a result
// cannot be trusted) is graded and shown to the student; the grader's (no
// compiler, a file it cannot write) is no fault of the submission and stops
// or marks the work; a usage failure (a course file, a roster, an output
// that cannot be used as given) is the instructor's to fix, before anything
// is graded.
#ifndef DBTABLE_GRADE_RESULT_H_
#define DBTABLE_GRADE_RESULT_H_

#include <string>
#include <utility>
#include <variant>

namespace dbgrade {

enum class Fault {
  kSubmission,  // the submission's: graded as such
  kGrader,      // the grader's or its machine's: no fault of the submission
  kUsage,       // what was asked cannot be done as given (exit status 2)
};

struct Failure {
  Fault fault = Fault::kGrader;
  std::string reason;  // one line, to be made printable where it is shown
};

inline Failure submission_failure(std::string reason) {
  return {Fault::kSubmission, std::move(reason)};
}
inline Failure grader_failure(std::string reason) {
  return {Fault::kGrader, std::move(reason)};
}
inline Failure usage_failure(std::string reason) {
  return {Fault::kUsage, std::move(reason)};
}

// A value of T, or the failure that stopped it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}            // NOLINT(google-explicit-constructor)
  Result(Failure failure) : state_(std::move(failure)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; only when ok().
  [[nodiscard]] T& value() { return std::get<0>(state_); }
  [[nodiscard]] const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The failure; only when !ok().
  [[nodiscard]] const Failure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// A step that gives nothing but may fail.
struct Done {};
using Attempt = Result<Done>;
inline Attempt done() {
  return Done{};
}

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_RESULT_H_
