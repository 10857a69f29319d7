// Builds a table of people and a table of teams, joins them on the team name
// and prints the joined table.
#include "database.h"

int main() {
  db_table people;
  people.add_column("name");
  people.add_column("team");
  people.add_row2({"Ada", "core"});
  people.add_row2({"Brian", "tools"});
  people.add_row2({"Grace", "core"});
  people.add_row2({"Linus", "web"});

  db_table teams;
  teams.add_column("teamname");
  teams.add_column("floor");
  teams.add_row2({"core", "3"});
  teams.add_row2({"tools", "1"});
  teams.add_row2({"docs", "2"});

  // One row per person whose team exists, in the order of `people`; Linus's
  // team "web" has no row in `teams`, so he is left out.
  db_table staffed = people.join(teams, "team=teamname");
  staffed.print_table();
  return 0;
}
