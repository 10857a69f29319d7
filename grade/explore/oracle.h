// The check's oracle: the project's own db_table, in this process.
#ifndef DBTABLE_GRADE_EXPLORE_ORACLE_H_
#define DBTABLE_GRADE_EXPLORE_ORACLE_H_

#include "database.h"
#include "explore/table_library.h"

namespace dbgrade::explore {

using Oracle = TableLibrary<db_table>;

}  // namespace dbgrade::explore

#endif  // DBTABLE_GRADE_EXPLORE_ORACLE_H_
