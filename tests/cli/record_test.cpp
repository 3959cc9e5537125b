/*
 * Checks the records a search leaves behind: merging those of several shards, writing and reading
 * them as JSON, and refusing ones that do not hold up. The helpers build an answer by hand,
 * to_json turns it into JSON, sealed adds the checksum, and read_record takes the file back in.
 * The tests of refusals change the JSON before sealing it to reach the checks of content, or
 * afterwards to reach the checksum. Those that need files use a directory of their own, named by
 * the process id, and remove it at the end.
 */
#include "record.h"

#include "amount.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace {

using zeroset::status;
using zeroset::cli::answer;
using zeroset::cli::found_subset;
using zeroset::cli::input_error;
using zeroset::cli::merge;

// Bit i of the mask stands for value i. The text is the index while the value keeps its default of
// 0, so the two do not match. That is enough for merge and answer_from_json, but read_record
// compares them; found_record makes rows that pass there.
found_subset subset(std::uint64_t mask)
{
    found_subset s;
    s.mask = mask;
    for (std::size_t i = 0; i < 64; ++i) {
        if ((mask >> i & 1U) != 0) {
            s.indices.push_back(i);
            zeroset::cli::row r;
            r.line = i + 1;
            r.column = 1;
            r.text = std::to_string(i);
            s.rows.push_back({i, r, {}});
        }
    }
    return s;
}

// A record of shard `part` of `of` over 4 values (masks 1 .. 15, split by hand).
answer record(std::uint64_t part, std::uint64_t of, std::uint64_t first, std::uint64_t last, status outcome,
              const std::vector<std::uint64_t> &masks, std::uint64_t proven_below = 0)
{
    answer a;
    a.input = "v.txt";
    a.fingerprint = "xxh3-128:1";
    a.values = 4;
    a.limit = 2;
    a.outcome = outcome;
    a.part = {part, of};
    a.space = zeroset::mask_range{first, last};
    a.searched_from = first;
    // An unfinished shard is proven up to the given point, any other to one past its last mask:
    // shard 11 .. 15 gives 16. proven_below therefore matters only with status::stopped.
    a.proven_below = outcome == status::stopped ? proven_below : last + 1;
    a.engine = "mitm";
    for (const auto m : masks) {
        a.subsets.push_back(subset(m));
    }
    return a;
}

std::vector<std::uint64_t> masks(const answer &a)
{
    std::vector<std::uint64_t> out;
    for (const auto &s : a.subsets) {
        // A subset without a mask shows up as 0, which no real one can have, as the masks start at
        // 1.
        out.push_back(s.mask.value_or(0));
    }
    return out;
}

// Goes by position: the i-th record given to merge is called by the i-th name in messages. There
// may be more names than records, as the calls with fewer show.
const std::vector<std::string> names = {"r1", "r2", "r3"};

// The records are given as shards 3, 1 and 2, and their order must not matter. The subsets found
// are 9, 12 and 13; the limit of 2 keeps the two smallest.
TEST(Merge, TakesTheSmallestSubsetsAcrossCompleteShardsInAnyOrder)
{
    const auto merged = merge({record(3, 3, 11, 15, status::found, {12, 13}), record(1, 3, 1, 5, status::none, {}),
                               record(2, 3, 6, 10, status::found, {9})},
                              names);
    EXPECT_EQ(merged.outcome, status::found);
    EXPECT_EQ(masks(merged), (std::vector<std::uint64_t>{9, 12}));
    // 16 is one past mask 15, the end of the last shard, so the whole space counts as proven.
    EXPECT_EQ(merged.proven_below, 16U);
    EXPECT_EQ(merged.records, 3U);

    // When no shard holds a subset and all are complete, the merged answer is a proven "none".
    const auto none = merge({record(1, 2, 1, 8, status::none, {}), record(2, 2, 9, 15, status::none, {})}, names);
    EXPECT_EQ(none.outcome, status::none);
    EXPECT_TRUE(none.subsets.empty());
}

TEST(Merge, AStoppedShardLimitsWhatIsProven)
{
    // Shard 2 stopped at 8: 7 is proven, 9 (found beyond the proven point)
    // and 12 are not, so the answer is not proven.
    auto stopped = merge({record(1, 3, 1, 5, status::none, {}), record(2, 3, 6, 10, status::stopped, {7, 9}, 8),
                          record(3, 3, 11, 15, status::found, {12})},
                         names);
    EXPECT_EQ(stopped.outcome, status::stopped);
    // Shard 1 is complete up to 5 and shard 2 up to 7, so the proven part ends at 8. That shard 3
    // is complete does not help, because 8 and 10 in between were not searched.
    EXPECT_EQ(stopped.proven_below, 8U);
    EXPECT_EQ(masks(stopped), (std::vector<std::uint64_t>{7, 9}));

    // Both answers lie below the point the stopped shard proved: proven.
    auto enough = merge({record(1, 3, 1, 5, status::found, {3}), record(2, 3, 6, 10, status::stopped, {7, 9}, 8),
                         record(3, 3, 11, 15, status::found, {12})},
                        names);
    // One unfinished shard is no obstacle once the limit of 2 is filled below 8: no mask still
    // open could displace 3 or 7.
    EXPECT_EQ(enough.outcome, status::found);
    EXPECT_EQ(masks(enough), (std::vector<std::uint64_t>{3, 7}));

    // A stopped shard after the answer changes nothing.
    auto after = merge({record(1, 2, 1, 8, status::found, {3, 5}), record(2, 2, 9, 15, status::stopped, {}, 9)}, names);
    // Shard 2 proved nothing, its point being its own first mask 9, but both subsets come from the
    // complete shard before it.
    EXPECT_EQ(after.outcome, status::found);
    EXPECT_EQ(masks(after), (std::vector<std::uint64_t>{3, 5}));
}

