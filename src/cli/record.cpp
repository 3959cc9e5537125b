/*
 * Gives a search question a hash that names it, writes files so that a reader sees the old or the
 * new content whole, reads shard records back and joins them into one answer. Records go through
 * read_record, which places JSON errors by line and column, and then to merge. merge first refuses
 * sets that do not belong together or leave gaps, and after those checks walks the parts in order
 * of their masks. What it reports as proven ends at the first part that was stopped, unless the
 * limit was reached before.
 */
#include "record.h"

#include "input.h"

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <unistd.h>

namespace zeroset::cli {

namespace {

// Writes eight bytes, least significant first, whatever the machine's own byte order: 258 becomes
// 02 01 and six zero bytes.
void append_le(std::string &bytes, std::uint64_t v)
{
    for (int k = 0; k < 8; ++k) {
        bytes += static_cast<char>(v & 0xffU);
        v >>= 8U;
    }
}

std::string system_error(int code)
{
    return std::strerror(code);
}

} // namespace

std::string fingerprint(std::span<const std::int64_t> values, std::int64_t target)
{
    // A fixed byte layout, so that every machine of a distributed run agrees.
    std::string bytes = "zeroset input 1";
    // The count goes in before the values, so a list of another length cannot give the same bytes
    // by shifting a value into the target's place.
    append_le(bytes, values.size());
    for (const std::int64_t v : values) {
        // The cast keeps the two's complement bits, so -1 is hashed as eight ff bytes.
        append_le(bytes, static_cast<std::uint64_t>(v));
    }
    append_le(bytes, static_cast<std::uint64_t>(target));
    const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
    std::ostringstream out;
    // Each half is padded to 16 digits, so the text has one length and leading zeros survive; setw
    // holds for one output and must be repeated.
    out << "xxh3-128:" << std::hex << std::setfill('0') << std::setw(16) << h.high64 << std::setw(16) << h.low64;
    return out.str();
}

void write_file_atomically(const std::string &path, std::string_view content)
{
    // The temporary file lies in the same directory as path, so the rename stays within one file
    // system; the process number keeps two processes from writing to the same temporary file.
    const std::string temporary = path + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw input_error(path + ": cannot write the record: " + system_error(errno));
        }
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Without the flush a full disk could show up only when the destructor closes the stream,
        // where the error would be lost and a short file renamed into place.
        out.flush();
        if (!out) {
            // errno is copied first because std::remove may change it.
            const int code = errno;
            std::remove(temporary.c_str());
            throw input_error(path + ": cannot write the record: " + system_error(code));
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        std::remove(temporary.c_str());
        throw input_error(path + ": cannot write the record: " + system_error(code));
    }
}

answer read_record(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw input_error(path + ": cannot read: " + system_error(errno));
    }
    std::ostringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    nlohmann::ordered_json j;
    try {
        j = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::ordered_json::parse_error &e) {
        // nlohmann counts bytes from 1; turn that into a line and column.
        const std::size_t at = std::min<std::size_t>(e.byte == 0 ? 0 : e.byte - 1, text.size());
        const auto line = 1 + static_cast<std::size_t>(
                                  std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        const std::size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t column = start == std::string::npos || at == 0 ? at + 1 : at - start;
        std::string what = e.what();
        const std::size_t colon = what.find("error: ");
        reject_at(path, line, column,
                  "not a zeroset record: " + (colon == std::string::npos ? what : what.substr(colon + 7)));
    }
    return answer_from_json(j, path);
}

namespace {

std::string shard_name(const answer &a)
{
    return "shard " + std::to_string(a.part.part) + " of " + std::to_string(a.part.of);
}

// A run that began above the start of its part does not cover the part even if it ran to its end.
// merge has already refused such records, so there the outcome decides.
bool complete(const answer &a)
{
    const bool resumed = a.searched_from && a.space && *a.searched_from > a.space->first;
    return a.outcome != zeroset::status::stopped && !resumed;
}

} // namespace

