// `zeroset find`: parse, call the library, print.
#include "checkpoint.h"
#include "commands.h"
#include "fewer.h"
#include "groups.h"
#include "progress.h"
#include "record.h"
#include "stop.h"

#include <zeroset/claim.hpp>

#include <algorithm>
#include <mutex>

namespace zeroset::cli {

answer make_answer(const find_request &request, const input &values, std::int64_t target, const zeroset::result &found)
{
    const zeroset::options opts = make_options(request);
    answer a;
    a.input = request.file;
    a.fingerprint = fingerprint(columns_of(values), targets_of(values, target));
    for (const auto &c : values.more) {
        a.more.push_back(answer_component{c.name, c.style.decimals, c.style.mark, c.target});
    }
    a.system = values.system;
    a.values = values.values.size();
    a.decimals = values.read.style.decimals;
    a.target = target;
    a.limit = request.limit;
    a.outcome = found.outcome;
    // The first `limit` proven are the answer asked for, whatever the search
    // for one more (limit + 1) could not finish.
    if (found.outcome == zeroset::status::stopped && !request.count && found.proven_first >= request.limit) {
        a.outcome = zeroset::status::found;
        a.next.cut_short = true;
    }
    a.part = opts.part;
    if (a.values <= 64) {
        a.space = zeroset::shard_range(static_cast<int>(a.values), opts.part);
        a.searched_from = std::max(a.space->first, opts.resume_from);
        a.proven_below = found.proven_below;
    }
    for (const auto &s : found.subsets) {
        found_subset f;
        f.indices = s.indices;
        f.mask = s.mask;
        f.sum = s.sum;
        if (!values.more.empty()) {
            f.sums = s.sums;
        }
        for (const std::size_t index : s.indices) {
            chosen_row r{index, values.rows.at(index), {}};
            for (const auto &c : values.more) {
                r.source.more_texts.push_back(c.texts.at(index));
                r.source.more_values.push_back(c.values.at(index));
            }
            f.rows.push_back(std::move(r));
        }
        a.subsets.push_back(std::move(f));
    }
    a.ranking = opts.ranking;
    a.max_rows = request.max_rows;
    a.count = found.count;
    a.counted_sizes = found.counted_sizes;
    if (found.used.method == zeroset::engine::ksum) {
        a.proven_size = found.proven_size;
        // Resuming there is planned as the hint would have it, so that the
        // hint never points at a point that is refused for memory.
        zeroset::options resume = opts;
        resume.method = zeroset::engine::ksum;
        resume.resume_at = found.proven_size;
        try {
            static_cast<void>(plan_search(values, target, resume));
        } catch (const zeroset::error &e) {
            a.resume_needs_memory = e.kind() == zeroset::error_kind::no_plan;
        }
        a.proven_below.reset(); // a search by size proves sizes, not masks
    }
    if (found.used.method == zeroset::engine::quarters) {
        residue_part r;
        r.bits = found.used.residue_bits;
        r.quarter_sizes = found.used.quarter_sizes;
        r.ordered_bits = found.used.ordered_bits;
        r.range = found.used.residues;
        r.searched_from = opts.resume_residue.value_or(r.range.first);
        r.proven = found.outcome == zeroset::status::stopped ? found.proven_residue
                                                             : std::optional<std::uint64_t>(r.range.last + 1);
        // A part of the residues, or a run resumed at one, covers no range
        // of masks; only the part that holds the ordered pass, run from its
        // start, proves the masks below a point.
        const bool from_start = r.searched_from == r.range.first;
        if (opts.part.of > 1 || !from_start || a.values > 64) {
            a.space.reset();
            a.searched_from.reset();
            a.proven_below.reset();
            if (r.holds_ordered_pass() && from_start && a.values <= 64) {
                const std::uint64_t ordered = std::uint64_t{1} << r.ordered_bits;
                a.proven_below =
                    found.outcome == zeroset::status::stopped ? std::min(found.proven_below, ordered) : ordered;
            }
        }
        a.residues = r;
    }
    if (values.tolerance) {
        // The differences are searched in turn: what is proven is a count of
        // the first subsets, never a point of the masks.
        a.tolerance = values.tolerance;
        a.proven_first = std::min(found.proven_first, request.limit);
        a.proven_below.reset();
    }
    a.rows_word = values.format != input_format::plain;
    a.engine = zeroset::to_string(found.used.method);
    a.plan = found.used;
    a.seconds = found.seconds;
    a.work_done = found.work_done;
    a.peak_table_bytes = found.peak_table_bytes;
    a.checkpoint = request.checkpoint;
    add_row_display(request, values, a);
    return a;
}

// A search for one subset more says whether the answer is the only one. It
// costs nothing extra where the search covers everything anyway (the fewest
// order by meet in the middle, the reachable sums of dp) and is asked for
// elsewhere only when the whole search is estimated to be short.
constexpr double cheap_seconds = 10;

next_check plan_next_check(const find_request &request, const zeroset::plan &planned)
{
    next_check check;
    if (request.count || request.limit >= zeroset::max_limit || !request.shard.empty() || !request.checkpoint.empty()) {
        return check; // a count says it; a shard answers for its part only
    }
    const bool covers_all =
        planned.method == zeroset::engine::dp || (request.fewest && planned.method == zeroset::engine::mitm);
    if (covers_all || planned.estimated_seconds <= cheap_seconds) {
        check.checked = true;
        return check;
    }
    check.why_not = "searching on for another could take up to about " + format_seconds(planned.estimated_seconds) +
                    " (--limit " + std::to_string(request.limit + 1) + " or --count would check)";
    return check;
}

void settle_next_check(answer &a, const next_check &check)
{
    a.next.checked = check.checked;
    a.next.why_not = check.why_not;
    if (!check.checked) {
        return;
    }
    // A search stopped with one more than asked below its proven point is
    // already reported found by the library.
    if (a.subsets.size() > a.limit) {
        a.next.exists = true;
        a.next.subset = a.subsets.back();
        a.subsets.resize(a.limit);
    } else if (a.outcome != zeroset::status::stopped && !a.next.cut_short) {
        a.next.exists = false;
    }
}

run_plan plan_run(const find_request &request, const input &values, std::int64_t target, const zeroset::plan &planned)
{
    // With a tolerance the one more may lie at any difference, each a search
    // of its own, whatever the engine.
    zeroset::plan whole = planned;
    if (values.tolerance) {
        whole.method = zeroset::engine::automatic;
        whole.estimated_seconds *=
            static_cast<double>(values.tolerance->below) + static_cast<double>(values.tolerance->above) + 1;
    }
    run_plan run{plan_next_check(request, whole), planned};
    if (!run.check.checked) {
        return run;
    }
    // One subset more may need larger tables than the plan counted (dp
    // keeps checkpoint rows for one or two subsets, the whole table for
    // more): planned as it runs, and left unchecked where the budget does
    // not hold them.
    zeroset::options opts = make_options(request);
    opts.tolerance = values.tolerance;
    opts.limit = request.limit + 1;
    try {
        run.plan = plan_search(values, target, opts);
    } catch (const zeroset::error &e) {
        if (e.kind() != zeroset::error_kind::no_plan) {
            throw;
        }
        run.check.checked = false;
        run.check.why_not = "searching on for another needs tables beyond the memory budget (--limit " +
                            std::to_string(request.limit + 1) + " with a larger --memory would check)";
    }
    return run;
}

answer find_answer(const find_request &request, const input &values, std::int64_t target, const zeroset::plan &planned,
                   const search_control &control)
{
    zeroset::options opts = make_options(request);
    opts.tolerance = values.tolerance;
    // Whether another subset adds up: asked of the search itself, as one
    // subset more, where that costs little beside the answer.
    const run_plan run = plan_run(request, values, target, planned);
    if (run.check.checked) {
        opts.limit = request.limit + 1;
    }
    opts.stop = control.stop;
    opts.progress = control.progress;
    const zeroset::result found = control.search ? control.search(values, target, opts) : search(values, target, opts);
    answer a = make_answer(request, values, target, found);
    settle_next_check(a, run.check);
    a.fewer_rows = fewer_rows(request, values, target, a, control.stop);
    return a;
}

void print_answer(const find_request &request, const answer &a, std::ostream &out)
{
    if (request.quiet) {
        return;
    }
    if (request.json) {
        out << json_text(to_json(a));
    } else {
        print_text(out, a);
    }
}

void print_plan(const find_request &request, const plan_report &report, std::ostream &out)
{
    if (request.json) {
        out << json_text(to_json(report));
    } else if (!request.quiet) {
        print_text(out, report);
    }
}

namespace {

// Each component's target as JSON writes amounts, with several; none for one.
std::vector<std::string> component_targets_text(const input &values)
{
    std::vector<std::string> texts;
    if (!values.more.empty()) {
        texts.push_back(format_amount(values.target, values.read.style.decimals));
        for (const auto &c : values.more) {
            texts.push_back(format_amount(c.target, c.style.decimals));
        }
    }
    return texts;
}

constexpr const char *find_examples = R"(Examples:
  zeroset find amounts.txt                      one integer per line; target 0
  zeroset find --target 1250.00 --decimals 2 --csv ledger.csv --column amount --label invoice
  seq -5 3 | zeroset find --json -              standard input
  zeroset find --fewest --max-rows 5 --target 1250.00 --decimals 2 --csv ledger.csv --column amount
                                                the fewest rows that make up 1250.00, at most five
  zeroset find --target 4.090,30 --column amount --where customer=K1,K7 --date-column date --within 30 --of 31.03.2024 export.csv
                                                only these customers' rows of the 30 days up to the payment
  zeroset find --target 4.090,30 --column amount --group-by customer export.csv
                                                each customer's rows searched apart, the answers ranked
  zeroset find --debit Soll --credit Haben --currency EUR --target 4.090,30 konto.csv
                                                each row its debit minus its credit; EUR rows only
  zeroset find --column net --column vat --target 100.00,19.00 invoices.csv
                                                rows whose net and VAT amounts both add up
  zeroset find --format dat ms_04_050_001.dat   a 0-1 system A x = b, its right-hand sides the targets
  zeroset find --count amounts.txt              also how many subsets add up
  zeroset find --plan big.txt                   engine, split, memory, estimated time; no search
  zeroset find --shard 2/8 big.txt              shard 2 of 8; then: zeroset merge zeroset-shard-*-of-8.json

By default the answer says whether another subset also adds up: the search
looks for one more where that costs little (the fewest order, dp, or a
search estimated at 10 s or less), and says so where it does not.

Exit status: 0 found, 1 proven that none exists, 2 bad usage or input, 3 stopped
(time limit, SIGINT, SIGTERM) before the answer was proven. A record or
checkpoint that cannot be written is found before the search; one whose write
fails at the end (a full disk) is reported after the answer, which is printed
all the same, with status 2: what was asked for was not all done, and the
answer is not lost. Standard output that cannot be written is status 2 too; a
reader that stops reading early (| head) ends the command quietly, status 141
(128 + SIGPIPE), as the shell reports for the classic tools.)";

} // namespace

