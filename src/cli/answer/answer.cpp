/*
 * Turns a search's outcome into the exit status of the process and picks the one remark, if any,
 * that an answer earns about a further subset.
 */
#include "output.h"

#include <zeroset/zeroset.hpp>

namespace zeroset::cli {

int exit_status(zeroset::status s) noexcept
{
    switch (s) {
    case zeroset::status::found:
        return 0;
    case zeroset::status::none:
        return 1;
    case zeroset::status::stopped:
        return 3;
    }
    return 3;
}

next_said said_of_next(const answer &a)
{
    if (a.outcome != zeroset::status::found || a.count) {
        return next_said::nothing;
    }
    if (a.next.exists == true && a.next.subset) {
        return next_said::another;
    }
    // With a limit of 5 and 3 subsets found, the list itself shows there are no more, so `only` is
    // not said.
    if (a.next.exists == false && a.subsets.size() == a.limit) {
        return next_said::only;
    }
    if (a.next.cut_short) {
        return next_said::cut_short;
    }
    return a.next.why_not.empty() ? next_said::nothing : next_said::not_checked;
}

} // namespace zeroset::cli
