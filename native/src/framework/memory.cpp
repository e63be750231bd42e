/*
 * Asks glibc to release free heap memory; does nothing elsewhere.
 */
#include "framework/memory.hpp"

#include <malloc.h>

namespace quon::framework {

void return_freed_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace quon::framework
