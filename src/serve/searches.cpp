/*
 * Runs each search on a thread of its own and keeps it in a map under its id until its result is
 * forgotten. searches::start admits a job against the number of searches and the memory left,
 * search::run computes the outcome and publishes it, and searches::tend joins ended threads, stops
 * abandoned searches and erases old results. Two kinds of mutex are at work: the map's is taken
 * before a search's own, never the other way round. The atomics done_, fraction_ and seen_ are
 * read without the search's mutex.
 */
#include "searches.h"

#include <commands.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <vector>

namespace zeroset::serve {

namespace {

// 128 random bits: an id that another client cannot guess.
std::string new_id()
{
    std::random_device device;
    std::ostringstream out;
    out << std::hex;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t word = device();
        // The width lasts for one output only, so it is set for each word; unpadded, 0x1f would
        // print as "1f" instead of "0000001f" and ids would differ in length.
        out.width(8);
        out.fill('0');
        out << word;
    }
    return out.str();
}

double seconds_since(clock::time_point t)
{
    return std::chrono::duration<double>(clock::now() - t).count();
}

} // namespace

// The first reason wins, and a search that already has its outcome records none, so a late stop
// does not make a finished search look stopped.
void search::stop(const std::string &why)
{
    {
        const std::lock_guard lock(mutex_);
        if (stopped_by_.empty() && !outcome_) {
            stopped_by_ = why;
        }
    }
    // Requested after the reason is stored, so that the stopped_by callback of run_statement finds
    // it, and outside the lock, because request_stop runs registered stop callbacks on this very
    // thread.
    stop_.request_stop();
}

std::optional<outcome> search::wait_for(clock::duration wait)
{
    std::unique_lock lock(mutex_);
    // The predicate covers an end that came before the wait and spurious wake-ups. On a timeout
    // outcome_ is still empty, and so is the copy returned.
    ended_.wait_for(lock, wait, [this] { return outcome_.has_value(); });
    return outcome_;
}

nlohmann::ordered_json search::state()
{
    const std::lock_guard lock(mutex_);
    nlohmann::ordered_json j;
    j["id"] = id_;
    j["state"] = outcome_ ? "done" : "running";
    const double fraction = outcome_ ? 1.0 : fraction_.load();
    // Time since the start less time since the end: started 12 s ago and finished 2 s ago gives 10
    // s, which no longer grows once the search is done.
    const double seconds = seconds_since(started_) - (outcome_ ? seconds_since(finished_) : 0.0);
    j["fraction"] = fraction;
    // Ten seconds at fraction 0.25 leave 10 * 0.75 / 0.25 = 30 seconds; at fraction 0 the division
    // is avoided and null is sent.
    j["seconds"] = seconds;
    // From the rate so far; unknown until some of the space is covered.
    j["seconds_left"] = !outcome_ && fraction > 0 ? nlohmann::ordered_json(seconds * (1 - fraction) / fraction)
                                                  : nlohmann::ordered_json();
    j["stopped_by"] = stopped_by_.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(stopped_by_);
    if (outcome_) {
        j["status"] = outcome_->status;
        const auto body = nlohmann::ordered_json::parse(outcome_->body);
        if (outcome_->status == 200) {
            j["answer"] = body;
            j["text"] = outcome_->text;
        } else {
            j["error"] = body["error"];
            j["field"] = body["field"];
        }
    }
    return j;
}

std::optional<outcome> search::done()
{
    const std::lock_guard lock(mutex_);
    return outcome_;
}

// find's search: the command's JSON answer, and its text.
void search::run_find(outcome &result)
{
    cli::search_control control;
    control.stop = stop_.get_token();
    // The fraction is atomic, so progress is stored without the lock while state() reads it from
    // another thread.
    control.progress = [this](double fraction) { fraction_.store(fraction); };
    const cli::answer a = cli::find_answer(job_.request, job_.values, job_.target, job_.planned, control);
    result.body = cli::json_text(cli::to_json(a));
    std::ostringstream text;
    cli::print_text(text, a);
    result.text = text.str();
}

