// Shard records: what `find --shard I/N` leaves behind for `merge`. A record
// is the JSON answer of the shard's run, written atomically (files.h).
#pragma once

#include "files.h"
#include "output.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zeroset::cli {

// The values of a stored subset may add up past 64 bits on the way to the
// target, or (in a file that does not hold up) in all: their sum is taken
// exactly.
__extension__ typedef __int128 exact_sum; // NOLINT(modernize-use-using): __extension__ takes no alias

// Identifies the question: the values, in order, and the target.
std::string fingerprint(std::span<const std::int64_t> values, std::int64_t target);
// With several components: every column's values, then their count and the
// targets after the first; one column's is the fingerprint above.
std::string fingerprint(std::span<const std::span<const std::int64_t>> columns, std::span<const std::int64_t> targets);

// Reads a record file; throws input_error with "file:line:column: what" for
// malformed JSON and "file: what" for a wrong shape or a record that does not
// hold up (check_record).
answer read_record(const std::string &path);

// Throws input_error "name: not a zeroset record: what" unless every fact of
// the record that can be checked without the input holds: its part of the
// space is the shard's, its subsets are true sums to the target inside it,
// in increasing order and within the limit, their masks and indices agree,
// and its status and proven point agree with them.
void check_record(const answer &a, std::string_view name);

// The overall answer from the records of all N shards: refuses records of
// another input, target, limit or split, a shard given twice, and a missing
// shard. Proven only when every part of the space below the answer is.
answer merge(const std::vector<answer> &records, const std::vector<std::string> &names);

} // namespace zeroset::cli
