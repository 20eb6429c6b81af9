// The library's allocations, in one place so that a test build can make any
// one of them fail.  Production builds call the C allocator directly.
#ifndef QUORVEL_ALLOC_H
#define QUORVEL_ALLOC_H

#include <cstddef>
#include <cstdlib>

namespace quorvel {

#ifdef QUORVEL_ALLOCATION_HOOK
// Defined by the allocation-failure test program: true to fail this call.
bool allocation_should_fail(std::size_t bytes);
#define QUORVEL_ALLOCATION_FAILS(bytes) ::quorvel::allocation_should_fail(bytes)
#else
#define QUORVEL_ALLOCATION_FAILS(bytes) false
#endif

inline void *heap_malloc(std::size_t bytes) {
    if (QUORVEL_ALLOCATION_FAILS(bytes)) return nullptr;
    return std::malloc(bytes);
}

inline void *heap_calloc(std::size_t count, std::size_t size) {
    if (QUORVEL_ALLOCATION_FAILS(count * size)) return nullptr;
    return std::calloc(count, size);
}

// Like realloc, a failure leaves `block` allocated and unchanged.
inline void *heap_realloc(void *block, std::size_t bytes) {
    if (QUORVEL_ALLOCATION_FAILS(bytes)) return nullptr;
    return std::realloc(block, bytes);
}

#undef QUORVEL_ALLOCATION_FAILS

}  // namespace quorvel

#endif
