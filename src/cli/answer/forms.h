// The pieces that the answer's files share among themselves, for no caller
// outside this folder: text from the input read back from JSON
// (text_form.cpp), a mask in hex, the plan and the residues in JSON.
#pragma once

#include "json_fields.h"
#include "output.h"

#include <zeroset/zeroset.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zeroset::cli {

// The inverses of put_text and put_texts (output.h), failing through `r` on
// a text that does not read back.
std::string input_text(const json_fields &r, const nlohmann::ordered_json &j, const std::string &key,
                       const std::string &path = "");
void input_texts(const json_fields &r, const nlohmann::ordered_json &j, const std::string &key, const std::string &path,
                 std::vector<std::string> &keys, std::vector<std::string> &texts);

// "0x1f"
std::string hex(std::uint64_t value);

nlohmann::ordered_json plan_json(const zeroset::plan &p);

nlohmann::ordered_json residues_json(const std::optional<residue_part> &r);
residue_part residues_from_json(const json_fields &r, const nlohmann::ordered_json &q);

} // namespace zeroset::cli
