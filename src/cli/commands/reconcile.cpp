// `zeroset reconcile`: a statement of payments against a ledger of invoices,
// read as find reads a ledger, searched by src/cli/reconcile, and shown.
#include "commands.h"
#include "date.h"
#include "files.h"
#include "narrow.h"
#include "narrowed.h"
#include "output.h"
#include "statement.h"
#include "statement_file.h"
#include "stop.h"
#include "tolerance.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>

namespace zeroset::cli {

namespace {

using json = nlohmann::ordered_json;

// The end of a window that keeps every row: find's narrowing reads each
// date of its column, and keeps them all.
constexpr const char *every_day = "9999-12-31";

// Options as text or numbers, before any file is opened. An empty string means that the option was
// not given, and an optional is used where a number could not say so. Both the command line and
// read_reconcile fill it through add_options.
struct reconcile_request {
    std::string payments;
    std::string ledger;
    bool csv = false;
    std::string payment_column;
    std::string payment_id;
    std::string column;
    std::vector<std::string> labels;
    std::string match_on;
    // The date window: the columns of the dates (PAYMENTS=LEDGER when named
    // apart), the days before each payment's date, and the fixed ends.
    std::string date_column;
    // Optional, as 0 could not stand for "not given": a window of 0 days would be the payment's
    // own date alone.
    std::optional<std::size_t> within;
    std::string from;
    std::string to;
    std::string date_order;
    bool progress = false;
    std::string resume; // an earlier answer of this statement, by --json
    std::size_t max_rows = 3;
    // Sums near each payment, as find's --tolerance, --over and --under.
    std::string tolerance;
    std::string over;
    std::string under;
    std::optional<int> decimals;
    std::optional<double> time_limit;
    // The value 0 is handed on when --threads is absent; the option itself accepts 1 and up, so 0
    // cannot be asked for.
    int threads = 0;
    std::string memory;
    bool json = false;
    std::string mark;
};

// What --resume took from an earlier answer: its file and how many payments it had settled.
struct resumed {
    std::string file;
    std::size_t settled = 0;
};

// A payment's window of dates, both days included.
struct reconcile_window {
    day_number from = 0;
    day_number to = 0;
};

// The statement as read: both files, the columns that must agree, and which
// label of each row is its id or its key.
struct read_statement {
    // Rows and statement share their indices: payments.rows[k] is s.payments[k], and
    // ledger.rows[i] is s.ledger[i]. The printing, JSON and marking code goes back and forth
    // between them by index, so neither side may be sorted or filtered alone.
    input payments;
    input ledger;
    std::string payment_key; // the columns of --match-on, or empty
    std::string ledger_key;
    bool ids = false;
    // keys[g] belongs to s.groups[g]; both grow together in read_both. The list includes keys that
    // only payments have, whose groups hold no invoice.
    std::vector<std::string> keys; // the key of each group
    std::size_t ledger_labels = 0; // the ledger's labels of --label, before the key and the date
    std::string payment_date;      // the columns of the dates, or empty
    std::string ledger_date;
    std::optional<std::size_t> within;
    // Holds only the days, for display. The candidates themselves are in s.windows, which is
    // indexed by payment::window and is shorter when payments share a window. Without --within
    // both stay empty.
    std::vector<reconcile_window> windows; // per payment, its days, when --within gives them
    reconcile::statement s;
};

// COLUMN, or PAYMENTS_COLUMN=LEDGER_COLUMN, of --match-on or --date-column.
std::pair<std::string, std::string> both_columns(const std::string &given, const char *option, const char *field)
{
    // The first '=' splits, so "paid_on=date" gives paid_on and date, while "a=b=c" gives "a" and
    // "b=c". Without '=' the one name serves both files. An empty side, as in "=date", is refused
    // rather than read as a missing column.
    const std::size_t eq = given.find('=');
    if (eq == std::string::npos) {
        return {given, given};
    }
    std::pair<std::string, std::string> both{given.substr(0, eq), given.substr(eq + 1)};
    if (both.first.empty() || both.second.empty()) {
        throw usage_error(std::string(option) + " " + show_value(given) +
                              ": expected COLUMN or PAYMENTS_COLUMN=LEDGER_COLUMN",
                          field);
    }
    return both;
}

// A column that the reader refuses is named by the option of reconcile that
// gave it: the reader knows --column and --label only. `labels` are the
// options that gave this file's label columns, in the order given.
struct file_options {
    std::string value;               // "--payment-column" or "--column"
    std::string key;                 // the --match-on column of this file, or empty
    std::string date;                // the --date-column column of this file, or empty
    std::string other_label;         // "--id" or "--label"
    std::vector<std::string> labels; // the options given among those two
};

// Works on its own copy of the message. Each rename replaces the first occurrence only, so later
// mentions of the same option stay as the reader wrote them.
std::string renamed(std::string what, const file_options &named)
{
    const auto rename = [&what](const std::string &from, const std::string &to) {
        const std::size_t at = what.find(from);
        if (at != std::string::npos && from != to) {
            what.replace(at, from.size(), to);
        }
    };
    // This message is about the label options as a whole, not about one column, so its subject is
    // rebuilt from the options really given: --id and --match-on turn "--label needs" into "--id
    // and --match-on need", and --id alone keeps "needs".
    if (what.starts_with("--label needs ")) {
        std::string given;
        for (std::size_t k = 0; k < named.labels.size(); ++k) {
            given += (k == 0 ? "" : " and ") + named.labels[k];
        }
        rename("--label needs", given + (named.labels.size() > 1 ? " need" : " needs"));
        return what;
    }
    // The column a message is about comes before the header's list of names,
    // which names every column.
    const std::string about = what.substr(0, what.find(" in the header ("));
    // A column counts as the one complained of when it appears quoted, or as the argument of
    // --label, ahead of the header's list. An empty name is turned away first, so a file without a
    // key or date column is not matched by accident.
    const auto names = [&about](const std::string &column) {
        return !column.empty() && (about.find(quote_value(column)) != std::string::npos ||
                                   about.find("--label " + show_value(column) + ":") != std::string::npos);
    };
    // The key is tried before the date, so a column that serves as both is reported under
    // --match-on. When neither is named, the message falls back to --id for the payments or
    // --label for the ledger.
    rename("--label", names(named.key) ? "--match-on" : names(named.date) ? "--date-column" : named.other_label);
    rename("--column", named.value);
    return what;
}

// The field of the option that a renamed message begins with ("--id and
// --match-on need ..." is of id), else the reader's own.
std::string renamed_field(const std::string &what, const std::string &field)
{
    return what.starts_with("--") ? field_name(what.substr(0, what.find_first_of(" :"))) : field;
}

// Where the bytes come from is up to `read`; this function only translates refusals. Each
// exception is thrown again as its own kind, since callers treat a usage error differently from an
// input error, and the usage error's field is worked out anew from the renamed text.
input read_file(const find_request &request, const reconcile_reader &read, bool ledger, const file_options &named)
{
    try {
        return read(request, ledger);
    } catch (const input_error &e) {
        throw input_error(renamed(e.what(), named));
    } catch (const usage_error &e) {
        const std::string what = renamed(e.what(), named);
        throw usage_error(what, renamed_field(what, e.field()));
    }
}

// The order in which a file's dates with slashes were read: as its column
// settled it, as --date-order said, or none (no date of it has slashes).
std::optional<day_order> order_read(const input &file, const std::string &date_order)
{
    // What the column itself settled comes first, so the dates are read here in the same order in
    // which the narrowing read them. --date-order matters only when the reading left nothing
    // behind.
    if (file.read.dates) {
        return file.read.dates->order;
    }
    if (date_order.empty()) {
        return std::nullopt;
    }
    return date_order == "dmy" ? day_order::day_first : day_order::month_first;
}

// Each payment's candidates: the invoices of its group dated within the
// --within days up to its own date, both days included. Payments of one
// group and one window share it.
void window_payments(read_statement &out, const std::string &date_order)
{
    // Relies on read_both having added the date column last in both files: labels.back() is then
    // the date whatever --id, --label or --match-on put before it. Groups and payments must
    // already be filled in.
    reconcile::statement &s = out.s;
    const std::optional<day_order> ledger_order = order_read(out.ledger, date_order);
    const std::optional<day_order> payment_order = order_read(out.payments, date_order);
    // Each group's invoices by date.
    std::vector<std::vector<std::pair<day_number, std::size_t>>> dated(s.groups.size());
    // Sorting each group once by date, with the index to break ties, lets the two binary searches
    // below find a payment's window without walking the whole group again for each payment.
    for (std::size_t g = 0; g < s.groups.size(); ++g) {
        for (const std::size_t i : s.groups[g]) {
            dated[g].emplace_back(read_date(out.ledger.rows[i].labels.back(), ledger_order), i);
        }
        std::sort(dated[g].begin(), dated[g].end());
    }
    // A window of more days than any calendar holds is all of it.
    const auto days = static_cast<day_number>(std::min<std::size_t>(*out.within, 10'000'000));
    // Maps a group and its two days to a place in s.windows. Two payments of one customer on the
    // same date get the same key, so the second reuses the list instead of building it again.
    std::map<std::tuple<std::size_t, day_number, day_number>, std::size_t> known;
    for (std::size_t k = 0; k < s.payments.size(); ++k) {
        reconcile::payment &p = s.payments[k];
        const day_number to = read_date(out.payments.rows[k].labels.back(), payment_order);
        // Counts back from the payment's own date: 2026-03-31 with --within 30 starts on
        // 2026-03-01. Invoices dated after the payment are not candidates.
        const reconcile_window w{to - days, to};
        out.windows.emplace_back(w);
        const auto [at, added] = known.try_emplace({p.group, w.from, w.to}, s.windows.size());
        if (added) {
            const auto &rows = dated[p.group];
            // The indices in the bounds make both days inclusive. No index is below 0, so {from,
            // 0} stops at the first invoice of the first day; real indices are below
            // s.ledger.size(), so {to, size} passes the last invoice of the last day.
            auto first = std::lower_bound(rows.begin(), rows.end(), std::pair{w.from, std::size_t{0}});
            const auto last = std::upper_bound(rows.begin(), rows.end(), std::pair{w.to, s.ledger.size()});
            std::vector<std::size_t> within;
            for (; first != last; ++first) {
                within.push_back(first->second);
            }
            // The rows were gathered in date order. Sorting by index puts them back in ledger
            // order, the order in which the groups list their invoices.
            std::sort(within.begin(), within.end());
            s.windows.push_back(std::move(within));
        }
        // An index and not a copy of the list: `at` points at the new entry or at the one found,
        // so both cases end here.
        p.window = at->second;
    }
}

// Turns the options into two find requests, reads both files, brings them to one scale, and only
// then builds groups, payments and windows. The order matters: a second reading replaces the rows
// and amounts, so nothing may be copied out of them before it.
read_statement read_both(const reconcile_request &r, const reconcile_reader &read)
{
    // Standard input can be consumed once, so it can serve as only one of the two files.
    if (r.payments == "-" && r.ledger == "-") {
        throw usage_error("the payments and the ledger cannot both be standard input");
    }
    read_statement out;
    find_request base;
    base.csv = r.csv;
    base.decimals = r.decimals;
    find_request pay = base;
    pay.file = r.payments;
    pay.column = r.payment_column;
    find_request led = base;
    led.file = r.ledger;
    led.column = r.column;
    led.labels = r.labels;
    // The order in which labels are pushed from here on is a contract. A payment's labels are its
    // id, key and date, and an invoice's are those of --label, then key and date, each only if
    // asked for. Later code finds the id at the front, the key by position and the date at the
    // back.
    out.ids = !r.payment_id.empty();
    // Taken before the key and date are added, so it is both the number of labels to show and the
    // position of the ledger's key.
    out.ledger_labels = r.labels.size();
    if (out.ids) {
        pay.labels.push_back(r.payment_id);
    }
    if (!r.match_on.empty()) {
        std::tie(out.payment_key, out.ledger_key) = both_columns(r.match_on, "--match-on", "match_on");
        pay.labels.push_back(out.payment_key);
        led.labels.push_back(out.ledger_key);
    }
    out.within = r.within;
    if (!r.date_column.empty()) {
        std::tie(out.payment_date, out.ledger_date) = both_columns(r.date_column, "--date-column", "date_column");
    }
    // The dates are read by find's narrowing, which refuses a date that
    // cannot be read at its place and settles the order of each column:
    // the ledger's keeps the rows of --from/--to, the payments' every row.
    // Each row's date is then its last label.
    if (!r.date_column.empty() && !r.within && r.from.empty() && r.to.empty()) {
        throw usage_error("--date-column needs a window: --within DAYS (before each payment's date) and/or --from "
                          "DATE, --to DATE",
                          "date_column");
    }
    if (!r.date_column.empty() || r.within || !r.from.empty() || !r.to.empty()) {
        led.date_column = out.ledger_date;
        led.from = r.from;
        led.to = r.to;
        // With --within alone the ledger has no fixed end, yet its dates must still be read. An
        // end that lies beyond them makes the narrowing parse the column while dropping no row.
        if (led.from.empty() && led.to.empty() && !led.date_column.empty()) {
            led.to = every_day;
        }
        led.date_order = r.date_order;
        if (!out.ledger_date.empty()) {
            led.labels.push_back(out.ledger_date);
        }
    } else if (!r.date_order.empty()) {
        throw usage_error("--date-order goes with --date-column: it says how that column's dates are written",
                          "date_order");
    }
    // The payments' dates are needed only here. With just --from or --to the window is on the
    // ledger alone, so the payments file need not have a date column at all.
    if (r.within) {
        if (out.payment_date.empty()) {
            throw usage_error("--within needs --date-column COLUMN (or PAYMENTS_COLUMN=LEDGER_COLUMN), the "
                              "column of the dates",
                              "within");
        }
        pay.date_column = out.payment_date;
        pay.to = every_day;
        pay.date_order = r.date_order;
        pay.labels.push_back(out.payment_date);
    }
    // The payments' date name is left empty without --within, since that column was then not asked
    // for and no refusal can be about it. The ledger's name is set whenever --date-column is.
    file_options pay_named{"--payment-column", out.payment_key, r.within ? out.payment_date : "", "--id", {}};
    file_options led_named{"--column", out.ledger_key, out.ledger_date, "--label", {}};
    // These lists follow the order in which the labels were pushed above, so a message about them
    // names the options in that order.
    if (out.ids) {
        pay_named.labels.emplace_back("--id");
    }
    if (!r.labels.empty()) {
        led_named.labels.emplace_back("--label");
    }
    if (!r.match_on.empty()) {
        pay_named.labels.emplace_back("--match-on");
        led_named.labels.emplace_back("--match-on");
    }
    if (r.within) {
        pay_named.labels.emplace_back("--date-column");
    }
    if (!out.ledger_date.empty()) {
        led_named.labels.emplace_back("--date-column");
    }
    // The payments come first, so when both files are bad the refusal is about the payments.
    out.payments = read_file(pay, read, false, pay_named);
    out.ledger = read_file(led, read, true, led_named);
    // One scale for both: the one with fewer decimals is read again at the
    // other's, with the mark its column settled, which changes none of its
    // amounts (a value that does not fit is refused by the reader, at its
    // place).
    const int pd = out.payments.read.style.decimals;
    const int ld = out.ledger.read.style.decimals;
    // Amounts are whole numbers of the smallest unit, so the two files compare only at one scale.
    // If the payments have 2 decimals and the ledger none, an invoice of 1250 is held as 1250 at
    // first and as 125000 after the second reading.
    if (pd != ld) {
        // Both references must pick the same file, the one with fewer decimals: `again` is its
        // request, changed in place, and `reread` is its content, replaced at the end of the
        // block.
        find_request &again = pd < ld ? pay : led;
        input &reread = pd < ld ? out.payments : out.ledger;
        again.decimals = std::max(pd, ld);
        // The mark as the first reading settled it, so that only the scale changes.
        again.decimal_comma = reread.read.style.mark == decimal_mark::comma;
        again.decimal_point = !again.decimal_comma;
        // Parses the bytes already held instead of opening the file again, which would fail for
        // standard input. They are copied because `reread` is still needed until the new reading
        // has succeeded.
        std::string data = reread.data;
        const std::string name = reread.name;
        input scaled = read_input_text(again, std::move(data), name);
        // The mark was forced for the second reading, so whether it had been detected is carried
        // over from the first.
        scaled.read.style.mark_detected = reread.read.style.mark_detected;
        reread = std::move(scaled);
    }
    // A window of every day keeps every row, and says nothing.
    out.payments.read.kept.reset();
    // With a real --from or --to the count of rows kept is worth telling, so it stays; otherwise
    // it came from the end added above, which the user did not ask for.
    if (r.from.empty() && r.to.empty()) {
        out.ledger.read.kept.reset();
    }
    reconcile::statement &s = out.s;
    // Copied only now that the scale is final. The tolerance below is likewise read in the common
    // style, so its amounts are in the same unit as the payments and invoices.
    s.ledger = out.ledger.values;
    s.max_rows = r.max_rows;
    s.tolerance = read_statement_tolerance(r.tolerance, r.over, r.under, out.payments.read.style);
    s.threads = r.threads;
    std::map<std::string, std::size_t> group_of;
    // Numbers the groups in the order their keys are first met. The size is taken before the new
    // group is added, so it is that group's index: ledger keys A, B, A give group 0 with rows 0
    // and 2, and group 1 with row 1.
    const auto group_for = [&](const std::string &key) {
        const auto [at, added] = group_of.try_emplace(key, s.groups.size());
        if (added) {
            s.groups.emplace_back();
            out.keys.push_back(key);
        }
        return at->second;
    };
    // The key's position in a payment's labels: an id takes the first place when there is one.
    const std::size_t payment_key = out.ids ? 1 : 0;
    for (std::size_t i = 0; i < out.ledger.rows.size(); ++i) {
        // Without --match-on each row gets the same key, which makes one group of the whole
        // ledger.
        s.groups[group_for(r.match_on.empty() ? "" : out.ledger.rows[i].labels[out.ledger_labels])].push_back(i);
    }
    // The ledger went first, so groups that hold invoices are numbered before those that only
    // payments bring. The window is left unset here and is filled in below when --within asks for
    // it.
    for (const auto &p : out.payments.rows) {
        // A payment whose key no invoice has gets a group of none.
        s.payments.push_back({p.value, group_for(r.match_on.empty() ? "" : p.labels[payment_key]), std::nullopt});
    }
    // Has to follow both loops: it reads the finished groups and sets the window of payments
    // already in place. It adds no group and no payment.
    if (r.within) {
        window_payments(out, r.date_order);
    }
    return out;
}

// Falls back to the line in the file, so a payment has a name even without --id. Nothing here
// makes ids unique: two payments with the same id are shown alike, and the index k is what tells
// them apart.
std::string payment_id(const read_statement &st, std::size_t k)
{
    const row &p = st.payments.rows[k];
    return st.ids ? p.labels.front() : "line " + std::to_string(p.line);
}

// The ledger row's labels of --label, without the key and the date.
std::vector<std::string> invoice_labels(const read_statement &st, std::size_t i)
{
    const row &r = st.ledger.rows[i];
    std::vector<std::string> labels = r.labels;
    // Cuts off the key and the date, which come after the user's labels. The min keeps a shorter
    // list from being padded with empty labels.
    labels.resize(std::min(labels.size(), st.ledger_labels));
    return labels;
}

// Joins the labels with spaces: "INV-7" and "March" give "INV-7 March". When there are no labels,
// or all of them are empty, the line number stands in, so the name is not blank.
std::string invoice_name(const read_statement &st, std::size_t i)
{
    std::string name;
    for (const auto &l : invoice_labels(st, i)) {
        name += (name.empty() ? "" : " ") + l;
    }
    return name.empty() ? "line " + std::to_string(st.ledger.rows[i].line) : name;
}

std::string invoices_text(const read_statement &st, const std::vector<std::size_t> &invoices)
{
    std::string text;
    for (const std::size_t i : invoices) {
        // Escaping is done for each name, so the " + " between them is the program's own text.
        text += (text.empty() ? "" : " + ") + printable(invoice_name(st, i));
    }
    return text;
}

// Each payment falls under exactly one of these, so for a finished result they add up to the
// number of payments. A payment with a single answer is either matched or in conflict, not both.
struct tally {
    std::size_t matched = 0;
    std::size_t ambiguous = 0;
    std::size_t none = 0;
    std::size_t conflicts = 0;
    std::size_t unsettled = 0;
};

tally count(const reconcile::statement_result &r)
{
    tally t;
    for (const auto &p : r.payments) {
        switch (p.outcome) {
        case reconcile::standing::only:
            // The conditional picks the counter and the increment applies to it: a sole answer
            // that another payment also needs counts as a conflict, not as a match.
            ++(p.conflicts.empty() ? t.matched : t.conflicts);
            break;
        case reconcile::standing::ambiguous:
            ++t.ambiguous;
            break;
        case reconcile::standing::none:
            ++t.none;
            break;
        case reconcile::standing::unsettled:
            ++t.unsettled;
            break;
        }
    }
    return t;
}

// An answer's sum less its payment, as find shows it: "+0.50", "-0.50", "0.00".
std::string difference_text(std::int64_t d, int decimals)
{
    // Only the plus is added here; a negative amount brings its own sign, and zero has none.
    return (d > 0 ? "+" : "") + format_amount(d, decimals);
}

// What a payment's answers are with a tolerance: "within 0.50 of each
// payment", "up to 0.50 above each payment", "from 0.20 below to 0.50 above".
std::string band_text(const zeroset::band &b, int decimals)
{
    const auto amount = [decimals](std::uint64_t u) { return format_amount(static_cast<std::int64_t>(u), decimals); };
    // Equal sides are tested first, so the later branches know that at most one side is zero. A
    // band of 20 below and 50 above at two decimals reaches the last line: "from 0.20 below to
    // 0.50 above".
    if (b.below == b.above) {
        return "within " + amount(b.above) + " of each payment";
    }
    if (b.below == 0) {
        return "up to " + amount(b.above) + " above each payment";
    }
    if (b.above == 0) {
        return "up to " + amount(b.below) + " below each payment";
    }
    return "from " + amount(b.below) + " below to " + amount(b.above) + " above each payment";
}

// The invoices of a payment's answer, and with a tolerance their difference.
std::string answer_text(const read_statement &st, const reconcile::payment_result &p, std::size_t a, int decimals)
{
    // `a` must be the index of an answer that is held. The differences run parallel to the
    // answers; where one is missing it is shown as zero.
    std::string text = invoices_text(st, p.answers[a]);
    if (st.s.tolerance) {
        text += ", difference " + difference_text(a < p.differences.size() ? p.differences[a] : 0, decimals);
    }
    return text;
}

std::string group_name(const read_statement &st, std::size_t group)
{
    return st.ledger_key.empty() ? "the whole ledger" : st.ledger_key + " " + quote_value(st.keys[group]);
}

// Prints, in order, how the files were read, what was resumed, the totals, one line for each
// payment, and the assignment of each group. to_json reports the same result from the same
// structures, so a change of meaning here usually belongs there too.
void print_text(const read_statement &st, const reconcile::statement_result &r, const std::string &stopped_by,
                const std::optional<resumed> &from, std::ostream &out)
{
    const int decimals = st.ledger.read.style.decimals;
    const tally t = count(r);
    // How each file was read where no option said, as find says it.
    for (const input *file : {&st.payments, &st.ledger}) {
        // A scratch answer holding only what the shared printing code needs, so that the wording
        // is find's. The text is collected first because the file's name should appear only when
        // there is something to say about it.
        answer read;
        read.read = file->read;
        read.column = file->column;
        read.rows_word = file->format != input_format::plain;
        std::ostringstream said;
        print_reading(said, read);
        said << narrowing_lines(read);
        if (!said.str().empty()) {
            out << printable(file->name) << ": " << said.str();
        }
    }
    if (from) {
        out << "Resumed from " << printable(from->file) << ": " << from->settled
            << " payments settled before, checked and kept.\n";
    }
    out << "Reconciled " << st.s.payments.size() << " payments against " << st.s.ledger.size() << " invoices, up to "
        << st.s.max_rows << " rows each";
    if (st.s.tolerance) {
        out << ", nearest first " << band_text(*st.s.tolerance, decimals);
    }
    if (!st.ledger_key.empty()) {
        out << ", matched on " << printable(st.payment_key)
            << (st.payment_key == st.ledger_key ? "" : " = " + printable(st.ledger_key));
    }
    if (st.within) {
        out << ", dated within " << *st.within << (*st.within == 1 ? " day" : " days") << " up to each payment's "
            << (st.payment_date == st.ledger_date ? "" : printable(st.payment_date) + " ") << "date";
    }
    out << ":\n  " << t.matched << " matched, " << t.ambiguous << " ambiguous, " << t.none << " none, " << t.conflicts
        << " in conflict";
    if (t.unsettled > 0) {
        out << ", " << t.unsettled << " not settled (stopped by " << stopped_by << ")";
    }
    out << "\n";
    // The results are in the order of the statement's payments, so k serves for the id, the amount
    // and the outcome alike.
    for (std::size_t k = 0; k < r.payments.size(); ++k) {
        const auto &p = r.payments[k];
        out << "  " << printable(payment_id(st, k)) << "  " << format_amount(st.s.payments[k].amount, decimals) << "  ";
        switch (p.outcome) {
        case reconcile::standing::only:
            // A sole answer is at index 0 whether or not it is contested; the conflicts only
            // change the word before it and add the ids of the payments that need the same
            // invoice.
            out << (p.conflicts.empty() ? "only: " : "conflict: ") << answer_text(st, p, 0, decimals);
            if (!p.conflicts.empty()) {
                std::string with;
                for (const std::size_t c : p.conflicts) {
                    with += (with.empty() ? "" : ", ") + printable(payment_id(st, c));
                }
                out << " (also the only answer of " << with << ")";
            }
            break;
        case reconcile::standing::ambiguous:
            // An ambiguous payment holds at least two answers, and the first two are shown as
            // evidence. The total is given as exact only when the search for more was complete;
            // otherwise it is a lower bound.
            out << "ambiguous: " << answer_text(st, p, 0, decimals) << "; another: " << answer_text(st, p, 1, decimals)
                << " ("
                << (p.complete ? std::to_string(p.answers.size()) + " in all"
                               : "at least " + std::to_string(p.answers.size()))
                << ")";
            break;
        case reconcile::standing::none:
            out << "none of up to " << st.s.max_rows << " rows";
            break;
        case reconcile::standing::unsettled:
            out << "not settled";
            break;
        }
        // Gives the size of the window against that of its group, for example "[4 of 12 dated
        // ...]", so that a "none" can be told from a window that was too narrow.
        if (st.within) {
            // What its statement is of: the candidates of its window.
            const auto &payment = st.s.payments[k];
            out << "  [" << st.s.windows[*payment.window].size() << " of " << st.s.groups[payment.group].size()
                << " dated " << format_date(st.windows[k].from) << " to " << format_date(st.windows[k].to) << "]";
        }
        out << "\n";
    }
    out << "Each invoice used once:\n";
    for (const auto &g : r.groups) {
        out << "  " << group_name(st, g.group) << ": ";
        // Without an exact assignment the other fields of the group are not used; the reason takes
        // their place and the next group follows.
        if (g.state != reconcile::assignment_state::exact) {
            out << "not assigned: " << g.why << "\n";
            continue;
        }
        // With a tolerance, of the choices that settle the most payments the
        // one nearest in all (the least sum of |difference|).
        const std::string near = st.s.tolerance ? " as near" : "";
        out << g.matched << " of " << g.payments.size() << " payments, " << (st.s.tolerance ? "nearest in all, " : "")
            << (g.unique ? "the only assignment that settles as many" + near
                         : "another assignment settles as many" + near)
            << "\n";
        // chosen runs parallel to the group's payments. Each entry is either empty, for a payment
        // left without invoices, or the index of the answer taken, which need not be the first
        // one: an ambiguous payment may get its second answer so that another can be settled.
        for (std::size_t j = 0; j < g.payments.size(); ++j) {
            if (g.chosen[j]) {
                out << "    " << printable(payment_id(st, g.payments[j])) << ": "
                    << answer_text(st, r.payments[g.payments[j]], *g.chosen[j], decimals) << "\n";
            }
        }
    }
}

// The ledger's label columns as find's JSON keys them (by header name, or
// by number), the --match-on and --date-column columns left out.
std::vector<std::string> label_keys(const read_statement &st)
{
    // Borrows find's naming of columns through a scratch answer, then cuts it to the labels of
    // --label. The cut has to match invoice_labels, since rows_json pairs these keys with those
    // labels by position.
    answer shown;
    add_row_display(find_request{}, st.ledger, shown);
    shown.label_keys.resize(std::min(shown.label_keys.size(), st.ledger_labels));
    return shown.label_keys;
}

// Gives each invoice its index, counted from 0 among the rows kept, beside its line in the file.
// The value is the whole number at the common scale, so 12.50 at two decimals is 1250.
json rows_json(const read_statement &st, const std::vector<std::string> &keys, const std::vector<std::size_t> &invoices)
{
    json rows = json::array();
    for (const std::size_t i : invoices) {
        const row &source = st.ledger.rows[i];
        json j = {{"index", i}, {"line", source.line}};
        put_texts(j, "labels", keys, invoice_labels(st, i));
        put_text(j, "text", source.text);
        j["value"] = source.value;
        rows.push_back(std::move(j));
    }
    return rows;
}

// Builds the answer for --json and for the server. Things that do not apply are written as null
// instead of being left out, so a reader finds the same keys whatever options were used.
json to_json(const read_statement &st, const reconcile::statement_result &r, const std::string &stopped_by,
             const std::optional<resumed> &from)
{
    const int decimals = st.ledger.read.style.decimals;
    const tally t = count(r);
    const std::vector<std::string> keys = label_keys(st);
    json j = {{"zeroset", json_version}, {"command", "reconcile"}};
    put_text(j, "payments_file", st.payments.name);
    put_text(j, "ledger_file", st.ledger.name);
    // Computed from the statement and its decimals, as run_reconcile does before it reads the file
    // of --resume. Both calls must go on using the same inputs, or an answer would not be
    // recognised by the run that resumes it.
    j["fingerprint"] = statement_fingerprint(st.s, st.ledger.read.style.decimals);
    if (from) {
        json f = json::object();
        put_text(f, "file", from->file);
        f["settled"] = from->settled;
        j["resumed"] = std::move(f);
    } else {
        j["resumed"] = nullptr;
    }
    j["payments"] = st.s.payments.size();
    j["invoices"] = st.s.ledger.size();
    j["decimals"] = decimals;
    j["decimal_mark"] = {{"payments", st.payments.read.style.mark == decimal_mark::comma ? "," : "."},
                         {"ledger", st.ledger.read.style.mark == decimal_mark::comma ? "," : "."}};
    j["max_rows"] = st.s.max_rows;
    if (st.s.tolerance) {
        const zeroset::band &b = *st.s.tolerance;
        j["tolerance"] = {{"below", b.below},
                          {"below_text", format_amount(static_cast<std::int64_t>(b.below), decimals)},
                          {"above", b.above},
                          {"above_text", format_amount(static_cast<std::int64_t>(b.above), decimals)}};
    } else {
        j["tolerance"] = nullptr;
    }
    // An answer's difference, and its text; null without a tolerance or without the answer.
    const auto difference = [&](json &to, const std::string &key, const reconcile::payment_result &p, std::size_t a) {
        // Null has to stay distinct from zero: no tolerance, or no such answer, gives null, while
        // an answer that hits the payment exactly gives 0 and its text.
        const bool shown = st.s.tolerance && a < p.answers.size();
        const std::int64_t d = shown && a < p.differences.size() ? p.differences[a] : 0;
        to[key] = shown ? json(d) : json(nullptr);
        to[key + "_text"] = shown ? json(difference_text(d, decimals)) : json(nullptr);
    };
    j["match_on"] =
        st.ledger_key.empty() ? json(nullptr) : json{{"payments", st.payment_key}, {"ledger", st.ledger_key}};
    json narrowing = json::object();
    // The pairs hold pointers, so neither file is copied, and the scratch answer carries only the
    // reading that put_narrowing looks at.
    for (const auto &[name, file] : {std::pair{"payments", &st.payments}, std::pair{"ledger", &st.ledger}}) {
        answer read;
        read.read = file->read;
        json n = json::object();
        put_narrowing(n, read);
        n.erase("fewer_rows");
        narrowing[name] = std::move(n);
    }
    j["narrowing"] = std::move(narrowing);
    // The payments' side is null without --within even if --date-column named one, since the
    // column was then not read.
    j["date_column"] = st.ledger_date.empty() ? json(nullptr)
                                              : json{{"payments", st.within ? json(st.payment_date) : json(nullptr)},
                                                     {"ledger", st.ledger_date}};
    j["within"] = st.within ? json(*st.within) : json(nullptr);
    // Speaks for the whole statement. Each payment has its own "proven" further down, which can be
    // true in a stopped run, and that is what makes resuming worthwhile.
    j["proven"] = !r.stopped;
    j["stopped_by"] = r.stopped ? json(stopped_by) : json(nullptr);
    j["summary"] = {{"matched", t.matched},
                    {"ambiguous", t.ambiguous},
                    {"none", t.none},
                    {"conflicts", t.conflicts},
                    {"unsettled", t.unsettled}};
    json statement = json::array();
    for (std::size_t k = 0; k < r.payments.size(); ++k) {
        const auto &p = r.payments[k];
        json one = json::object();
        put_text(one, "id", payment_id(st, k));
        one["line"] = st.payments.rows[k].line;
        one["amount"] = st.s.payments[k].amount;
        one["amount_text"] = format_amount(st.s.payments[k].amount, decimals);
        if (st.ledger_key.empty()) {
            one["key"] = nullptr;
        } else {
            put_text(one, "key", st.keys[st.s.payments[k].group]);
        }
        if (st.within) {
            const reconcile_window &w = st.windows[k];
            one["window"] = {{"from", format_date(w.from)}, {"to", format_date(w.to)}};
        } else {
            one["window"] = nullptr;
        }
        const auto &payment = st.s.payments[k];
        // The number of invoices that were searched for this payment: its window where it has one,
        // else its whole group.
        one["candidates"] = payment.window ? st.s.windows[*payment.window].size() : st.s.groups[payment.group].size();
        one["status"] = reconcile::to_string(p.outcome);
        one["proven"] = p.outcome != reconcile::standing::unsettled;
        json with = json::array();
        for (const std::size_t c : p.conflicts) {
            // The array wants bare ids, but put_text writes into an object. A temporary object
            // lets these ids go through the same treatment as the "id" of each payment.
            json id = json::object();
            put_text(id, "id", payment_id(st, c));
            with.push_back(id["id"]);
        }
        one["conflicts_with"] = with;
        // Absent answers become null and not an empty list, which could be taken for a subset of
        // no rows. "another" needs a second answer, so it is null for a payment with only one.
        one["fewest"] = p.answers.empty() ? json(nullptr) : rows_json(st, keys, p.answers.front());
        one["another"] = p.answers.size() < 2 ? json(nullptr) : rows_json(st, keys, p.answers[1]);
        difference(one, "difference", p, 0);
        difference(one, "another_difference", p, 1);
        // One of the two counts carries the number: a complete search with 3 answers gives 3 and
        // null, an incomplete one with 2 gives null and 2. An unsettled payment has no final count
        // in any case.
        one["answers"] = p.outcome == reconcile::standing::unsettled ? json(nullptr)
                         : p.complete                                ? json(p.answers.size())
                                                                     : json(nullptr);
        one["answers_at_least"] = p.complete ? json(nullptr) : json(p.answers.size());
        // Every subset held, by the invoices' indices: what --resume takes back.
        one["subsets"] = p.answers;
        statement.push_back(std::move(one));
    }
    j["statement"] = std::move(statement);
    json groups = json::array();
    for (const auto &g : r.groups) {
        json one = json::object();
        if (st.ledger_key.empty()) {
            one["key"] = nullptr;
        } else {
            put_text(one, "key", st.keys[g.group]);
        }
        one["state"] = reconcile::to_string(g.state);
        one["payments"] = g.payments.size();
        // Decides which fields carry a value: matched and unique exist for an exact assignment,
        // and the reason only for the others.
        const bool exact = g.state == reconcile::assignment_state::exact;
        one["matched"] = exact ? json(g.matched) : json(nullptr);
        one["unique"] = exact ? json(g.unique) : json(nullptr);
        one["why"] = exact ? json(nullptr) : json(g.why);
        json assigned = json::array();
        // The state is part of the loop's condition, so a group without an exact assignment gets
        // an empty list and its chosen entries are not touched.
        for (std::size_t k = 0; exact && k < g.payments.size(); ++k) {
            if (g.chosen[k]) {
                json a = json::object();
                put_text(a, "id", payment_id(st, g.payments[k]));
                // Two steps of indexing: g.payments[k] is the payment in the statement, and
                // *g.chosen[k] is the answer taken among those it holds.
                a["invoices"] = rows_json(st, keys, r.payments[g.payments[k]].answers[*g.chosen[k]]);
                difference(a, "difference", r.payments[g.payments[k]], *g.chosen[k]);
                assigned.push_back(std::move(a));
            }
        }
        one["assigned"] = std::move(assigned);
        groups.push_back(std::move(one));
    }
    j["assignment"] = std::move(groups);
    return j;
}

// The payment id beside each invoice that it is given: by the exact
// assignment where its group has one, and otherwise by the only answers
// that no other payment's only answer claims.
std::vector<std::string> marks(const read_statement &st, const reconcile::statement_result &r)
{
    // One entry for each ledger row, empty where no payment took it. A second flag on the same row
    // would overwrite the first, so the rules below must give an invoice to one payment at most.
    std::vector<std::string> flags(st.ledger.rows.size());
    const auto flag = [&](std::size_t payment, const std::vector<std::size_t> &invoices) {
        for (const std::size_t i : invoices) {
            flags.at(i) = payment_id(st, payment);
        }
    };
    for (const auto &g : r.groups) {
        for (std::size_t k = 0; k < g.payments.size(); ++k) {
            const auto &p = r.payments[g.payments[k]];
            // The assignment decides where it is exact, even for payments with several answers or
            // in conflict. Elsewhere only an uncontested sole answer is certain enough to mark;
            // ambiguous payments leave their rows empty.
            if (g.state == reconcile::assignment_state::exact) {
                if (g.chosen[k]) {
                    flag(g.payments[k], p.answers[*g.chosen[k]]);
                }
            } else if (p.outcome == reconcile::standing::only && p.conflicts.empty()) {
                flag(g.payments[k], p.answers.front());
            }
        }
    }
    return flags;
}

// Printed below the options by --help. It also explains the meaning of "only", the conflicts and
// the exit statuses to users, so changes to those belong here as well.
constexpr const char *reconcile_examples = R"(Examples:
  zeroset reconcile --payment-column paid --id ref --column amount --label invoice \
      --match-on customer statement.csv ledger.csv
  zeroset reconcile --match-on payer=customer --max-rows 4 --json statement.xlsx ledger.csv
  zeroset reconcile --mark ledger-marked.csv statement.csv ledger.csv
  zeroset reconcile --match-on customer --date-column paid_on=date --within 30 statement.csv ledger.csv
  zeroset reconcile --match-on customer --over 2.50 statement.csv ledger.csv
  zeroset reconcile --json --time-limit 60 statement.csv ledger.csv > first.json
  zeroset reconcile --json --resume first.json statement.csv ledger.csv

Each payment is searched among the invoices that agree with it on --match-on
(all of them without it), and with --within among those dated in the DAYS days
up to its own date: its fewest rows, whether they are the only subset of
up to --max-rows rows that adds up, or that none does; every statement proven.
With --tolerance (--over, --under) a subset whose sum lies within the amount
of the payment counts, nearest first, then fewest rows, each shown with its
difference; "only" is then the one subset within the band, and the
assignment, of the choices that settle the most payments, takes one nearest
in all (the least sum of the differences, each counted as its size).
Payments whose only answers claim the same invoice are in conflict. Then, for
each group of candidates, an exact search gives as many payments as can be
their invoices with each invoice used once, and says whether another choice
settles as many.

Exit status: 0 every payment settled, 2 bad usage or input, 3 stopped (time
limit, SIGINT, SIGTERM) with the payments not settled named.)";

// The command's options, on its command line and as the fields of a face.
void add_options(CLI::App &app, reconcile_request &request)
{
    // Shared by the command line and read_reconcile, so an option added here also becomes a field
    // that a face can send, unless its name is put in command_only. The parser keeps references
    // into `request`, which must therefore outlive the parsing and stay where it is.
    app.add_option("payments", request.payments, "The payments: a ledger (CSV, TSV, xlsx), or one amount a line")
        ->required()
        ->option_text("PAYMENTS");
    app.add_option("ledger", request.ledger, "The invoices: a ledger (CSV, TSV, xlsx), or one amount a line")
        ->required()
        ->option_text("LEDGER");
    app.add_flag("--csv", request.csv, "Read both as CSV (also chosen by a .csv or .tsv file name)");
    app.add_option("--payment-column", request.payment_column, "The payments' amount column, by name or number")
        ->option_text("NAME|NUMBER");
    app.add_option("--id", request.payment_id, "The payments' column that names each (default: its line)")
        ->option_text("NAME|NUMBER");
    app.add_option("--column", request.column, "The ledger's amount column, by name or number")
        ->option_text("NAME|NUMBER");
    // An option that fills a vector would otherwise go on taking arguments: in "--label invoice
    // statement.csv ledger.csv" it would swallow the two file names.
    app.add_option("--label", request.labels, "A ledger column that names each invoice; several as a comma list")
        ->option_text("NAME|NUMBER,...")
        ->allow_extra_args(false);
    app.add_option("--match-on", request.match_on,
                   "A column of both files whose values must agree (a customer id), or PAYMENTS_COLUMN=LEDGER_COLUMN")
        ->option_text("COLUMN|PAY=LEDGER");
    app.add_option("--date-column", request.date_column,
                   "The column of the dates (2026-12-31, 31.12.2026, 12/31/2026 or 31/12/2026, as the column "
                   "settles), of both files, or PAYMENTS_COLUMN=LEDGER_COLUMN; for --within and --from/--to")
        ->option_text("COLUMN|PAY=LEDGER");
    app.add_option("--within", request.within,
                   "Each payment's candidates are the invoices dated in the DAYS days up to its date, both included")
        ->option_text("DAYS")
        ->transform(days_validator());
    app.add_option("--from", request.from, "Only the invoices dated on or after DATE")->option_text("DATE");
    app.add_option("--to", request.to, "Only the invoices dated on or before DATE")->option_text("DATE");
    app.add_option("--date-order", request.date_order,
                   "dmy or mdy: how dates with slashes are written, when no date of a column has a day above 12")
        ->option_text("dmy|mdy");
    app.add_flag("--progress", request.progress, "Name each payment on standard error as it is settled");
    add_tolerance_options(app, request.tolerance, request.over, request.under);
    app.add_option("--max-rows", request.max_rows, "The most invoices of one payment (default 3)")
        ->option_text("K")
        ->check(CLI::Range(std::size_t{1}, std::size_t{64}));
    app.add_option("--decimals", request.decimals,
                   "Amounts of both files have up to D digits after the decimal mark (default: the most any value "
                   "of either has)")
        ->option_text("D")
        ->check(CLI::Range(0, max_decimals));
    app.add_option("--threads", request.threads, "Payments searched at once (default: every hardware thread)")
        ->option_text("N")
        ->check(CLI::Range(1, zeroset::max_threads));
    app.add_option("--memory", request.memory,
                   "Budget for the search tables of all the payments searched at once, e.g. 4G, 512M (default: half "
                   "of RAM)")
        ->option_text("SIZE");
    app.add_option("--time-limit", request.time_limit,
                   "Stop after this long, keeping every payment settled by then; status 3")
        ->option_text("SECONDS")
        ->check(CLI::Range(0.0, max_seconds));
    app.add_flag("--json", request.json, "Print the statement as JSON");
    app.add_option("--resume", request.resume,
                   "Keep the payments that FILE, the --json answer of a stopped run of this statement, settled, and "
                   "search the rest")
        ->option_text("FILE");
    app.add_option("--mark", request.mark,
                   "Write the ledger to FILE with a column zeroset_match holding the payment id of each matched row")
        ->option_text("FILE");
    app.set_version_flag("--version", version_line());
    app.footer(reconcile_examples);
}

// A library refusal of one payment, named by its line and id.
std::string payment_message(const read_statement &st, const reconcile::payment_error &e)
{
    // Gives the place first, as in "statement.csv:7: payment R-12: ...". The error carries the
    // payment's index in the statement, which is also its row.
    const row &p = st.payments.rows.at(e.payment());
    return st.payments.name + ":" + std::to_string(p.line) + ": payment " + payment_id(st, e.payment()) + ": " +
           e.what();
}

// The options that write files or print to the terminal, which a face that
// answers in JSON does not take.
constexpr std::array<std::string_view, 6> command_only{"json", "progress", "resume", "mark", "help", "version"};

} // namespace

