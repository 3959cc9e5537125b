// zeroset._core: the calls under the Python package. find converts its
// arguments to zeroset::options, runs zeroset::find on a worker thread, and
// converts the result back. The calling thread holds the GIL only briefly,
// every poll_interval, to run Python's signal handlers (Ctrl-C) and to pass
// progress on to a Python callable, so other Python threads run meanwhile and
// Python code is never called from the library's threads. read_amounts reads
// amounts, and read_ledger a ledger's file, with the command's own reader, so
// that a ledger reads the same in Python and on the command line.
#include <zeroset/claim.hpp>
#include <zeroset/zeroset.hpp>

#include "amount.h"
#include "cli.h"
#include "date.h"
#include "ledger.h"
#include "statement.h"
#include "text.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// Ctrl-C reaches the search only here: a signal from the terminal wakes no
// one, so it waits for the next poll. At 10 ms that wait stays below the
// library's own stop latency; taking the GIL 100 times a second costs the
// other Python threads nothing they notice.
constexpr std::chrono::milliseconds poll_interval{10};

// What the worker hands to the waiting thread.
struct search_state {
    std::mutex mutex;
    std::condition_variable finished_changed;
    bool finished = false;
    zeroset::result result;
    std::exception_ptr failure;
    // The latest fraction from the library's progress callback; negative
    // until the first one.
    std::atomic<double> fraction{-1};
};

// Raises zeroset.Error (or zeroset.OutOfMemoryError for a refused
// allocation), defined in Python, with the library's message and kind.
void raise_library_error(const zeroset::error &e)
{
    const char *kind = "invalid_input";
    switch (e.kind()) {
    case zeroset::error_kind::invalid_input:
        break;
    case zeroset::error_kind::invalid_options:
        kind = "invalid_options";
        break;
    case zeroset::error_kind::no_plan:
        kind = "no_plan";
        break;
    case zeroset::error_kind::out_of_memory:
        kind = "out_of_memory";
        break;
    }
    const py::module_ errors = py::module_::import("zeroset._errors");
    const py::object type = errors.attr(e.kind() == zeroset::error_kind::out_of_memory ? "OutOfMemoryError" : "Error");
    const py::object value = e.value() ? py::object(py::int_(*e.value())) : py::object(py::none());
    const py::object exception = type(e.what(), kind, value, e.reason());
    PyErr_SetObject(type.ptr(), exception.ptr());
}

// A band of sums about the target, (below, above) in units, as Python gives it.
using band_sides = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

std::optional<zeroset::band> band_of(const band_sides &sides)
{
    if (!sides) {
        return std::nullopt;
    }
    return zeroset::band{sides->first, sides->second};
}

zeroset::options make_options(const std::string &engine, int threads, std::uint64_t memory, std::uint64_t limit,
                              bool fewest, std::uint64_t max_size, bool count, double time_limit,
                              const band_sides &tolerance)
{
    zeroset::options opts;
    const std::optional<zeroset::engine> method = zeroset::engine_from_string(engine);
    if (!method) {
        throw zeroset::error("engine must be auto, mitm, dp, ksum, quarters or lattice, not '" + engine + "'",
                             zeroset::error_kind::invalid_options);
    }
    opts.method = *method;
    opts.threads = threads;
    opts.memory_budget = static_cast<std::size_t>(memory);
    opts.limit = static_cast<std::size_t>(limit);
    opts.ranking = fewest ? zeroset::order::fewest : zeroset::order::smallest;
    opts.max_size = static_cast<std::size_t>(max_size);
    opts.count = count;
    opts.time_limit = time_limit;
    opts.tolerance = band_of(tolerance);
    return opts;
}

