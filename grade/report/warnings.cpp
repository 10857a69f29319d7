#include "report/warnings.h"

#include <sstream>
#include <string_view>

namespace dbgrade {

namespace {

constexpr std::string_view kWarning = ": warning: ";
constexpr std::string_view kSource = "/database.cpp";
constexpr char kLeastPrintable = ' ';
constexpr char kMostPrintable = '~';

// `line`, its bytes outside printable ASCII as '?', cut at kWarningBytes.
std::string printable(std::string_view line) {
  std::string out;
  for (const char c : line.substr(0, kWarningBytes)) {
    out += c >= kLeastPrintable && c <= kMostPrintable ? c : '?';
  }
  if (line.size() > kWarningBytes) out += "...";
  return out;
}

// The folder of the submission's database.cpp in a logged compile command
// ("$ c++ ... -c /grade/submission/database.cpp -o ..."), with its '/', or
// "" when the command compiles no database.cpp.
std::string source_folder(std::string_view command) {
  const size_t c = command.find(" -c ");
  if (c == std::string_view::npos) return "";
  const size_t begin = c + 4;
  const size_t end = command.find(' ', begin);
  const std::string_view file =
      command.substr(begin, end == std::string_view::npos ? end : end - begin);
  if (file.size() <= kSource.size() || file.substr(file.size() - kSource.size()) != kSource) {
    return "";
  }
  return std::string(file.substr(0, file.size() - kSource.size() + 1));
}

// The warning flags of a command: its words that begin with "-W".
std::string warning_flags(std::string_view command) {
  std::string flags;
  std::istringstream words{std::string(command)};
  for (std::string word; words >> word;) {
    if (word.rfind("-W", 0) != 0) continue;
    if (!flags.empty()) flags += ' ';
    flags += word;
  }
  return flags;
}

}  // namespace

CompilerWarnings compiler_warnings(const std::string& build_log) {
  CompilerWarnings w;
  std::string folder;  // the submission's, while in its compile's output
  size_t start = 0;
  while (start < build_log.size()) {
    size_t end = build_log.find('\n', start);
    if (end == std::string::npos) end = build_log.size();
    const std::string_view line(build_log.data() + start, end - start);
    start = end + 1;
    if (line.rfind("$ ", 0) == 0) {
      folder = source_folder(line);
      if (!folder.empty()) w.flags = warning_flags(line);
      continue;
    }
    if (folder.empty() || line.rfind(folder, 0) != 0) continue;
    const size_t at = line.find(kWarning);
    if (at == std::string_view::npos) continue;
    // FILE:LINE:COLUMN before the warning, FILE in the folder itself.
    const std::string_view where = line.substr(folder.size(), at - folder.size());
    if (where.find('/') != std::string_view::npos) continue;
    ++w.count;
    if (w.first.size() < kWarningsShown) w.first.push_back(printable(line.substr(folder.size())));
  }
  return w;
}

std::string warnings_section(const CompilerWarnings& warnings) {
  if (warnings.count == 0) return "";
  std::string text = "\ncompiler warnings";
  if (!warnings.flags.empty()) text += " (" + warnings.flags + ")";
  text += ": " + std::to_string(warnings.count);
  if (warnings.count > warnings.first.size()) {
    text += ", the first " + std::to_string(warnings.first.size());
  }
  text += " (information only: they cost no points):\n";
  for (const std::string& line : warnings.first) text += "  " + line + "\n";
  return text;
}

}  // namespace dbgrade
