#include "chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace dbgrade::browser {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every wait for the browser ends after this long, so that a browser that
// hangs fails the test instead of stalling it.
constexpr int kPatienceMs = 60000;
constexpr int kFirstFreeFd = 10;  // pipe ends are moved above the descriptors spawn sets up
constexpr int kMaxShotHeight = 16000;

std::string env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): no threads here
  return value != nullptr ? value : "";
}

bool executable(const fs::path& path) {
  return fs::is_regular_file(path) && access(path.c_str(), X_OK) == 0;
}

// A pipe whose ends are close-on-exec and numbered above the descriptors
// that the child gets (0 to 4), so that dup2 always makes a fresh copy.
std::array<int, 2> high_pipe() {
  std::array<int, 2> ends{};
  if (pipe(ends.data()) != 0) throw std::runtime_error("pipe: " + std::string(strerror(errno)));
  for (int& end : ends) {
    const int high = fcntl(end, F_DUPFD_CLOEXEC, kFirstFreeFd);
    ::close(end);
    if (high < 0) throw std::runtime_error("fcntl: " + std::string(strerror(errno)));
    end = high;
  }
  return ends;
}

std::string base64_decode(const std::string& text) {
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const size_t value = kDigits.find(c);
    if (value == std::string::npos) continue;  // '=' padding, line ends
    bits = (bits << 6U) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> static_cast<unsigned>(count)) & 0xFFU);
    }
  }
  return out;
}

}  // namespace

std::string find_chromium() {
  std::string chosen = env("DBTABLE_CHROMIUM");
  if (!chosen.empty()) return chosen;
  const std::string path = env("PATH");
  size_t from = 0;
  while (from <= path.size()) {
    const size_t colon = std::min(path.find(':', from), path.size());
    const fs::path dir = path.substr(from, colon - from);
    for (const char* name : {"chromium", "chromium-browser"}) {
      if (!dir.empty() && executable(dir / name)) return (dir / name).string();
    }
    from = colon + 1;
  }
  return "";
}

