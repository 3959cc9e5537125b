// `zeroset merge` and the dispatch of the whole command.
#include "commands.h"
#include "record.h"

namespace zeroset::cli {

namespace {

// Shown in two ways by run(): on standard error with status 2 when no argument is given, and on
// standard output with status 0 when help is asked for. Keep it in step with the commands
// dispatched below.
constexpr const char *usage =
    R"(zeroset: the exact, numerically smallest subset of your numbers that adds up to a target.

Usage:
  zeroset find [OPTIONS] [FILE|-]     search (zeroset find --help for the options)
  zeroset merge [--json] RECORD...    combine the records of find --shard I/N
  zeroset reconcile PAYMENTS LEDGER   each payment's invoices, each invoice used once
  zeroset serve [--open] [--port P]   a page on this machine: drop a file, see the rows
  zeroset --version

Examples:
  zeroset find amounts.txt
  zeroset find --target 1250.00 --decimals 2 --csv ledger.csv --column amount --label invoice
  seq -5 3 | zeroset find --json -
)";

} // namespace

// Each record is read in full before anything is printed, so a record that cannot be read leaves
// standard output empty. The closing return 2 is reached only after an input_error; the other
// paths return from inside.
int run_merge(const std::vector<std::string> &args, const environment &env)
{
    std::vector<std::string> files;
    bool json = false;
    bool quiet = false;
    CLI::App app{"Combine the shard records of zeroset find --shard I/N into the overall answer: proven only when "
                 "every shard below it is complete.",
                 "zeroset merge"};
    app.add_option("records", files, "The records of all N shards")->required()->option_text("RECORD...");
    app.add_flag("--json", json, "Print one JSON object, as find --json does");
    app.add_flag("-q,--quiet", quiet, "Print nothing on standard output; the exit status tells");
    app.set_version_flag("--version", version_line());
    app.footer("Example:\n  parallel zeroset find --quiet --shard {}/4 big.txt ::: 1 2 3 4; zeroset merge "
               "zeroset-shard-*-of-4.json\n\n"
               "With ';', not '&&': parallel exits with the number of shards that did not exit 0, and a\n"
               "shard whose part holds no subset exits 1. Merge itself refuses a missing, foreign or\n"
               "broken record.\n\n"
               "Exit status: 0 found, 1 proven that none exists, 2 bad usage or records (a record that\n"
               "does not hold up: the file and what is wrong are named), 3 some shard stopped before\n"
               "the answer was proven.");
    // A status here means the command is already over, before a record is opened; without one, the
    // options above have been filled in.
    if (const std::optional<int> status = parse_arguments(app, args, env)) {
        return *status;
    }
    try {
        // Stays parallel to files: records[i] came from files[i], which is why merge takes both
        // and why the order of the loop must be kept.
        std::vector<answer> records;
        records.reserve(files.size());
        for (const auto &file : files) {
            records.push_back(read_record(file));
        }
        const answer merged = merge(records, files);
        // --quiet outranks --json: with both given nothing is printed, and the status below is the
        // whole answer.
        if (!quiet) {
            if (json) {
                env.out << json_text(to_json(merged));
            } else {
                print_text(env.out, merged);
            }
        }
        return exit_status(merged.outcome);
    } catch (const input_error &e) {
        env.err << one_line(e.what()) << "\n";
    }
    return 2;
}

// Expects the arguments without the program's name, so args[0] is the command and what follows it
// belongs to that command.
int run(const std::vector<std::string> &args, const environment &env)
{
    if (args.empty()) {
        env.err << usage;
        return 2;
    }
    // Built only after the empty check: begin() + 1 of an empty vector would be undefined
    // behaviour.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "find") {
        return run_find(rest, env);
    }
    if (args[0] == "merge") {
        return run_merge(rest, env);
    }
    if (args[0] == "reconcile") {
        return run_reconcile(rest, env);
    }
    if (args[0] == "--version" || args[0] == "-V") {
        env.out << version_line() << "\n";
        return 0;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        env.out << usage;
        return 0;
    }
    env.err << one_line("zeroset: unknown command " + quote_value(args[0]) +
                        " (the commands are find, merge, reconcile and serve; see zeroset --help)")
            << "\n";
    return 2;
}

} // namespace zeroset::cli
