#pragma once
// Counts calls of the global operator new in the test binary, for tests
// that check that an operation allocates nothing on the general heap.

#include <cstdint>

namespace dbm_test {

/// Number of global operator new calls since the program started.
uint64_t heap_allocations();

} // namespace dbm_test