TEST(Merge, RefusesMissingDuplicatedAndForeignRecords)
{
    // Returns the message of the refusal, or a text that contains none of the expected phrases, so
    // that a merge which wrongly succeeds fails the check instead of ending the test.
    const auto refusal = [](const std::vector<answer> &records) {
        try {
            (void)merge(records, names);
        } catch (const input_error &e) {
            return std::string(e.what());
        }
        return std::string("(merged)");
    };
    // Three records that would merge as they are. Each case below changes or leaves out just one
    // thing, so the message can be put down to that.
    const auto one = record(1, 3, 1, 5, status::none, {});
    const auto two = record(2, 3, 6, 10, status::none, {});
    const auto three = record(3, 3, 11, 15, status::none, {});
    EXPECT_NE(refusal({one, three}).find("shard(s) 2 of 3 are missing"), std::string::npos);
    EXPECT_NE(refusal({one, two}).find("shard(s) 3 of 3 are missing"), std::string::npos);
    EXPECT_NE(refusal({one, two, two}).find("shard 2 of 3 was given twice"), std::string::npos);
    auto foreign = three;
    // The fingerprint stands for the input and the target, so a different one means the shards did
    // not search the same problem.
    foreign.fingerprint = "xxh3-128:2";
    EXPECT_NE(refusal({one, two, foreign}).find("r3: another input or target"), std::string::npos);
    auto other_limit = three;
    other_limit.limit = 1;
    EXPECT_NE(refusal({one, two, other_limit}).find("another --limit"), std::string::npos);
    auto gap = three;
    // Shard 2 ends at 10, and this one now starts at 12: mask 11 would be covered by nobody.
    gap.space = zeroset::mask_range{12, 15};
    EXPECT_NE(refusal({one, two, gap}).find("does not start where shard 2 of 3 ends"), std::string::npos);
    auto conflicting = three;
    // Subset 12 holds values 2 and 3, so rows[1] is value 3. Subset 9 holds values 0 and 3, which
    // gives the two records one value in common to disagree on.
    conflicting.subsets = {subset(12)};
    conflicting.subsets[0].rows[1].source.value = 4; // value 3, 0 in record two's subset 9
    auto two_with_nine = two;
    two_with_nine.subsets = {subset(9)};
    EXPECT_NE(refusal({one, two_with_nine, conflicting}).find("r3: value 3 is 4 here but 0 in r2"), std::string::npos);
    auto resumed = three;
    // The space still starts at 11, but the search began at 13. Masks 11 and 12 are not covered by
    // this record, so it cannot stand for its whole shard.
    resumed.searched_from = 13;
    EXPECT_NE(refusal({one, two, resumed}).find("resumed run"), std::string::npos);
    EXPECT_NE(refusal({}).find("no records"), std::string::npos);
}

TEST(Record, JsonRoundTripKeepsEveryFact)
{
    auto a = record(2, 3, 6, 10, status::stopped, {7, 9}, 8);
    // The quotation marks must be escaped in JSON and come back as they were.
    a.subsets[0].rows[0].source.labels = {"inv \"7\""};
    a.target = -12;
    a.decimals = 2;
    a.seconds = 1.5;
    // answer_from_json takes the JSON itself, with no file and no checksum, so a failure here lies
    // in the conversion. The second argument is the name that messages begin with.
    const auto b = zeroset::cli::answer_from_json(zeroset::cli::to_json(a), "x");
    EXPECT_EQ(zeroset::cli::to_json(b), zeroset::cli::to_json(a));
    EXPECT_EQ(b.subsets[0].rows[0].source.labels, std::vector<std::string>{"inv \"7\""});
    EXPECT_EQ(b.proven_below, 8U);
}