int run_find(const std::vector<std::string> &args, const environment &env)
{
    find_request request;
    CLI::App app{"The numerically smallest nonempty subset of the values that adds up to the target.", "zeroset find"};
    add_find_options(app, request);
    app.set_version_flag("--version", version_line());
    app.footer(find_examples);
    if (const std::optional<int> status = parse_arguments(app, args, env)) {
        return *status;
    }
    // Standard input by default, but a terminal there means no input was meant.
    if (app.get_option("file")->count() == 0 && env.in_is_terminal) {
        env.err
            << "zeroset find: no input: give a file of values (one per line, or a CSV, TSV or workbook ledger), or - "
               "to type them on standard input (see zeroset find --help)\n";
        return 2;
    }
    std::string where = request.file == "-" ? "<stdin>" : request.file;
    input values;
    try {
        if (!request.record.empty() && request.shard.empty()) {
            throw usage_error("--record goes with --shard I/N", "record");
        }
        check_ranking(request);
        check_grouping(request);
        if (!request.mark.empty() && request.plan) {
            throw usage_error("--mark writes what a search finds; --plan searches nothing", "mark");
        }
        zeroset::options opts = make_options(request);
        values = read_input(request, env.in);
        opts.tolerance = values.tolerance;
        const std::int64_t target = values.target;
        if (values.values.empty()) {
            // Proven none is the answer for no values, but seldom what was meant.
            env.err << one_line(values.name + (values.read.kept ? ": no rows were kept, of the " +
                                                                      std::to_string(values.read.kept->of) + " read"
                                                                : std::string(": no values were read")))
                    << "\n";
        }
        if (!request.group_by.empty()) {
            check_mark(request, values);
            return find_groups(request, values, env);
        }
        if (request.plan) {
            print_plan(request,
                       {request.file, values.values.size(), values.read.style.decimals, target, opts.memory_budget,
                        plan_search(values, target, opts), component_targets_text(values)},
                       env.out);
            return 0;
        }
        // Rejections of the input come before any search, stop handling or
        // progress; the plan checks them without searching.
        const zeroset::plan planned = plan_search(values, target, opts);
        // So do the files the answer goes to: a search is never lost to a
        // path that cannot take it.
        if (!request.shard.empty()) {
            where = request.record.empty() ? "zeroset-shard-" + std::to_string(opts.part.part) + "-of-" +
                                                 std::to_string(opts.part.of) + ".json"
                                           : request.record;
            check_writable(where, "record");
        }
        if (!request.checkpoint.empty()) {
            check_writable(request.checkpoint, "checkpoint");
        }
        check_mark(request, values);
        answer a;
        std::string unwritten; // why a file written at the end is not there
        {
            const stop_watcher stop(request.time_limit);
            progress_line progress(env.err, planned.range.empty() ? 0 : planned.range.size());
            // The progress line and what is told meanwhile share the terminal.
            std::mutex terminal;
            search_control control{stop.token(), {}, {}};
            if (env.err_is_terminal && !request.quiet && !request.json) {
                control.progress = [&progress, &terminal](double fraction) {
                    const std::lock_guard lock(terminal);
                    progress.update(fraction);
                };
            }
            checkpoint_report written([&](const std::string &what) {
                const std::lock_guard lock(terminal);
                progress.clear();
                env.err << one_line(what) << "\n";
                env.err.flush();
            });
            if (!request.checkpoint.empty()) {
                control.search = [&request, &written](const input &v, std::int64_t t, const zeroset::options &o) {
                    return find_with_checkpoint(request, searched_values(v, t), o, o.progress, written);
                };
            }
            a = find_answer(request, values, target, planned, control);
            progress.clear();
            unwritten = written.unwritten();
        }
        if (!request.shard.empty()) {
            try {
                write_file_atomically(where, json_text(sealed(to_json(a))), "record");
            } catch (const input_error &e) {
                unwritten += std::string(unwritten.empty() ? "" : "\n") + e.what();
            }
        }
        if (!request.mark.empty()) {
            try {
                write_file_atomically(request.mark, marked_copy(values, a), "marked copy");
            } catch (const input_error &e) {
                unwritten += std::string(unwritten.empty() ? "" : "\n") + e.what();
            }
        }
        print_answer(request, a, env.out);
        if (!unwritten.empty()) {
            env.out.flush();
            env.err << unwritten << "\n";
            return 2;
        }
        return exit_status(a.outcome);
    } catch (const usage_error &e) {
        env.err << one_line(std::string("zeroset find: ") + e.what()) << "\n";
    } catch (const input_error &e) {
        env.err << one_line(e.what()) << "\n";
    } catch (const zeroset::error &e) {
        env.err << one_line(library_message(e, values.rows, where, "zeroset find")) << "\n";
    }
    return 2;
}

} // namespace zeroset::cli
