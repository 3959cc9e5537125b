#include "components.h"

#include "option_checks.h"
#include "text.h"

#include <zeroset/zeroset.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeroset::cli {

namespace {

std::string trimmed(std::string_view s)
{
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

std::string columns_word(std::size_t count)
{
    return std::to_string(count) + " amount columns";
}

} // namespace

target_texts component_targets(const find_request &request, std::size_t count)
{
    target_texts targets;
    if (!request.more_targets.empty()) {
        const std::size_t given = request.more_targets.size() + 1;
        if (count == 1) {
            // As the one option it always was: the words of a repeated option.
            throw usage_error("--target is given " + std::to_string(given) +
                                  " times; give it once (see zeroset find --help)",
                              "target");
        }
        if (given != count) {
            throw usage_error("--target is given " + std::to_string(given) + " times for " + columns_word(count) +
                                  ": give one for each, in the columns' order",
                              "target");
        }
        targets.texts.push_back(request.target);
        targets.texts.insert(targets.texts.end(), request.more_targets.begin(), request.more_targets.end());
        return targets;
    }
    if (count == 1) {
        targets.texts.push_back(request.target);
        return targets;
    }
    if (request.target == "0") {
        targets.texts.assign(count, "0"); // the default, as for one column
        return targets;
    }
    if (request.decimal_comma) {
        throw usage_error("--target " + show_value(request.target) + ": with --decimal-comma and " +
                              columns_word(count) + ", give --target once for each column (its commas are marks)",
                          "target");
    }
    std::string_view rest = request.target;
    for (;;) {
        const std::size_t comma = rest.find(',');
        targets.texts.push_back(trimmed(rest.substr(0, comma)));
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    if (targets.texts.size() != count) {
        throw usage_error("--target " + show_value(request.target) + ": " + columns_word(count) + " need " +
                              std::to_string(count) + " amounts, one for each (--target 100.00,19.00, or --target " +
                              "given once for each); it lists " + std::to_string(targets.texts.size()),
                          "target");
    }
    targets.parted_by_commas = true;
    return targets;
}

void check_components(const find_request &request, std::size_t count)
{
    if (count <= 1) {
        return;
    }
    struct one_column_option {
        bool given;
        const char *field;
        const char *why;
    };
    const one_column_option options[] = {
        {!request.tolerance.empty(), "tolerance", "sums near the target are of one amount column"},
        {!request.over.empty(), "over", "sums near the target are of one amount column"},
        {!request.under.empty(), "under", "sums near the target are of one amount column"},
        {!request.debit.empty(), "debit", "it makes one amount of two columns; give each amount column by --column"},
        {!request.sign_column.empty(), "sign_column", "its markers are read with one amount column"},
        {!request.group_by.empty(), "group_by", "the groups are searched in one amount column"},
    };
    for (const auto &o : options) {
        if (o.given) {
            std::string name = std::string("--") + o.field;
            std::replace(name.begin(), name.end(), '_', '-');
            throw usage_error(name + " takes one amount column, not " + std::to_string(count) + ": " + o.why, o.field);
        }
    }
}

void check_target_commas(const target_texts &targets, const find_request &request, const input &values)
{
    if (!targets.parted_by_commas) {
        return;
    }
    const auto comma = [](const amount_style &s) { return s.mark == decimal_mark::comma; };
    bool any = comma(values.read.style);
    for (const auto &c : values.more) {
        any = any || comma(c.style);
    }
    if (any) {
        throw usage_error("--target " + show_value(request.target) +
                              ": the amounts are read with a decimal comma, so commas cannot part the target's "
                              "amounts: give --target once for each column",
                          "target");
    }
}

std::vector<std::span<const std::int64_t>> columns_of(const input &values)
{
    std::vector<std::span<const std::int64_t>> columns{values.values};
    for (const auto &c : values.more) {
        columns.emplace_back(c.values);
    }
    return columns;
}

std::vector<std::int64_t> targets_of(const input &values, std::int64_t target)
{
    std::vector<std::int64_t> targets{target};
    for (const auto &c : values.more) {
        targets.push_back(c.target);
    }
    return targets;
}

zeroset::plan plan_search(const input &values, std::int64_t target, const zeroset::options &opts)
{
    if (values.more.empty()) {
        return zeroset::make_plan(values.values, target, opts);
    }
    const auto columns = columns_of(values);
    const auto targets = targets_of(values, target);
    return zeroset::make_plan(columns, targets, opts);
}

zeroset::result search(const input &values, std::int64_t target, const zeroset::options &opts)
{
    if (values.more.empty()) {
        return zeroset::find(values.values, target, opts);
    }
    const auto columns = columns_of(values);
    const auto targets = targets_of(values, target);
    return zeroset::find(columns, targets, opts);
}

void refuse_components(const input &values, std::string_view what)
{
    if (!values.more.empty()) {
        throw usage_error(std::string(what) + " takes one amount a row; " + values.name + " has " +
                              std::to_string(values.more.size() + 1) + " (zeroset find takes several)",
                          values.system ? "format" : "column");
    }
}

} // namespace zeroset::cli
