// zeroset-mpi: `zeroset find` across the ranks of an MPI job.
//
// Rank 0 reads the input, keeps the ledger of the ordered space and prints the
// answer; every rank (rank 0 too) runs one zeroset::find whose ranges come
// from that ledger, so each builds its table once and then takes range after
// range until none is left below the answer; for the quarters engine, each
// rank's one search takes piece after piece of the residues that rank 0
// hands out (a zeroset::residue_source), and rank 0 combines the claims of
// the pieces in order. Only one thread per rank talks
// MPI (a communication thread; the main thread before and after it), which
// MPI_THREAD_SERIALIZED allows. Waits poll with short sleeps: a blocked MPI
// call spins a core that the search wants.
//
// A rank whose search throws tells rank 0 (tag_failed) instead of finishing;
// rank 0 then stops every rank as for a time limit, writes the checkpoint of
// what was settled, and reports the failure with its own status.
#include "checkpoint.h"
#include "cli.h"
#include "commands.h"
#include "fd_output.h"
#include "fewer.h"
#include "record.h"
#include "stop.h"

#include <zeroset/claim.hpp>

#include <mpi.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <iostream>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zeroset::mpi {

namespace {

using cli::find_request;
using clock = std::chrono::steady_clock;

enum tag : int {
    tag_next = 1,     // worker -> 0: a range, please
    tag_range = 2,    // 0 -> worker: {has, first, last}
    tag_done = 3,     // worker -> 0: {first, last, masks...}
    tag_stop = 4,     // 0 -> worker: stop searching
    tag_finished = 5, // worker -> 0: {stopped, work (bits of a double), peak table bytes, threads}
    tag_bye = 6,      // 0 -> worker: nothing more will come
    tag_failed = 7,   // worker -> 0: {status, bytes of text, text...}: its search threw
    tag_part = 8,     // worker -> 0: {first, last, the words of its result (to_words)}: a piece settled
    tag_kept = 9,     // worker -> 0: {the words of its result}: the first subsets its stopped search found
};

enum class mode : std::uint64_t {
    exit_now = 0, // header[1] holds the status
    alone = 1,    // rank 0 searches alone (dp, more than 64 values, nothing to search)
    ranged = 2,   // every rank searches ranges of the ledger
    residues = 3, // the quarters engine: every rank's search takes pieces of the residues that rank 0 hands out
};

// The version of the messages between ranks (the header of share_job, the
// tags and their words), raised on any change: every rank checks rank 0's.
// 2: the quarters engine's residues handed out in pieces (tag_range gives a
// piece's number, tag_part returns the number and the piece's result).
// 3: values of several components (the header's count of further columns,
// then their values and targets).
// 4: both the changes of 3 on their own lines: one search a rank takes the
// pieces (tag_range gives a piece's first and last residue, tag_part
// returns them with what it proved, tag_kept what a stopped search found),
// and values of several components; after the header, the resume residue
// and the count of further columns, then their values and targets.
constexpr std::uint64_t protocol = 4;

// The header's resume residue when there is none.
constexpr std::uint64_t no_resume = ~std::uint64_t{0};

constexpr auto poll_pause = std::chrono::milliseconds(1);

void pause_briefly()
{
    std::this_thread::sleep_for(poll_pause);
}

// Waits for a nonblocking operation without spinning a core (MPI_Test is
// its wait, which the MPI checker of clang-tidy does not see).
void wait_for(MPI_Request &request)
{
    int flag = 0;
    for (;;) {
        MPI_Test(&request, &flag, MPI_STATUS_IGNORE);
        if (flag != 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// NOLINTBEGIN(clang-analyzer-optin.mpi.MPI-Checker)
void broadcast(std::vector<std::uint64_t> &data, int count)
{
    data.resize(static_cast<std::size_t>(count));
    MPI_Request request = MPI_REQUEST_NULL;
    MPI_Ibcast(data.data(), count, MPI_UINT64_T, 0, MPI_COMM_WORLD, &request);
    wait_for(request);
}

// Rank 0's text to every rank.
void broadcast(std::string &text)
{
    std::vector<std::uint64_t> size{text.size()};
    broadcast(size, 1);
    text.resize(static_cast<std::size_t>(size[0]));
    MPI_Request request = MPI_REQUEST_NULL;
    MPI_Ibcast(text.data(), static_cast<int>(text.size()), MPI_CHAR, 0, MPI_COMM_WORLD, &request);
    wait_for(request);
}
// NOLINTEND(clang-analyzer-optin.mpi.MPI-Checker)

void send(const std::vector<std::uint64_t> &data, int to, tag t)
{
    MPI_Send(data.data(), static_cast<int>(data.size()), MPI_UINT64_T, to, t, MPI_COMM_WORLD);
}

std::vector<std::uint64_t> receive(const MPI_Status &probed)
{
    int count = 0;
    MPI_Get_count(&probed, MPI_UINT64_T, &count);
    std::vector<std::uint64_t> data(static_cast<std::size_t>(std::max(count, 0)));
    MPI_Recv(data.data(), count, MPI_UINT64_T, probed.MPI_SOURCE, probed.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    return data;
}

// The exit status of a job that a rank's failure ended: 2 when the input,
// the options or the plan were refused (as zeroset find has it), 4 for a
// fault of the run itself, such as memory the system would not give.
constexpr int status_refused = 2;
constexpr int status_failed = 4;

// Why a rank could not search to the end.
struct failure {
    int rank = 0;
    int status = status_failed;
    std::string what;
};

failure describe(const std::exception_ptr &thrown, int rank)
{
    failure f{rank, status_failed, {}};
    try {
        std::rethrow_exception(thrown);
    } catch (const zeroset::error &e) {
        if (e.kind() == zeroset::error_kind::out_of_memory) {
            f.what = std::string("the system refused memory: ") + e.what();
        } else {
            f.status = status_refused;
            f.what = std::string("the search was refused: ") + e.what();
        }
    } catch (const cli::input_error &e) {
        f.status = status_refused;
        f.what = e.what();
    } catch (const std::bad_alloc &e) {
        f.what = std::string("the system refused memory: ") + e.what();
    } catch (const std::exception &e) {
        f.what = std::string("the search failed: ") + e.what();
    } catch (...) {
        f.what = "the search failed with an exception that is not a std::exception";
    }
    return f;
}

std::vector<std::uint64_t> to_words(const failure &f)
{
    std::vector<std::uint64_t> data{static_cast<std::uint64_t>(f.status), f.what.size()};
    data.resize(2 + (f.what.size() + 7) / 8);
    std::memcpy(data.data() + 2, f.what.data(), f.what.size());
    return data;
}

failure failure_from(const std::vector<std::uint64_t> &data, int rank)
{
    failure f{rank, status_failed, "the search failed (its report did not arrive whole)"};
    if (data.size() >= 2 && data[1] <= (data.size() - 2) * 8) {
        f.status = data[0] == status_refused ? status_refused : status_failed;
        f.what.assign(static_cast<std::size_t>(data[1]), '\0');
        std::memcpy(f.what.data(), data.data() + 2, f.what.size());
    }
    return f;
}

// Rank 0 says what failed, and what the checkpoint keeps; the job's status.
int report(const std::vector<failure> &failures, const find_request &request)
{
    for (const failure &f : failures) {
        std::cerr << "zeroset-mpi: rank " << f.rank << ": " << cli::one_line(f.what) << "\n";
    }
    std::cerr << "zeroset-mpi: every rank stopped; "
              << (request.checkpoint.empty()
                      ? std::string("nothing was kept (--checkpoint FILE keeps what is proven)")
                      : request.checkpoint + " keeps what was proven: a rerun with it continues from there")
              << "\n";
    return failures.front().status;
}

// What a worker rank reports when its search ends.
struct rank_costs {
    bool stopped = false;
    double work = 0;
    std::uint64_t peak_bytes = 0;
    std::uint64_t threads = 0;
};

// What rank 0 hands out and settles: ranges of the ledger, or pieces of
// the quarters engine's residues. `settle` takes what a worker reported of
// one (tag_done or tag_part), `keep` what a stopped search found
// (tag_kept); each says false when it did not arrive whole.
struct handout {
    std::function<std::optional<zeroset::mask_range>()> next;
    std::function<bool(const std::vector<std::uint64_t> &)> settle;
    std::function<void()> stop;
    std::function<bool(const std::vector<std::uint64_t> &)> keep;
};

// Rank 0's communication thread: hands out work to the other ranks as each
// asks for more, settles what they report, and stops them all when the job
// stops.
class coordinator {
  public:
    coordinator(handout work, int ranks, std::stop_source &job_stop)
        : work_(std::move(work)), ranks_(ranks), job_stop_(job_stop), thread_([this] { serve(); })
    {
    }
    coordinator(const coordinator &) = delete;
    coordinator &operator=(const coordinator &) = delete;
    coordinator(coordinator &&) = delete;
    coordinator &operator=(coordinator &&) = delete;
    ~coordinator()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Waits until every other rank has finished; their costs, summed.
    rank_costs join()
    {
        thread_.join();
        return total_;
    }

    // After join(): the ranks whose search failed, in the order they said so.
    [[nodiscard]] const std::vector<failure> &failures() const { return failures_; }

  private:
    void serve()
    {
        std::vector<bool> finished(static_cast<std::size_t>(ranks_), false);
        int left = ranks_ - 1;
        bool stop_sent = false;
        while (left > 0) {
            if (job_stop_.stop_requested() && !stop_sent) {
                work_.stop();
                for (int r = 1; r < ranks_; ++r) {
                    if (!finished[static_cast<std::size_t>(r)]) {
                        send({1}, r, tag_stop);
                    }
                }
                stop_sent = true;
            }
            int flag = 0;
            MPI_Status probed{};
            MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &probed);
            if (flag == 0) {
                pause_briefly();
                continue;
            }
            const std::vector<std::uint64_t> data = receive(probed);
            const int from = probed.MPI_SOURCE;
            if (probed.MPI_TAG == tag_next) {
                const std::optional<zeroset::mask_range> r = work_.next();
                send({r ? 1U : 0U, r ? r->first : 0, r ? r->last : 0}, from, tag_range);
            } else if (probed.MPI_TAG == tag_done || probed.MPI_TAG == tag_part || probed.MPI_TAG == tag_kept) {
                if (!(probed.MPI_TAG == tag_kept ? work_.keep && work_.keep(data) : work_.settle(data))) {
                    failures_.push_back(failure{from, status_failed, "its report did not arrive whole"});
                    job_stop_.request_stop();
                }
            } else if (probed.MPI_TAG == tag_finished && data.size() == 4) {
                finished[static_cast<std::size_t>(from)] = true;
                --left;
                total_.stopped = total_.stopped || data[0] != 0;
                total_.work += std::bit_cast<double>(data[1]);
                total_.peak_bytes = std::max(total_.peak_bytes, data[2]);
                total_.threads += data[3];
                if (data[0] != 0) {
                    // A rank that stopped leaves its work unsettled: the job
                    // cannot prove more, so it stops everywhere.
                    job_stop_.request_stop();
                }
                send({1}, from, tag_bye);
            } else if (probed.MPI_TAG == tag_failed) {
                // Its work stays unsettled, as for a stopped rank.
                finished[static_cast<std::size_t>(from)] = true;
                --left;
                failures_.push_back(failure_from(data, from));
                job_stop_.request_stop();
                send({1}, from, tag_bye);
            }
        }
    }

    handout work_;
    int ranks_;
    std::stop_source &job_stop_;
    rank_costs total_;
    std::vector<failure> failures_;
    std::thread thread_;
};

// A worker rank's communication thread: the engine's next() and done() go
// to rank 0 through it, and a stop from rank 0 reaches the engine.
class client {
  public:
    client() : thread_([this] { talk(); }) {}
    client(const client &) = delete;
    client &operator=(const client &) = delete;
    client(client &&) = delete;
    client &operator=(client &&) = delete;
    ~client()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    [[nodiscard]] std::stop_token stop_token() const { return stop_.get_token(); }

    std::optional<zeroset::mask_range> next()
    {
        std::unique_lock lock(mutex_);
        reply_.reset();
        outgoing_.push_back({tag_next, {0}});
        ready_.wait(lock, [this] { return reply_.has_value(); });
        const std::vector<std::uint64_t> r = *reply_;
        if (r.size() != 3 || r[0] == 0) {
            return std::nullopt;
        }
        return zeroset::mask_range{r[1], r[2]};
    }

    void done(const zeroset::mask_range &range, const std::vector<std::uint64_t> &found)
    {
        std::vector<std::uint64_t> data{range.first, range.last};
        data.insert(data.end(), found.begin(), found.end());
        const std::lock_guard lock(mutex_);
        outgoing_.push_back({tag_done, std::move(data)});
    }

    // The search ended; returns once rank 0 has acknowledged it.
    void finish(const rank_costs &c)
    {
        end_with({tag_finished, {c.stopped ? 1U : 0U, std::bit_cast<std::uint64_t>(c.work), c.peak_bytes, c.threads}});
    }

    // A piece of the residues settled: its residues and its result's words.
    void part(std::vector<std::uint64_t> data)
    {
        const std::lock_guard lock(mutex_);
        outgoing_.push_back({tag_part, std::move(data)});
    }

    // What a stopped search found: its result's words.
    void kept(std::vector<std::uint64_t> data)
    {
        const std::lock_guard lock(mutex_);
        outgoing_.push_back({tag_kept, std::move(data)});
    }

    // The search threw; returns once rank 0 has acknowledged it.
    void fail(const failure &f) { end_with({tag_failed, to_words(f)}); }

  private:
    struct message {
        tag t;
        std::vector<std::uint64_t> data;
    };

    void end_with(message last)
    {
        {
            const std::lock_guard lock(mutex_);
            outgoing_.push_back(std::move(last));
        }
        thread_.join();
    }

    void talk()
    {
        bool waiting_reply = false;
        for (;;) {
            std::deque<message> sending;
            {
                const std::lock_guard lock(mutex_);
                sending.swap(outgoing_);
            }
            for (const message &m : sending) {
                send(m.data, 0, m.t);
                waiting_reply = waiting_reply || m.t == tag_next;
            }
            int flag = 0;
            MPI_Status probed{};
            MPI_Iprobe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &probed);
            if (flag == 0) {
                // A reply is due within microseconds: only then is it worth
                // not sleeping.
                if (waiting_reply) {
                    std::this_thread::yield();
                } else {
                    pause_briefly();
                }
                continue;
            }
            std::vector<std::uint64_t> data = receive(probed);
            if (probed.MPI_TAG == tag_range) {
                waiting_reply = false;
                const std::lock_guard lock(mutex_);
                reply_ = std::move(data);
                ready_.notify_all();
            } else if (probed.MPI_TAG == tag_stop) {
                stop_.request_stop();
            } else if (probed.MPI_TAG == tag_bye) {
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<message> outgoing_;
    std::optional<std::vector<std::uint64_t>> reply_;
    std::stop_source stop_;
    std::thread thread_;
};

// What each rank takes when --threads or --memory is not given: the hardware
// threads of its node and the library's default memory budget there, shared
// among the ranks on the node, so that together they take what one would.
struct node_share {
    int threads = 1;
    std::size_t memory_budget = 0;
};

node_share share_of_node()
{
    MPI_Comm node = MPI_COMM_NULL;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
    int on_node = 1;
    MPI_Comm_size(node, &on_node);
    MPI_Comm_free(&node);
    const auto ranks = static_cast<unsigned>(std::max(on_node, 1));
    const unsigned hardware = std::max(1U, std::thread::hardware_concurrency());
    return node_share{static_cast<int>(std::max(1U, hardware / ranks)),
                      std::max<std::size_t>(1, zeroset::default_memory_budget() / ranks)};
}

// The library's options for the request on this rank.
zeroset::options options_on_node(const find_request &request, const node_share &node)
{
    zeroset::options opts = cli::make_options(request);
    if (request.threads == 0) {
        opts.threads = node.threads;
    }
    if (request.memory.empty()) {
        opts.memory_budget = node.memory_budget;
    }
    return opts;
}

constexpr const char *usage = R"(Usage: mpirun -np R zeroset-mpi find [the options of zeroset find]

The search of `zeroset find` across R ranks: the same output and exit status.
Rank 0 reads the input and prints the answer; the ordered space is handed out
range by range to every rank, or, when the quarters engine searches, piece
by piece of its residues as ranks finish, and rank 0 combines what each
piece proved. --threads and --memory are per rank (default:
the hardware threads and the default memory budget of a node shared among its
ranks). --checkpoint FILE keeps the proven part, written by rank 0, so that a
rerun continues from it.

Exit status: as zeroset find's (0 found, 1 proven none, 2 bad usage, input or
plan, 3 stopped); 4 when a rank's search failed otherwise (memory refused): the
job stops and the checkpoint keeps what was proven.)";

std::uint64_t bits(std::int64_t v)
{
    return static_cast<std::uint64_t>(v);
}

std::int64_t signed_of(std::uint64_t v)
{
    return static_cast<std::int64_t>(v);
}

struct job {
    mode how = mode::exit_now;
    int status = 0;
    find_request request; // as rank 0 read it
    std::vector<std::int64_t> values;
    std::int64_t target = 0;
    // The components after the first, with several: their values and targets.
    std::vector<std::vector<std::int64_t>> more;
    std::vector<std::int64_t> more_targets;
    std::uint64_t limit = 1;          // for each rank's engine
    zeroset::shard planning;          // sizes each rank's table for its share
    std::uint64_t step = 1;           // rank 0's ledger
    std::uint64_t pieces = 0;         // the quarters engine: how many pieces its residues are cut into
    std::uint64_t resume = no_resume; // and the residue an earlier run reached
    int rank = 0;                     // this rank
};

// Rank 0's part of the work before the search: parse, read, decide.
struct leader_state {
    find_request request;
    cli::input input;
    std::optional<cli::resume_point> from;
    zeroset::mask_range space{1, 0};
    // Whether the ranks look for one subset more than asked (request.limit
    // then counts it), to tell whether the answer is the only one.
    cli::next_check check;
};

// The job's values as the library searches them: one column, or several.
cli::searched_values values_of(const job &j)
{
    cli::searched_values v(j.values, j.target);
    for (std::size_t k = 0; k < j.more.size(); ++k) {
        v.columns.emplace_back(j.more[k]);
        v.targets.push_back(j.more_targets[k]);
    }
    return v;
}

int print_and_status(const leader_state &st, std::int64_t target, zeroset::result r, std::ostream &out)
{
    cli::searched_values(st.input, target).put_sums(r);
    cli::answer a = cli::make_answer(st.request, st.input, target, r);
    if (st.check.checked) {
        a.limit = st.request.limit - 1;
    }
    cli::settle_next_check(a, st.check);
    a.fewer_rows = cli::fewer_rows(st.request, st.input, target, a, {});
    const find_request &request = st.request;
    cli::print_answer(request, a, out);
    out.flush();
    return cli::exit_status(a.outcome);
}

// Rank 0's command line read into `request`: nullopt when the job goes on;
// otherwise its exit status, after the usage, --help or --version.
std::optional<int> read_command(const std::vector<std::string> &args, find_request &request)
{
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        (args.empty() ? std::cerr : std::cout) << usage << "\n";
        return args.empty() ? 2 : 0;
    }
    if (args[0] != "find") {
        std::cerr << cli::one_line("zeroset-mpi: unknown command " + cli::quote_value(args[0]) +
                                   ": only find runs across ranks")
                  << "\n";
        return 2;
    }
    CLI::App app{"The numerically smallest nonempty subset of the values that adds up to the target, across MPI ranks.",
                 "zeroset-mpi find"};
    cli::add_find_options(app, request);
    app.set_version_flag("--version", cli::version_line());
    const cli::environment env{std::cin, std::cout, std::cerr};
    return cli::parse_arguments(app, {args.begin() + 1, args.end()}, env);
}

// What zeroset find takes and the ranks cannot share.
void refuse_unshared(const find_request &request)
{
    if (!request.shard.empty() || !request.record.empty()) {
        throw cli::usage_error("--shard and --record split the space by hand; zeroset-mpi hands it out itself",
                               request.shard.empty() ? "record" : "shard");
    }
    // Parts of the residues merge in either order and their counts add up.
    if ((request.fewest || request.count) && request.engine != "quarters") {
        throw cli::usage_error(std::string(request.fewest ? "--fewest" : "--count") +
                                   ": the ranks settle ranges of masks in numerical order, which neither the fewest "
                                   "order nor a count can be split by; use --engine quarters, zeroset find, or its "
                                   "shards and merge",
                               request.fewest ? "fewest" : "count");
    }
    if (!request.mark.empty()) {
        throw cli::usage_error("--mark is for zeroset find; zeroset-mpi prints the answer only", "mark");
    }
    if (!request.group_by.empty()) {
        throw cli::usage_error("--group-by searches each group apart, which zeroset find does; zeroset-mpi searches "
                               "one: narrow to a group with --where COLUMN=VALUE",
                               "group_by");
    }
    if (!request.tolerance.empty() || !request.over.empty() || !request.under.empty()) {
        const char *option = !request.tolerance.empty() ? "tolerance" : !request.over.empty() ? "over" : "under";
        throw cli::usage_error(std::string("--") + option +
                                   ": the sums near the target are searched one after another, nearest first, which "
                                   "ranges of masks handed to the ranks cannot prove; use zeroset find",
                               option);
    }
}

// The ranges' job: each rank's limit, the share its table is planned for,
// and the step of rank 0's ledger, for the space left from `start` on.
void plan_ranges(job &j, const leader_state &st, zeroset::options opts, std::uint64_t start, std::size_t earlier,
                 int ranks)
{
    const zeroset::mask_range left{start, st.space.last};
    j.how = mode::ranged;
    j.limit = st.request.limit - earlier;
    j.planning = cli::planning_shard(static_cast<int>(j.values.size()), left.size() / ranks);
    opts.limit = j.limit;
    opts.part = j.planning;
    opts.resume_from = 0;
    opts.ranges = zeroset::range_source{[] { return std::optional<zeroset::mask_range>(); },
                                        [](const zeroset::mask_range &, const std::vector<std::uint64_t> &) {}};
    const zeroset::plan share = values_of(j).plan(opts);
    j.step = cli::range_step(left, share.low_bits, ranks,
                             share.range.empty() ? 0 : share.estimated_seconds / share.range.size());
}

// How many pieces the residues are cut into: enough that the ranks finish
// together when some are slower than others (a node shared, a rank that
// holds the masks searched first), and that a stop loses little of what
// was searched; a piece costs one message each way, as each rank's one
// search takes piece after piece with the tables it built once.
std::uint64_t pieces_of(int residue_bits, int ranks)
{
    constexpr std::uint64_t per_rank = 16;
    return std::min<std::uint64_t>(std::uint64_t{1} << residue_bits, per_rank * static_cast<std::uint64_t>(ranks));
}

// Rank 0 decides what every rank does. Prints usage errors and early answers.
job lead(const std::vector<std::string> &args, int ranks, const node_share &node, leader_state &st)
{
    job j;
    find_request &request = st.request;
    if (const std::optional<int> status = read_command(args, request)) {
        j.status = *status;
        return j;
    }
    j.request = request;
    const std::string where = request.file == "-" ? "<stdin>" : request.file;
    try {
        refuse_unshared(request);
        zeroset::options opts = options_on_node(request, node);
        st.input = cli::read_input(request, std::cin);
        const std::int64_t target = st.input.target;
        const std::vector<std::int64_t> &values = st.input.values;
        const cli::searched_values question(st.input, target);
        const zeroset::plan whole = question.plan(opts);
        if (request.plan) {
            std::vector<std::string> targets; // each component's, with several
            if (question.several()) {
                targets.push_back(cli::format_amount(target, st.input.read.style.decimals));
                for (const auto &c : st.input.more) {
                    targets.push_back(cli::format_amount(c.target, c.style.decimals));
                }
            }
            cli::print_plan(
                request,
                {request.file, values.size(), st.input.read.style.decimals, target, opts.memory_budget, whole, targets},
                std::cout);
            return j;
        }
        st.check = cli::plan_next_check(request, whole);
        if (st.check.checked) {
            ++request.limit;
        }
        j.values = values;
        j.target = target;
        for (const auto &c : st.input.more) {
            j.more.push_back(c.values);
            j.more_targets.push_back(c.target);
        }
        j.limit = request.limit;
        std::uint64_t start = 1;
        std::vector<std::uint64_t> earlier;
        if (values.size() <= 64) {
            st.space = zeroset::shard_range(static_cast<int>(values.size()), opts.part);
            st.space.first = std::max(st.space.first, opts.resume_from);
            start = st.space.first;
        }
        if (!request.checkpoint.empty()) {
            st.from = cli::load_resume_point(request.checkpoint, request, question);
            if (st.from->complete) {
                zeroset::result r = cli::result_from(*st.from, question);
                r.used = whole;
                j.status = print_and_status(st, target, r, std::cout);
                return j;
            }
            start = st.from->start;
            earlier = st.from->found;
        }
        const bool resumed = start > st.space.first;
        // By residue where zeroset find would search by residue: its
        // checkpoint says so when there is one.
        const bool by_residue =
            st.from ? st.from->question.residues.has_value()
                    : opts.method == zeroset::engine::quarters || whole.method == zeroset::engine::quarters;
        if (by_residue) {
            if (opts.part.of != 1 || opts.resume_residue) {
                throw cli::usage_error("--resume-from residue:R resumes one search; zeroset-mpi cuts the residues into "
                                       "a part for each rank itself (use zeroset find to resume)",
                                       "resume_from");
            }
            j.how = mode::residues;
            j.pieces = pieces_of(whole.residue_bits, ranks);
            if (st.from && st.from->saved && st.from->saved->residues && st.from->saved->residues->proven) {
                j.resume = *st.from->saved->residues->proven;
            }
            return j;
        }
        if (values.size() > 64 || st.space.empty() ||
            (whole.method == zeroset::engine::dp && (!resumed || opts.method == zeroset::engine::dp))) {
            if (ranks > 1 && !request.quiet && !st.space.empty()) {
                std::cerr << "zeroset-mpi: the " << zeroset::to_string(whole.method)
                          << " engine searches on rank 0 alone; the other " << ranks - 1 << " rank(s) wait\n";
            }
            j.how = mode::alone;
            return j;
        }
        plan_ranges(j, st, opts, start, earlier.size(), ranks);
        return j;
    } catch (const cli::usage_error &e) {
        std::cerr << cli::one_line(std::string("zeroset-mpi find: ") + e.what()) << "\n";
    } catch (const cli::input_error &e) {
        std::cerr << cli::one_line(e.what()) << "\n";
    } catch (const zeroset::error &e) {
        std::cerr << cli::one_line(cli::library_message(e, st.input.rows, where, "zeroset-mpi find")) << "\n";
    }
    j.how = mode::exit_now;
    j.status = 2;
    return j;
}

// What a rank takes from its own command line: its threads, memory and time
// limit, since the ranks of one job may run on machines of their own (and
// mpirun gives each its own arguments). The search itself is rank 0's.
void take_own_resources(const std::vector<std::string> &args, find_request &request)
{
    find_request own;
    CLI::App app;
    cli::add_find_options(app, own);
    std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
    app.parse(reversed); // rank 0 has refused what does not parse
    request.threads = own.threads;
    request.memory = own.memory;
    request.time_limit = own.time_limit;
}

// Every rank learns the job from rank 0.
void share_job(const std::vector<std::string> &args, job &j, int rank)
{
    std::vector<std::uint64_t> header{static_cast<std::uint64_t>(j.how),
                                      static_cast<std::uint64_t>(j.status),
                                      j.values.size(),
                                      bits(j.target),
                                      j.limit,
                                      j.planning.part,
                                      j.planning.of,
                                      j.step,
                                      j.pieces,
                                      protocol};
    // Ten words, the version tenth, in every version: a rank of another
    // version reads it and says so.
    broadcast(header, 10);
    if (header[9] != protocol) {
        throw std::runtime_error("rank 0 speaks version " + std::to_string(header[9]) +
                                 " of the messages between ranks, this rank version " + std::to_string(protocol) +
                                 ": every rank must run the same zeroset-mpi");
    }
    j.how = static_cast<mode>(header[0]);
    j.status = static_cast<int>(header[1]);
    if (j.how == mode::exit_now) {
        return;
    }
    // After the header: the resume residue and the count of further columns.
    std::vector<std::uint64_t> after{j.resume, j.more.size()};
    broadcast(after, 2);
    std::vector<std::uint64_t> values(j.values.size());
    for (std::size_t k = 0; k < j.values.size(); ++k) {
        values[k] = bits(j.values[k]);
    }
    broadcast(values, static_cast<int>(header[2]));
    if (rank != 0) {
        j.values.clear();
        for (const std::uint64_t v : values) {
            j.values.push_back(signed_of(v));
        }
        j.target = signed_of(header[3]);
        j.limit = header[4];
        j.planning = zeroset::shard{header[5], header[6]};
        j.step = header[7];
        j.pieces = header[8];
        j.resume = after[0];
    }
    // The further components: each column's values, then its target.
    const auto more = static_cast<std::size_t>(after[1]);
    std::vector<std::uint64_t> columns;
    for (std::size_t k = 0; k < j.more.size(); ++k) {
        for (const std::int64_t v : j.more[k]) {
            columns.push_back(bits(v));
        }
        columns.push_back(bits(j.more_targets[k]));
    }
    broadcast(columns, static_cast<int>(more * (values.size() + 1)));
    if (rank != 0) {
        j.more.assign(more, {});
        j.more_targets.assign(more, 0);
        for (std::size_t k = 0; k < more; ++k) {
            const auto first = columns.begin() + static_cast<std::ptrdiff_t>(k * (values.size() + 1));
            for (auto it = first; it != first + static_cast<std::ptrdiff_t>(values.size()); ++it) {
                j.more[k].push_back(signed_of(*it));
            }
            j.more_targets[k] = signed_of(*(first + static_cast<std::ptrdiff_t>(values.size())));
        }
    }
    // The request itself, not the arguments to parse again.
    std::string message = rank == 0 ? cli::to_message(j.request).dump() : std::string();
    broadcast(message);
    if (rank != 0) {
        j.request = cli::request_from_message(nlohmann::ordered_json::parse(message));
        take_own_resources(args, j.request);
    }
}

// The options each rank's engine takes: the command's, with the table sized
// for a rank's share and the ranges coming from rank 0.
zeroset::options rank_options(const job &j, const node_share &node)
{
    zeroset::options opts = options_on_node(j.request, node);
    opts.limit = j.limit;
    opts.part = j.planning;
    opts.resume_from = 0;
    return opts;
}

// A checkpoint write that failed mid-run, told on rank 0's standard error
// at once; the search goes on.
void tell_checkpoint(const std::string &what)
{
    std::cerr << cli::one_line(what) << "\n" << std::flush;
}

// Rank 0 searching alone; the job's status.
int search_alone(const leader_state &st, const job &j, const node_share &node)
{
    try {
        zeroset::result r;
        std::string unwritten; // the checkpoint's failure at the end: told after the answer
        {
            const cli::stop_watcher stop(st.request.time_limit);
            zeroset::options opts = options_on_node(st.request, node);
            opts.stop = stop.token();
            cli::checkpoint_report written(tell_checkpoint);
            r = st.request.checkpoint.empty()
                    ? values_of(j).find(opts)
                    : cli::find_with_checkpoint(st.request, values_of(j), opts, nullptr, written);
            unwritten = written.unwritten();
        }
        const int status = print_and_status(st, j.target, r, std::cout);
        if (!unwritten.empty()) {
            std::cerr << unwritten << "\n";
            return 2;
        }
        return status;
    } catch (...) {
        return report({describe(std::current_exception(), 0)}, st.request);
    }
}

// A worker rank's search of the ranges that rank 0 hands out.
void search_ranges(const job &j, const node_share &node, int rank)
{
    client talk;
    try {
        zeroset::options opts = rank_options(j, node);
        opts.stop = talk.stop_token();
        opts.ranges.next = [&talk] { return talk.next(); };
        opts.ranges.done = [&talk](const zeroset::mask_range &r, const std::vector<std::uint64_t> &found) {
            talk.done(r, found);
        };
        const zeroset::result r = values_of(j).find(opts);
        talk.finish(rank_costs{r.outcome == zeroset::status::stopped, r.work_done, r.peak_table_bytes,
                               static_cast<std::uint64_t>(r.used.threads)});
    } catch (...) {
        talk.fail(describe(std::current_exception(), rank));
    }
}

// Rank 0's ledger, its own search of its ranges, and the answer; the job's status.
int lead_ranges(const leader_state &st, const job &j, const node_share &node, int ranks, clock::time_point started)
{
    const std::uint64_t start = st.from ? st.from->start : st.space.first;
    const std::vector<std::uint64_t> earlier = st.from ? st.from->found : std::vector<std::uint64_t>{};
    cli::ledger book(st.space, start, earlier, st.request.limit, j.step);
    std::optional<cli::checkpoint_writer> writer;
    cli::checkpoint_report written(tell_checkpoint);
    zeroset::result searched;
    rank_costs others;
    std::vector<failure> failures;
    {
        const cli::stop_watcher watcher(st.request.time_limit);
        std::stop_source job_stop;
        const std::stop_callback forward(watcher.token(), [&job_stop] { job_stop.request_stop(); });
        coordinator serve(handout{[&book] { return book.next(); },
                                  [&book](const std::vector<std::uint64_t> &data) {
                                      if (data.size() < 2) {
                                          return false;
                                      }
                                      book.done(zeroset::mask_range{data[0], data[1]},
                                                std::vector<std::uint64_t>(data.begin() + 2, data.end()));
                                      return true;
                                  },
                                  [&book] { book.stop(); },
                                  {}},
                          ranks, job_stop);
        // Whatever fails here, the coordinator stays to stop the other ranks
        // and hear them out: none is left waiting for a range.
        try {
            if (st.from) {
                const auto every =
                    std::chrono::milliseconds(static_cast<long long>(st.request.checkpoint_every * 1000));
                writer.emplace(st.request.checkpoint, st.from->question, book, every, &written);
            }
            zeroset::options opts = rank_options(j, node);
            opts.stop = job_stop.get_token();
            opts.ranges = book.source();
            searched = values_of(j).find(opts);
            if (searched.outcome == zeroset::status::stopped) {
                job_stop.request_stop();
                std::vector<std::uint64_t> masks;
                for (const auto &s : searched.subsets) {
                    masks.push_back(*s.mask);
                }
                book.add_found(masks);
            }
        } catch (...) {
            failures.push_back(describe(std::current_exception(), 0));
            job_stop.request_stop();
        }
        others = serve.join();
        failures.insert(failures.end(), serve.failures().begin(), serve.failures().end());
    }
    book.stop();
    if (writer) {
        try {
            writer->finish();
        } catch (...) {
            failures.push_back(describe(std::current_exception(), 0));
        }
    }
    if (!failures.empty()) {
        return report(failures, st.request);
    }
    zeroset::result r = cli::result_from(book.snapshot(), j.target, st.space);
    r.used = searched.used;
    r.used.range = st.space;
    r.used.threads = static_cast<int>(static_cast<std::uint64_t>(searched.used.threads) + others.threads);
    r.work_done = searched.work_done + others.work;
    r.peak_table_bytes = std::max<std::size_t>(searched.peak_table_bytes, others.peak_bytes);
    r.seconds = std::chrono::duration<double>(clock::now() - started).count();
    return print_and_status(st, j.target, r, std::cout);
}

// A part's result as words: its status, what it proved, its costs and its
// subsets as index lists.
std::vector<std::uint64_t> to_words(const zeroset::result &r)
{
    std::vector<std::uint64_t> data{static_cast<std::uint64_t>(r.outcome),
                                    r.proven_residue ? 1U : 0U,
                                    r.proven_residue.value_or(0),
                                    r.proven_below,
                                    r.count ? 1U : 0U,
                                    r.count.value_or(0),
                                    std::bit_cast<std::uint64_t>(r.work_done),
                                    r.peak_table_bytes,
                                    static_cast<std::uint64_t>(r.used.threads),
                                    r.counted_sizes ? r.counted_sizes->least : 0,
                                    r.counted_sizes ? r.counted_sizes->most : 0,
                                    r.subsets.size()};
    for (const zeroset::subset &s : r.subsets) {
        data.push_back(s.indices.size());
        data.insert(data.end(), s.indices.begin(), s.indices.end());
    }
    return data;
}

// The inverse of to_words; nullopt when the words do not hold a result.
std::optional<zeroset::result> result_from_words(const std::vector<std::uint64_t> &data, std::size_t values,
                                                 std::int64_t target)
{
    if (data.size() < 12 || data[0] > 2) {
        return std::nullopt;
    }
    zeroset::result r;
    r.outcome = static_cast<zeroset::status>(data[0]);
    if (data[1] != 0) {
        r.proven_residue = data[2];
    }
    r.proven_below = data[3];
    if (data[4] != 0) {
        r.count = data[5];
    }
    r.work_done = std::bit_cast<double>(data[6]);
    r.peak_table_bytes = static_cast<std::size_t>(data[7]);
    r.used.threads = static_cast<int>(std::min<std::uint64_t>(data[8], zeroset::max_threads));
    if (r.count) {
        r.counted_sizes =
            zeroset::result::size_span{static_cast<std::size_t>(data[9]), static_cast<std::size_t>(data[10])};
    }
    std::size_t at = 12;
    for (std::uint64_t k = 0; k < data[11]; ++k) {
        if (at >= data.size() || data[at] > data.size() - at - 1) {
            return std::nullopt;
        }
        zeroset::subset s;
        s.sum = target;
        for (std::uint64_t i = 0; i < data[at]; ++i) {
            const std::uint64_t index = data[at + 1 + i];
            if (index >= values) {
                return std::nullopt;
            }
            s.indices.push_back(static_cast<std::size_t>(index));
        }
        if (values <= 64) {
            s.mask = zeroset::mask_of(s.indices);
        }
        at += 1 + static_cast<std::size_t>(data[at]);
        r.subsets.push_back(std::move(s));
    }
    return r;
}

// The options of each rank's search of the residues: the quarters engine
// over ranges that rank 0 hands out, from the residue an earlier run
// reached (which says that its ordered pass is done); the stop comes from
// the caller, and the rank's own time limit stops it as a stop does.
zeroset::options residue_options(const job &j, const node_share &node)
{
    zeroset::options opts = options_on_node(j.request, node);
    opts.method = zeroset::engine::quarters;
    opts.limit = j.limit;
    opts.part = zeroset::shard{};
    opts.time_limit = 0;
    if (j.resume != no_resume) {
        opts.resume_residue = j.resume;
    }
    return opts;
}

// Rank 0's queue of the pieces of the residues: handed out from the lowest
// as ranks ask for more, each piece's claim kept, and the claims combined in
// order into the claim of the whole, as those of a fixed split combine.
class piece_queue {
  public:
    // `from`: the residue below which an earlier run settled every one (and
    // the masks searched first), and the subsets it kept, each a true sum.
    piece_queue(const job &j, const node_share &node, const zeroset::plan &whole, std::optional<std::uint64_t> from,
                std::vector<std::vector<std::size_t>> earlier)
        : j_(j), node_(node), bits_(whole.residue_bits), ordered_bits_(whole.ordered_bits), from_(from),
          earlier_(std::move(earlier))
    {
        for (std::uint64_t k = 1; k <= j.pieces; ++k) {
            const zeroset::residue_range cut = zeroset::residue_cut(bits_, zeroset::shard{k, j.pieces});
            cuts_.push_back(cut);
            if (from && cut.last < *from) {
                // Settled by the earlier run: what it found is in `earlier`.
                zeroset::result r;
                r.outcome = zeroset::status::none;
                r.proven_residue = cut.last + 1;
                claims_.push_back(claim_of(k, r));
                next_ = k + 1;
            } else {
                claims_.push_back(unsearched(k));
            }
        }
    }

    // The next piece's residues (from where an earlier run stopped within
    // it); nullopt when none is left, the job stopped, or the masks searched
    // first hold the answer.
    std::optional<zeroset::residue_range> next()
    {
        const std::lock_guard lock(mutex_);
        if (stopped_ || answered_ || next_ > j_.pieces) {
            return std::nullopt;
        }
        zeroset::residue_range r = cuts_[static_cast<std::size_t>(next_ - 1)];
        ++next_;
        if (from_ && *from_ > r.first) {
            r.first = *from_;
        }
        return r;
    }

    void stop()
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }

    // A piece settled (its first and last residue, then the words of its
    // result, to_words); false when they do not hold one of a piece handed
    // out.
    bool settle(const std::vector<std::uint64_t> &data)
    {
        if (data.size() < 2) {
            return false;
        }
        std::optional<zeroset::result> r =
            result_from_words(std::vector<std::uint64_t>(data.begin() + 2, data.end()), j_.values.size(), j_.target);
        return r && settle(zeroset::residue_range{data[0], data[1]}, *r);
    }

    // A piece settled by a search on this rank; false when the range is no
    // piece handed out.
    bool settle(const zeroset::residue_range &range, const zeroset::result &r)
    {
        const auto piece = std::find_if(cuts_.begin(), cuts_.end(), [&](const zeroset::residue_range &cut) {
            return cut.last == range.last && range.first >= cut.first && range.first <= cut.last;
        });
        if (piece == cuts_.end()) {
            return false;
        }
        const auto k = static_cast<std::uint64_t>(piece - cuts_.begin()) + 1;
        zeroset::claim c = claim_of(k, r);
        const bool first_masks = piece->first == 0 && c.ranking == zeroset::order::smallest && !c.count;
        const std::lock_guard lock(mutex_);
        if (first_masks) {
            // The first piece holds the masks searched first: limit subsets
            // among them are the answer, whatever the other pieces hold.
            zeroset::claim alone = c;
            alone.state = zeroset::status::stopped;
            zeroset::settle(alone);
            answered_ = alone.state == zeroset::status::found;
        }
        claims_[static_cast<std::size_t>(k - 1)] = std::move(c);
        work_ += r.work_done;
        peak_ = std::max(peak_, r.peak_table_bytes);
        ++changes_;
        return true;
    }

    // The first subsets that a rank's stopped search found (each a true
    // sum), kept with the earlier run's for the claim of the whole.
    void keep(const zeroset::result &r)
    {
        const std::lock_guard lock(mutex_);
        for (const zeroset::subset &s : r.subsets) {
            found_apart_.push_back(s.indices);
        }
        work_ += r.work_done;
        ++changes_;
    }

    // The claim of the whole: the pieces' in order, with what an earlier
    // run and stopped searches found.
    [[nodiscard]] zeroset::claim whole() const
    {
        const std::lock_guard lock(mutex_);
        zeroset::claim c = zeroset::combine(claims_);
        for (const auto *more : {&earlier_, &found_apart_}) {
            if (more->empty()) {
                continue;
            }
            zeroset::keep_first(c.kept, *more, c.limit, c.ranking);
            if (c.state == zeroset::status::none) {
                c.state = zeroset::status::found;
            }
            zeroset::settle(c);
        }
        return c;
    }
    // How many pieces have been settled (or stopped) so far.
    [[nodiscard]] std::uint64_t changes() const
    {
        const std::lock_guard lock(mutex_);
        return changes_;
    }
    [[nodiscard]] double work() const { return work_; }
    [[nodiscard]] std::size_t peak_bytes() const { return peak_; }

  private:
    [[nodiscard]] zeroset::claim claim_of(std::uint64_t piece, zeroset::result r) const
    {
        r.used.method = zeroset::engine::quarters;
        r.used.residue_bits = bits_;
        r.used.residues = cuts_[static_cast<std::size_t>(piece - 1)];
        if (r.used.residues.first == 0) {
            // Settled, the first piece has its ordered pass done, by its
            // search or by the earlier run.
            r.proven_below = std::uint64_t{1} << ordered_bits_;
        }
        return zeroset::claim_of(r, residue_options(j_, node_), j_.values.size());
    }

    // What a piece that was never searched proves: nothing, but that the
    // residues below its first lie in the pieces before it.
    [[nodiscard]] zeroset::claim unsearched(std::uint64_t piece) const
    {
        zeroset::result r;
        r.outcome = zeroset::status::stopped;
        r.used.method = zeroset::engine::quarters;
        r.used.residue_bits = bits_;
        r.used.residues = cuts_[static_cast<std::size_t>(piece - 1)];
        r.proven_below = 1;
        zeroset::claim c = zeroset::claim_of(r, residue_options(j_, node_), j_.values.size());
        if (r.used.residues.first > 0) {
            c.proven_residue = r.used.residues.first;
        }
        return c;
    }

    const job &j_;
    const node_share &node_;
    int bits_;
    int ordered_bits_;
    std::optional<std::uint64_t> from_;
    std::vector<std::vector<std::size_t>> earlier_;
    std::vector<std::vector<std::size_t>> found_apart_;
    std::vector<zeroset::residue_range> cuts_;
    mutable std::mutex mutex_;
    std::uint64_t changes_ = 0;
    std::uint64_t next_ = 1;
    bool stopped_ = false;
    bool answered_ = false;
    std::vector<zeroset::claim> claims_;
    double work_ = 0;
    std::size_t peak_ = 0;
};

// A rank's own stop: rank 0's word (or the job's stop on rank 0), and this
// rank's time limit and signals, as they stop zeroset find.
class rank_stop {
  public:
    rank_stop(std::stop_token from_job, std::optional<double> time_limit)
        : watcher_(time_limit), job_(std::move(from_job), [this] { source_.request_stop(); }),
          own_(watcher_.token(), [this] { source_.request_stop(); })
    {
    }
    [[nodiscard]] std::stop_token token() const { return source_.get_token(); }

  private:
    std::stop_source source_;
    cli::stop_watcher watcher_;
    std::stop_callback<std::function<void()>> job_;
    std::stop_callback<std::function<void()>> own_;
};

// A worker rank's one search of the pieces that rank 0 hands out, each
// piece's result to rank 0 as it is settled, and what a stopped search
// found; or why the search failed.
void search_pieces(const job &j, const node_share &node)
{
    client talk;
    try {
        const rank_stop stop(talk.stop_token(), j.request.time_limit);
        zeroset::options opts = residue_options(j, node);
        opts.stop = stop.token();
        opts.residues.next = [&talk]() -> std::optional<zeroset::residue_range> {
            const std::optional<zeroset::mask_range> r = talk.next();
            return r ? std::optional(zeroset::residue_range{r->first, r->last}) : std::nullopt;
        };
        opts.residues.done = [&talk](const zeroset::residue_range &range, const zeroset::result &settled) {
            std::vector<std::uint64_t> data{range.first, range.last};
            const std::vector<std::uint64_t> words = to_words(settled);
            data.insert(data.end(), words.begin(), words.end());
            talk.part(std::move(data));
        };
        const zeroset::result r = values_of(j).find(opts);
        const bool stopped = r.outcome == zeroset::status::stopped;
        if (stopped) {
            zeroset::result kept = r;
            kept.work_done = 0; // the settled pieces' words carry their work
            talk.kept(to_words(kept));
        }
        talk.finish(rank_costs{stopped, 0, r.peak_table_bytes, static_cast<std::uint64_t>(r.used.threads)});
    } catch (...) {
        talk.fail(describe(std::current_exception(), j.rank));
    }
}

// Rank 0: the queue of pieces, its own search of them, and the answer of
// their claims combined; the job's status.
int lead_pieces(const leader_state &st, const job &j, const node_share &node, int ranks, clock::time_point started)
{
    zeroset::options whole_opts = options_on_node(st.request, node);
    whole_opts.method = zeroset::engine::quarters;
    whole_opts.limit = j.limit;
    const zeroset::plan whole = values_of(j).plan(whole_opts);
    std::optional<std::uint64_t> from;
    std::vector<std::vector<std::size_t>> earlier;
    if (j.resume != no_resume) {
        from = j.resume;
        earlier = st.from->saved->subsets;
    } else if (st.from && st.from->saved) {
        // A stop among the masks searched first keeps no residue: those masks
        // are searched again, and what the earlier run found is kept.
        earlier = st.from->saved->subsets;
    }
    piece_queue queue(j, node, whole, from, earlier);
    std::vector<failure> failures;
    rank_costs others;
    std::uint64_t threads = 0;
    std::optional<cli::checkpoint_writer> writer;
    cli::checkpoint_report written(tell_checkpoint);
    try {
        if (st.from) {
            const auto every = std::chrono::milliseconds(static_cast<long long>(st.request.checkpoint_every * 1000));
            writer.emplace(
                st.request.checkpoint, [&queue] { return queue.changes(); },
                [&] { return cli::checkpoint_of(st.from->question, queue.whole(), whole.ordered_bits); }, every,
                &written);
        }
    } catch (...) {
        // Before anything is searched: every rank is told to end.
        failures.push_back(describe(std::current_exception(), 0));
    }
    {
        std::stop_source job_stop;
        const rank_stop stop(job_stop.get_token(), st.request.time_limit);
        const std::stop_callback forward(stop.token(), [&job_stop] { job_stop.request_stop(); });
        if (!failures.empty()) {
            job_stop.request_stop();
        }
        coordinator serve(handout{[&queue] {
                                      const auto r = queue.next();
                                      return r ? std::optional(zeroset::mask_range{r->first, r->last}) : std::nullopt;
                                  },
                                  [&queue](const std::vector<std::uint64_t> &data) { return queue.settle(data); },
                                  [&queue] { queue.stop(); },
                                  [&queue, &j](const std::vector<std::uint64_t> &data) {
                                      const std::optional<zeroset::result> r =
                                          result_from_words(data, j.values.size(), j.target);
                                      if (r) {
                                          queue.keep(*r);
                                      }
                                      return r.has_value();
                                  }},
                          ranks, job_stop);
        try {
            if (!job_stop.stop_requested()) {
                zeroset::options opts = residue_options(j, node);
                opts.stop = job_stop.get_token();
                opts.residues.next = [&queue] { return queue.next(); };
                opts.residues.done = [&queue](const zeroset::residue_range &range, const zeroset::result &settled) {
                    if (!queue.settle(range, settled)) {
                        throw std::logic_error("a range of residues that was never handed out was settled");
                    }
                };
                const zeroset::result r = values_of(j).find(opts);
                threads = static_cast<std::uint64_t>(r.used.threads);
                if (r.outcome == zeroset::status::stopped) {
                    zeroset::result kept = r;
                    kept.work_done = 0; // the settled pieces carry their work
                    queue.keep(kept);
                    job_stop.request_stop();
                }
            }
        } catch (...) {
            failures.push_back(describe(std::current_exception(), 0));
            job_stop.request_stop();
        }
        others = serve.join();
        failures.insert(failures.end(), serve.failures().begin(), serve.failures().end());
    }
    if (writer) {
        try {
            writer->finish();
        } catch (...) {
            failures.push_back(describe(std::current_exception(), 0));
        }
    }
    if (!failures.empty()) {
        return report(failures, st.request);
    }
    try {
        const zeroset::claim c = queue.whole();
        zeroset::result r;
        r.used = whole;
        r.used.threads = static_cast<int>(std::min<std::uint64_t>(threads + others.threads, zeroset::max_threads));
        r.outcome = c.state;
        r.proven_residue = c.proven_residue;
        r.proven_below = c.proven_below.value_or(0);
        const bool masks = j.values.size() <= 64;
        for (const auto &indices : c.kept) {
            r.subsets.push_back(zeroset::subset{
                indices, masks ? std::optional(zeroset::mask_of(indices)) : std::nullopt, j.target, {}});
        }
        r.proven_first = c.settled() ? r.subsets.size() : 0;
        r.count = c.count;
        r.counted_sizes = c.counted_sizes;
        r.work_done = queue.work();
        r.peak_table_bytes = queue.peak_bytes();
        r.seconds = std::chrono::duration<double>(clock::now() - started).count();
        const int status = print_and_status(st, j.target, r, std::cout);
        if (!written.unwritten().empty()) {
            std::cerr << written.unwritten() << "\n";
            return 2;
        }
        return status;
    } catch (...) {
        return report({describe(std::current_exception(), 0)}, st.request);
    }
}

int run(const std::vector<std::string> &args, int rank, int ranks)
{
    const auto started = clock::now();
    leader_state st;
    job j;
    j.rank = rank;
    const node_share node = share_of_node(); // collective: every rank calls it
    if (rank == 0) {
        j = lead(args, ranks, node, st);
    }
    share_job(args, j, rank);
    j.rank = rank;
    // Only rank 0's status counts: mpirun passes on the first nonzero one,
    // and another rank's could end the job before rank 0 has printed.
    if (j.how == mode::exit_now) {
        return rank == 0 ? j.status : 0;
    }
    std::vector<std::uint64_t> final_status{0};
    if (rank == 0) {
        final_status[0] =
            static_cast<std::uint64_t>(j.how == mode::alone      ? search_alone(st, j, node)
                                       : j.how == mode::residues ? lead_pieces(st, j, node, ranks, started)
                                                                 : lead_ranges(st, j, node, ranks, started));
    } else if (j.how == mode::ranged) {
        search_ranges(j, node, rank);
    } else if (j.how == mode::residues) {
        search_pieces(j, node);
    }
    broadcast(final_status, 1);
    return rank == 0 ? static_cast<int>(final_status[0]) : 0;
}

} // namespace

} // namespace zeroset::mpi

