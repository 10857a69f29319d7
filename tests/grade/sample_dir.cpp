// Writes the made-up graded class of sample_class.h into the folder given as
// the only argument, as dbtable-grade would: scores.csv, every submission's
// report.txt, build.log and stderr.txt, the HTML pages, and junit.xml. The
// browser test opens its pages; check_junit.py parses junit.xml.
#include <exception>
#include <filesystem>
#include <iostream>

#include "report/junit.h"
#include "sample_class.h"
#include "text/write_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << (argc > 0 ? argv[0] : "sample_dir") << " OUT_DIR\n";
    return 2;
  }
  try {
    const dbgrade::ClassResults results = dbgrade::sample::sample_class();
    dbgrade::sample::write_graded_dir(argv[1], results);
    dbgrade::write_file(std::filesystem::path(argv[1]) / "junit.xml", dbgrade::junit_xml(results));
  } catch (const std::exception& e) {
    std::cerr << "sample_dir: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
