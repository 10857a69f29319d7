#include "explore/remote_library.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "protocol/codec.h"
#include "protocol/session.h"
#include "run/host_box.h"
#include "run/sanitizer.h"
#include "run/tree.h"

namespace dbgrade::explore {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a host that has ended its answers is given to end its process,
// so that its way of ending (a signal, a status) can be told.
constexpr std::chrono::milliseconds kEndWait{1000};
// The handles of the by-value copies: above every handle the check uses.
constexpr wire::Handle kFirstCopyHandle = wire::Handle{1} << 31U;
// How long a healthy host is given to answer the end of the conversation.
constexpr std::chrono::milliseconds kFinishWait{200};

// One host process and the session to it. Invariant: `session_` is set
// while the process may still answer; `host_` holds its outcome once
// `done_` is ready.
class RemoteLibrary : public Library {
 public:
  RemoteLibrary(const HostSettings& settings, std::string scratch)
      : scratch_(std::move(scratch)),
        pipelined_(settings.pipelined),
        own_roots_(settings.own_roots) {
    HostBox box = host_box(*settings.runner, settings.host_dir, settings.hidden, scratch_,
                           settings.limits, settings.sanitized);
    report_ = std::move(box.report);
    request_ = std::move(box.request);
    request_.cancel = &cancel_;
    request_.gate = &started_;

    std::promise<void> done;
    done_ = done.get_future();
    thread_ = std::thread([this, &runner = *settings.runner, done = std::move(done)]() mutable {
      try {
        host_ = runner.run(std::move(request_));
      } catch (...) {
        failure_ = std::current_exception();
      }
      done.set_value();
    });
    // From here on the thread is running: whatever fails stops it and
    // waits for it before the failure leaves, as a thread still joinable
    // when its object goes would end the process.
    try {
      connect(settings, box);
    } catch (...) {
      session_.reset();
      cancel_ = true;
      if (thread_.joinable()) thread_.join();
      remove_box_tree(scratch_);
      throw;
    }
  }

  RemoteLibrary(const RemoteLibrary&) = delete;
  RemoteLibrary& operator=(const RemoteLibrary&) = delete;
  RemoteLibrary(RemoteLibrary&&) = delete;
  RemoteLibrary& operator=(RemoteLibrary&&) = delete;

  ~RemoteLibrary() override {
    if (session_) session_->finish(kFinishWait);
    stop();
    remove_box_tree(scratch_);
  }

  Ending run(const std::vector<wire::Call>& calls,
             const std::function<bool(size_t, const Observed&)>& seen) override {
    if (!session_) return broken_;
    const Expanded wire_calls = expand(calls);
    bool flooded = false;
    std::string carried;  // printed by the copy or the end of a by-value argument
    const auto answered = [&](const wire::Session::Result& r) {
      if (r.output_cut) {
        flooded = true;
        return false;
      }
      Observed got{r.answer, carried + r.output};
      carried.clear();
      const bool plain = r.answer == wire::Answer{};
      if (!wire_calls.visible[r.index] && plain) {
        carried = std::move(got.printed);
        return true;
      }
      return seen(wire_calls.owner[r.index], got);
    };
    bool whole = true;
    if (pipelined_) {
      whole = session_->batch(wire_calls.calls, answered);
    } else {
      for (size_t i = 0; i < wire_calls.calls.size(); ++i) {
        wire::Session::Result r;
        r.index = i;
        if (!session_->call(wire_calls.calls[i], r.answer)) {
          whole = false;
          break;
        }
        r.output = session_->last_output();
        r.output_cut = session_->last_output_cut();
        if (!answered(r)) break;
      }
      whole = whole && !flooded;
    }
    if (flooded) {
      broken_ = Ending{Ending::Kind::kFlooded, 0, ""};
    } else if (whole) {
      return Ending{};
    } else {
      broken_ = why_broken();
    }
    stop();
    if (failure_) std::rethrow_exception(failure_);
    return broken_;
  }

  [[nodiscard]] bool exact_output() const override { return !pipelined_; }

 private:
  // The calls as the host takes them, and for each the index of the call it
  // stands for and whether its answer is that call's.
  struct Expanded {
    std::vector<wire::Call> calls;
    std::vector<size_t> owner;
    std::vector<bool> visible;
  };