py::dict convert(const zeroset::result &r, const zeroset::options &opts, std::size_t n)
{
    py::list subsets;
    for (const zeroset::subset &s : r.subsets) {
        py::tuple indices(s.indices.size());
        for (std::size_t k = 0; k < s.indices.size(); ++k) {
            indices[k] = py::int_(s.indices[k]);
        }
        const py::object mask = s.mask ? py::object(py::int_(*s.mask)) : py::object(py::none());
        subsets.append(py::make_tuple(indices, mask, py::int_(s.sum)));
    }
    py::dict out;
    out["status"] = zeroset::to_string(r.outcome);
    out["subsets"] = subsets;
    out["count"] = r.count ? py::object(py::int_(*r.count)) : py::object(py::none());
    out["counted_sizes"] = r.counted_sizes && r.count
                               ? py::object(py::make_tuple(r.counted_sizes->least, r.counted_sizes->most))
                               : py::object(py::none());
    out["proven_first"] = r.proven_first;
    out["engine"] = zeroset::to_string(r.used.method);
    out["threads"] = r.used.threads;
    out["seconds"] = r.seconds;
    out["work"] = r.work_done;
    out["peak_table_bytes"] = r.peak_table_bytes;
    // What the search proved, as the library says it: the space of masks,
    // and so a point in it, exists only for n <= 64, and one past its last
    // mask is 2^64 at the end of 64 values.
    const zeroset::claim proved = zeroset::claim_of(r, opts, n);
    out["proven"] = proved.settled();
    if (n > 64) {
        out["proven_below"] = py::none();
    } else if (proved.space && proved.proven_below == proved.space->last + 1 &&
               proved.space->last == ~std::uint64_t{0}) {
        out["proven_below"] = py::int_(py::int_(1) << py::int_(64));
    } else {
        out["proven_below"] = py::int_(r.proven_below);
    }
    out["proven_residue"] = r.proven_residue ? py::object(py::int_(*r.proven_residue)) : py::object(py::none());
    if (r.used.method == zeroset::engine::ksum) {
        out["proven_size"] = py::make_tuple(r.proven_size.size, r.proven_size.top);
    } else {
        out["proven_size"] = py::none();
    }
    return out;
}

// Takes the GIL's side of a running search: every poll_interval, runs the
// signal handlers and reports progress. The first Python exception (from a
// signal handler or the progress callable) stops the search and is kept in
// `raised`; later ones while the search winds down are dropped, as they
// would only repeat the request to stop.
void wait_for(search_state &state, std::jthread &worker, const py::object &progress,
              std::optional<py::error_already_set> &raised)
{
    double reported = -1;
    const auto report = [&]() {
        const double fraction = state.fraction.load();
        if (progress.is_none() || fraction < 0 || fraction == reported || raised) {
            return;
        }
        reported = fraction;
        progress(fraction);
    };
    bool finished = false;
    while (!finished) {
        {
            const py::gil_scoped_release nogil;
            std::unique_lock<std::mutex> lock(state.mutex);
            finished = state.finished_changed.wait_for(lock, poll_interval, [&state] { return state.finished; });
        }
        try {
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
            report();
        } catch (const py::error_already_set &e) {
            if (!raised) {
                raised.emplace(e);
            }
            worker.request_stop();
        }
    }
}

