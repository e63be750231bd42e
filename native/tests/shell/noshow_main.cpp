// The program with a page that never shows its window: only the start-up fallback can.
#include "lib/startup.hpp"

namespace quon::lib {
const framework::PageAssetTable& noshow_page_assets();
}

int main(int argc, char** argv) { return quon::lib::run(quon::lib::noshow_page_assets(), argc, argv); }
