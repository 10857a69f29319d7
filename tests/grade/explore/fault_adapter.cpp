// The factory of one faulty library: compiled once per fault, with db_table
// renamed to that fault's class (see CMakeLists.txt), beside the patched
// copy of the library that defines the class.
#include <memory>

#include "database.h"
#include "explore/table_library.h"

namespace explore_faults {

std::unique_ptr<dbgrade::explore::Library> FAULT_FACTORY() {
  return std::make_unique<dbgrade::explore::TableLibrary<db_table>>();
}

}  // namespace explore_faults
