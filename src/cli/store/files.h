// The files the command leaves behind (shard records, checkpoints) and reads
// back: written whole and durably or not at all, checked before a search so
// that a search is never lost to a path that cannot take its result, and
// read with one clear message for each way a file can be wrong.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zeroset::cli {

// Writes `content` to a new file in the directory of `path`, flushes it to
// disk, renames it over `path` and flushes the directory, so that a reader,
// and a machine that crashes, sees the old file or the new one whole. On
// failure the temporary file is removed, the old file is left as it was,
// and input_error says "path: cannot write the <what>: why".
void write_file_atomically(const std::string &path, std::string_view content, std::string_view what);

// Throws input_error, as write_file_atomically would, when `path` could not
// take a file: it is a directory or not a regular file, or its directory
// does not exist or accepts no new file. Leaves nothing behind.
void check_writable(const std::string &path, std::string_view what);

// The whole content of a file; nullopt when it does not exist and
// `missing_is_none`. Throws input_error "path: cannot read the <what>: why".
std::optional<std::string> read_whole_file(const std::string &path, std::string_view what, bool missing_is_none);

// Parses the JSON content of `path`; malformed JSON throws input_error
// "path:line:column: not a zeroset <what>: what the parser saw".
nlohmann::ordered_json parse_json_file(std::string_view content, std::string_view path, std::string_view what);

// Stored files carry a checksum of their content, so that a file edited or
// damaged after the run is refused instead of read as what was proven.
// sealed() returns `j` with "checksum" last: "xxh3-64:" and 16 hex digits of
// XXH3-64 over `j` without it, as compact JSON (so that the layout of the
// file, its spaces and line ends, is not part of it).
nlohmann::ordered_json sealed(nlohmann::ordered_json j);
// Removes the checksum from `j` and returns whether there was one; throws
// input_error "path: not a zeroset <what>: ..." when it does not match the
// content.
bool unseal(nlohmann::ordered_json &j, std::string_view path, std::string_view what);

} // namespace zeroset::cli
