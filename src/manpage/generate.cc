// Writes the program's manual page: the page template filled with the option
// table of the help screen, the version and the release date.
//
//   quarn-scp-manpage TEMPLATE DATE OUTPUT

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/options.h"
#include "manpage/manpage.h"
#include "version/version.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s TEMPLATE DATE OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in.is_open()) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  std::stringstream page_template;
  page_template << in.rdbuf();
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << quarn::manpage::Page(page_template.str(), quarn::app::Options(),
                              {.version = QUARN_VERSION, .date = argv[2]});
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[3]);
    return 1;
  }
  return 0;
}
