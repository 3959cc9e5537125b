// A ledger sent to the server, read with the command's reader: the text of
// a CSV file ("csv"), or a file's bytes as base64 beside its name ("file"),
// whose name and content tell its kind as they tell the command.
#pragma once

#include "job.h"

#include <cli.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace zeroset::serve {

// The bytes of base64 text (RFC 4648's alphabet, padded to a multiple of 4
// characters). Throws refusal 400 naming `field` and the offset of the first
// character that is not base64.
std::string decode_base64(std::string_view text, const std::string &field);

// The values of a body's "csv" or "file" input, read as zeroset find reads a
// file (its extension and content tell its kind), `seen` shown the table as
// read_input_text shows it. Throws refusal for what the server refuses
// before reading (the form of "file", more rows than it takes), and the
// reader's usage_error and input_error as they come.
cli::input read_ledger(const request_body &body, const limits &limits, const cli::table_seen &seen = {});

// A file sent as `field` ({"name", "base64"}), read for `request` as the
// command reads a file of that name, refused as the "file" input is.
cli::input read_sent(const nlohmann::json &file, const std::string &field, const cli::find_request &request,
                     const limits &limits, const cli::table_seen &seen = {});
// The name of a sent file, or "" when it has none.
std::string sent_name(const nlohmann::json &file);

// The status and body that answer POST /api/read: the input of a search body
// read as the search would read it, and not searched. 200: the table to show
// (its header and every row's fields by line), the value column, the count of
// values, and how they were read, as the answer's JSON carries it and its
// first line says it. 400 or 413: the refusal, with the table beside it when
// the rows were read but not their values.
struct reply {
    int status = 200;
    std::string body; // JSON text
};
reply read_table(std::string_view body, const limits &limits);

// POST /api/mark: the body of a search and "subsets", the indices of each
// subset of its answer; the input as the search reads it, with the column
// that --mark adds (marked_copy). Throws refusal for a plain list, which has
// no columns, and for subsets that are not of its values. A workbook's copy
// is an .xlsx workbook, as the command writes it.
struct marked {
    std::string body;
    std::string content_type;
};
marked marked_file(std::string_view body, const limits &limits);

} // namespace zeroset::serve