// Runs `search` on a worker thread while the calling thread keeps the
// GIL's side (wait_for); returns its result, and whether an interrupt that
// interrupt_returns lets return stopped it.
std::pair<zeroset::result, bool> run_search(const std::function<zeroset::result(const zeroset::options &)> &search,
                                            zeroset::options opts, const py::object &progress, bool interrupt_returns)
{
    search_state state;
    if (!progress.is_none()) {
        opts.progress = [&state](double fraction) { state.fraction.store(fraction); };
    }
    std::optional<py::error_already_set> raised;
    {
        std::jthread worker([&state, &search, opts](std::stop_token stop) mutable {
            opts.stop = std::move(stop);
            zeroset::result r;
            std::exception_ptr failure;
            try {
                r = search(opts);
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(state.mutex);
            state.result = std::move(r);
            state.failure = failure;
            state.finished = true;
            state.finished_changed.notify_one();
        });
        wait_for(state, worker, progress, raised);
    }
    if (raised && !(interrupt_returns && raised->matches(PyExc_KeyboardInterrupt))) {
        throw std::move(*raised);
    }
    if (state.failure) {
        std::rethrow_exception(state.failure);
    }
    return {std::move(state.result), raised.has_value()};
}

py::dict find(const py::array_t<std::int64_t, py::array::c_style> &values, std::int64_t target,
              const std::string &engine, int threads, std::uint64_t memory, std::uint64_t limit, bool fewest,
              std::uint64_t max_size, bool count, double time_limit, const band_sides &tolerance,
              const py::object &progress, bool interrupt_returns)
{
    if (values.ndim() != 1) {
        throw zeroset::error("values must be one-dimensional");
    }
    // The worker reads the caller's buffer in place; `values` keeps it alive
    // until the worker has been joined.
    const std::span<const std::int64_t> view(values.data(), static_cast<std::size_t>(values.shape(0)));
    const zeroset::options opts =
        make_options(engine, threads, memory, limit, fewest, max_size, count, time_limit, tolerance);
    const auto [found, interrupted] =
        run_search([view, target](const zeroset::options &o) { return zeroset::find(view, target, o); }, opts, progress,
                   interrupt_returns);
    py::dict out = convert(found, opts, view.size());
    out["interrupted"] = interrupted;
    // Lets the tests see that an int64 array was searched in place.
    out["values_address"] = py::int_(reinterpret_cast<std::uintptr_t>(view.data()));
    return out;
}

// The search of values of several components: `columns` holds a row for
// each component (columns[k][i] is value i's part in component k), and
// `targets` one target for each. Each subset also carries its sums.
py::dict find_components(const py::array_t<std::int64_t, py::array::c_style> &columns,
                         const py::array_t<std::int64_t, py::array::c_style> &targets, const std::string &engine,
                         int threads, std::uint64_t memory, std::uint64_t limit, bool fewest, std::uint64_t max_size,
                         bool count, double time_limit, const py::object &progress, bool interrupt_returns)
{
    if (columns.ndim() != 2 || targets.ndim() != 1) {
        throw zeroset::error("columns must be two-dimensional (a row for each component), targets one-dimensional");
    }
    const auto m = static_cast<std::size_t>(columns.shape(0));
    const auto n = static_cast<std::size_t>(columns.shape(1));
    std::vector<std::span<const std::int64_t>> views;
    for (std::size_t k = 0; k < m; ++k) {
        views.emplace_back(columns.data() + k * n, n);
    }
    const std::span<const std::int64_t> goals(targets.data(), static_cast<std::size_t>(targets.shape(0)));
    const zeroset::options opts =
        make_options(engine, threads, memory, limit, fewest, max_size, count, time_limit, std::nullopt);
    const auto [found, interrupted] = run_search(
        [&views, goals](const zeroset::options &o) {
            return zeroset::find(std::span<const std::span<const std::int64_t>>(views), goals, o);
        },
        opts, progress, interrupt_returns);
    py::dict out = convert(found, opts, n);
    py::list sums;
    for (const zeroset::subset &s : found.subsets) {
        sums.append(py::tuple(py::cast(s.sums)));
    }
    out["sums"] = sums;
    out["interrupted"] = interrupted;
    out["values_address"] = py::int_(reinterpret_cast<std::uintptr_t>(columns.data()));
    return out;
}

// Reads a column of amounts as the command reads its value column: `texts`
// as written, or a number's plain decimal text where `numbers` says so; the
// decimal mark and, when not given, the decimals settled by the column; a
// marker after an amount ("12.50 CR") its sign, and one currency to them all.
// The last text is the target. `where(i)` names value i in messages, and an
// error's value is i, None for the target. Returns the values in whole units,
// the decimals, and "point" or "comma".
py::tuple read_amounts(const std::vector<std::string> &texts, const std::vector<bool> &numbers,
                       const std::optional<int> &decimals, const std::optional<std::string> &mark,
                       const std::optional<std::string> &currency, const py::object &where)
{
    namespace cli = zeroset::cli;
    if (texts.size() != numbers.size()) {
        throw std::invalid_argument("read_amounts: a number flag for every text");
    }
    cli::amount_options given;
    given.decimals = decimals;
    if (mark) {
        if (*mark != "point" && *mark != "comma") {
            throw zeroset::error("decimal_mark must be 'point', 'comma' or None, not '" + *mark + "'",
                                 zeroset::error_kind::invalid_options);
        }
        given.mark = *mark == "point" ? cli::decimal_mark::point : cli::decimal_mark::comma;
    }
    if (texts.empty()) {
        throw std::invalid_argument("read_amounts: the target's text last");
    }
    std::optional<std::string> code;
    if (currency) {
        code = cli::currency_named(*currency);
        if (code->empty()) {
            throw zeroset::error("currency=" + py::repr(py::str(*currency)).cast<std::string>() +
                                     ": expected a currency, as a code (EUR) or a symbol (€)",
                                 zeroset::error_kind::invalid_options);
        }
    }
    std::vector<cli::column_value> column;
    column.reserve(texts.size() - 1);
    for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
        column.push_back(cli::column_value{texts[i], numbers[i]});
    }
    const cli::column_value target{texts.back(), numbers.back()};
    const auto name = [&where](std::size_t i) { return py::str(where(i)).cast<std::string>(); };
    std::vector<std::int64_t> units;
    std::vector<std::size_t> left_out;
    cli::amount_style style;
    try {
        // Read by the ledger's rules as the command reads a column of them.
        style = cli::read_amount_texts(
            column, target, given, code, name, units, left_out,
            cli::option_names{"decimals", "decimals=", "decimal_mark='point' or 'comma'", "currency='", "'"});
    } catch (const cli::column_error &e) {
        const py::module_ errors = py::module_::import("zeroset._errors");
        const py::object type = errors.attr("Error");
        const std::size_t i = e.index();
        const py::object value = i + 1 < texts.size() ? py::object(py::int_(i)) : py::object(py::none());
        const py::object exception = type(name(i) + ": " + e.what(), "invalid_input", value, e.what());
        PyErr_SetObject(type.ptr(), exception.ptr());
        throw py::error_already_set();
    }
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(units.size()));
    std::copy(units.begin(), units.end(), out.mutable_data());
    return py::make_tuple(out, style.decimals, style.mark == cli::decimal_mark::point ? "point" : "comma",
                          py::cast(left_out));
}

