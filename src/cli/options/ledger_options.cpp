#include "cli.h"
#include "option_checks.h"

#include <utility>

namespace zeroset::cli {

ledger_options ledger_request(const find_request &request, input_format format)
{
    const bool debit = !request.debit.empty();
    const bool credit = !request.credit.empty();
    if (debit != credit) {
        throw usage_error(std::string(debit ? "--debit needs --credit" : "--credit needs --debit") +
                              ": a row's amount is its debit minus its credit",
                          debit ? "credit" : "debit");
    }
    if (debit && !request.column.empty()) {
        throw usage_error("--column and --debit/--credit each name the amounts; give one", "column");
    }
    if (debit && !request.sign_column.empty()) {
        throw usage_error("--sign-column and --debit/--credit each give the signs; give one", "sign_column");
    }
    if (format == input_format::plain) {
        for (const auto &[given, field] : {std::pair<bool, const char *>{debit, "debit"},
                                           {!request.sign_column.empty(), "sign_column"},
                                           {!request.currency_column.empty(), "currency_column"}}) {
            if (given) {
                refuse_without_ledger(field);
            }
        }
    }
    ledger_options options;
    if (!request.currency.empty()) {
        const std::string code = currency_named(request.currency);
        if (code.empty()) {
            throw usage_error("--currency " + show_value(request.currency) +
                                  ": expected a currency, as a code (EUR) or a symbol (€)",
                              "currency");
        }
        options.currency = code;
    }
    options.keep_totals = request.keep_totals;
    options.strict = request.strict;
    return options;
}

} // namespace zeroset::cli
