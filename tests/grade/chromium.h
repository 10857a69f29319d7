// Headless Chromium driven over its DevTools pipe, for the browser test of
// the HTML pages: open a file at a given window size (as a phone when asked:
// the page's viewport rules apply), read its DOM once its own scripts have
// run, evaluate a line of script in it (a click), and take a screenshot of
// the whole page. The window size of the --screenshot and --dump-dom flags
// cannot go below 500 pixels, narrower than a phone; the DevTools protocol's
// device metrics can.
#ifndef DBTABLE_TESTS_GRADE_CHROMIUM_H_
#define DBTABLE_TESTS_GRADE_CHROMIUM_H_

#include <sys/types.h>

#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/spawn.h"

namespace dbgrade::browser {

// Chromium as the test finds it: DBTABLE_CHROMIUM, else chromium or
// chromium-browser on PATH; "" when there is none.
std::string find_chromium();

class Chromium {
 public:
  // Starts `program` headless with a fresh profile, no network services, and
  // --no-sandbox only when running as root (where Chromium insists on it).
  // Its messages go to `log`. Throws std::runtime_error when it cannot start.
  Chromium(const std::string& program, const std::filesystem::path& log);
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;
  Chromium(Chromium&&) = delete;
  Chromium& operator=(Chromium&&) = delete;

  // Loads `url` in a window `width` by `height` CSS pixels, as a phone's
  // screen when `phone`, and waits for its load event.
  void open(const std::string& url, int width, int height, bool phone);
  // The value of `expression` in the page, as a string.
  std::string evaluate(const std::string& expression);
  // The page's DOM serialised, as chromium --dump-dom prints it.
  std::string dom();
  // A PNG of the whole page at the current width, written to `png`.
  void screenshot(const std::filesystem::path& png);

 private:
  nlohmann::json call(const std::string& method, const nlohmann::json& params, bool in_page);
  nlohmann::json next_message();
  void wait_for(const std::string& event);
  void close();

  std::optional<dbtest::Process> process_;
  int to_browser_ = -1;
  int from_browser_ = -1;
  std::filesystem::path profile_;
  std::string session_;
  std::string buffer_;
  std::deque<nlohmann::json> events_;
  int next_id_ = 1;
  int width_ = 0;
  bool phone_ = false;
};

}  // namespace dbgrade::browser

#endif  // DBTABLE_TESTS_GRADE_CHROMIUM_H_
