// A library under the differential check, seen from the judge: something
// that takes a batch of calls on tables named by handles and answers each
// call in order. The project's own library (in this process) and a
// submission's library host (in a process of its own) are both one.
#ifndef DBTABLE_GRADE_EXPLORE_LIBRARY_H_
#define DBTABLE_GRADE_EXPLORE_LIBRARY_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/calls.h"

namespace dbgrade::explore {

// One call's outcome: the answer and every byte the library printed while
// it ran.
struct Observed {
  wire::Answer answer;
  std::string printed;

  friend bool operator==(const Observed& a, const Observed& b) {
    return a.answer == b.answer && a.printed == b.printed;
  }
  friend bool operator!=(const Observed& a, const Observed& b) { return !(a == b); }
};

// How a batch ended for the library: kNormal when it is still answering
// (every call answered, or the judge stopped the batch); otherwise the
// library broke, after the calls it had answered.
struct Ending {
  enum class Kind {
    kNormal,
    kCrashed,   // ended by signal `code`
    kExited,    // exited with status `code` before answering every call
    kTimedOut,  // outlived its deadline
    kFlooded,   // printed more than it may
    kProtocol,  // answered something that is not an answer (`text` says what)
    // a sanitizer reported a fault and ended it: `text` is the report's
    // title ("heap-buffer-overflow in `db_table::get`"), then on the lines
    // after it what the report says (run/sanitizer.h)
    kMemoryFault,
  };
  Kind kind = Kind::kNormal;
  int code = 0;
  std::string text;  // kProtocol: what was wrong; kMemoryFault: see above; else may be ""

  [[nodiscard]] bool broken() const { return kind != Kind::kNormal; }
};

// A library process, or an object standing for one, holding the tables that
// its calls create. One instance serves one sequence of batches from a
// fresh start; the check asks its factory for a new one per sequence.
class Library {
 public:
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  Library(Library&&) = delete;
  Library& operator=(Library&&) = delete;
  virtual ~Library() = default;

  // Makes `calls` in order. After each answered call, `seen(index, got)` is
  // called; when it returns false, no further call of the batch counts (it
  // may have been made already). Returns how the library ended; after a
  // broken ending the instance takes no more calls. Throws only when the
  // judge itself cannot go on (std::runtime_error).
  virtual Ending run(const std::vector<wire::Call>& calls,
                     const std::function<bool(size_t index, const Observed& got)>& seen) = 0;

  // True if every byte printed is given with the call that printed it.
  // False for a library whose calls travel in a batch ahead of the
  // answers: what a call prints may then come with an earlier call's
  // answer of the same batch (never a later one's), so that only the order
  // of all the bytes printed can be compared.
  [[nodiscard]] virtual bool exact_output() const { return true; }
};

// Gives a fresh library per call: every replay of the check starts from one.
using LibraryFactory = std::function<std::unique_ptr<Library>()>;

}  // namespace dbgrade::explore

#endif  // DBTABLE_GRADE_EXPLORE_LIBRARY_H_
