// Memory that runs short: once set, every zero-filled allocation of at
// least `bytes` fails, as calloc does when the system has no more to give.
// Only builds without sanitizers have it, since their runtimes own calloc.
#pragma once

#include <cstddef>

namespace short_memory {

bool available();
void fail_callocs_from(std::size_t bytes);

} // namespace short_memory