answer merge(const std::vector<answer> &records, const std::vector<std::string> &names)
{
    // names must hold one entry per record, in the same order: messages index it by the record's
    // place.
    if (records.empty()) {
        throw input_error("zeroset merge: no records given");
    }
    const answer &first = records.front();
    const auto same = [&](std::size_t k, bool equal, const std::string &what) {
        if (!equal) {
            throw input_error(names[k] + ": another " + what + " than " + names.front() +
                              "; every record must come from the same input, target and split");
        }
    };
    for (std::size_t k = 0; k < records.size(); ++k) {
        const answer &r = records[k];
        same(k, r.fingerprint == first.fingerprint && r.values == first.values && r.target == first.target,
             "input or target (fingerprint " + r.fingerprint + ", not " + first.fingerprint + ")");
        same(k, r.decimals == first.decimals, "--decimals");
        same(k, r.limit == first.limit, "--limit");
        same(k, r.part.of == first.part.of, "number of shards");
        // Past this check a split into several shards has a space in each record, which the merged
        // range further down relies on when it dereferences the first and last part.
        if (!r.space && r.part.of > 1) {
            throw input_error(names[k] + ": a shard record without its part of the space");
        }
        if (r.searched_from && r.space && *r.searched_from > r.space->first) {
            throw input_error(names[k] + ": the record of a resumed run covers " + shard_name(r) + " only from mask " +
                              std::to_string(*r.searched_from) + "; rerun the shard whole, or merge without it");
        }
        for (const auto &s : r.subsets) {
            if (r.values <= 64 && !s.mask) {
                throw input_error(names[k] + ": a subset without its mask");
            }
        }
    }
    // Indices are sorted instead of the records, so that names[k] still belongs to records[k].
    std::vector<std::size_t> order(records.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
    }
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return records[a].part.part < records[b].part.part; });
    for (std::size_t k = 0; k + 1 < order.size(); ++k) {
        if (records[order[k]].part.part == records[order[k + 1]].part.part) {
            throw input_error(names[order[k + 1]] + ": " + shard_name(records[order[k]]) + " was given twice (also " +
                              names[order[k]] + ")");
        }
    }
    // The numbers are now ascending and distinct, so each jump is a gap: with shards 2 and 5 of 5
    // given, this collects 1, 3, 4.
    std::uint64_t expected = 1;
    std::string missing;
    for (const std::size_t k : order) {
        while (expected < records[k].part.part) {
            missing += (missing.empty() ? "" : ", ") + std::to_string(expected++);
        }
        ++expected;
    }
    while (expected <= first.part.of && missing.size() < 200) {
        missing += (missing.empty() ? "" : ", ") + std::to_string(expected++);
    }
    if (!missing.empty()) {
        throw input_error("zeroset merge: the records of shard(s) " + missing + " of " + std::to_string(first.part.of) +
                          " are missing; every shard must be given");
    }
    // The parts must tile the space in order.
    for (std::size_t k = 0; k + 1 < order.size(); ++k) {
        const answer &a = records[order[k]];
        const answer &b = records[order[k + 1]];
        if (a.space && b.space && a.space->last + 1 != b.space->first) {
            throw input_error(names[order[k + 1]] + ": " + shard_name(b) + " does not start where " + shard_name(a) +
                              " ends");
        }
    }

    // The copy carries over what the records were checked to share; the fields that describe a
    // single run are reset or added up below.
    answer merged = first;
    merged.input = first.input;
    merged.part = zeroset::shard{1, 1};
    merged.engine = "merge";
    merged.plan.reset();
    merged.records = records.size();
    merged.stopped_shards.clear();
    for (const std::size_t k : order) {
        if (!complete(records[k])) {
            merged.stopped_shards.push_back(records[k].part.part);
        }
    }
    merged.subsets.clear();
    merged.seconds = 0;
    merged.work_done = 0;
    merged.peak_table_bytes = 0;
    if (first.space) {
        merged.space = zeroset::mask_range{records[order.front()].space->first, records[order.back()].space->last};
        merged.searched_from = merged.space->first;
    }
    for (const auto &r : records) {
        merged.seconds += r.seconds;
        merged.work_done += r.work_done;
        merged.peak_table_bytes = std::max(merged.peak_table_bytes, r.peak_table_bytes);
    }

    // Walk the parts in order: a complete part contributes its smallest
    // subsets; the first incomplete one contributes those below the point it
    // proved, and ends what is proven.
    bool proven = true;
    std::vector<found_subset> unproven;
    for (const std::size_t k : order) {
        // Reaching the limit from proven parts settles the answer whatever comes later: with limit
        // 2 and two subsets in a complete shard 1, a stopped shard 2 does not matter.
        if (merged.subsets.size() == merged.limit) {
            break;
        }
        const answer &r = records[k];
        if (proven && complete(r)) {
            for (const auto &s : r.subsets) {
                if (merged.subsets.size() < merged.limit) {
                    merged.subsets.push_back(s);
                }
            }
            continue;
        }
        if (proven) {
            // Without a proven point the bound is 0, and none of this part's subsets counts as
            // proven.
            const std::uint64_t below = r.proven_below.value_or(0);
            for (const auto &s : r.subsets) {
                if (s.mask && *s.mask < below && merged.subsets.size() < merged.limit) {
                    merged.subsets.push_back(s);
                } else {
                    unproven.push_back(s);
                }
            }
            // A stopped part can still complete the answer: with limit 1, a subset of mask 40
            // below a proven point of 50 is enough, and proven stays true.
            if (merged.subsets.size() == merged.limit) {
                break;
            }
            proven = false;
            merged.proven_below = r.proven_below;
            continue;
        }
        // Once one part is incomplete, subsets of later parts are true sums but no longer known to
        // be the smallest, even if their own part was finished.
        unproven.insert(unproven.end(), r.subsets.begin(), r.subsets.end());
    }
    if (proven) {
        merged.outcome = merged.subsets.empty() ? zeroset::status::none : zeroset::status::found;
        if (merged.space) {
            // As the library reports a proven answer: the end of the space.
            merged.proven_below = merged.space->last + 1;
        }
    } else {
        merged.outcome = zeroset::status::stopped;
        merged.subsets.insert(merged.subsets.end(), unproven.begin(), unproven.end());
        std::sort(merged.subsets.begin(), merged.subsets.end(),
                  [](const found_subset &a, const found_subset &b) { return a.mask < b.mask; });
        if (merged.subsets.size() > merged.limit) {
            merged.subsets.resize(merged.limit);
        }
    }
    return merged;
}

} // namespace zeroset::cli