Chromium::Chromium(const std::string& program, const fs::path& log) {
  std::string pattern = (fs::temp_directory_path() / "dbtable-chromium-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp: " + pattern);
  profile_ = pattern;
  std::vector<std::string> args = {program,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--hide-scrollbars",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + profile_.string()};
  if (geteuid() == 0) args.emplace_back("--no-sandbox");
  args.emplace_back("about:blank");
  // The browser reads commands on descriptor 3 and writes answers on 4.
  const std::array<int, 2> commands = high_pipe();
  const std::array<int, 2> answers = high_pipe();
  dbtest::Command browser(std::move(args));
  browser.out_file = log.string();
  browser.err_file = log.string();
  browser.append = true;
  browser.pass = {{commands[0], 3}, {answers[1], 4}};
  std::string failed;
  try {
    process_.emplace(browser);  // a group of its own, ended as one
  } catch (const std::runtime_error& e) {
    failed = e.what();
  }
  ::close(commands[0]);
  ::close(answers[1]);
  to_browser_ = commands[1];
  from_browser_ = answers[0];
  if (!failed.empty()) {
    close();
    throw std::runtime_error(failed);
  }
  const json target = call("Target.createTarget", {{"url", "about:blank"}}, false);
  const json attached = call("Target.attachToTarget",
                             {{"targetId", target.at("targetId")}, {"flatten", true}}, false);
  session_ = attached.at("sessionId").get<std::string>();
  call("Page.enable", json::object(), true);
}

Chromium::~Chromium() {
  try {
    close();
  } catch (...) {  // a destructor must not throw
    // Ending the browser is all that is left to do, and kill() has done it.
  }
}

void Chromium::close() {
  if (process_ && to_browser_ >= 0) {
    const std::string bye = json{{"id", next_id_++}, {"method", "Browser.close"}}.dump();
    // Nothing to do when the browser is gone already.
    [[maybe_unused]] const ssize_t sent = write(to_browser_, bye.c_str(), bye.size() + 1);
  }
  if (to_browser_ >= 0) ::close(to_browser_);
  if (from_browser_ >= 0) ::close(from_browser_);
  to_browser_ = from_browser_ = -1;
  if (process_) {
    constexpr int kPollMs = 50;
    for (int waited = 0; waited < kPatienceMs && process_->running(); waited += kPollMs) {
      const timespec pause{0, kPollMs * 1000000L};
      nanosleep(&pause, nullptr);
    }
    kill(-process_->pid(), SIGKILL);  // whatever is left of its own process group
    process_->wait();
    process_.reset();
  }
  if (!profile_.empty()) {
    std::error_code ignored;
    fs::remove_all(profile_, ignored);
  }
}

json Chromium::next_message() {
  for (;;) {
    const size_t end = buffer_.find('\0');
    if (end != std::string::npos) {
      json message = json::parse(buffer_.substr(0, end));
      buffer_.erase(0, end + 1);
      return message;
    }
    pollfd ready{from_browser_, POLLIN, 0};
    const int polled = poll(&ready, 1, kPatienceMs);
    if (polled == 0) throw std::runtime_error("chromium did not answer in time");
    if (polled < 0 && errno == EINTR) continue;
    std::array<char, 65536> chunk{};
    const ssize_t got = read(from_browser_, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("chromium closed its pipe");
    buffer_.append(chunk.data(), static_cast<size_t>(got));
  }
}

json Chromium::call(const std::string& method, const json& params, bool in_page) {
  const int id = next_id_++;
  json command = {{"id", id}, {"method", method}, {"params", params}};
  if (in_page) command["sessionId"] = session_;
  const std::string text = command.dump();
  size_t sent = 0;
  while (sent <= text.size()) {  // the terminating NUL included
    const ssize_t n = write(to_browser_, text.c_str() + sent, text.size() + 1 - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write to chromium");
    sent += static_cast<size_t>(n);
  }
  for (;;) {
    json message = next_message();
    if (message.contains("id") && message["id"] == id) {
      if (message.contains("error")) {
        throw std::runtime_error(method + ": " + message["error"].dump());
      }
      return message.value("result", json::object());
    }
    if (message.contains("method")) events_.push_back(std::move(message));
  }
}

void Chromium::wait_for(const std::string& event) {
  for (;;) {
    while (!events_.empty()) {
      const json message = std::move(events_.front());
      events_.pop_front();
      if (message.value("method", "") == event && message.value("sessionId", "") == session_) {
        return;
      }
    }
    json message = next_message();
    if (message.contains("method")) events_.push_back(std::move(message));
  }
}

void Chromium::open(const std::string& url, int width, int height, bool phone) {
  width_ = width;
  phone_ = phone;
  call("Emulation.setDeviceMetricsOverride",
       {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", phone}}, true);
  events_.clear();
  const json navigated = call("Page.navigate", {{"url", url}}, true);
  if (navigated.contains("errorText")) {
    throw std::runtime_error("cannot open " + url + ": " + navigated["errorText"].dump());
  }
  wait_for("Page.loadEventFired");
}

std::string Chromium::evaluate(const std::string& expression) {
  const json result =
      call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, true);
  if (result.contains("exceptionDetails")) {
    throw std::runtime_error("script failed: " + result["exceptionDetails"].dump());
  }
  const json& value = result.at("result").value("value", json());
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string Chromium::dom() {
  return evaluate(
      "(document.doctype ? new XMLSerializer().serializeToString(document.doctype) + '\\n' : '')"
      " + document.documentElement.outerHTML");
}

void Chromium::screenshot(const fs::path& png) {
  const int height = std::min(std::stoi(evaluate("String(document.documentElement.scrollHeight)")),
                              kMaxShotHeight);
  call("Emulation.setDeviceMetricsOverride",
       {{"width", width_}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", phone_}}, true);
  const json shot = call("Page.captureScreenshot", {{"format", "png"}}, true);
  std::ofstream out(png, std::ios::binary | std::ios::trunc);
  out << base64_decode(shot.at("data").get<std::string>());
  if (!out) throw std::runtime_error("cannot write " + png.string());
}

}  // namespace dbgrade::browser
