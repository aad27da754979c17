#pragma once
// Counts calls of the global operator new and delete in the test binary, for
// tests that check that an operation allocates nothing on the general heap,
// or that a release gives memory back.

#include <cstdint>

namespace dbm_test {

/// Number of global operator new calls since the program started.
uint64_t heap_allocations();
/// Number of global operator delete calls on a non-null pointer since the program started.
uint64_t heap_releases();

} // namespace dbm_test
