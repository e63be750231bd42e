#pragma once

#include "framework/page_assets.hpp"

namespace quon::page_embedder {

// The page folder embedded at build time (generated).
const framework::PageAssetTable& embedded_page_assets();

}  // namespace quon::page_embedder
