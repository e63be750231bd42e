#include <cstdio>
#include <cstdlib>

#include "lib/embedded_page_assets.hpp"
#include "lib/startup.hpp"

int main(int argc, char** argv) {
  int status = quon::lib::run(quon::lib::embedded_page_assets(), argc, argv);
  // Worker threads may still be inside a task (the revision stream waits on its connection): leave
  // without running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
