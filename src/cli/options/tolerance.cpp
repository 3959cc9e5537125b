/*
 * Checks and reads the amounts that widen a search from one target to a band around it.
 * check_tolerance refuses combinations of options, and read_tolerance then turns the texts into
 * whole units above and below the target. The check has to come first, since the reading does not
 * look for conflicts itself. read_statement_tolerance runs both in that order on a request that
 * holds nothing but the three amounts.
 */
#include "tolerance.h"
#include "text.h"

#include <cstdint>
#include <string>

namespace zeroset::cli {

namespace {

// An empty text means that the option was not given; a written "0" is not empty and so counts as a
// tolerance.
bool has_tolerance(const find_request &request)
{
    return !request.tolerance.empty() || !request.over.empty() || !request.under.empty();
}

// The option of the request that asks for a tolerance, as the messages name it.
std::string tolerance_option(const find_request &request)
{
    return !request.tolerance.empty() ? "--tolerance" : !request.over.empty() ? "--over" : "--under";
}

// The option is passed with its two leading dashes: the message shows it whole, while substr(2)
// cuts it to the field's name, as in "--over" to "over".
std::uint64_t units_of(const std::string &text, const std::string &option, const amount_style &style)
{
    std::int64_t units = 0;
    try {
        units = read_amount(text, style.mark, style.decimals);
    } catch (const amount_error &e) {
        throw usage_error(option + " " + show_value(text) + ": " + e.what() + " (read as the target is, with " +
                              std::to_string(style.decimals) + (style.decimals == 1 ? " decimal" : " decimals") + ")",
                          option.substr(2));
    }
    if (units < 0) {
        throw usage_error(option + " " + show_value(text) +
                              ": expected an amount of 0 or more (the side is the option's: --over or --under)",
                          option.substr(2));
    }
    // Negative amounts have thrown above, so the cast cannot wrap.
    return static_cast<std::uint64_t>(units);
}

} // namespace

void check_tolerance(const find_request &request)
{
    if (!has_tolerance(request)) {
        return;
    }
    // --tolerance sets both sides, so a side given beside it would contradict it; --over and
    // --under together are accepted.
    if (!request.tolerance.empty() && (!request.over.empty() || !request.under.empty())) {
        throw usage_error(std::string("--tolerance is both sides at once; give it alone, or --over and --under for ") +
                              "two sides of their own",
                          "tolerance");
    }
    // With both --over and --under given, the refusals below name --over.
    const std::string option = tolerance_option(request);
    // Throws on each call, so the user hears of the first conflict only, in the order of the tests
    // below.
    const auto refuse = [&](const char *other, const std::string &why) {
        throw usage_error(option + " does not go with " + other + ": " + why, option.substr(2));
    };
    const std::string one_after_another =
        "the sums near the target are searched one after another, nearest first, and a part of the space or a "
        "point in it proves nothing of the whole";
    if (!request.shard.empty()) {
        refuse("--shard", one_after_another);
    }
    if (!request.resume_from.empty()) {
        refuse("--resume-from", one_after_another);
    }
    if (!request.checkpoint.empty()) {
        refuse("--checkpoint", one_after_another);
    }
    if (!request.group_by.empty()) {
        refuse("--group-by", "the groups' answers are ranked by the order alone; search each group with a "
                             "--where of its own");
    }
    // Either of the two goes with a tolerance; only the pair is refused.
    if (request.count && request.fewest) {
        refuse("--count with --fewest", "a count in the fewest order is of the answer's size, which differs from "
                                        "one sum near the target to the next; count in the smallest order");
    }
}

// With one side given, the other keeps the value that a new band starts with.
std::optional<zeroset::band> read_tolerance(const find_request &request, const amount_style &style)
{
    if (!has_tolerance(request)) {
        return std::nullopt;
    }
    zeroset::band b;
    // If --tolerance came together with a side, the later assignments would silently replace its
    // amount; check_tolerance rules that out beforehand.
    if (!request.tolerance.empty()) {
        b.below = b.above = units_of(request.tolerance, "--tolerance", style);
    }
    if (!request.over.empty()) {
        b.above = units_of(request.over, "--over", style);
    }
    if (!request.under.empty()) {
        b.below = units_of(request.under, "--under", style);
    }
    return b;
}

std::optional<zeroset::band> read_statement_tolerance(const std::string &tolerance, const std::string &over,
                                                      const std::string &under, const amount_style &style)
{
    // Nothing else of find's request is set, so that only the checks of the
    // amounts themselves apply.
    find_request request;
    request.tolerance = tolerance;
    request.over = over;
    request.under = under;
    check_tolerance(request);
    return read_tolerance(request, style);
}

} // namespace zeroset::cli