// Text of the input as a str: valid UTF-8 as it is, any other byte written
// \xHH as the command's messages show it.
py::str input_text(const std::string &text)
{
    return zeroset::cli::valid_utf8(text) ? py::str(text) : py::str(zeroset::cli::printable(text));
}

py::list input_texts(const std::vector<std::string> &texts)
{
    py::list out;
    for (const std::string &t : texts) {
        out.append(input_text(t));
    }
    return out;
}

py::list lines_of(const std::vector<std::size_t> &lines)
{
    py::list out;
    for (const std::size_t line : lines) {
        out.append(line);
    }
    return out;
}

// The facts of how the values were read, by the names of zeroset.read_ledger's
// attrs: one entry for each member of cli::reading.
py::dict reading_facts(const zeroset::cli::reading &read)
{
    namespace cli = zeroset::cli;
    py::dict facts;
    facts["decimals"] = read.style.decimals;
    facts["decimals_detected"] = read.style.decimals_detected;
    facts["decimal_mark"] = read.style.mark == cli::decimal_mark::point ? "point" : "comma";
    facts["mark_detected"] = read.style.mark_detected;
    facts["encoding"] = read.encoding.empty() ? py::object(py::none()) : py::object(py::str(read.encoding));
    if (read.kept) {
        py::dict kept;
        kept["rows"] = read.kept->kept;
        kept["of"] = read.kept->of;
        kept["conditions"] = input_texts(read.kept->conditions);
        facts["kept"] = kept;
    } else {
        facts["kept"] = py::none();
    }
    if (read.dates) {
        py::dict dates;
        dates["order"] = read.dates->order == cli::day_order::day_first ? "dmy" : "mdy";
        dates["column"] = input_text(read.dates->column);
        facts["dates"] = dates;
    } else {
        facts["dates"] = py::none();
    }
    facts["currency"] = read.currency.empty() ? py::object(py::none()) : py::object(input_text(read.currency));
    facts["other_currency"] = lines_of(read.other_currency);
    facts["empty"] = lines_of(read.empty);
    facts["totals"] = lines_of(read.totals);
    switch (read.signs) {
    case cli::sign_source::amount:
        facts["signs"] = "amount";
        break;
    case cli::sign_source::suffix:
        facts["signs"] = "suffix";
        break;
    case cli::sign_source::marker_column:
        facts["signs"] = "marker_column";
        break;
    case cli::sign_source::debit_credit:
        facts["signs"] = "debit_credit";
        break;
    }
    facts["sign_columns"] = input_texts(read.sign_columns);
    facts["shown_cells"] = read.shown_cells;
    facts["first_shown_line"] =
        read.shown_cells == 0 ? py::object(py::none()) : py::object(py::int_(read.first_shown_line));
    return facts;
}

