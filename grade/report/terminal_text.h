// Text that comes from a submission (its name, above all) made fit for a
// terminal, and measured as a terminal shows it.
#ifndef DBTABLE_GRADE_TERMINAL_TEXT_H_
#define DBTABLE_GRADE_TERMINAL_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace dbgrade {

// `text` fit for a terminal: valid UTF-8 is kept, but control characters
// (C0, DEL and C1), the characters that reorder a line (bidirectional
// overrides and isolates) and every byte that is not part of a valid UTF-8
// sequence are shown as '?', so that a submission's name cannot move the
// cursor, change colours or hide part of a line.
std::string printable(std::string_view text);

// printable(), but line ends and tabs are kept: for what a submission's
// program printed, shown line by line.
std::string printable_lines(std::string_view text);

// The columns a terminal gives `text`, which printable() returned: wide
// (East Asian) characters take two, combining marks none, others one.
size_t display_width(std::string_view text);

// `text` (printable) laid out in exactly `width` columns: padded with blanks
// on the right (or on the left, `right_aligned`), or cut to width - 1
// columns and ended with '~' when it is wider.
std::string fit_columns(std::string_view text, size_t width, bool right_aligned = false);

}  // namespace dbgrade

#endif  // DBTABLE_GRADE_TERMINAL_TEXT_H_
