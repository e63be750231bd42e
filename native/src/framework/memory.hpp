#pragma once

// Memory a large transfer used. The allocator keeps what it has been given back, in the arena of
// whichever thread took it, and reuses it only for requests that fit: after a few command outputs or
// answers of many MiB the program stayed hundreds of MiB larger for good.

#include <cstddef>

namespace quon::framework {

// From this size on, a transfer's buffers are worth handing back once they are released.
inline constexpr std::size_t kLargeTransfer = std::size_t{4} << 20;

// Hands the free memory of every arena back to the system. Takes a few milliseconds on a large
// heap: call it after a large transfer, not per request.
void return_freed_memory();

}  // namespace quon::framework
