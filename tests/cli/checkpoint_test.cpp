// The ledger behind checkpoints and MPI ranks, and the checkpoint file.
#include "checkpoint.h"
#include "input.h"
#include "record.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>
#include <unistd.h>

namespace zeroset::cli {
namespace {

// The highest mask of 64 values. Adding one wraps to 0, so an end of space of 2^64 shows up as 0
// in 64 bits.
constexpr std::uint64_t all = ~std::uint64_t{0};

// Takes ranges until the ledger has no more and returns them unsettled, in the order handed out.
// The caller settles them with done(). As no answer is reported meanwhile, none can cut the
// sequence short.
std::vector<zeroset::mask_range> drain(ledger &book)
{
    std::vector<zeroset::mask_range> handed;
    while (const auto r = book.next()) {
        handed.push_back(*r);
    }
    return handed;
}

TEST(Ledger, HandsOutTheSpaceInOrderAlignedAndWhole)
{
    struct cut {
        zeroset::mask_range space;
        // The first mask still to be searched; the ranges begin here when it lies above the start
        // of the space.
        std::uint64_t start;
        std::uint64_t step;
    };
    // With {37, 900}, start 100 and step 128 the ranges are 100 to 127, 128 to 255 and so on, the
    // last being 768 to 900. The spaces that end at the highest mask catch an end of range that is
    // computed past 2^64 and wraps.
    const cut cases[] = {
        {{1, 1023}, 1, 64},        {{1, 1000}, 1, 256},     {{37, 900}, 100, 128}, {{5, 5}, 1, 8},
        {{1, all}, 1, 1ULL << 60}, {{all - 10, all}, 1, 4}, {{1, 1}, 1, 1},
    };
    for (const cut &c : cases) {
        ledger book(c.space, c.start, {}, 1, c.step);
        const auto handed = drain(book);
        // An assertion that ends the test, because front() and back() below must not be called on
        // an empty vector.
        ASSERT_FALSE(handed.empty());
        EXPECT_EQ(handed.front().first, std::max(c.space.first, c.start));
        EXPECT_EQ(handed.back().last, c.space.last);
        for (std::size_t k = 0; k < handed.size(); ++k) {
            EXPECT_LE(handed[k].first, handed[k].last);
            // The last range is left out: it ends with the space, which need not be at a multiple
            // of the step.
            if (k + 1 < handed.size()) {
                EXPECT_EQ(handed[k].last + 1, handed[k + 1].first);
                EXPECT_EQ((handed[k].last + 1) % c.step, 0U) << "ranges end at multiples of the step";
            }
        }
        EXPECT_FALSE(book.snapshot().complete) << "nothing is settled yet";
        for (const auto &r : handed) {
            book.done(r, {});
        }
        const ledger::state s = book.snapshot();
        EXPECT_TRUE(s.complete);
        // For a space that ends at the highest mask the sum wraps, so the expected value is 0,
        // standing for 2^64.
        EXPECT_EQ(s.proven_below, c.space.last + 1);
        EXPECT_DOUBLE_EQ(s.settled_fraction, 1.0);
    }
}

TEST(Ledger, ProvenBelowTheLowestRangeNotSettled)
{
    // Eight ranges: 1 to 127, 128 to 255, and so on up to 896 to 1023.
    ledger book({1, 1023}, 1, {}, 1, 128);
    const auto handed = drain(book);
    ASSERT_EQ(handed.size(), 8U);
    // Settled out of order, as ranks finish.
    const std::size_t order[] = {3, 1, 0, 2, 7, 5, 6, 4};
    // Settling ranges 3 and 1 proves nothing while range 0 is open. Range 0 then joins with 1 and
    // proves up to 256, and range 2 joins with 3 and proves up to 512. Ranges 7, 5 and 6 wait for
    // range 4, which brings it to 1024 at once.
    const std::uint64_t expected[] = {1, 1, 256, 512, 512, 512, 512, 1024};
    for (std::size_t k = 0; k < 8; ++k) {
        book.done(handed[order[k]], {});
        EXPECT_EQ(book.snapshot().proven_below, expected[k]) << "after settling range " << order[k];
    }
    // A range reported twice, or never handed out, changes nothing.
    book.done(handed[0], {5});
    // The answers that come with such a report are dropped too: neither 5 nor 2500 may appear in
    // what was found.
    book.done({2000, 3000}, {2500});
    EXPECT_TRUE(book.snapshot().found.empty());
}

TEST(Ledger, NothingAboveTheAnswerIsHandedOutAndTheAnswerIsProvenBelow)
{
    for (const std::size_t limit : {1U, 2U}) {
        ledger book({1, 4095}, 1, {}, limit, 256);
        const auto first = book.next();
        const auto second = book.next();
        // Masks 512 to 767, out but not settled when the answers arrive. It stays open to the end
        // and must not keep the ledger from being complete.
        const auto third = book.next();
        ASSERT_TRUE(first && second && third);
        book.done(*second, {300, 400});
        // Answers in the second range: with limit 1 (bound 300) and limit 2
        // (bound 400) every further range lies above them.
        EXPECT_FALSE(book.next().has_value());
        EXPECT_FALSE(book.snapshot().complete) << "the first range is not settled";
        book.done(*first, {});
        const ledger::state s = book.snapshot();
        EXPECT_TRUE(s.complete) << "the third range lies above the answer";
        // The end of the whole space and not 512, where the settled ranges end: once the answer is
        // certain, what lies above it no longer matters.
        EXPECT_EQ(s.proven_below, 4096U);
        // Only the smallest answers up to the limit are kept, so with limit 1 the 400 from the
        // same report is gone.
        EXPECT_EQ(s.found, (limit == 1 ? std::vector<std::uint64_t>{300} : std::vector<std::uint64_t>{300, 400}));
    }
    // A smaller answer settled later replaces a larger one.
    ledger book({1, 4095}, 1, {}, 1, 1024);
    const auto handed = drain(book);
    book.done(handed[2], {2100});
    book.done(handed[1], {1500});
    book.done(handed[0], {});
    EXPECT_EQ(book.snapshot().found, std::vector<std::uint64_t>{1500});
    // Complete although the top range was never settled: ranges 0 and 1 are settled and the rest
    // lies above 1500.
    EXPECT_TRUE(book.snapshot().complete);
}

TEST(Ledger, EarlierMasksCountTowardsTheLimit)
{
    // The arguments are the space, the first mask to search, the masks found earlier, the limit
    // and the step. Two earlier masks already meet the limit of 2, so there is nothing to hand
    // out.
    ledger done_already({1, 4095}, 2048, {7, 9}, 2, 256);
    EXPECT_TRUE(done_already.snapshot().complete);
    EXPECT_FALSE(done_already.next().has_value());

    ledger one_more({1, 4095}, 2048, {7}, 2, 256);
    const auto r = one_more.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 2048U);
    one_more.done(*r, {2100});
    EXPECT_EQ(one_more.snapshot().found, (std::vector<std::uint64_t>{7, 2100}));
    // One range, 2048 to 2303, is enough: it is the lowest one open, and 2100 with the earlier 7
    // reaches the limit.
    EXPECT_TRUE(one_more.snapshot().complete);
}

TEST(Ledger, StopHandsOutNoMore)
{
    ledger book({1, 4095}, 1, {}, 1, 256);
    const auto r = book.next();
    // Stops new ranges only. The range already out can still be settled, which moves the proven
    // end from 1 to 256.
    book.stop();
    EXPECT_FALSE(book.next().has_value());
    EXPECT_EQ(book.snapshot().proven_below, 1U);
    book.done(*r, {});
    EXPECT_EQ(book.snapshot().proven_below, 256U);
    // Masks from 256 on were never searched and no answer lies below them, so stopping does not
    // count as finishing.
    EXPECT_FALSE(book.snapshot().complete);
}

// Builds a search result with just an outcome, a proven end and the masks found. The other fields
// keep their defaults, so tests that use it must not depend on them.
zeroset::result searched(zeroset::status outcome, std::uint64_t proven_below, const std::vector<std::uint64_t> &masks)
{
    zeroset::result r;
    r.outcome = outcome;
    r.proven_below = proven_below;
    for (const std::uint64_t m : masks) {
        // Only the mask is filled in; the positions and the remaining fields of the subset are
        // left empty or zero.
        r.subsets.push_back(zeroset::subset{{}, m, 0, {}});
    }
    return r;
}

TEST(Ledger, WhatTheSearchProvedInsideARangeIsKept)
{
    struct run {
        const char *name;
        std::size_t limit;
        std::uint64_t start;
        std::vector<std::uint64_t> earlier;
        std::size_t handed; // ranges of 256 handed out; the first settled by done()
        zeroset::result result;
        std::uint64_t proven_below;
        std::vector<std::uint64_t> found;
        bool complete;
    };
    // The first row has 1 to 255 settled and the search stopped at 300 inside 256 to 511, so 300
    // is proven and 280 kept, one short of the limit. In the third the search claims 1000, but
    // only 1 to 255 was handed out, so no more than 256 counts. In the last, 2400 lies in the
    // second range, 2304 to 2559, and makes two with the earlier 7.
    const run runs[] = {
        {"stopped inside the second range",
         2,
         1,
         {},
         2,
         searched(zeroset::status::stopped, 300, {280}),
         300,
         {280},
         false},
        {"found in a range it never reported done",
         1,
         1,
         {},
         2,
         searched(zeroset::status::found, 4096, {300}),
         4096,
         {300},
         true},
        {"proven past what was handed out", 1, 1, {}, 1, searched(zeroset::status::stopped, 1000, {}), 256, {}, false},
        {"found after a resumed start",
         2,
         2048,
         {7},
         2,
         searched(zeroset::status::found, 4096, {2400}),
         4096,
         {7, 2400},
         true},
    };
    for (const run &r : runs) {
        ledger book({1, 4095}, r.start, r.earlier, r.limit, 256);
        std::vector<zeroset::mask_range> handed;
        for (std::size_t k = 0; k < r.handed; ++k) {
            // Dereferenced unchecked, so a row must not ask for more ranges than its ledger has to
            // give.
            handed.push_back(*book.next());
        }
        book.done(handed.front(), {});
        book.stop();
        // Called after the first range is settled and the ledger is stopped, so it has to add what
        // the result proves to the ranges still open.
        settle_from(book, r.result);
        const ledger::state s = book.snapshot();
        EXPECT_EQ(s.proven_below, r.proven_below) << r.name;
        EXPECT_EQ(s.found, r.found) << r.name;
        EXPECT_EQ(s.complete, r.complete) << r.name;
        // A complete row here has also reached its limit, which is why complete maps to found and
        // anything else to stopped.
        EXPECT_EQ(result_from(s, 0, {1, 4095}).outcome, r.complete ? zeroset::status::found : zeroset::status::stopped)
            << r.name;
    }
}

TEST(RangeStep, WholeHighMasksAndManyRangesPerRank)
{
    for (const int low : {0, 10, 20}) {
        for (const int ranks : {1, 4, 64}) {
            const zeroset::mask_range space{1, (std::uint64_t{1} << 40) - 1};
            // The arguments are the space, the number of low bits to keep together, the ranks and
            // the seconds per mask.
            const std::uint64_t step = range_step(space, low, ranks, 0);
            // One bit set means a power of two. Being at least 2^low as well, the step is a
            // multiple of 2^low, so a boundary at a multiple of the step never splits a block of
            // that size.
            EXPECT_EQ(std::popcount(step), 1);
            EXPECT_GE(step, std::uint64_t{1} << low);
            // At least 16 ranges for each rank. The space has 2^40 - 1 masks, so for 64 ranks a
            // step of 2^30 falls just short of 1024 ranges, and 2^29 is the largest that passes.
            EXPECT_GE(space.size() / static_cast<double>(step), 16.0 * ranks);
        }
    }
    // About a second a range: 2^40 masks at 1 ns each take 1100 s.
    const std::uint64_t step = range_step({1, (std::uint64_t{1} << 40) - 1}, 0, 1, 1e-9);
    EXPECT_LE(static_cast<double>(step) * 1e-9, 1.0);
    // With the bound above, only two powers of two pass: 2^28 masks take about 0.27 s and 2^29
    // about 0.54 s, while 2^30 would take 1.07 s.
    EXPECT_GT(static_cast<double>(step) * 1e-9, 0.25);
}

class CheckpointFile : public ::testing::Test {
  protected:
    // The process id keeps test processes running side by side off each other's file. Tests within
    // one process share the name and rely on TearDown to clear it.
    std::string path =
        (std::filesystem::temp_directory_path() / ("zeroset-checkpoint-test-" + std::to_string(::getpid()) + ".json"))
            .string();
    // The result is ignored because a test may not have written the file at all.
    void TearDown() override { std::remove(path.c_str()); }
};

TEST_F(CheckpointFile, RoundTripAndAbsence)
{
    // No file is not an error but an empty optional, so a first run can be told from a broken
    // checkpoint.
    EXPECT_FALSE(read_checkpoint(path).has_value());
    checkpoint c;
    c.fingerprint = "xxh3-128:00112233445566778899aabbccddeeff";
    c.values = 64;
    c.target = -5;
    c.limit = 3;
    c.space = zeroset::mask_range{1, all};
    // 2^63 + 1 fits neither a signed 64-bit integer nor, exactly, a double, so it comes back
    // unchanged only if the file keeps all its digits.
    c.proven_below = 0x8000'0000'0000'0001ULL;
    // Positions of the values, where 63 is the top bit of the mask. The second subset has the
    // smaller mask, yet this must read back: the order is enforced when a resume point is loaded,
    // not by read_checkpoint.
    c.subsets = {{0, 63}, {1, 2, 62}};
    write_checkpoint(path, c);
    const auto back = read_checkpoint(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fingerprint, c.fingerprint);
    EXPECT_EQ(back->values, 64U);
    EXPECT_EQ(back->target, -5);
    EXPECT_EQ(back->limit, 3U);
    ASSERT_TRUE(back->space);
    EXPECT_EQ(back->space->last, all);
    EXPECT_EQ(back->proven_below, c.proven_below);
    EXPECT_EQ(back->subsets, c.subsets);
    EXPECT_NO_THROW(check_same_question(*back, c, path));
    // The temporary file, named after the target and the process id, must be gone once
    // write_checkpoint returns.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp." + std::to_string(::getpid())));
}

TEST_F(CheckpointFile, ABrokenFileIsRefusedWithItsPlaceOnce)
{
    struct broken {
        const char *content;
        // What must follow the path at the start of the message.
        std::string says;
    };
    const broken cases[] = {
        {"{\"zeroset_checkpoint\": 1,\n x}", ":2:2: not a zeroset checkpoint: syntax error while parsing object key"},
        {"", ":1:1: not a zeroset checkpoint: syntax error while parsing value"},
        {R"({"zeroset_checkpoint": 1, "fingerprint": 5})",
         ": not a zeroset checkpoint: \"fingerprint\" must be a string"},
        {R"({"zeroset_checkpoint": 7})", ": not a zeroset checkpoint: \"zeroset_checkpoint\" is version 7"},
    };
    for (const broken &b : cases) {
        {
            // The block closes the stream, so the content is on disk before it is read back.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << b.content;
        }
        try {
            (void)read_checkpoint(path);
            ADD_FAILURE() << "read " << b.content;
        } catch (const input_error &e) {
            const std::string message = e.what();
            // Checks only the start of the message: the rest of the actual message is appended to
            // the expected text, and a failure then prints both in full. The min keeps substr from
            // throwing when the message is shorter than expected.
            EXPECT_EQ(message, path + b.says + message.substr(std::min(message.size(), path.size() + b.says.size())));
            // The JSON library puts its own tag with this text in front of its messages; it must
            // not reach the user.
            EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
        }
    }
    // A path that exists but cannot be read must give the system's reason and not count as a
    // missing checkpoint.
    const std::string dir = std::filesystem::temp_directory_path().string();
    try {
        (void)read_checkpoint(dir);
        ADD_FAILURE() << "read a directory";
    } catch (const input_error &e) {
        EXPECT_EQ(std::string(e.what()), dir + ": cannot read the checkpoint: Is a directory");
    }
}

TEST_F(CheckpointFile, AnotherQuestionIsRefused)
{
    // The saved checkpoint. No file is written here: it is compared in memory with copies that
    // differ from it in one field each.
    checkpoint c;
    c.fingerprint = "xxh3-128:1";
    c.values = 10;
    c.limit = 1;
    c.space = zeroset::mask_range{1, 1023};
    c.proven_below = 512;
    struct change {
        void (*apply)(checkpoint &);
        const char *message;
    };
    const change changes[] = {
        {[](checkpoint &x) { x.fingerprint = "xxh3-128:2"; }, "another input or target"},
        {[](checkpoint &x) { x.target = 1; }, "another input or target"},
        {[](checkpoint &x) { x.limit = 2; }, "--limit"},
        {[](checkpoint &x) {
             x.space = zeroset::mask_range{1, 511};
         },
         "another part of the space"},
        {[](checkpoint &x) { x.space.reset(); }, "another part of the space"},
    };
    for (const change &ch : changes) {
        // Copied anew for each change, so a refusal comes from that one field and changes do not
        // add up.
        checkpoint expected = c;
        ch.apply(expected);
        try {
            check_same_question(c, expected, path);
            ADD_FAILURE() << "accepted a checkpoint of " << ch.message;
        } catch (const input_error &e) {
            EXPECT_NE(std::string(e.what()).find(ch.message), std::string::npos) << e.what();
        }
    }
}

// Returns the whole file as bytes, without newline translation; a file that cannot be opened gives
// an empty string.
std::string text_of(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file with exactly this text, without the checksum that write_checkpoint adds. The
// stream closes on return, so the file can be read right after.
void write_text(const std::string &file, const std::string &text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST_F(CheckpointFile, TheEndOfTheSpaceOf64ValuesIsWrittenAsSuchAndOldFilesRead)
{
    checkpoint c;
    c.fingerprint = "xxh3-128:1";
    c.values = 64;
    c.space = zeroset::mask_range{1, all};
    c.proven_below = 0; // 2^64: all of it
    c.complete = true;
    write_checkpoint(path, c);
    // 2^64 is written out in decimal, as a string, because it does not fit in 64 bits; reading
    // turns it back into 0.
    EXPECT_NE(text_of(path).find("\"proven_below\": \"18446744073709551616\""), std::string::npos) << text_of(path);
    EXPECT_EQ(read_checkpoint(path)->proven_below, 0U);
    // As version 2 wrote it: 0 for 2^64, and no checksum.
    nlohmann::ordered_json old = to_json(c);
    // The object from to_json has no checksum, so changing the number is enough to pass for
    // version 2, and the same object is later refused as version 3.
    old["zeroset_checkpoint"] = 2;
    old["proven_below"] = "0";
    write_text(path, old.dump());
    EXPECT_EQ(read_checkpoint(path)->proven_below, 0U);
    // 2^64 + 1, one more than the largest end allowed. It must be refused and not wrap round to 1.
    old["proven_below"] = "18446744073709551617";
    write_text(path, old.dump());
    EXPECT_THROW((void)read_checkpoint(path), input_error);
    // Version 3 carries its checksum.
    old["zeroset_checkpoint"] = 3;
    // Valid again, so that the missing checksum is the one thing left to refuse.
    old["proven_below"] = "18446744073709551616";
    write_text(path, old.dump());
    try {
        (void)read_checkpoint(path);
        ADD_FAILURE() << "read a checkpoint of version 3 without its checksum";
    } catch (const input_error &e) {
        EXPECT_EQ(std::string(e.what()), path + ": not a zeroset checkpoint: \"checksum\" is missing: a checkpoint of "
                                                "version 3 or later carries the checksum of its content");
    }
}

// Ten values whose subsets adding up to 0 are masks 7 (5 - 2 - 3) and 10
// (-2 + 2); a run stopped at mask 9 has found the first.
class ResumePoint : public CheckpointFile {
  protected:
    // Position i is bit i of a mask. From 1000 on the values are too large to be cancelled by the
    // small ones, whose lowest sum is -5, so there are exactly two answers.
    std::vector<std::int64_t> values{5, -2, -3, 2, 1000, 2000, 4000, 8000, 16000, 32000};
    find_request request;
    checkpoint saved;

    void SetUp() override
    {
        request.engine = "mitm";
        request.limit = 2;
        request.checkpoint = path;
        // Taken over the values and the target 0, the same pair that load() passes on, so the
        // checkpoint belongs to the question asked.
        saved.fingerprint = fingerprint(values, 0);
        saved.values = values.size();
        saved.limit = 2;
        saved.space = zeroset::mask_range{1, 1023};
        saved.proven_below = 9;
        saved.subsets = {{0, 1, 2}};
    }

    // Reads whatever is at the path at the time of the call, so a test writes its file first and
    // then loads.
    [[nodiscard]] resume_point load() const { return load_resume_point(path, request, searched_values(values, 0)); }
};

TEST_F(ResumePoint, EveryClaimThatTheValuesCanCheckIsChecked)
{
    // The unchanged checkpoint must load first; otherwise the refusals below could have a cause
    // other than the change made.
    write_checkpoint(path, saved);
    const resume_point sound = load();
    EXPECT_EQ(sound.start, 9U);
    EXPECT_EQ(sound.found, std::vector<std::uint64_t>{7});
    EXPECT_FALSE(sound.complete);
    struct forged {
        void (*apply)(checkpoint &);
        const char *says;
    };
    // {0, 1} adds up to 3. {1, 3} is mask 10 and so may not stand before {0, 1, 2}, mask 7. The
    // last of the three subsets does not add up to 0 either, but the count is what must be
    // reported. A complete checkpoint would have to be proven to 1024, and this one stops at 9.
    const forged cases[] = {
        {[](checkpoint &c) {
             c.subsets = {{0, 1}};
         },
         "subsets[0]: its values do not add up to the target 0"},
        {[](checkpoint &c) {
             c.subsets = {{1, 3}, {0, 1, 2}};
         },
         "\"subsets\" must be in mask order, each once: subsets[1] does not come after the one before it"},
        {[](checkpoint &c) {
             c.subsets = {{0, 1, 2}, {0, 1, 2}};
         },
         "must be in mask order, each once"},
        {[](checkpoint &c) {
             c.subsets = {{0, 1, 2}, {1, 3}, {0, 2, 3, 4, 5, 6, 7, 8, 9}};
         },
         "it holds 3 subsets, more than its limit of 2"},
        {[](checkpoint &c) { c.complete = true; }, "a complete checkpoint is proven to the end of its space"},
    };
    for (const forged &f : cases) {
        checkpoint c = saved;
        f.apply(c);
        // Written by this version, with its checksum, and as version 2 wrote
        // it, without one: refused either way.
        for (const bool old : {false, true}) {
            if (old) {
                nlohmann::ordered_json j = to_json(c);
                j["zeroset_checkpoint"] = 2;
                write_text(path, j.dump());
            } else {
                write_checkpoint(path, c);
            }
            try {
                (void)load();
                ADD_FAILURE() << "resumed from a checkpoint where " << f.says;
            } catch (const input_error &e) {
                // rfind from position 0 can match only at the very start, so this tests for a
                // prefix.
                EXPECT_EQ(std::string(e.what()).rfind(path + ": not a zeroset checkpoint: ", 0), 0U) << e.what();
                EXPECT_NE(std::string(e.what()).find(f.says), std::string::npos) << e.what();
            }
        }
    }
}

// One-byte edits of a checkpoint written mid-run, at every byte a random
// digit and a random other character: each is refused with the file's
// name, or resumes exactly where the file said.
TEST_F(ResumePoint, AnEditedCheckpointIsRefusedOrResumesAsWritten)
{
    write_checkpoint(path, saved);
    const std::string text = text_of(path);
    std::mt19937 random(480); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same edits every run
    int refused = 0;
    // Two trials for each byte: an even trial puts a digit there and an odd one a character from
    // the list, whose indices 0 to 19 cover its twenty characters and not the zero byte that ends
    // it.
    for (std::size_t trial = 0; trial < 2 * text.size(); ++trial) {
        std::string edited = text;
        const std::size_t at = trial / 2;
        const char replacement = trial % 2 == 0
                                     ? static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(random))
                                     : " \"{}[],:.-aefnrstux\n"[std::uniform_int_distribution<int>(0, 19)(random)];
        // The byte already has this value, so nothing would be edited and the file would rightly
        // load.
        if (edited[at] == replacement) {
            continue;
        }
        edited[at] = replacement;
        write_text(path, edited);
        try {
            const resume_point p = load();
            // Some edits leave the meaning alone, such as a newline for the space after a colon.
            // If such a file loads, the start, the masks found and the complete flag must all be
            // as saved.
            EXPECT_EQ(std::tuple(p.start, p.found, p.complete), std::tuple(9U, std::vector<std::uint64_t>{7}, false))
                << "byte " << at << " made '" << replacement << "'";
        } catch (const input_error &e) {
            // Only the path and a colon are required, because a syntax error continues with a line
            // and column. An exception of another type is not caught here and fails the test.
            EXPECT_EQ(std::string(e.what()).rfind(path + ":", 0), 0U) << e.what();
            ++refused;
        }
    }
    // There are at most two edits per byte, so more than half must be refused. Without this the
    // test would also pass if nearly every edit were accepted as harmless.
    EXPECT_GT(refused, static_cast<int>(text.size()));
}

} // namespace
} // namespace zeroset::cli