// Raises zeroset.LedgerError for the reader's rejection of `file` (its
// message begins with the place: "file:line:column: "), or zeroset.Error of
// kind invalid_options for a combination of options that the command refuses.
[[noreturn]] void raise_ledger_error(const std::string &message, const std::string &file, bool usage)
{
    const py::module_ errors = py::module_::import("zeroset._errors");
    const py::object exception =
        usage ? errors.attr("Error")(message, "invalid_options") : errors.attr("ledger_error")(message, file);
    PyErr_SetObject(py::type::handle_of(exception).ptr(), exception.ptr());
    throw py::error_already_set();
}

// Reads the file at `path` as `zeroset find` reads its input: its kind (plain
// text, CSV or TSV, a workbook) from its name and content, the command's
// options where given (empty text and nullopt leave them to the reader).
// Returns the rows (line, every field or None for plain text, the amount in
// whole units), the header's fields and line or None, the width of the table, the
// 0-based field of the amounts, the column's name, the input's kind and
// delimiter, and the reading's facts.
py::dict read_ledger(const std::string &path, const std::string &column, const std::optional<int> &decimals,
                     const std::optional<std::string> &mark, const std::optional<std::string> &sheet,
                     const std::string &delimiter, bool header, bool csv,
                     const std::vector<std::pair<std::string, std::string>> &more, bool stored_values)
{
    namespace cli = zeroset::cli;
    cli::find_request request;
    cli::input read;
    try {
        cli::set_option(request, "file", path);
        if (!column.empty()) {
            cli::set_option(request, "column", column);
        }
        if (decimals) {
            cli::set_option(request, "decimals", std::to_string(*decimals));
        }
        if (sheet) {
            cli::set_option(request, "sheet", *sheet);
        }
        if (!delimiter.empty()) {
            cli::set_option(request, "delimiter", delimiter);
        }
        if (mark) {
            if (*mark != "point" && *mark != "comma") {
                throw cli::usage_error("decimal_mark must be 'point', 'comma' or None, not '" + *mark + "'");
            }
            (*mark == "point" ? request.decimal_point : request.decimal_comma) = true;
        }
        // The options that concern reading, by the request's field names:
        // each is checked as the command line checks it.
        for (const auto &[field, text] : more) {
            cli::set_option(request, field, text);
        }
        request.no_header = !header;
        request.csv = csv;
        request.stored_values = stored_values;
        // The file is named: the stream stands for a standard input never
        // read. Other Python threads go on while a large file is read.
        std::istringstream no_input;
        const py::gil_scoped_release nogil;
        read = cli::read_input(request, no_input);
        // Its frame holds one amount column: several numbers a line are
        // refused rather than read as their first.
        cli::refuse_components(read, "read_ledger");
    } catch (const cli::usage_error &e) {
        raise_ledger_error(e.what(), request.file, true);
    } catch (const cli::input_error &e) {
        raise_ledger_error(e.what(), request.file, false);
    }

    py::list rows;
    for (const cli::row &r : read.rows) {
        const py::object fields =
            read.format == cli::input_format::plain ? py::object(py::none()) : py::object(input_texts(r.fields));
        rows.append(py::make_tuple(r.line, fields, r.value));
    }
    py::dict out;
    out["rows"] = rows;
    out["header"] = read.header ? py::object(input_texts(read.header->fields)) : py::object(py::none());
    // As the command's JSON: the header's line only below title rows.
    out["header_line"] =
        read.read.header_line == 0 ? py::object(py::none()) : py::object(py::int_(read.read.header_line));
    out["width"] = read.width;
    out["column"] = input_text(read.column);
    out["value_field"] =
        read.format == cli::input_format::plain ? py::object(py::none()) : py::object(py::int_(read.value_field));
    switch (read.format) {
    case cli::input_format::plain:
        out["format"] = "plain";
        break;
    case cli::input_format::text_table:
        out["format"] = "csv";
        break;
    case cli::input_format::spreadsheet:
        out["format"] = "xlsx";
        break;
    }
    out["delimiter"] = read.format == cli::input_format::text_table
                           ? py::object(py::str(std::string(1, read.delimiter)))
                           : py::object(py::none());
    out["reading"] = reading_facts(read.read);
    py::list left_out;
    for (const cli::row &r : read.left_out) {
        left_out.append(r.line);
    }
    out["left_out"] = left_out;
    out["sheet"] = read.sheet.empty() ? py::object(py::none()) : py::object(input_text(read.sheet));
    return out;
}

} // namespace

