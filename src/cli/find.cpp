// `zeroset find`: parse, call the library, print.
#include "checkpoint.h"
#include "cli.h"
#include "progress.h"
#include "record.h"
#include "stop.h"

#include <algorithm>

namespace zeroset::cli {

// Turns the request's text fields into library options. run_find uses it for the search and
// make_answer calls it again for the shard and the resume point, so both read them the same way.
// The stop token and the progress callback are left for run_find to fill in.
zeroset::options make_options(const find_request &request)
{
    zeroset::options opts;
    // A name that engine_from_string does not know falls back to the automatic engine here without
    // an error.
    opts.method = zeroset::engine_from_string(request.engine).value_or(zeroset::engine::automatic);
    opts.threads = request.threads;
    opts.memory_budget = request.memory.empty() ? 0 : parse_size(request.memory);
    opts.limit = request.limit;
    if (!request.shard.empty()) {
        opts.part = parse_shard(request.shard);
    }
    if (!request.resume_from.empty()) {
        opts.resume_from = parse_mask(request.resume_from, "--resume-from");
    }
    return opts;
}

// Joins the request, the input and the library's result into the one structure that is printed,
// written as a shard's record and used for the marked copy. The values are not searched or summed
// again: outcome and sums are copied from found.
answer make_answer(const find_request &request, const input &values, std::int64_t target, const zeroset::result &found)
{
    const zeroset::options opts = make_options(request);
    answer a;
    a.input = request.file;
    a.fingerprint = fingerprint(values.values, target);
    a.values = values.values.size();
    a.decimals = values.style.decimals;
    a.target = target;
    a.limit = request.limit;
    a.outcome = found.outcome;
    a.part = opts.part;
    // With 65 values or more, the space, the starting point and the proven bound are left as they
    // are in a new answer.
    if (a.values <= 64) {
        a.space = zeroset::shard_range(static_cast<int>(a.values), opts.part);
        // The later of the two starts: a shard that begins at 1000 resumed from 1500 gives 1500,
        // and resumed from 500 it stays at 1000.
        a.searched_from = std::max(a.space->first, opts.resume_from);
        a.proven_below = found.proven_below;
    }
    for (const auto &s : found.subsets) {
        found_subset f;
        f.indices = s.indices;
        f.mask = s.mask;
        f.sum = s.sum;
        for (const std::size_t index : s.indices) {
            // Indices count from 0 into the values, so values.rows has to run parallel to
            // values.values. at() throws if it is shorter.
            f.rows.push_back(chosen_row{index, values.rows.at(index), {}});
        }
        a.subsets.push_back(std::move(f));
    }
    a.engine = zeroset::to_string(found.used.method);
    a.plan = found.used;
    a.seconds = found.seconds;
    a.work_done = found.work_done;
    a.peak_table_bytes = found.peak_table_bytes;
    a.checkpoint = request.checkpoint;
    add_row_display(request, values, a);
    return a;
}

void print_answer(const find_request &request, const answer &a, std::ostream &out)
{
    // Quiet wins over JSON when both are asked for. The exit status then carries the outcome.
    if (request.quiet) {
        return;
    }
    if (request.json) {
        out << json_text(to_json(a));
    } else {
        print_text(out, a);
    }
}

namespace {

constexpr const char *find_examples = R"(Examples:
  zeroset find amounts.txt                      one integer per line; target 0
  zeroset find --target 1250.00 --decimals 2 --csv ledger.csv --column amount --label invoice
  seq -5 3 | zeroset find --json -              standard input
  zeroset find --plan big.txt                   engine, split, memory, estimated time; no search
  zeroset find --shard 2/8 big.txt              shard 2 of 8; then: zeroset merge zeroset-shard-*-of-8.json

Exit status: 0 found, 1 proven that none exists, 2 bad usage or input, 3 stopped
(time limit, SIGINT, SIGTERM) before the answer was proven. A record or
checkpoint that cannot be written is found before the search; one whose write
fails at the end (a full disk) is reported after the answer, which is printed
all the same, with status 2: what was asked for was not all done, and the
answer is not lost. Standard output that cannot be written is status 2 too; a
reader that stops reading early (| head) ends the command quietly, status 141
(128 + SIGPIPE), as the shell reports for the classic tools.)";

} // namespace