// How the rows were read comes back from a record; a record of version 5,
// which did not carry it, reads as one that left nothing out.
TEST(Record, JsonCarriesHowTheRowsWereRead)
{
    // Gives a value to each part of how the rows were read, so that a part dropped on the way
    // would come back as its default and show in the comparison.
    auto a = record(2, 3, 6, 10, status::found, {7});
    a.read.currency = "EUR";
    a.read.other_currency = {4, 9};
    a.read.empty = {3};
    a.read.totals = {12};
    a.read.signs = zeroset::cli::sign_source::debit_credit;
    // The second name holds a byte that is not valid UTF-8, so the comparison of sign_columns also
    // covers the escaped form.
    a.read.sign_columns = {"Soll", "Haben \xff"};
    const auto j = zeroset::cli::to_json(a);
    const auto b = zeroset::cli::answer_from_json(j, "x");
    EXPECT_EQ(zeroset::cli::to_json(b), j);
    EXPECT_EQ(b.read.totals, std::vector<std::size_t>{12});
    EXPECT_EQ(b.read.sign_columns, a.read.sign_columns);
    const auto refusal = [](const nlohmann::ordered_json &forged) {
        try {
            (void)zeroset::cli::answer_from_json(forged, "x");
        } catch (const input_error &e) {
            return std::string(e.what());
        }
        return std::string("(read)");
    };
    auto forged = j;
    // A line can be left out once only, so a repeated number breaks the strict order just as a
    // falling one would.
    forged["left_out"]["totals"] = {12, 12};
    EXPECT_EQ(refusal(forged),
              "x: not a zeroset record: \"left_out.totals\" must hold lines from 1 on, in increasing order");
    forged = j;
    // debit_credit needs one column for each side, and a single one is left.
    forged["sign_columns"].erase(1);
    EXPECT_EQ(refusal(forged),
              "x: not a zeroset record: \"sign_columns\" must name 2 columns for signs \"debit_credit\"");
    forged = j;
    // An unknown word must be refused, not read as one of the known sources of the sign.
    forged["signs"] = "guessed";
    EXPECT_NE(refusal(forged).find("\"signs\" must be"), std::string::npos);
    auto older = j;
    // The version number decides what may be missing: the keys erased below are optional here only
    // because the record calls itself version 5.
    older["zeroset"] = 5;
    for (const char *key : {"currency", "left_out", "signs", "sign_columns"}) {
        older.erase(key);
    }
    const auto c = zeroset::cli::answer_from_json(older, "x");
    EXPECT_TRUE(c.read.totals.empty());
    // Without the keys, the sign is taken to come from the amount itself, which is the reading
    // that needs no extra columns.
    EXPECT_EQ(c.read.signs, zeroset::cli::sign_source::amount);
}

TEST(Record, HowTheInputWasReadIsKeptFromVersion6On)
{
    // One shard that covers everything, so the only unusual things in the record are the two set
    // next.
    auto a = record(1, 1, 1, 15, status::found, {3});
    a.read.encoding = "Windows-1252";
    a.read.header_line = 3;
    auto j = zeroset::cli::to_json(a);
    EXPECT_EQ(j["encoding"], "Windows-1252");
    EXPECT_EQ(j["header_line"], 3);
    const auto b = zeroset::cli::answer_from_json(j, "x");
    EXPECT_EQ(b.read.encoding, "Windows-1252");
    EXPECT_EQ(b.read.header_line, 3U);
    const auto refusal = [](const nlohmann::ordered_json &changed) {
        try {
            (void)zeroset::cli::answer_from_json(changed, "x");
        } catch (const input_error &e) {
            return std::string(e.what());
        }
        return std::string("(read)");
    };
    auto wrong = j;
    // A header on the first line is the normal case and is written as null, so a 1 has no meaning
    // of its own. Accepting it would give one fact two spellings.
    wrong["header_line"] = 1;
    EXPECT_EQ(refusal(wrong), "x: not a zeroset record: \"header_line\" must be a line after the first, or null");
    wrong = j;
    // In memory UTF-8 is the empty string, but in the record it is null, so an empty text is
    // refused.
    wrong["encoding"] = "";
    EXPECT_EQ(refusal(wrong), "x: not a zeroset record: \"encoding\" must name an encoding, or be null for UTF-8");
    wrong = j;
    // From version 6 on a missing key is an error, even though null is a valid value for it.
    wrong.erase("encoding");
    EXPECT_EQ(refusal(wrong), "x: not a zeroset record: \"encoding\" is missing");
    // Version 5 had neither: read as UTF-8 with its header first.
    auto old = j;
    old["zeroset"] = 5;
    old.erase("encoding");
    old.erase("header_line");
    const auto c = zeroset::cli::answer_from_json(old, "x");
    EXPECT_EQ(c.read.encoding, "");
    EXPECT_EQ(c.read.header_line, 0U);
}

TEST(Record, FingerprintDependsOnOrderValuesAndTarget)
{
    const std::vector<std::int64_t> v = {1, -2, 3};
    const std::vector<std::int64_t> swapped = {-2, 1, 3};
    const auto f = zeroset::cli::fingerprint(v, 0);
    EXPECT_EQ(f, zeroset::cli::fingerprint(v, 0));
    EXPECT_NE(f, zeroset::cli::fingerprint(swapped, 0));
    EXPECT_NE(f, zeroset::cli::fingerprint(v, 1));
    // No values and a single 0 have the same sum, so the number of values must enter the
    // fingerprint as well.
    EXPECT_NE(zeroset::cli::fingerprint({}, 0), zeroset::cli::fingerprint(std::vector<std::int64_t>{0}, 0));
}

