/*
 * Carries a find_request into an ordered JSON object and back again. Both directions walk the one
 * list in each_field, so a field and its name are written and read alike, and a field left out of
 * that list would be lost on the way without an error. An optional field travels as its value or
 * as null, the others as their plain value. Reading wants each listed name to be present and
 * reports a missing or mistyped one as std::invalid_argument; names outside the list are ignored.
 */
#include "cli.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace zeroset::cli {

namespace {

// Every field of the request, by its name, for the message.
template <typename Request, typename Visit> void each_field(Request &r, Visit &&visit)
{
    // Request is deduced as const when a message is written and as non-const when one is read,
    // which lets one list serve both. The order here is also the order of the keys in the message.
    visit("file", r.file);
    visit("csv", r.csv);
    visit("column", r.column);
    visit("more_columns", r.more_columns);
    visit("decimals", r.decimals);
    visit("target", r.target);
    visit("more_targets", r.more_targets);
    visit("format", r.format);
    visit("tolerance", r.tolerance);
    visit("over", r.over);
    visit("under", r.under);
    // The key is singular though the member is labels; both directions look up the key, so
    // renaming it makes older messages unreadable.
    visit("label", r.labels);
    visit("delimiter", r.delimiter);
    visit("sheet", r.sheet);
    visit("mark", r.mark);
    visit("decimal_comma", r.decimal_comma);
    visit("decimal_point", r.decimal_point);
    visit("no_header", r.no_header);
    visit("stored_values", r.stored_values);
    visit("header_row", r.header_row);
    visit("encoding", r.encoding);
    visit("show_rows", r.show_rows);
    visit("where", r.where);
    visit("group_by", r.group_by);
    visit("date_column", r.date_column);
    visit("from", r.from);
    visit("to", r.to);
    visit("within", r.within);
    visit("of", r.of);
    visit("date_order", r.date_order);
    visit("currency", r.currency);
    visit("currency_column", r.currency_column);
    visit("keep_totals", r.keep_totals);
    visit("strict", r.strict);
    visit("debit", r.debit);
    visit("credit", r.credit);
    visit("sign_column", r.sign_column);
    visit("engine", r.engine);
    visit("threads", r.threads);
    visit("memory", r.memory);
    visit("limit", r.limit);
    visit("max_rows", r.max_rows);
    visit("time_limit", r.time_limit);
    visit("fewest", r.fewest);
    visit("count", r.count);
    visit("json", r.json);
    visit("quiet", r.quiet);
    visit("plan", r.plan);
    visit("resume_from", r.resume_from);
    visit("shard", r.shard);
    visit("record", r.record);
    visit("checkpoint", r.checkpoint);
    visit("checkpoint_every", r.checkpoint_every);
}

template <typename T> struct is_optional : std::false_type {
};
template <typename T> struct is_optional<std::optional<T>> : std::true_type {
};

} // namespace

nlohmann::ordered_json to_message(const find_request &request)
{
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    each_field(request, [&message](const char *name, const auto &value) {
        // The decay strips const and the reference from the deduced type; with them the optional
        // specialization would not match.
        if constexpr (is_optional<std::decay_t<decltype(value)>>::value) {
            // Both arms must have one type, hence the explicit JSON; a default-constructed one is
            // null.
            message[name] = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
        } else {
            message[name] = value;
        }
    });
    return message;
}

find_request request_from_message(const nlohmann::ordered_json &message)
{
    find_request request;
    each_field(request, [&message](const char *name, auto &value) {
        using type = std::decay_t<decltype(value)>;
        // Checked before the lookup because operator[] on a const object has undefined behaviour
        // for a key that is absent.
        if (!message.is_object() || !message.contains(name)) {
            throw std::invalid_argument(std::string("a request message without ") + name);
        }
        const auto &item = message[name];
        try {
            if constexpr (is_optional<type>::value) {
                value = item.is_null() ? type() : type(item.get<typename type::value_type>());
            } else {
                value = item.get<type>();
            }
        } catch (const nlohmann::ordered_json::exception &e) {
            // The library's exception is replaced so that callers meet one type for both failures,
            // with the field's name in it.
            throw std::invalid_argument(std::string("a request message with a wrong ") + name + ": " + e.what());
        }
    });
    return request;
}

} // namespace zeroset::cli
