#include "cli/stop.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "run/cgroup.h"
#include "run/tree.h"

namespace dbgrade {

namespace {

// The exit status after a signal, as a shell gives it: this plus the
// signal's number.
constexpr int kSignalExitBase = 128;
// How often, and how far apart, a stopped grading removes its scratch space.
constexpr int kRemoveTries = 50;
constexpr std::chrono::milliseconds kRemovePause{20};

}  // namespace

struct StopSignals::State {
  std::atomic<bool> stopped{false};
  std::mutex mutex;  // held while the hook is set or runs
  std::function<void()> hook;
  std::string work_dir;
};

StopSignals::StopSignals(const std::string& work_dir) : state_(std::make_shared<State>()) {
  state_->work_dir = work_dir;
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  // The thread owns the state with this object: a signal after this object
  // has gone still finds it.
  std::thread([stops, state = state_] {
    int signal = 0;
    sigwait(&stops, &signal);
    state->stopped = true;
    // A second stop signal ends the program at once, whatever is still
    // being written: each output is renamed into place whole, or not at all.
    std::thread([stops] {
      int again = 0;
      sigwait(&stops, &again);
      remove_live_groups();
      std::fputs(
          "\ndbtable-grade: stopped at once by a second signal; the outputs not written "
          "yet are as they were\n",
          stderr);
      _exit(kSignalExitBase + again);
    }).detach();
    remove_live_groups();
    // Held until the program ends: no hook is set while this one runs, or
    // after it.
    state->mutex.lock();
    if (state->hook) state->hook();
    // Workers may still make folders in it until the end: it is removed
    // until it stays gone for a moment.
    std::error_code ec;
    for (int i = 0; i < kRemoveTries; ++i) {
      remove_box_tree(state->work_dir);
      std::this_thread::sleep_for(kRemovePause);
      if (!std::filesystem::exists(state->work_dir, ec)) break;
    }
    std::fputs("\ndbtable-grade: stopped\n", stderr);
    _exit(kSignalExitBase + signal);
  }).detach();
}

bool StopSignals::stopped() const {
  return state_->stopped;
}

void StopSignals::on_stop(std::function<void()> hook) const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->hook = std::move(hook);
}

void StopSignals::wait_if_stopped() const {
  while (state_->stopped) pause();
}

}  // namespace dbgrade