TEST(Record, ReadingRefusesBrokenFilesWithTheirPlace)
{
    // The process id keeps test programs running at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("zeroset-record-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "r.json").string();
    // Replaces the file's content each time, so every case goes through the same path and a
    // message can be compared from its start.
    const auto refusal = [&](const std::string &content) {
        zeroset::cli::write_file_atomically(path, content, "record");
        try {
            (void)zeroset::cli::read_record(path);
        } catch (const input_error &e) {
            return std::string(e.what());
        }
        return std::string("(read)");
    };
    // The stray x is the third character of the third line, hence 3:3. rfind from position 0 that
    // returns 0 means "starts with", which leaves the JSON library's own wording out of the test.
    EXPECT_EQ(refusal("{\n  \"zeroset\": 1,\n  x\n}").rfind(path + ":3:3: not a zeroset record", 0), 0U);
    EXPECT_EQ(refusal("[1]"), path + ": not a zeroset record: a JSON object was expected");
    auto j = zeroset::cli::to_json(record(1, 1, 1, 15, status::none, {}));
    j.erase("fingerprint");
    // The key is erased before sealing. The other way round, the checksum would no longer match
    // and the missing fingerprint would not be what is reported.
    EXPECT_EQ(refusal(zeroset::cli::sealed(j).dump()), path + ": not a zeroset record: \"fingerprint\" is missing");
    j = zeroset::cli::to_json(record(1, 1, 1, 15, status::found, {3}));
    // A number where the format wants a string: masks are text in a record, and 3 is not accepted
    // for "3".
    j["subsets"][0]["mask"] = 3;
    EXPECT_NE(refusal(zeroset::cli::sealed(j).dump()).find("\"subsets[0].mask\" must be a string"), std::string::npos);
    EXPECT_EQ(refusal(zeroset::cli::sealed(zeroset::cli::to_json(record(1, 1, 1, 15, status::none, {}))).dump()),
              "(read)");
    // to_json alone adds no checksum; that is the work of sealed. The same record passes just
    // above with it.
    EXPECT_EQ(refusal(zeroset::cli::to_json(record(1, 1, 1, 15, status::none, {})).dump()),
              path + ": not a zeroset record: \"checksum\" is missing: a record of version 5 or later carries the "
                     "checksum of its content");
    // A file that cannot be opened is reported by the same exception type as a broken one, so
    // callers need one handler.
    EXPECT_THROW((void)zeroset::cli::read_record((dir / "absent.json").string()), input_error);
    std::filesystem::remove_all(dir);
}

// A found record of `values` and `target` (in units of 10^-decimals), part
// `part` of `of` over the masks `space`, holding the subsets `masks`.
nlohmann::ordered_json found_record(const std::vector<std::int64_t> &values, std::int64_t target, zeroset::shard part,
                                    zeroset::mask_range space, const std::vector<std::uint64_t> &masks,
                                    int decimals = 0)
{
    // The masks must be in increasing order, lie within the space and each add up to the target:
    // nothing is checked here, and a wrong one gives a record that read_record refuses. Some tests
    // use that on purpose by changing the result.
    answer a;
    a.input = "v.txt";
    a.fingerprint = zeroset::cli::fingerprint(values, target);
    a.values = values.size();
    a.target = target;
    a.decimals = decimals;
    // The limit equals the number of subsets, so the record makes no claim that there are no
    // others.
    a.limit = masks.size();
    a.outcome = status::found;
    a.part = part;
    a.space = space;
    a.searched_from = space.first;
    a.proven_below = space.last + 1;
    a.engine = "mitm";
    for (const std::uint64_t mask : masks) {
        found_subset s;
        s.mask = mask;
        s.sum = target;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if ((mask >> i & 1U) != 0) {
                s.indices.push_back(i);
                zeroset::cli::row r;
                r.line = i + 2;
                r.column = 1;
                r.labels = {"inv " + std::to_string(i)};
                // Text and value come from the same number, with the decimals applied: 1234 with 2
                // decimals is written 12.34. read_record checks that they agree.
                r.text = zeroset::cli::format_amount(values[i], decimals);
                r.value = values[i];
                s.rows.push_back({i, r, {}});
            }
        }
        a.subsets.push_back(std::move(s));
    }
    return zeroset::cli::to_json(a);
}

// A record that holds up: shard 2 of 3 of the values 5, -2, -3, 2 (masks
// 6 .. 10), whose subsets adding up to 0 are masks 7 and 10.
nlohmann::ordered_json sound_record()
{
    // Mask 7 is 5 - 2 - 3 and mask 10 is -2 + 2, both 0. The 15 masks of four values split into
    // three shards of five, so the second covers 6 .. 10.
    return found_record({5, -2, -3, 2}, 0, {2, 3}, {6, 10}, {7, 10});
}

// A count of n, of the sizes that the record's order and subsets make it:
// every size in the smallest order, the first subset's in the fewest.
void counted(nlohmann::ordered_json &j, std::uint64_t n)
{
    const bool fewest = j["order"] == "fewest" && !j["subsets"].empty();
    // In the fewest order the count covers one size only. With mask 10 first, which has two
    // indices, least and most are both 2; in the smallest order with 4 values they are 1 and 4. An
    // empty fewest record falls back to the full range, as it has no first subset to ask.
    const std::size_t size = fewest ? j["subsets"][0]["indices"].size() : 1;
    j["count"] = n;
    j["counted_sizes"] = {{"least", size}, {"most", fewest ? size : j["values"].get<std::size_t>()}};
}

