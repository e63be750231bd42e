// The program with a page that never shows its window: only the start-up fallback can.
#include "app/startup.hpp"

namespace quon::page_embedder {
const framework::PageAssetTable& noshow_page_assets();
}

int main(int argc, char** argv) { return quon::app::run(quon::page_embedder::noshow_page_assets(), argc, argv); }
