#pragma once

#include "framework/page_assets.hpp"

namespace quon::lib {

// The page folder embedded at build time (generated).
const framework::PageAssetTable& embedded_page_assets();

}  // namespace quon::lib
