// Includes the library by its own directory, as an installed package or a
// subproject allows, beside the plain name that existing callers and graded
// submissions use; both name the same table. Exits 0 when the table works.
#include <dbtable/database.h>
#include <dbtable/exceptions.h>

#include "database.h"

int main() {
  db_table t;
  t.add_column("a");
  try {
    t.add_column("a");
  } catch (const invalid_column_name&) {
    return t.column_names().size() == 1 ? 0 : 1;
  }
  return 1;
}
