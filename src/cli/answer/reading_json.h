// How the input was read, beyond its decimal mark, as the JSON of an answer
// carries it (from version 6): the text's encoding and the header's line
// below title rows, the currency, the rows left out and why, and where the
// signs came from.
#pragma once

#include "json_fields.h"
#include "reading.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace zeroset::cli {

// How a text from the input goes into the JSON, and comes back from it.
using put_input_text = std::function<void(nlohmann::ordered_json &, const std::string &, std::string_view)>;
using get_input_text = std::function<std::string(const nlohmann::ordered_json &, const std::string &)>;

void put_reading(nlohmann::ordered_json &j, const reading &read, const put_input_text &put_text);
void reading_from_json(const json_fields &r, const nlohmann::ordered_json &j, reading &read,
                       const get_input_text &input_text);

} // namespace zeroset::cli