// Runs the command in an order that puts cheap failures first: arguments, conflicting options,
// input, plan, output paths, and only then the search. Afterwards the record and the marked copy
// are written before the answer is printed. Returns the exit status, and turns usage, input and
// library errors into one line on the error stream with status 2.
int run_find(const std::vector<std::string> &args, const environment &env)
{
    find_request request;
    CLI::App app{"The numerically smallest nonempty subset of the values that adds up to the target.", "zeroset find"};
    add_find_options(app, request);
    app.set_version_flag("--version", version_line());
    app.footer(find_examples);
    // A value means that the command ends here with that status; without one the request is filled
    // in and the work goes on.
    if (const std::optional<int> status = parse_arguments(app, args, env)) {
        return *status;
    }
    // Standard input by default, but a terminal there means no input was meant.
    if (app.get_option("file")->count() == 0 && env.in_is_terminal) {
        env.err << "zeroset find: no input: give a file of values (one per line, or a CSV, TSV or xlsx ledger), or - "
                   "to type them on standard input (see zeroset find --help)\n";
        return 2;
    }
    // This and values are declared outside the try because the handler for library errors needs
    // both to word its message.
    std::string where = request.file == "-" ? "<stdin>" : request.file;
    input values;
    try {
        // Conflicts between options are checked before the input is read, so that a wrong command
        // line does not first wait for standard input.
        if (!request.record.empty() && request.shard.empty()) {
            throw usage_error("--record goes with --shard I/N");
        }
        if (!request.mark.empty() && request.plan) {
            throw usage_error("--mark writes what a search finds; --plan searches nothing");
        }
        zeroset::options opts = make_options(request);
        values = read_input(request, env.in);
        const std::int64_t target = values.target;
        if (values.values.empty()) {
            // Proven none is the answer for no values, but seldom what was meant.
            env.err << one_line(values.name + ": no values were read") << "\n";
        }
        if (request.plan) {
            plan_report report{request.file, values.values.size(), values.style.decimals,
                               target,       opts.memory_budget,   zeroset::make_plan(values.values, target, opts)};
            if (request.json) {
                env.out << json_text(to_json(report));
            } else if (!request.quiet) {
                print_text(env.out, report);
            }
            // A plan ends here, before any output path is checked or a signal handler installed,
            // and gives 0 whatever a search would find.
            return 0;
        }
        // Rejections of the input come before any search, stop handling or
        // progress; the plan checks them without searching.
        const zeroset::plan planned = zeroset::make_plan(values.values, target, opts);
        // So do the files the answer goes to: a search is never lost to a
        // path that cannot take it.
        if (!request.shard.empty()) {
            where = request.record.empty() ? "zeroset-shard-" + std::to_string(opts.part.part) + "-of-" +
                                                 std::to_string(opts.part.of) + ".json"
                                           : request.record;
            // Without --record, shard 2/8 goes to zeroset-shard-2-of-8.json in the working
            // directory. That is the pattern the help text gives to merge.
            check_writable(where, "record");
        }
        if (!request.checkpoint.empty()) {
            check_writable(request.checkpoint, "checkpoint");
        }
        check_mark(request, values);
        zeroset::result found;
        std::string unwritten; // why a file written at the end is not there
        {
            // The watcher lives for this block alone, so SIGINT and SIGTERM have their previous
            // handlers back while the files are written and the answer is printed. The progress
            // callback holds a reference to a local of this block and must not be called after it.
            const stop_watcher stop(request.time_limit);
            opts.stop = stop.token();
            progress_line progress(env.err, planned.range.empty() ? 0 : planned.range.size());
            if (env.err_is_terminal && !request.quiet && !request.json) {
                opts.progress = [&progress](double fraction) { progress.update(fraction); };
            }
            found = request.checkpoint.empty()
                        ? zeroset::find(values.values, target, opts)
                        : find_with_checkpoint(request, values.values, target, opts, opts.progress, unwritten);
            progress.clear();
        }
        const answer a = make_answer(request, values, target, found);
        if (!request.shard.empty()) {
            // Caught here and not by the outer handlers, since those would return before the
            // answer is printed. The reason is kept for the end, and if the marked copy fails too,
            // the two reasons stand on separate lines.
            try {
                write_file_atomically(where, json_text(to_json(a)), "record");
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
            // Flushed first, so that the answer comes before the complaint when both streams go to
            // the same place.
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
    // Reached from the handlers above; each path through the try block returns by itself.
    return 2;
}

} // namespace zeroset::cli
