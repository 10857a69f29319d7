// The judge's db_table (database.h): each member one call to the library's
// process, through the connection of connection.h.
#include "database.h"

#include <climits>
#include <utility>

#include "judge/connection.h"

namespace {

using dbgrade::judge::ask;
using dbgrade::wire::Answer;
using dbgrade::wire::Call;
using dbgrade::wire::Op;

// Fills in only the operation and the table it addresses; a member that sends more sets the
// remaining fields on the returned call before passing it to ask().
Call on(Op op, uint32_t table) {
  Call call;
  call.op = op;
  call.table = table;
  return call;
}

// The call's text is a list, and this puts one string in it; set() needs two and assigns the list
// itself.
Call with_text(Op op, uint32_t table, std::string text) {
  Call call = on(op, table);
  call.text.push_back(std::move(text));
  return call;
}

}  // namespace

// Table 0 stands for no table, since new_handle() starts at 1. The new handle travels in `result`,
// and later calls name the table by it.
db_table::db_table() : handle_(dbgrade::judge::new_handle()) {
  Call call = on(Op::kNew, 0);
  call.result = handle_;
  ask(call);
}

// Passing a table by value runs this too, so such an argument costs a kCopy before the member's
// own call and a kFree once the parameter is destroyed.
db_table::db_table(const db_table& other) : handle_(dbgrade::judge::new_handle()) {
  Call call = on(Op::kCopy, other.handle_);
  call.result = handle_;
  ask(call);
}

db_table& db_table::operator=(const db_table& other) {
  if (this == &other) return *this;
  // The copy is made first, so that a failed copy leaves this table as it was.
  const uint32_t copy = dbgrade::judge::new_handle();
  Call call = on(Op::kCopy, other.handle_);
  call.result = copy;
  ask(call);
  // The exchange happens before the call is sent, so handle_ already names the copy even if
  // freeing throws, and the destructor won't free the old handle again. With handle 3 assigned
  // from 5 and 9 the next handle: kCopy of 5 into 9, then kFree of 3.
  ask(on(Op::kFree, std::exchange(handle_, copy)));
  return *this;
}

db_table::~db_table() {
  // A destructor must not throw: a library that throws while freeing a
  // table ends the scenario as a library that broke the protocol.
  try {
    ask(on(Op::kFree, handle_));
  } catch (...) {
    dbgrade::judge::broke("freeing a table threw an exception");
  }
}

bool db_table::exist_column(std::string name) {
  return ask(with_text(Op::kExistColumn, handle_, std::move(name))).flag;
}

int db_table::get_column_id(std::string name) {
  const Answer answer = ask(with_text(Op::kGetColumnId, handle_, std::move(name)));
  // Checked before the cast, so that an answer such as 2147483648 ends the scenario instead of
  // being narrowed to a different id; negative ids within int pass.
  if (answer.integer < INT_MIN || answer.integer > INT_MAX) {
    dbgrade::judge::broke("get_column_id answered " + std::to_string(answer.integer) +
                          ", which is not an int");
  }
  return static_cast<int>(answer.integer);
}

bool db_table::string_is_valid(std::string name) {
  return ask(with_text(Op::kStringIsValid, handle_, std::move(name))).flag;
}

bool db_table::value_is_valid(std::string value) {
  return ask(with_text(Op::kValueIsValid, handle_, std::move(value))).flag;
}

std::vector<std::string> db_table::split(std::string line, char sp) {
  Call call = with_text(Op::kSplit, handle_, std::move(line));
  call.character = sp;
  return ask(call).list;
}

bool db_table::azonos_nev(db_table other) {
  Call call = on(Op::kAzonosNev, handle_);
  // `other` is this function's own copy, so the handle sent is the copy's, not the caller's
  // table's; it stays valid until the call is answered.
  call.other = other.handle_;
  return ask(call).flag;
}

void db_table::add_row2(std::vector<std::string> sori) {
  Call call = on(Op::kAddRow2, handle_);
  call.list = std::move(sori);
  // The answer holds nothing to return, but waiting for it is what lets ask() throw the library's
  // exception here.
  ask(call);
}

std::vector<std::string> db_table::get_row(size_t pos) {
  Call call = on(Op::kGetRow, handle_);
  call.number = pos;
  return ask(call).list;
}

std::vector<std::string> db_table::add_vector(std::vector<std::string> egyik,
                                              std::vector<std::string> masik) {
  Call call = on(Op::kAddVector, handle_);
  call.list = std::move(egyik);
  call.list2 = std::move(masik);
  return ask(call).list;
}

void db_table::print_vector(std::vector<std::string> printable) {
  Call call = on(Op::kPrintVector, handle_);
  call.list = std::move(printable);
  ask(call);
}

void db_table::print_table() {
  ask(on(Op::kPrintTable, handle_));
}

size_t db_table::count_char(std::string alma, char betu) {
  Call call = with_text(Op::kCountChar, handle_, std::move(alma));
  call.character = betu;
  return ask(call).size;
}

void db_table::add_column(std::string name) {
  ask(with_text(Op::kAddColumn, handle_, std::move(name)));
}

std::vector<std::string> db_table::column_names() {
  return ask(on(Op::kColumnNames, handle_)).list;
}

void db_table::add_row() {
  ask(on(Op::kAddRow, handle_));
}

size_t db_table::row_count() {
  return ask(on(Op::kRowCount, handle_)).size;
}

void db_table::set(std::string col, size_t row, std::string value) {
  Call call = on(Op::kSet, handle_);
  // The order matters: column name first, value second.
  call.text = {std::move(col), std::move(value)};
  call.number = row;
  ask(call);
}

std::string db_table::get(std::string col, size_t row) {
  Call call = with_text(Op::kGet, handle_, std::move(col));
  call.number = row;
  return ask(call).text;
}

db_table db_table::join(db_table other, std::string cond) {
  // The result's twin is made there under a handle chosen here; if the join
  // throws, none is made.
  const uint32_t result = dbgrade::judge::new_handle();
  Call call = with_text(Op::kJoin, handle_, std::move(cond));
  call.other = other.handle_;
  call.result = result;
  ask(call);
  // Wraps the handle the join has just filled; default construction would instead request another,
  // empty table under a new handle.
  return db_table(Adopt{result});
}