// zeroset.reconcile: the command's statement core (src/cli/reconcile) over
// amounts and candidates that the package's Python side prepares, and the
// command's date reader for the payments' and the invoices' dates.
namespace {

namespace cli = zeroset::cli;

std::vector<cli::day_number> read_day_numbers(const std::vector<std::string> &texts,
                                              const std::optional<std::string> &order, const py::function &where)
{
    std::optional<cli::day_order> given;
    if (order) {
        given = *order == "dmy" ? cli::day_order::day_first : cli::day_order::month_first;
    }
    std::vector<std::string_view> views(texts.begin(), texts.end());
    std::vector<cli::day_number> days;
    try {
        static_cast<void>(cli::read_dates(
            views, given, [&](std::size_t i) { return where(i).cast<std::string>(); }, days));
    } catch (const cli::date_error &e) {
        throw py::value_error(where(e.index()).cast<std::string>() + ": " + e.what());
    }
    return days;
}

py::list answers_list(const std::vector<std::vector<std::size_t>> &answers)
{
    py::list out;
    for (const auto &a : answers) {
        out.append(py::cast(a));
    }
    return out;
}

py::dict
reconcile_statement(const std::vector<std::int64_t> &ledger, const std::vector<std::vector<std::size_t>> &groups,
                    const std::vector<std::vector<std::size_t>> &windows,
                    const std::vector<std::tuple<std::int64_t, std::size_t, std::optional<std::size_t>>> &payments,
                    std::size_t max_rows, int threads, std::size_t memory, const band_sides &tolerance)
{
    cli::reconcile::statement s;
    s.ledger = ledger;
    s.groups = groups;
    s.windows = windows;
    for (const auto &[amount, group, window] : payments) {
        s.payments.push_back({amount, group, window});
    }
    s.max_rows = max_rows;
    s.tolerance = band_of(tolerance);
    s.threads = threads;
    s.memory_budget = memory;
    cli::reconcile::statement_result r;
    std::optional<cli::reconcile::payment_error> refused;
    {
        const py::gil_scoped_release unlocked;
        try {
            r = cli::reconcile::reconcile(s);
        } catch (const cli::reconcile::payment_error &e) {
            refused = e;
        }
    }
    if (refused) {
        throw py::value_error("payment " + std::to_string(refused->payment()) + ": " + refused->what());
    }
    py::list out_payments;
    for (const auto &p : r.payments) {
        py::dict one;
        one["status"] = cli::reconcile::to_string(p.outcome);
        one["answers"] = answers_list(p.answers);
        one["differences"] = py::cast(p.differences);
        one["complete"] = p.complete;
        one["conflicts"] = py::cast(p.conflicts);
        out_payments.append(one);
    }
    py::list out_groups;
    for (const auto &g : r.groups) {
        py::dict one;
        one["group"] = g.group;
        one["state"] = cli::reconcile::to_string(g.state);
        one["payments"] = py::cast(g.payments);
        py::list chosen;
        for (const auto &c : g.chosen) {
            chosen.append(c ? py::object(py::int_(*c)) : py::object(py::none()));
        }
        one["chosen"] = chosen;
        one["matched"] = g.matched;
        one["unique"] = g.unique;
        one["why"] = g.why;
        out_groups.append(one);
    }
    py::dict out;
    out["payments"] = out_payments;
    out["groups"] = out_groups;
    return out;
}

void add_reconcile(py::module_ &m)
{
    m.def("read_dates", &read_day_numbers, py::arg("texts"), py::arg("order"), py::arg("where"),
          "Reads dates as the zeroset command reads a date column: days since 1970-01-01.");
    m.def("reconcile", &reconcile_statement, py::arg("ledger"), py::arg("groups"), py::arg("windows"),
          py::arg("payments"), py::arg("max_rows"), py::arg("threads"), py::arg("memory"), py::arg("tolerance"),
          "Reconciles payments against a ledger's invoices; see zeroset.reconcile.");
}

} // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The zeroset library's search, for the zeroset package (use zeroset.find).";
    // pybind11 takes a translator as a function of std::exception_ptr by value.
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const zeroset::error &e) {
            raise_library_error(e);
        }
    });
    m.def("find", &find, py::arg("values"), py::arg("target"), py::arg("engine"), py::arg("threads"), py::arg("memory"),
          py::arg("limit"), py::arg("fewest"), py::arg("max_size"), py::arg("count"), py::arg("time_limit"),
          py::arg("tolerance"), py::arg("progress"), py::arg("interrupt_returns"),
          "Searches int64 values for subsets adding up to target; see zeroset.find.");
    m.def("find_components", &find_components, py::arg("columns"), py::arg("targets"), py::arg("engine"),
          py::arg("threads"), py::arg("memory"), py::arg("limit"), py::arg("fewest"), py::arg("max_size"),
          py::arg("count"), py::arg("time_limit"), py::arg("progress"), py::arg("interrupt_returns"),
          "Searches values of several components (a row of columns for each) for subsets adding up to every "
          "component's target; see zeroset.find.");
    m.def("read_amounts", &read_amounts, py::arg("texts"), py::arg("numbers"), py::arg("decimals"), py::arg("mark"),
          py::arg("currency"), py::arg("where"),
          "Reads amounts as the zeroset command reads a value column; see zeroset.find.");
    m.def("read_ledger", &read_ledger, py::arg("path"), py::arg("column"), py::arg("decimals"), py::arg("mark"),
          py::arg("sheet"), py::arg("delimiter"), py::arg("header"), py::arg("csv"), py::arg("more"),
          py::arg("stored_values"),
          "Reads a ledger's file as the zeroset command reads its input; see zeroset.read_ledger.");
    add_reconcile(m);
    m.attr("max_threads") = zeroset::max_threads;
    m.attr("max_limit") = zeroset::max_limit;
}
