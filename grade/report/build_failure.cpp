/*
 * Turns the log of a failed build into text for a student. build_failure_text joins the results of
 * missing_members and first_error and puts the whole log after them. Both walk the log through
 * lines_of; missing_members passes each line to undefined_symbol and each symbol that starts with
 * the db_table prefix to plain_name. member_list lays the same result out on one line. Nothing is
 * kept between calls, and the helpers mostly pass views into the log, so its storage must outlive
 * them.
 */
#include "report/build_failure.h"

#include <algorithm>
#include <set>

#include "report/terminal_text.h"

namespace dbgrade {

namespace {

// The most of a line first_error keeps.
constexpr size_t kMaxErrorLine = 400;

constexpr std::string_view kMember = "db_table::";
constexpr std::string_view kNotBuilt = "Not built: ";

// Whether `c` continues a UTF-8 sequence (10xxxxxx) rather than begins one.
bool is_continuation(char c) {
  constexpr unsigned kTopTwo = 0xC0U;
  constexpr unsigned kContinuation = 0x80U;
  return (static_cast<unsigned char>(c) & kTopTwo) == kContinuation;
}

// The lines of `text`, without their '\n' or a trailing '\r'.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, so it must outlive the vector. A final newline adds no
  // empty line: "a\n" gives one line, while "a\n\nb" gives three, the middle one empty.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// What follows `opener` in `line`, up to the last of `closers`; "" when
// there is no such pair.
std::string_view quoted_after(std::string_view line, std::string_view opener,
                              std::initializer_list<std::string_view> closers) {
  // A line shorter than the opener compares unequal here, so it yields "" as well.
  if (line.substr(0, opener.size()) != opener) return {};
  line.remove_prefix(opener.size());
  // The last closer wins, so a quote inside the name does not end it early.
  size_t end = std::string_view::npos;
  for (const std::string_view closer : closers) {
    const size_t at = line.rfind(closer);
    if (at != std::string_view::npos && (end == std::string_view::npos || at > end)) end = at;
  }
  return end == std::string_view::npos ? std::string_view() : line.substr(0, end);
}

// The symbol a linker's line says is undefined, as it names it; "" for a
// line of another kind.
std::string_view undefined_symbol(std::string_view line) {
  constexpr std::string_view kReference = "undefined reference to ";
  size_t at = line.find(kReference);
  if (at != std::string_view::npos) {
    const std::string_view rest = line.substr(at + kReference.size());
    // `name' as the C locale quotes it, 'name' and the UTF-8 quotes of
    // other locales.
    for (const std::string_view opener : {"`", "'", "\xE2\x80\x98"}) {
      const std::string_view name = quoted_after(rest, opener, {"'", "\xE2\x80\x99"});
      if (!name.empty()) return name;
    }
    // The phrase was found without a quoted name after it, so the line is given up and not tried
    // in the other form.
    return {};
  }
  constexpr std::string_view kSymbol = "undefined symbol: ";
  at = line.find(kSymbol);
  if (at == std::string_view::npos) return {};
  std::string_view name = line.substr(at + kSymbol.size());
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contained `from` would not
  // be replaced again. `from` must not be empty, or the loop would never end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A member's name as its declaration in database.h reads: the library's
// string type as std::string, unsigned long as size_t.
std::string plain_name(std::string_view symbol) {
  // The first cut, at 640 bytes, bounds the work. It is four times the final limit because the
  // replacements below shorten the name, and text past the limit may still fit after them.
  std::string name(symbol.substr(0, 4 * kMaxMemberName));
  for (const std::string_view spelled :
       {"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
        "std::basic_string<char, std::char_traits<char>, std::allocator<char> >",
        "std::__1::basic_string<char, std::__1::char_traits<char>, std::__1::allocator<char> >",
        "std::__1::basic_string<char, std::__1::char_traits<char>, std::__1::allocator<char>>"}) {
    replace_all(name, spelled, "std::string");
  }
  replace_all(name, "unsigned long", "size_t");
  name = printable(name);
  // The limit is measured on the text as shown, after printable(). name[cut] is the first byte
  // dropped: if a two-byte character fills bytes 159 and 160, cut steps back to 159 and the whole
  // character goes. The dots come on top of the limit.
  if (name.size() > kMaxMemberName) {
    // Cut at a character's start, never inside one.
    size_t cut = kMaxMemberName;
    while (cut > 0 && is_continuation(name[cut])) --cut;
    name = name.substr(0, cut) + "...";
  }
  return name;
}

}  // namespace

MissingMembers missing_members(std::string_view log) {
  MissingMembers missing;
  std::set<std::string> seen;
  for (const std::string_view line : lines_of(log)) {
    const std::string_view symbol = undefined_symbol(line);
    // Lines of another kind give an empty symbol and fail the prefix test; a bare "db_table::"
    // with no member after it is passed over too.
    if (symbol.substr(0, kMember.size()) != kMember || symbol.size() == kMember.size()) continue;
    std::string name = plain_name(symbol);
    // Repeats are told by the rewritten name. Names past the limit enter the set as well, so
    // `more` counts distinct members: 30 of them give 24 names and 6 more.
    if (!seen.insert(name).second) continue;
    if (missing.names.size() < kMaxMissingMembers) {
      missing.names.push_back(std::move(name));
    } else {
      ++missing.more;
    }
  }
  return missing;
}

std::string member_list(const MissingMembers& missing) {
  std::string text;
  for (size_t i = 0; i < missing.names.size(); ++i) {
    // " and " goes before the last name only when no count follows: "a, b and c", but "a, b, c and
    // 2 more".
    if (i > 0) text += i + 1 == missing.names.size() && missing.more == 0 ? " and " : ", ";
    text += missing.names[i];
  }
  if (missing.more > 0) text += " and " + std::to_string(missing.more) + " more";
  return text;
}

std::string first_error(std::string_view log) {
  for (const std::string_view line : lines_of(log)) {
    if (line.find("error:") == std::string_view::npos &&
        line.find("undefined reference to ") == std::string_view::npos &&
        line.substr(0, kNotBuilt.size()) != kNotBuilt) {
      continue;
    }
    // The cut comes before printable(), so the limit counts bytes of the log's line, not of the
    // text shown.
    std::string shown = printable(line.substr(0, kMaxErrorLine));
    if (line.size() > kMaxErrorLine) shown += "...";
    return shown;
  }
  return "";
}

std::string build_failure_text(std::string_view log) {
  std::string text = "The submission was not built.\n";
  const MissingMembers missing = missing_members(log);
  if (!missing.names.empty()) {
    // The heading gives the full number, named or not: 24 names and 6 more read "these 30
    // members".
    const size_t count = missing.names.size() + missing.more;
    text +=
        "\nIt does not define " +
        (count == 1 ? std::string("this member") : "these " + std::to_string(count) + " members") +
        " of db_table, which the grader calls:\n";
    for (const std::string& name : missing.names) text += "  " + name + "\n";
    if (missing.more > 0) text += "  and " + std::to_string(missing.more) + " more\n";
    text += count == 1 ? "Define it in database.cpp, with the parameters database.h declares: the\n"
                         "linker's \"undefined reference\" line below names it.\n"
                       : "Define each in database.cpp, with the parameters database.h declares:\n"
                         "the linker's \"undefined reference\" lines below name them.\n";
  }
  const std::string first = first_error(log);
  if (!first.empty()) text += "\nThe first error:\n  " + first + "\n";
  text += "\nThe compiler's messages, whole:\n\n";
  text += log;
  // An empty log needs no newline, since the text before it ends in one; testing that first also
  // keeps back() off an empty view.
  if (!log.empty() && log.back() != '\n') text += "\n";
  return text;
}

}  // namespace dbgrade