// Ties the parsed options to the statement made from them. read_reconcile hands it over by shared
// pointer inside the question, and reconcile_answer reads the statement from there.
struct reconcile_read {
    reconcile_request request;
    read_statement st;
};

// Turns named fields into command-line arguments, so that both ways in share one set of options,
// ranges and messages. Refusals are thrown as usage errors that carry the field's name where a
// single field is to blame. Nothing is searched yet; reconcile_answer does that.
reconcile_question read_reconcile(const std::vector<std::pair<std::string, std::string>> &fields,
                                  const std::string &payments, const std::string &ledger, const reconcile_reader &read)
{
    // Each field alone first, so that a refusal names it, then all together;
    // the files' names are set after, as no option can take them for its own.
    const std::vector<std::string> files{"payments", "ledger"};
    std::vector<std::string> args;
    // Each field gets a new parser and a request that is thrown away, so its check cannot be
    // affected by the fields before it.
    for (const auto &[field, text] : fields) {
        reconcile_request unused;
        CLI::App app{"", "zeroset reconcile"};
        add_options(app, unused);
        std::string name = "--" + field;
        std::replace(name.begin(), name.end(), '_', '-');
        // Fields are spelled with underscores: "max_rows" becomes --max-rows. A field that already
        // has a dash counts as unknown, so each option has one spelling.
        const CLI::Option *option = field.find('-') == std::string::npos ? app.get_option_no_throw(name) : nullptr;
        if (std::find(command_only.begin(), command_only.end(), field) != command_only.end()) {
            throw usage_error(quote_value(field) +
                                  " is an option of zeroset reconcile that the server does not take: it writes no "
                                  "files and answers in JSON",
                              field);
        }
        if (option == nullptr) {
            // Options that would be refused anyway are kept out of the suggestions, so a hint does
            // not lead straight to another refusal.
            std::vector<std::string> names{"payments", "ledger"};
            for (const CLI::Option *o : app.get_options()) {
                if (!o->get_positional() && std::find(command_only.begin(), command_only.end(),
                                                      field_name(o->get_name())) == command_only.end()) {
                    names.push_back(field_name(o->get_name()));
                }
            }
            std::string message = "unknown option " + quote_value(field);
            if (const auto near = nearest_name(field, names)) {
                message += "; did you mean \"" + *near + "\"?";
            }
            throw usage_error(message, field);
        }
        // NAME=TEXT: a text that begins with a dash is the option's value all the same.
        std::string one = name;
        // An option that expects no value is a flag. Here "true" adds the bare name, as in --csv,
        // and "false" adds nothing, since leaving a flag out is how a command line says no.
        if (option->get_expected_max() == 0) {
            if (text != "true" && text != "false") {
                throw usage_error(field + ": expected true or false", field);
            }
            if (text == "false") {
                continue;
            }
        } else {
            one += "=" + text;
        }
        // The two placeholder names satisfy the required positionals, so a refusal at this point
        // can only come from the field itself.
        std::vector<std::string> alone{one};
        alone.insert(alone.end(), files.begin(), files.end());
        if (const auto why = parse_refusal(app, alone)) {
            throw usage_error(*why, field);
        }
        args.push_back(std::move(one));
    }
    args.insert(args.end(), files.begin(), files.end());
    // Allocated before the parser is set up, because add_options binds to the members of this
    // request. Moving the request after that would leave the parser writing to the old place.
    auto q = std::make_shared<reconcile_read>();
    CLI::App app{"", "zeroset reconcile"};
    add_options(app, q->request);
    // Fields that pass alone can still be refused together. No single one is then to blame, so the
    // error is thrown without a field.
    if (const auto why = parse_refusal(app, args)) {
        throw usage_error(*why);
    }
    // Replaces the placeholder names, and has to happen after the parse, which wrote those into
    // the same members.
    q->request.payments = payments;
    q->request.ledger = ledger;
    q->st = read_both(q->request, read);
    reconcile_question question;
    // The budget and the time limit are passed on in the question instead of being applied here;
    // whoever calls reconcile_answer sets the final ones through its control.
    if (!q->request.memory.empty()) {
        question.memory = parse_size(q->request.memory);
    }
    question.time_limit = q->request.time_limit;
    // Read before the next statement moves q away, after which it is null.
    question.payments = q->st.s.payments.size();
    question.read = std::move(q);
    return question;
}

