// The body of POST /api/reconcile: the payments and the ledger as sent
// files, and the options of zeroset reconcile as fields, checked by the
// command's own parser and read by its reader.
#pragma once

#include "job.h"

#include <string_view>

namespace zeroset::serve {

struct statement_body {
    job work;            // its statement set
    bool follow = false; // answered 202 and followed by GET /api/searches/ID
};

// Throws refusal for anything the command refuses, in its words, with the
// field concerned, and for what the server refuses beyond it: a file it
// does not take, a time limit or memory beyond its own.
statement_body read_statement_body(std::string_view text, const limits &limits);

} // namespace zeroset::serve