// A statement's search: the command's JSON answer, stopped by the search's
// stop or at its time limit, its progress the payments settled.
void search::run_statement(outcome &result)
{
    const statement_job &statement = *job_.statement;
    std::atomic<bool> timed_out{false};
    // Counted from the construction of the search, not from the start of this thread.
    const auto deadline =
        started_ + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(statement.time_limit));
    // The jthread's destructor requests its stop and joins it, also when reconcile_answer throws,
    // so the timer is gone before timed_out, declared above it, is destroyed. The flag is set
    // before the stop so that stopped_by can tell the reason.
    const std::jthread timer([this, &timed_out, deadline](const std::stop_token &quit) {
        if (zeroset::sleep_until(quit, deadline)) {
            timed_out.store(true);
            stop_.request_stop();
        }
    });
    cli::reconcile_control control;
    control.stop = stop_.get_token();
    control.memory_budget = statement.memory;
    control.progress = [this](std::size_t settled, std::size_t payments) {
        fraction_.store(static_cast<double>(settled) / static_cast<double>(payments));
    };
    control.stopped_by = [this, &timed_out] {
        const std::lock_guard lock(mutex_);
        // A reason given to stop() goes before the time limit; with neither, the string is empty.
        return stopped_by_.empty() && timed_out.load() ? std::string("the time limit") : stopped_by_;
    };
    cli::reconcile_reply reply = cli::reconcile_answer(statement.question, control);
    result.body = std::move(reply.json);
    result.text = std::move(reply.text);
    result.marked = std::move(reply.marked);
    result.marked_type = reply.workbook ? "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
                                        : "text/csv; charset=utf-8";
}

// The body of the search's thread: the status stays 200 unless a handler below sets another, and
// each handler turns its exception into the JSON error that state() later takes apart.
void search::run()
{
    outcome result;
    try {
        if (job_.statement) {
            run_statement(result);
        } else {
            run_find(result);
        }
    } catch (const cli::statement_refusal &e) {
        result.status = library_status(e.kind());
        result.body = cli::json_text(error_json(e.what(), {}));
    } catch (const zeroset::error &e) {
        result.status = library_status(e.kind());
        result.body = cli::json_text(
            error_json(cli::library_message(e, job_.values.rows, job_.request.file, "zeroset serve"), {}));
    } catch (const std::bad_alloc &) {
        result.status = 507;
        result.body = cli::json_text(error_json("zeroset serve: the machine refused the memory of this search", {}));
    }
    {
        // The outcome and its time are set under one lock, so state() cannot see one without the
        // other.
        const std::lock_guard lock(mutex_);
        outcome_ = std::move(result);
        finished_ = clock::now();
    }
    // Set after finished_ is written: tend() reads finished_ without the search's lock once it
    // sees this flag. From here on the search counts neither as running nor as holding memory.
    done_.store(true);
    ended_.notify_all();
}

// tender_ is the last member declared, so its thread starts when the limits, the mutex and the map
// already exist.
searches::searches(const limits &limits) : limits_(limits), tender_([this](const std::stop_token &quit) { tend(quit); })
{
}

// The tender goes first, so that nothing else joins or erases searches in the loop below. stop_all
// takes the map's mutex itself and must come before the lock here. Joining under that mutex cannot
// deadlock, since run() takes only the search's own.
searches::~searches()
{
    tender_.request_stop();
    tender_.join();
    stop_all("the server stopped");
    const std::lock_guard lock(mutex_);
    for (auto &[id, s] : all_) {
        if (s->thread_.joinable()) {
            s->thread_.join();
        }
    }
}

