// A statement's answer read back to resume it: the JSON of `reconcile
// --json`, sealed by its checksum, with the fingerprint of the question it
// answers, so that what it settled is kept only for the same payments
// against the same candidates, and each settled answer is checked again.
#pragma once

#include "statement.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zeroset::cli {

// Identifies the question of a statement: the scale, the bound on rows, the
// ledger's amounts, and each payment's amount and candidates.
std::string statement_fingerprint(const reconcile::statement &s, int decimals);

// What the answer at `path` settled, per payment of `s` (whose lines in the
// payments file are `lines`). Throws input_error "path: ..." for a file
// that is not such an answer, is damaged or edited (its checksum), answers
// another question (its fingerprint), or holds an answer that does not
// hold up against the candidates.
std::vector<std::optional<reconcile::payment_result>> read_settled(const std::string &path,
                                                                   const std::string &fingerprint,
                                                                   const reconcile::statement &s,
                                                                   const std::vector<std::size_t> &lines);

} // namespace zeroset::cli