int main(int argc, char **argv)
{
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
    int rank = 0;
    int ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    if (provided < MPI_THREAD_SERIALIZED) {
        if (rank == 0) {
            std::cerr << "zeroset-mpi: this MPI library does not let threads take turns calling it "
                         "(MPI_THREAD_SERIALIZED)\n";
        }
        MPI_Abort(MPI_COMM_WORLD, 2);
    }
    // Standard output as zeroset writes it: a write that fails (a full disk)
    // is reported with status 2, and a reader that left early ends the job
    // quietly with 141, instead of either being lost.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    std::ios::sync_with_stdio(false);
    zeroset::cli::fd_output standard_output(STDOUT_FILENO);
    std::streambuf *const console = std::cout.rdbuf(&standard_output);
    const std::vector<std::string> args(argv + 1, argv + argc);
    int status = 2;
    try {
        status = zeroset::mpi::run(args, rank, ranks);
    } catch (const std::exception &e) {
        std::cerr << "zeroset-mpi (rank " << rank << "): " << e.what() << "\n";
        // The other ranks may be waiting on this one.
        MPI_Abort(MPI_COMM_WORLD, 2);
    }
    std::cout.flush();
    std::cout.rdbuf(console);
    // Only rank 0 writes the answer, and only its status counts.
    if (rank == 0) {
        status = zeroset::cli::status_after_output(status, standard_output.error(), std::cerr, "zeroset-mpi");
    }
    MPI_Finalize();
    return status;
}
