// The library's host: a small fixed server compiled with a submission's
// database.cpp, against the submission's own headers. It reads calls on
// descriptor kHostCallsFd, runs each on its tables and writes the answer on
// kHostAnswersFd (codec.h), until the calls end (Op::kEnd, or the end of
// the pipe); then it exits 0. An answer too long for a frame is sent as its
// length alone, a breach the judge reports, and the host exits 2.
//
// Every table the judge holds has its twin here, under the judge's handle:
// construction, copy construction and destruction are calls like the
// members, and a by-value argument or a join's result is a table of its own
// here, as it would be in one process.
//
// The seven members the scenarios call (add_column, column_names, add_row,
// row_count, set, get, join) are called directly, so a submission lacking
// one does not build, as with the grader. Every other member is called only
// if the submission's class has it, as found at compile time; one that is
// missing answers Thrown::kNotImplemented.
//
// The library's standard output and error are the host's: before each
// answer both C and C++ streams are flushed, so that the judge reads what
// a call printed before its answer.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "database.h"
#include "exceptions.h"
#include "protocol/calls.h"
#include "protocol/codec.h"

namespace {

using dbgrade::wire::Answer;
using dbgrade::wire::Call;
using dbgrade::wire::Handle;
using dbgrade::wire::Op;
using dbgrade::wire::Thrown;
using Kind = Answer::Kind;
using Strings = std::vector<std::string>;

// Detection of an optional member: has_NAME<T> holds when `T&` can call
// NAME with arguments of the given types and its result converts to R.
#define DBTABLE_HOST_DETECT(name, R, ...)                                                         \
  template <typename T, typename = void>                                                          \
  struct has_##name : std::false_type {};                                                         \
  template <typename T>                                                                           \
  struct has_##name<                                                                              \
      T,                                                                                          \
      std::enable_if_t<std::is_convertible_v<decltype(std::declval<T&>().name(__VA_ARGS__)), R>>> \
      : std::true_type {};

#define DBTABLE_HOST_DETECT_VOID(name, ...)                                         \
  template <typename T, typename = void>                                            \
  struct has_##name : std::false_type {};                                           \
  template <typename T>                                                             \
  struct has_##name<T, std::void_t<decltype(std::declval<T&>().name(__VA_ARGS__))>> \
      : std::true_type {};

DBTABLE_HOST_DETECT(exist_column, bool, std::declval<std::string>())
DBTABLE_HOST_DETECT(get_column_id, int64_t, std::declval<std::string>())
DBTABLE_HOST_DETECT(string_is_valid, bool, std::declval<std::string>())
DBTABLE_HOST_DETECT(value_is_valid, bool, std::declval<std::string>())
DBTABLE_HOST_DETECT(split, Strings, std::declval<std::string>(), char{})
DBTABLE_HOST_DETECT(azonos_nev, bool, std::declval<T>())
DBTABLE_HOST_DETECT_VOID(add_row2, std::declval<Strings>())
DBTABLE_HOST_DETECT(get_row, Strings, size_t{})
DBTABLE_HOST_DETECT(add_vector, Strings, std::declval<Strings>(), std::declval<Strings>())
DBTABLE_HOST_DETECT_VOID(print_vector, std::declval<Strings>())
DBTABLE_HOST_DETECT_VOID(print_table, )
DBTABLE_HOST_DETECT(count_char, uint64_t, std::declval<std::string>(), char{})

#undef DBTABLE_HOST_DETECT
#undef DBTABLE_HOST_DETECT_VOID

// The tables of this process, by handle.
template <typename T>
using Tables = std::map<Handle, std::unique_ptr<T>>;

// Thrown when a call names a handle that is no table: the judge's fault,
// answered as another exception.
struct NoSuchTable {};

template <typename T>
T& table_of(Tables<T>& tables, Handle handle) {
  const auto it = tables.find(handle);
  if (it == tables.end() || !it->second) throw NoSuchTable{};
  return *it->second;
}

[[maybe_unused]] Answer of_bool(bool v) {
  Answer a;
  a.kind = Kind::kBool;
  a.flag = v;
  return a;
}
Answer of_list(Strings v) {
  Answer a;
  a.kind = Kind::kList;
  a.list = std::move(v);
  return a;
}
Answer of_size(uint64_t v) {
  Answer a;
  a.kind = Kind::kSize;
  a.size = v;
  return a;
}
Answer not_implemented() {
  Answer a;
  a.thrown = Thrown::kNotImplemented;
  return a;
}

std::string text(const Call& call, size_t i) {
  return i < call.text.size() ? call.text[i] : std::string();
}

// Runs one call on `tables`; exceptions are left to the caller. Arguments
// are fresh copies, moved in, as the library takes them by value.
template <typename T>
Answer run(Tables<T>& tables, const Call& call) {
  switch (call.op) {
    case Op::kNew:
      // Default-initialised, as `db_table t;` is.
      tables[call.result] = std::unique_ptr<T>(new T);  // NOLINT(modernize-make-unique)
      return {};
    case Op::kCopy:
      tables[call.result] = std::make_unique<T>(table_of(tables, call.table));
      return {};
    case Op::kFree:
      tables.erase(call.table);
      return {};
    case Op::kEnd:
      return {};
    case Op::kAddColumn:
      table_of(tables, call.table).add_column(text(call, 0));
      return {};
    case Op::kColumnNames:
      return of_list(table_of(tables, call.table).column_names());
    case Op::kAddRow:
      table_of(tables, call.table).add_row();
      return {};
    case Op::kRowCount:
      return of_size(table_of(tables, call.table).row_count());
    case Op::kSet:
      table_of(tables, call.table).set(text(call, 0), call.number, text(call, 1));
      return {};
    case Op::kGet: {
      Answer a;
      a.kind = Kind::kText;
      a.text = table_of(tables, call.table).get(text(call, 0), call.number);
      return a;
    }
    case Op::kJoin: {
      T& self = table_of(tables, call.table);
      // The argument's twin is the judge's by-value copy: it is moved in.
      T& other = table_of(tables, call.other);
      // Guaranteed elision: the result is made in place.
      auto result =
          std::unique_ptr<T>(new T(self.join(std::move(other), text(call, 0))));  // NOLINT
      tables[call.result] = std::move(result);
      return {};
    }
    case Op::kExistColumn:
      if constexpr (has_exist_column<T>::value) {
        return of_bool(table_of(tables, call.table).exist_column(text(call, 0)));
      }
      return not_implemented();
    case Op::kGetColumnId:
      if constexpr (has_get_column_id<T>::value) {
        Answer a;
        a.kind = Kind::kInt;
        a.integer = static_cast<int64_t>(table_of(tables, call.table).get_column_id(text(call, 0)));
        return a;
      }
      return not_implemented();
    case Op::kStringIsValid:
      if constexpr (has_string_is_valid<T>::value) {
        return of_bool(table_of(tables, call.table).string_is_valid(text(call, 0)));
      }
      return not_implemented();
    case Op::kValueIsValid:
      if constexpr (has_value_is_valid<T>::value) {
        return of_bool(table_of(tables, call.table).value_is_valid(text(call, 0)));
      }
      return not_implemented();
    case Op::kSplit:
      if constexpr (has_split<T>::value) {
        return of_list(table_of(tables, call.table).split(text(call, 0), call.character));
      }
      return not_implemented();
    case Op::kAzonosNev:
      if constexpr (has_azonos_nev<T>::value) {
        T& self = table_of(tables, call.table);
        T& other = table_of(tables, call.other);
        return of_bool(self.azonos_nev(std::move(other)));
      }
      return not_implemented();
    case Op::kAddRow2:
      if constexpr (has_add_row2<T>::value) {
        table_of(tables, call.table).add_row2(Strings(call.list));
        return {};
      }
      return not_implemented();
    case Op::kGetRow:
      if constexpr (has_get_row<T>::value) {
        return of_list(table_of(tables, call.table).get_row(call.number));
      }
      return not_implemented();
    case Op::kAddVector:
      if constexpr (has_add_vector<T>::value) {
        return of_list(
            table_of(tables, call.table).add_vector(Strings(call.list), Strings(call.list2)));
      }
      return not_implemented();
    case Op::kPrintVector:
      if constexpr (has_print_vector<T>::value) {
        table_of(tables, call.table).print_vector(Strings(call.list));
        return {};
      }
      return not_implemented();
    case Op::kPrintTable:
      if constexpr (has_print_table<T>::value) {
        table_of(tables, call.table).print_table();
        return {};
      }
      return not_implemented();
    case Op::kCountChar:
      if constexpr (has_count_char<T>::value) {
        return of_size(table_of(tables, call.table).count_char(text(call, 0), call.character));
      }
      return not_implemented();
  }
  return not_implemented();
}

Answer threw(Thrown thrown) {
  Answer a;
  a.thrown = thrown;
  return a;
}

// The call's answer, with the exception it threw, if any, by its type.
template <typename T>
Answer answer(Tables<T>& tables, const Call& call) {
  try {
    return run(tables, call);
  } catch (const invalid_column_name&) {
    return threw(Thrown::kInvalidColumnName);
  } catch (const invalid_index&) {
    return threw(Thrown::kInvalidIndex);
  } catch (const invalid_value&) {
    return threw(Thrown::kInvalidValue);
  } catch (const invalid_condition&) {
    return threw(Thrown::kInvalidCondition);
  } catch (...) {
    return threw(Thrown::kOther);
  }
}

// Pushes out what the library printed, whatever state it left the streams in.
void flush_streams() {
  for (std::ostream* stream : {&std::cout, &std::cerr, &std::clog}) {
    try {
      if (std::streambuf* buffer = stream->rdbuf()) buffer->pubsync();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a broken stream has nothing to push
    }
  }
  std::fflush(nullptr);
}

bool write_all(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// Sends the answer to call `sequence`, after what the call printed. An
// answer too long for a frame goes as its length alone, which the judge
// reports as a breach of the protocol: false then, as the stream ends
// there, and when the answer cannot be written.
bool send_answer(uint32_t sequence, const Answer& result) {
  flush_streams();
  bool whole = true;
  return write_all(dbgrade::wire::kHostAnswersFd,
                   dbgrade::wire::answer_frame(sequence, result, whole)) &&
         whole;
}

}  // namespace

int main() {
  Tables<db_table> tables;
  dbgrade::wire::FrameReader reader;
  constexpr size_t kReadBytes = size_t{64} << 10U;
  std::vector<char> buf(kReadBytes);
  for (;;) {
    uint32_t sequence = 0;
    std::string payload;
    std::string error;
    const auto status = reader.next(sequence, payload, error);
    if (status == dbgrade::wire::FrameReader::Status::kBroken) return 2;
    if (status == dbgrade::wire::FrameReader::Status::kNeedMore) {
      const ssize_t n = read(dbgrade::wire::kHostCallsFd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return 2;
      if (n == 0) return reader.pending() == 0 ? 0 : 2;
      reader.feed(buf.data(), static_cast<size_t>(n));
      continue;
    }
    Call call;
    if (!dbgrade::wire::decode_call(payload, call, error)) return 2;
    if (!send_answer(sequence, answer(tables, call))) return 2;
    if (call.op == Op::kEnd) return 0;
  }
}

// The protocol's sources are part of this one translation unit: the host is
// compiled with every submission, and one unit parses the standard headers
// once.
#include "protocol/calls.cpp"  // NOLINT(bugprone-suspicious-include)
#include "protocol/codec.cpp"  // NOLINT(bugprone-suspicious-include)
