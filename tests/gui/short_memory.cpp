/*
 * Replaces calloc for the whole test program when BRIMLOCK_SHORT_MEMORY is defined, so that a byte
 * threshold set by a test decides which requests fail; otherwise both functions are stubs.
 */
#include "short_memory.h"

#include <cerrno>
#include <cstddef>

#ifdef BRIMLOCK_SHORT_MEMORY

extern "C" void *__libc_calloc(std::size_t count, std::size_t size);

namespace {
std::size_t fail_from = 0;  // 0: every allocation succeeds
}

// Stands in for the C library's calloc in this test program.
extern "C" void *calloc(std::size_t count, std::size_t size)
{
    std::size_t bytes = 0;
    const bool overflows = __builtin_mul_overflow(count, size, &bytes);
    // A product that overflows counts as above every threshold; at threshold 0 __libc_calloc
    // judges it.
    if (fail_from != 0 && (overflows || bytes >= fail_from)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}

bool short_memory::available() { return true; }
void short_memory::fail_callocs_from(std::size_t bytes) { fail_from = bytes; }

#else

bool short_memory::available() { return false; }
void short_memory::fail_callocs_from(std::size_t) {}

#endif
