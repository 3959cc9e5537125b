// What a reader's refusal says, for tests that compare messages word for word.
#pragma once

#include "input.h"

#include <functional>
#include <string>

namespace zeroset::cli::testing {

// The message of the input_error that `read` throws, or "(accepted)".
inline std::string failure(const std::function<void()> &read)
{
    try {
        read();
    } catch (const input_error &e) {
        return e.what();
    }
    return "(accepted)";
}

} // namespace zeroset::cli::testing