// Can be called again for the same question: the statement is copied, and the stop, the budget and
// the callback are set on that copy only.
reconcile_reply reconcile_answer(const reconcile_question &question, const reconcile_control &control)
{
    const read_statement &st = question.read->st;
    reconcile::statement s = st.s;
    s.stop = control.stop;
    s.memory_budget = control.memory_budget;
    std::size_t settled = 0;
    if (control.progress) {
        // Which payment was settled is ignored and only how many is reported, the first call
        // saying 1. The callback refers to locals of this function, which outlive the search
        // below.
        s.settled = [&](std::size_t) { control.progress(++settled, s.payments.size()); };
    }
    try {
        const reconcile::statement_result result = reconcile::reconcile(s);
        // Asked after the search has returned, when the reason for a stop is known; a caller that
        // sets no such function gets an empty reason.
        const std::string stopped_by = control.stopped_by ? control.stopped_by() : std::string();
        reconcile_reply reply;
        reply.json = json_text(sealed(to_json(st, result, stopped_by, std::nullopt)));
        std::ostringstream text;
        print_text(st, result, stopped_by, std::nullopt, text);
        reply.text = text.str();
        // As --mark writes it; a plain list has no columns to add it to.
        if (st.ledger.format != input_format::plain) {
            reply.marked = marked_copy(st.ledger, marks(st, result));
            // Tells the caller which kind of bytes `marked` holds, as the copy has the format of
            // the ledger it was made from.
            reply.workbook = st.ledger.format == input_format::spreadsheet;
        }
        return reply;
    } catch (const reconcile::payment_error &e) {
        // A refusal about one payment is reported with its file, line and id, and other library
        // errors with their reason alone. Both keep the library's kind, so the caller can still
        // tell them apart.
        throw statement_refusal(payment_message(st, e), e.kind());
    } catch (const zeroset::error &e) {
        throw statement_refusal(e.reason(), e.kind());
    }
}

