// Writes the made-up graded class of sample_class.h into the folder given as
// the only argument, as dbtable-grade would: scores.csv, every submission's
// report.txt, build.log and stderr.txt, and the HTML pages. The browser test
// opens its pages.
#include <exception>
#include <iostream>

#include "sample_class.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << (argc > 0 ? argv[0] : "sample_dir") << " OUT_DIR\n";
    return 2;
  }
  try {
    dbgrade::sample::write_graded_dir(argv[1], dbgrade::sample::sample_class());
  } catch (const std::exception& e) {
    std::cerr << "sample_dir: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