std::shared_ptr<search> searches::start(job work, bool followed)
{
    // Held to the end, so that counting, reserving memory and inserting are one step and two
    // requests cannot both take the last place.
    const std::lock_guard lock(mutex_);
    std::size_t running = 0;
    for (const auto &[id, s] : all_) {
        running += s->done_.load() ? 0 : 1;
    }
    if (running >= limits_.max_searches) {
        throw refusal(429, "zeroset serve: " + std::to_string(running) +
                               " searches are running, as many as this server runs at once (zeroset serve "
                               "--searches); try again when one ends");
    }
    std::size_t held = 0;
    for (const auto &[id, s] : all_) {
        held += s->done_.load() ? 0 : s->bytes_;
    }
    // Compared before subtracting, because the difference is unsigned and would wrap round if more
    // were held than the limit.
    const std::size_t free = limits_.memory > held ? limits_.memory - held : 0;
    std::size_t bytes = 0;
    if (work.statement) {
        // Its payments share the budget it is given, within what is left.
        if (free == 0) {
            plan_within(work, free, held, limits_); // refused as a search is when nothing is left
        }
        // A statement is given less rather than refused: asking for 6 GiB with 4 GiB free, it runs
        // with 4 and reserves 4.
        work.statement->memory = std::min(work.statement->memory, free);
        bytes = work.statement->memory;
    } else {
        // A search that asked for no more than is free keeps the plan it came with.
        if (cli::parse_size(work.request.memory) > free) {
            plan_within(work, free, held, limits_);
        }
        // What the search runs holds, one subset more included.
        bytes = planned_bytes(cli::plan_run(work.request, work.values, work.target, work.planned).plan);
    }
    auto s = std::make_shared<search>(new_id(), std::move(work), followed);
    s->bytes_ = bytes;
    all_.emplace(s->id(), s);
    // The thread uses the search, which the map keeps until it is joined.
    s->thread_ = std::thread([raw = s.get()] { raw->run(); });
    return s;
}

// A search that is not followed is reported as unknown. A successful lookup also counts as asking,
// which puts off its being stopped as abandoned.
std::shared_ptr<search> searches::find(const std::string &id)
{
    const std::lock_guard lock(mutex_);
    const auto it = all_.find(id);
    if (it == all_.end() || !it->second->followed_) {
        return nullptr;
    }
    it->second->seen();
    return it->second;
}

std::size_t searches::running()
{
    const std::lock_guard lock(mutex_);
    std::size_t running = 0;
    for (const auto &[id, s] : all_) {
        running += s->done_.load() ? 0 : 1;
    }
    return running;
}

std::size_t searches::held()
{
    const std::lock_guard lock(mutex_);
    std::size_t held = 0;
    for (const auto &[id, s] : all_) {
        held += s->done_.load() ? 0 : s->bytes_;
    }
    return held;
}

// Only asks for the stop and returns at once; the threads are joined by tend() or the destructor.
void searches::stop_all(const std::string &why)
{
    const std::lock_guard lock(mutex_);
    for (auto &[id, s] : all_) {
        s->stop(why);
    }
}

void searches::tend(const std::stop_token &quit)
{
    const auto abandoned =
        std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(limits_.abandoned));
    while (!quit.stop_requested()) {
        // One pass about every 50 ms, slept without the lock so that requests are not held up; a
        // stop request ends the sleep early.
        zeroset::sleep_until(quit, clock::now() + std::chrono::milliseconds(50));
        const std::lock_guard lock(mutex_);
        const auto now = clock::now();
        std::vector<std::pair<clock::time_point, std::string>> finished;
        for (auto it = all_.begin(); it != all_.end();) {
            search &s = *it->second;
            if (!s.done_.load()) {
                // seen_ holds a bare tick count, so that it can be atomic, and is made a time
                // point again here.
                if (s.followed_ && now - clock::time_point(clock::duration(s.seen_.load())) > abandoned) {
                    s.stop("no one asked about it for " + nlohmann::json(limits_.abandoned).dump() + " s");
                }
                ++it;
                continue;
            }
            // The thread has set done_, its last step but one, so this join is short. It must come
            // before the erase: destroying a joinable std::thread ends the program.
            if (s.thread_.joinable()) {
                s.thread_.join();
            }
            // A search waited for on its connection has been answered there.
            if (!s.followed_ || seconds_since(s.finished_) > limits_.kept) {
                it = all_.erase(it);
                continue;
            }
            finished.emplace_back(s.finished_, it->first);
            ++it;
        }
        if (finished.size() > limits_.kept_most) {
            std::sort(finished.begin(), finished.end());
            // With 67 finished and 64 kept, k runs over 0 to 2: the three that ended first, as the
            // pairs sort by time. Whoever still holds a shared_ptr to one keeps its outcome.
            for (std::size_t k = 0; k + limits_.kept_most < finished.size(); ++k) {
                all_.erase(finished[k].second);
            }
        }
    }
}

} // namespace zeroset::serve
