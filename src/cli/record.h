// Shard records: what `find --shard I/N` leaves behind for `merge`. A record
// is the JSON answer of the shard's run, written atomically.
#pragma once

#include "output.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zeroset::cli {

// Identifies the question: the values, in order, and the target.
std::string fingerprint(std::span<const std::int64_t> values, std::int64_t target);

// Writes to a temporary file beside `path` and renames it into place, so that a
// reader never sees half a record. Throws input_error naming the path.
void write_file_atomically(const std::string &path, std::string_view content);

// Reads a record file; throws input_error with "file:line:column: what" for
// malformed JSON and "file: what" for a wrong shape.
answer read_record(const std::string &path);

// The overall answer from the records of all N shards: refuses records of
// another input, target, limit or split, a shard given twice, and a missing
// shard. Proven only when every part of the space below the answer is.
answer merge(const std::vector<answer> &records, const std::vector<std::string> &names);

} // namespace zeroset::cli
