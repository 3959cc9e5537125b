// The search module's whole interface: a subset as a mask, and the search.
#pragma once

#include <cstdint>

// Bit i set means element i of the array belongs to the subset; 0 is "none".
using Set = std::uint64_t;

// Returns the numerically smallest mask k, 1 <= k <= 2^n - 1, whose selected
// elements of a[0..n-1] add up to exactly 0, or 0 when no nonempty subset does.
//
// Runs on eight worker threads and returns only after all of them have ended;
// when a worker cannot be started the same answer is computed on the calling
// thread. Reads a[0..n-1] and nothing else; with n = 0 it never reads a, which
// may then be null. Writes nothing on any stream.
//
// Rejection: a count outside 0..64 has no mask space. It is rejected before
// any element is read: the call writes one line naming the count to standard
// error and ends the process with std::abort().
Set buscar(const std::int32_t *a, std::int32_t n);