  // A table passed by value (join's and azonos_nev's `other`) is a copy in
  // the host, made before the call, moved into it, and ended after it, as
  // in one process: kCopy to a handle of this adapter's own, the call on it,
  // kFree.
  Expanded expand(const std::vector<wire::Call>& calls) {
    Expanded e;
    const auto add = [&e](wire::Call c, size_t owner, bool visible) {
      e.calls.push_back(std::move(c));
      e.owner.push_back(owner);
      e.visible.push_back(visible);
    };
    for (size_t i = 0; i < calls.size(); ++i) {
      const wire::Call& c = calls[i];
      if (c.op != wire::Op::kJoin && c.op != wire::Op::kAzonosNev) {
        add(c, i, true);
        continue;
      }
      const wire::Handle copy = next_copy_++;
      wire::Call make;
      make.op = wire::Op::kCopy;
      make.table = c.other;
      make.result = copy;
      add(make, i, false);
      wire::Call call = c;
      call.other = copy;
      add(call, i, true);
      wire::Call end;
      end.op = wire::Op::kFree;
      end.table = copy;
      add(end, i, false);
    }
    return e;
  }

  // How the session broke, and the process if it ended.
  Ending why_broken() {
    switch (session_->broken()) {
      case wire::Session::Broken::kProtocol:
        return Ending{Ending::Kind::kProtocol, 0, session_->reason()};
      case wire::Session::Broken::kDeadline:
        return Ending{Ending::Kind::kTimedOut, 0, ""};
      case wire::Session::Broken::kEnded:
      case wire::Session::Broken::kNone:
        break;
    }
    session_.reset();
    if (done_.wait_for(kEndWait) != std::future_status::ready) {
      return Ending{Ending::Kind::kProtocol, 0, "it closed its answers but went on running"};
    }
    if (host_.end != Outcome::End::kError && report_.valid()) {
      const SanitizerReport report =
          parse_sanitizer_report(read_report_channel(report_.get()), own_roots_);
      if (report.found())
        return Ending{Ending::Kind::kMemoryFault, 0, report.title + "\n" + report.text};
    }
    switch (host_.end) {
      case Outcome::End::kSignaled:
        return Ending{Ending::Kind::kCrashed, host_.code, ""};
      case Outcome::End::kExited:
        return Ending{Ending::Kind::kExited, host_.code, ""};
      case Outcome::End::kTimedOut:
      case Outcome::End::kCpuLimit:
      case Outcome::End::kCancelled:
        return Ending{Ending::Kind::kTimedOut, 0, ""};
      case Outcome::End::kOutputLimit:
        return Ending{Ending::Kind::kFlooded, 0, ""};
      case Outcome::End::kError:
        // The grader's failure, not the library's: no difference to report.
        throw GraderFault("the library's host could not be run: " + host_.error);
    }
    return Ending{Ending::Kind::kExited, host_.code, ""};
  }

  // Waits for the host's program to start, then opens the session to it.
  void connect(const HostSettings& settings, HostBox& box) {
    // The host's time starts once its program has: waiting for a uid, or
    // for its box to be made, is not the library's.
    if (!started_.arrive_and_wait(true)) {
      thread_.join();
      throw GraderFault("the library's host could not be started: " + host_.error);
    }
    wire::Session::Settings session;
    session.output_per_call = settings.output_per_call;
    session.errors = 0;
    session.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(settings.seconds));
    session_ = std::make_unique<wire::Session>(
        wire::Session::Fds{std::move(box.calls), std::move(box.answers), std::move(box.output), {}},
        session);
  }

  // Closes the pipes and ends the process, killing it if it does not end
  // by itself at once.
  void stop() {
    session_.reset();
    if (thread_.joinable()) {
      if (done_.wait_for(kEndWait) != std::future_status::ready) cancel_ = true;
      thread_.join();
    }
  }

  std::string scratch_;
  bool pipelined_;
  std::vector<std::string> own_roots_;
  Fd report_;  // the sanitized host's report channel; else none
  wire::Handle next_copy_ = kFirstCopyHandle;
  Request request_;
  StartGate started_{2};  // the host's box and this library
  std::atomic<bool> cancel_{false};
  std::unique_ptr<wire::Session> session_;
  std::future<void> done_;
  std::thread thread_;
  Outcome host_;
  std::exception_ptr failure_;
  Ending broken_{Ending::Kind::kProtocol, 0, "it takes no more calls"};
};

}  // namespace

LibraryFactory remote_library(const HostSettings& settings) {
  auto count = std::make_shared<std::atomic<size_t>>(0);
  return [settings, count]() -> std::unique_ptr<Library> {
    const std::string scratch = settings.scratch + "/host-" + std::to_string(++*count);
    return std::make_unique<RemoteLibrary>(settings, scratch);
  };
}

}  // namespace dbgrade::explore
