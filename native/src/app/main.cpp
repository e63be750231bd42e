#include <cstdio>
#include <cstdlib>

#include "app/startup.hpp"
#include "page_embedder/embedded_page_assets.hpp"

int main(int argc, char** argv) {
  int status = quon::app::run(quon::page_embedder::embedded_page_assets(), argc, argv);
  // Worker threads may still be inside a task (the revision stream waits on its connection): leave
  // without running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