// Writes j to path with its checksum, as find does, and reads it back as a
// record: "(read)", or the refusal.
std::string read_back(const std::string &path, const nlohmann::ordered_json &j)
{
    // Sealing after the change makes the checksum fit the changed content. A refusal then has to
    // come from the checks of content, which is what the callers want to see.
    zeroset::cli::write_file_atomically(path, zeroset::cli::json_text(zeroset::cli::sealed(j)), "record");
    try {
        (void)zeroset::cli::read_record(path);
    } catch (const input_error &e) {
        return e.what();
    }
    return "(read)";
}

TEST(Record, ReadingRefusesARecordThatDoesNotHoldUp)
{
    using json = nlohmann::ordered_json;
    struct tamper {
        // Lambdas without captures turn into plain function pointers, so a case can use only the
        // record it is given.
        void (*apply)(json &);
        const char *says;
    };
    // Where a number is also written as text, most cases change both, so that the check meant is
    // reached and not the one that compares the two forms. Raising value 0 from 5 to 6, for
    // instance, makes the rows add up to 1 while the sum still says 0. The count cases differ by
    // limit: two subsets under a limit of 3 are all there are, so a count of 3 contradicts them.
    const tamper cases[] = {
        {[](json &j) { j["subsets"][0]["rows"][0]["value"] = 6, j["subsets"][0]["rows"][0]["text"] = "6"; },
         "subsets[0]: its rows add up to 1 and its \"sum\" is 0"},
        {[](json &j) { j["subsets"][0]["rows"][0]["text"] = "7"; }, R"("value" 5 is not its text "7")"},
        {[](json &j) { j["subsets"][0]["sum"] = 1, j["subsets"][0]["sum_text"] = "1"; }, "its \"sum\" is 1"},
        {[](json &j) { j["target"] = 1, j["target_text"] = "1"; }, "the target is 1"},
        {[](json &j) { j["subsets"][0]["mask"] = "11", j["subsets"][0]["mask_hex"] = "0xb"; },
         "\"mask\" must be 7, the mask of its indices"},
        {[](json &j) { j["subsets"][0]["mask_hex"] = "0x8"; }, "\"subsets[0].mask_hex\" is not the mask"},
        {[](json &j) {
             // The same three indices in another order: the set is right, but only the increasing
             // order is accepted.
             j["subsets"][0]["indices"] = {1, 0, 2};
         },
         "\"indices\" must be increasing and below the 4"},
        {[](json &j) {
             // Four values have the indices 0 to 3, so 4 is the first one outside.
             j["subsets"][0]["indices"] = {0, 1, 4};
         },
         "\"indices\" must be increasing and below the 4"},
        {[](json &j) { j["subsets"][0]["rows"][0]["index"] = 3; }, "\"index\" 3 is not the subset's index 0"},
        {[](json &j) { j["subsets"][0]["rows"].erase(0); }, "subsets[0]: one row for each index"},
        {[](json &j) { j["searched_from"] = "8"; }, "mask 7 lies outside the searched masks 8 .. 10"},
        {[](json &j) { j["space"]["first"] = "5"; }, "\"space\" must be masks 6 .. 10, shard 2 of 3 of 4 values"},
        {[](json &j) { j["values"] = 5; }, "\"space\" must be masks"},
        {[](json &j) { j["proven_below"] = "12"; }, "\"proven_below\" must lie between"},
        {[](json &j) { j["proven_below"] = "9"; }, "a found record is proven to the end of its space (11)"},
        {[](json &j) { j["status"] = "none"; }, R"("status" is "none" yet it holds subsets)"},
        {[](json &j) { j["subsets"] = json::array(); }, R"("status" is "found" yet it holds no subset)"},
        {[](json &j) { j["proven"] = false; }, "\"proven\" must be false exactly when"},
        {[](json &j) { j["limit"] = 1; }, "it holds 2 subsets, more than its \"limit\" of 1"},
        {[](json &j) { std::swap(j["subsets"][0], j["subsets"][1]); },
         R"("subsets" must be in the order of "order": subsets[1])"},
        {[](json &j) { j["subsets"][1] = j["subsets"][0]; }, R"("subsets" must be in the order of "order")"},
        {[](json &j) { j["subsets"][0]["sum_text"] = "0.0"; }, "\"subsets[0].sum_text\" is not the sum 0"},
        {[](json &j) { counted(j, 1); }, "\"count\" 1 is less than the 2 subsets it lists"},
        {[](json &j) { j["limit"] = 3, counted(j, 3); },
         R"("count" 3 is more than the 2 subsets it lists, fewer than its "limit" and so all there are)"},
        {[](json &j) { j["status"] = "none", j["subsets"] = json::array(), counted(j, 1); },
         "\"count\" 1 is more than the 0 subsets it lists"},
        {[](json &j) { j["status"] = "stopped", j["proven"] = false, counted(j, 2); },
         "\"count\" 2 belongs to a proven record, not to a stopped one"},
        {[](json &j) { j["order"] = "fewest", std::swap(j["subsets"][0], j["subsets"][1]), counted(j, 0); },
         "\"count\" 0 is less than the 1 subsets it lists"},
    };
    const auto dir = std::filesystem::temp_directory_path() / ("zeroset-record-check-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "r.json").string();
    const auto read = [&](const nlohmann::ordered_json &j) { return read_back(path, j); };
    // The unchanged record must be accepted first, or the refusals below would prove nothing.
    EXPECT_EQ(read(sound_record()), "(read)");
    for (const tamper &t : cases) {
        // Every case starts from a new record, so the changes do not add up.
        json j = sound_record();
        t.apply(j);
        const std::string message = read(j);
        EXPECT_EQ(message.rfind(path + ": not a zeroset record: ", 0), 0U) << message;
        EXPECT_NE(message.find(t.says), std::string::npos) << "expected \"" << t.says << "\" in: " << message;
    }
    std::filesystem::remove_all(dir);
}

// A record of two components, net and vat in cents (masks 1 .. 15 of 4
// rows, one shard): rows A and C add up to 100.00 and 19.00.
nlohmann::ordered_json components_record()
{
    // In net, rows A and C give 6000 + 4000 = 10000, and B and D give 2500 + 7500 = 10000. In vat
    // the same pairs give 1140 + 760 and 475 + 1425, both 1900.
    const std::vector<std::int64_t> net{6000, 2500, 4000, 7500};
    const std::vector<std::int64_t> vat{1140, 475, 760, 1425};
    // The spans only point at the two vectors, which therefore have to stay alive and unchanged
    // while the fingerprint is taken.
    const std::vector<std::span<const std::int64_t>> columns{net, vat};
    const std::vector<std::int64_t> targets{10000, 1900};
    answer a;
    a.input = "l.csv";
    a.fingerprint = zeroset::cli::fingerprint(columns, targets);
    a.values = net.size();
    a.decimals = 2;
    a.target = targets[0];
    a.column = "net";
    // The first column uses the answer's own members and every further one an entry in more, so
    // column 2 in a message is more[0]. Its comma differs from the mark of the first column, to
    // show that each keeps its own.
    a.more.push_back({"vat", 2, zeroset::cli::decimal_mark::comma, targets[1]});
    a.limit = 2;
    a.outcome = status::found;
    a.space = zeroset::mask_range{1, 15};
    a.searched_from = 1;
    a.proven_below = 16;
    a.engine = "mitm";
    for (const std::uint64_t mask : {std::uint64_t{5}, std::uint64_t{10}}) {
        found_subset s;
        s.mask = mask;
        s.sum = targets[0];
        // sums lists every column, the first included, while sum repeats the first alone; the
        // reader insists that they agree.
        s.sums = targets;
        for (std::size_t i = 0; i < net.size(); ++i) {
            if ((mask >> i & 1U) != 0) {
                s.indices.push_back(i);
                zeroset::cli::row r;
                r.line = i + 2;
                r.column = 2;
                r.text = zeroset::cli::format_amount(net[i], 2);
                r.value = net[i];
                // The further columns of a row follow the same split: value and text hold net, and
                // the two lists hold vat.
                r.more_texts = {zeroset::cli::format_amount(vat[i], 2)};
                r.more_values = {vat[i]};
                s.rows.push_back({i, r, {}});
            }
        }
        a.subsets.push_back(std::move(s));
    }
    return zeroset::cli::to_json(a);
}

// A record of several components is read back with each column, and every
// one of them is added up: a row, a sum or a target of the second column that
// does not hold up is refused, and so are fields of the wrong length.
TEST(Record, ARecordOfSeveralComponentsIsCheckedInEveryColumn)
{
    using json = nlohmann::ordered_json;
    struct tamper {
        void (*apply)(json &);
        const char *says;
    };
    // The first column stays correct in most cases, so a reader that added up only that one would
    // accept them.
    const tamper cases[] = {
        {[](json &j) {
             // One cent more in vat, in the number and in its text, makes 1141 + 760 = 1901
             // against a target of 1900. The net column still adds up.
             j["subsets"][0]["rows"][0]["values"][1] = 1141, j["subsets"][0]["rows"][0]["texts"][1] = "11.41";
         },
         "subsets[0]: its rows add up to 19.01 of column 2; the target is 19.00"},
        {[](json &j) { j["subsets"][0]["rows"][0]["texts"][1] = "11.42"; },
         "the value 1140 of column 2 is not its text \"11.42\" with 2 decimals"},
        {[](json &j) { j["subsets"][0]["sums"][1] = 1901; }, "its rows add up to 19.00 of column 2"},
        {[](json &j) { j["targets"][1] = 1901, j["targets_text"][1] = "19.01"; }, "the target is 19.01"},
        {[](json &j) { j["targets_text"][1] = "19.0"; }, "\"targets_text[1]\" is not the target 19.00"},
        {[](json &j) { j["subsets"][0]["sums"].erase(1); }, "\"subsets[0].sums\" must hold one sum for each of the 2"},
        {[](json &j) { j["subsets"][0]["rows"][0]["values"].erase(1); }, "must hold one for each of the 2 columns"},
        {[](json &j) { j["subsets"][0]["rows"][0]["values"][0] = 1; }, "\"subsets[0].rows[0].values[0]\" is not"},
        {[](json &j) { j["column_decimals"] = {2}; }, "with one target, decimals and mark for each"},
        {[](json &j) { j["column_marks"][1] = ";"; }, R"("column_marks[1]" must be "." or ",")"},
        {[](json &j) { j["targets"][0] = 1, j["targets_text"][0] = "0.01"; }, "\"targets[0]\" and"},
    };
    const auto dir =
        std::filesystem::temp_directory_path() / ("zeroset-record-components-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "r.json").string();
    EXPECT_EQ(read_back(path, components_record()), "(read)");
    // The file still holds the sound record from the check before.
    const answer a = zeroset::cli::read_record(path);
    // An ASSERT, because the lines below index more[0], which must not happen on an empty list.
    ASSERT_EQ(a.more.size(), 1U);
    EXPECT_EQ(std::tie(a.more[0].name, a.more[0].decimals, a.more[0].target, a.column),
              std::make_tuple(std::string("vat"), 2, std::int64_t{1900}, std::string("net")));
    EXPECT_EQ(a.more[0].mark, zeroset::cli::decimal_mark::comma);
    ASSERT_EQ(a.subsets.size(), 2U);
    EXPECT_EQ(a.subsets[1].sums, (std::vector<std::int64_t>{10000, 1900}));
    // Subset 1 is mask 10, values 1 and 3, so its second row is the last one of the input, with a
    // vat of 1425.
    EXPECT_EQ(a.subsets[1].rows[1].source.more_values, (std::vector<std::int64_t>{1425}));
    EXPECT_EQ(zeroset::cli::to_json(a)["subsets"], components_record()["subsets"]) << "read as it was written";
    for (const tamper &t : cases) {
        json j = components_record();
        t.apply(j);
        const std::string message = read_back(path, j);
        EXPECT_EQ(message.rfind(path + ": not a zeroset record: ", 0), 0U) << message;
        EXPECT_NE(message.find(t.says), std::string::npos) << "expected \"" << t.says << "\" in: " << message;
    }
    std::filesystem::remove_all(dir);
}

// Rows whose sum passes 64 bits on the way to the target hold up; rows that
// add up to the target only modulo 2^64 do not, and the message gives their
// whole sum.
TEST(Record, RowsAreAddedUpExactly)
{
    using json = nlohmann::ordered_json;
    constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
    // The sum of all four is (2^63 - 1) + (2^63 - 1) - 2^63 + 1 = 2^63 - 1, the target itself.
    // After two values it is already far past what 64 bits with a sign can hold.
    const std::vector<std::int64_t> values{max64, max64, min64, 1};
    const auto record = [&](int decimals) {
        // Masks 1 and 2 are the two largest values alone, and mask 15 is all four, so it is
        // subsets[2] that takes the long way round.
        return found_record(values, max64, {1, 1}, {1, 15}, {1, 2, 15}, decimals);
    };
    const auto dir = std::filesystem::temp_directory_path() / ("zeroset-record-wide-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "r.json").string();
    const auto read = [&](const nlohmann::ordered_json &j) { return read_back(path, j); };
    EXPECT_EQ(read(record(0)), "(read)");
    EXPECT_EQ(read(record(2)), "(read)");
    // With 2 in place of the 1 the rows add up to 2^63, one more than the largest 64-bit value. A
    // wrapped sum would appear as a negative number; the message must show the real one, and place
    // the decimal point in it correctly.
    for (const auto &[decimals, text, says] :
         {std::tuple{0, "2", "its rows add up to 9223372036854775808 and its \"sum\" is 9223372036854775807"},
          std::tuple{2, "0.02", "its rows add up to 92233720368547758.08 and its \"sum\" is 92233720368547758.07"}}) {
        json j = record(decimals);
        j["subsets"][2]["rows"][3]["value"] = 2;
        j["subsets"][2]["rows"][3]["text"] = text;
        EXPECT_EQ(read(j), path + ": not a zeroset record: subsets[2]: " + says + "; the target is " +
                               zeroset::cli::format_amount(max64, decimals));
    }
    // Below -2^63: min64, -1 and 1 pass it on the way to min64, and fall past
    // it with -1 for the 1.
    json j = found_record({min64, -1, 1}, min64, {1, 1}, {1, 7}, {1, 7});
    EXPECT_EQ(read(j), "(read)");
    // The rows are now -2^63 - 1 - 1, which ends in 810 where the target ends in 808.
    j["subsets"][1]["rows"][2]["value"] = -1;
    j["subsets"][1]["rows"][2]["text"] = "-1";
    EXPECT_EQ(read(j), path + ": not a zeroset record: subsets[1]: its rows add up to -9223372036854775810 and its "
                              "\"sum\" is -9223372036854775808; the target is -9223372036854775808");
    std::filesystem::remove_all(dir);
}

// A record edited after it was written: what the rows cannot show wrong (a
// subset dropped, the limit, the input's name) the checksum does; the
// layout of the file is no part of it.
TEST(Record, AnEditAfterWritingIsRefusedByItsChecksum)
{
    using json = nlohmann::ordered_json;
    const auto dir = std::filesystem::temp_directory_path() / ("zeroset-record-edit-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "r.json").string();
    json sound = sound_record();
    sound["limit"] = 3; // its two subsets are all there are in its part
    const json written = zeroset::cli::sealed(sound);
    // Returns either the record written out again, which starts with a brace, or the message,
    // which starts with the path. One string is thus enough to tell the two apart and to compare
    // the content.
    const auto read_text = [&](const std::string &text) {
        zeroset::cli::write_file_atomically(path, text, "record");
        try {
            return zeroset::cli::json_text(zeroset::cli::to_json(zeroset::cli::read_record(path)));
        } catch (const input_error &e) {
            return std::string(e.what());
        }
    };
    const std::string original = read_text(zeroset::cli::json_text(written));
    // Stops here if the sound record is not read, since every comparison below is made with this
    // text.
    ASSERT_EQ(original.rfind('{', 0), 0U) << original;
    const std::string mismatch = path + ": not a zeroset record: its content does not match its checksum";
    struct edit {
        void (*apply)(json &);
        std::string says;
    };
    // None of these is sealed again. Most would pass the checks of the rows: with one subset
    // dropped, the other still adds up. Setting the version to 4, where a checksum is not
    // required, does not help, because one that is there must match. A checksum of the wrong type
    // counts as a mismatch, not as missing.
    const edit edits[] = {
        {[](json &j) { j["subsets"].erase(1); }, mismatch},
        {[](json &j) { j["limit"] = 2; }, mismatch},
        {[](json &j) { j["input"] = "w.txt"; }, mismatch},
        {[](json &j) { j["seconds"] = 0.5; }, mismatch},
        {[](json &j) { j["zeroset"] = 4; }, mismatch},
        {[](json &j) { j["checksum"] = "xxh3-64:0000000000000000"; }, mismatch},
        {[](json &j) { j["checksum"] = 7; }, mismatch},
        {[](json &j) { j["sum"] = j["checksum"], j.erase("checksum"); },
         path + ": not a zeroset record: \"checksum\" is missing"},
    };
    for (const edit &e : edits) {
        json j = written;
        e.apply(j);
        const std::string message = read_text(zeroset::cli::json_text(j));
        EXPECT_EQ(message.rfind(e.says, 0), 0U) << message;
    }
    // The checksum is over the content and not the bytes of the file, so other spacing and line
    // breaks give the same record.
    EXPECT_EQ(read_text(written.dump()), original) << "written on one line: the same content";
    // A record of version 4 carries no checksum: read, and checked as far
    // as the rows go.
    json old = sound;
    old["zeroset"] = 4;
    EXPECT_EQ(read_text(old.dump()).rfind('{', 0), 0U);
    // Even without a checksum, a claim that the record itself contradicts is refused: the limit is
    // 3, two subsets are listed, so there cannot be a third.
    old["count"] = 3;
    EXPECT_NE(read_text(old.dump()).find("\"count\" 3 is more than the 2 subsets it lists"), std::string::npos);
    // Random one-byte edits of the file: each is refused, or reads as the
    // record written (an edit of its layout).
    const std::string text = zeroset::cli::json_text(written);
    // The generator's numbers are fixed by the standard, but how the distributions use them is up
    // to the library, so the edits repeat from run to run and may differ between standard
    // libraries.
    std::mt19937 random(23); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same edits every run
    int refused = 0;
    for (int trial = 0; trial < 400; ++trial) {
        std::string edited = text;
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, edited.size() - 1)(random);
        // The characters are mostly ones that JSON itself uses, which gives an edit a fair chance
        // to leave a file that still parses. Index 30 is the literal's closing NUL, so that byte
        // can be put in as well.
        const char replacement = " 0123456789\"{}[],:.-aefnrstux\n"[std::uniform_int_distribution<int>(0, 30)(random)];
        // Putting in the character already there is no edit. It is skipped and not counted, so
        // fewer than 400 trials may be judged.
        if (edited[at] == replacement) {
            continue;
        }
        edited[at] = replacement;
        const std::string back = read_text(edited);
        if (back.rfind(path + ":", 0) == 0) {
            ++refused;
        } else {
            // An edit that is not refused may have changed nothing but layout, such as a space
            // turned into a line break, so what is read must equal the original exactly.
            EXPECT_EQ(back, original) << "read an edited record as another: byte " << at << " made '" << replacement
                                      << "'";
        }
    }
    // Guards the loop itself: if nearly all edits were harmless or skipped, the comparison above
    // would show little.
    EXPECT_GT(refused, 300);
    std::filesystem::remove_all(dir);
}

} // namespace