// Reads and checks everything first, then searches, then writes the marked copy, and prints the
// answer last. Only the search is subject to the time limit. An error caught at the end gives
// status 2.
int run_reconcile(const std::vector<std::string> &args, const environment &env)
{
    reconcile_request request;
    CLI::App app{"Each payment's invoices in a ledger, each invoice used once.", "zeroset reconcile"};
    add_options(app, request);
    if (const std::optional<int> status = parse_arguments(app, args, env)) {
        return *status;
    }
    // Declared outside the try block because the handler for payment_error needs it to name the
    // payment.
    read_statement st;
    try {
        st = read_both(request, [&env](const find_request &file, bool) { return read_input(file, env.in); });
        if (!request.memory.empty()) {
            st.s.memory_budget = parse_size(request.memory);
        }
        find_request marking;
        marking.file = request.ledger;
        marking.mark = request.mark;
        // Done before the search, so that a file --mark may not write to is refused at once and
        // not after a long run.
        check_mark(marking, st.ledger);
        if (!request.mark.empty() && request.payments != "-") {
            find_request other = marking;
            other.file = request.payments;
            check_mark(other, st.ledger); // not the payments' file either
        }
        // Stays empty without --resume. Otherwise it is the earlier answer by payment, where an
        // entry with a value was settled before and one without is still to be searched.
        std::vector<std::optional<reconcile::payment_result>> before;
        std::optional<resumed> from;
        if (!request.resume.empty()) {
            std::vector<std::size_t> lines;
            for (const auto &p : st.payments.rows) {
                lines.push_back(p.line);
            }
            // The fingerprint of the statement just read goes along, so the earlier answer can be
            // held against the files and options of this run.
            before =
                read_settled(request.resume, statement_fingerprint(st.s, st.ledger.read.style.decimals), st.s, lines);
            from = resumed{request.resume,
                           static_cast<std::size_t>(std::count_if(before.begin(), before.end(),
                                                                  [](const auto &p) { return p.has_value(); }))};
        }
        reconcile::statement_result result;
        std::string stopped_by;
        {
            // The braces bound the watcher's life to the search. Its token is used, and its reason
            // asked for, while it still exists. The progress callback refers to the counter in
            // this block, so st.s must not be searched again after it.
            const stop_watcher stop(request.time_limit);
            st.s.stop = stop.token();
            std::size_t settled = 0;
            if (request.progress) {
                st.s.settled = [&](std::size_t k) {
                    env.err << "zeroset reconcile: settled " << one_line(payment_id(st, k)) << " (" << ++settled
                            << " of " << st.s.payments.size() << ")\n";
                    // Flushed for each payment, so that progress is seen while the search is
                    // running even if the stream is buffered.
                    env.err.flush();
                };
            }
            result = reconcile::reconcile(st.s, before);
            stopped_by = stop.reason();
        }
        // A failure to write the marked copy is held back, as the answer may have taken long to
        // find and should still be printed.
        std::string unwritten;
        if (!request.mark.empty()) {
            try {
                write_file_atomically(request.mark, marked_copy(st.ledger, marks(st, result)), "marked copy");
            } catch (const input_error &e) {
                unwritten = e.what();
            }
        }
        if (request.json) {
            env.out << json_text(sealed(to_json(st, result, stopped_by, from)));
        } else {
            print_text(st, result, stopped_by, from, env.out);
        }
        if (!unwritten.empty()) {
            // Pushes the answer out before the error, so the two keep their order where both
            // streams go to the same place. This status 2 also takes precedence over the 3 of a
            // stopped search.
            env.out.flush();
            env.err << one_line(unwritten) << "\n";
            return 2;
        }
        // Ambiguous payments and payments with no subset are settled too, so they give 0; only a
        // search cut short gives 3.
        return result.stopped ? 3 : 0;
    } catch (const usage_error &e) {
        // Usage errors and plain library errors get the command's name in front. The other two are
        // printed as they are: an input error brings its own text, and payment_message starts with
        // the file and line.
        env.err << one_line(std::string("zeroset reconcile: ") + e.what()) << "\n";
    } catch (const input_error &e) {
        env.err << one_line(e.what()) << "\n";
    } catch (const reconcile::payment_error &e) {
        env.err << one_line(payment_message(st, e)) << "\n";
    } catch (const zeroset::error &e) {
        env.err << one_line("zeroset reconcile: " + e.reason()) << "\n";
    }
    return 2;
}

} // namespace zeroset::cli
