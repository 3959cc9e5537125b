// What the command prints: a stopped answer told truthfully, and JSON that is
// always written, whatever bytes the input holds.
#include "output.h"
#include "record.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zeroset::cli {
namespace {

found_subset subset(std::uint64_t mask, const std::optional<std::string> &label = std::nullopt)
{
    found_subset s;
    s.mask = mask;
    for (std::size_t i = 0; i < 64; ++i) {
        if ((mask >> i & 1U) != 0) {
            s.indices.push_back(i);
            row r;
            r.line = i + 1;
            r.column = 1;
            r.text = "0";
            if (label) {
                r.labels = {*label};
            }
            s.rows.push_back({i, r, {}});
        }
    }
    return s;
}

// A search over 10 values that ended early, whose masks run from 1 to 2^10 - 1 = 1023. Nothing
// here checks that the masks fit that space or are in increasing order; the caller must see to it.
// With a limit of 3, two subsets are still an unfinished answer.
answer stopped(std::uint64_t proven_below, const std::vector<std::uint64_t> &masks)
{
    answer a;
    a.input = "v.txt";
    a.values = 10;
    a.limit = 3;
    a.outcome = status::stopped;
    a.space = zeroset::mask_range{1, 1023};
    a.searched_from = 1;
    a.proven_below = proven_below;
    a.engine = "mitm";
    for (const auto m : masks) {
        a.subsets.push_back(subset(m));
    }
    return a;
}

std::string text(const answer &a)
{
    std::ostringstream out;
    print_text(out, a);
    return out.str();
}

// A case of printed text: what it must say and what it must not.
struct told {
    // Printed with each failure, as the loop over the cases gives no other hint which one went
    // wrong.
    const char *name;
    answer a;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

// The array is taken by reference so that N is deduced and cases can be added freely. Phrases are
// looked for anywhere in the text, so line ends inside a phrase are what ties it to its place. The
// checks do not stop at the first failure, and every case is reported.
template <std::size_t N> void expect_told(const told (&cases)[N])
{
    for (const told &c : cases) {
        const std::string printed = text(c.a);
        for (const auto &p : c.present) {
            EXPECT_NE(printed.find(p), std::string::npos) << c.name << ": no\n" << p << "\nin\n" << printed;
        }
        for (const auto &p : c.absent) {
            EXPECT_EQ(printed.find(p), std::string::npos) << c.name << ": \"" << p << "\" in\n" << printed;
        }
    }
}

TEST(StoppedText, SubsetsBelowTheProvenPointAreTheProvenSmallest)
{
    // Mask 3 lies below the proven point 100 and mask 200 beyond it, so only the first may be
    // called proven.
    answer merged = stopped(100, {3, 200});
    merged.engine = "merge";
    merged.records = 2;
    merged.stopped_shards = {2};
    answer checkpointed = stopped(100, {});
    checkpointed.checkpoint = "v.ckpt";
    // The bitset engine keeps nothing in its checkpoint before its end, with
    // masks (from the first) or without them (beyond 64 values).
    answer by_dp = stopped(1, {});
    by_dp.checkpoint = "v.ckpt";
    by_dp.engine = "dp";
    answer by_dp_wide = by_dp;
    // Masks are 64 bits wide, so 70 values have none, and the three members that hold masks are
    // emptied to match.
    by_dp_wide.values = 70;
    by_dp_wide.space.reset();
    by_dp_wide.searched_from.reset();
    by_dp_wide.proven_below.reset();
    // The border is proven_below: masks under it are listed as proven, the others under a separate
    // heading, and the numbering runs on from #1 to #2. The same 100 is the mask to resume from,
    // being the first one not yet covered. In "none below" the absent phrase includes its colon,
    // which limits it to the heading of proven subsets.
    const told cases[] = {
        {"all below",
         stopped(100, {3, 5}),
         {"The 2 smallest subsets of the 10 values, proven: every mask below 100 was searched (each adds up to "
          "0):\n#1\n"},
         {"not ruled out", "Found beyond"}},
        {"one below, one beyond",
         stopped(100, {3, 200}),
         {"The smallest subset of the 10 values, proven: every mask below 100 was searched (each adds up to 0):\n#1\n",
          "Found beyond the proven point (each adds up to 0; smaller ones beyond it are not ruled out):\n#2\n"},
         {"Found so far"}},
        {"none below",
         stopped(100, {200}),
         {"Found so far (each adds up to 0; smaller ones are not ruled out):\n"},
         {"proven:"}},
        {"merged",
         merged,
         {"The smallest subset of the 10 values, proven: every mask below 100 was searched",
          "To finish, run shard(s) 2 again and merge again.\n"},
         {"Found so far"}},
        {"with a checkpoint",
         checkpointed,
         {"To continue, run the same command again: v.ckpt holds what is proven.\n"},
         {"--resume-from"}},
        {"without one", stopped(100, {}), {"To continue, add: --resume-from 100\n"}, {"same command"}},
        {"by dp, with a checkpoint",
         by_dp,
         {"To continue, run the same command again: it starts over, as a search by dp keeps nothing in v.ckpt "
          "before its end.\n"},
         {"holds what is proven"}},
        {"by dp beyond 64 values",
         by_dp_wide,
         {"To continue, run the same command again: it starts over, as a search by dp keeps nothing in v.ckpt "
          "before its end.\n"},
         {"holds what is proven"}},
    };
    expect_told(cases);
}

// A proven answer whose search for one more did not finish says how far that
// search looked and why it ended; a stopped search by size points at a
// resume only where its next size fits the budget.
TEST(CutShortText, SaysWhatTheSearchForAnotherCoveredAndWhyItEnded)
{
    // Starts from mask 0b1011, a subset of three values (0, 1 and 3), and turns it into an answer
    // of a search by size, where progress is a size point and the mask members are empty.
    const auto by_size = [](status outcome, zeroset::size_point proven, bool needs_memory) {
        answer a = stopped(0, {0b1011});
        a.outcome = outcome;
        a.limit = 1;
        a.ranking = zeroset::order::fewest;
        a.space.reset();
        a.searched_from.reset();
        a.proven_below.reset();
        a.engine = "ksum";
        // The point names the first place not covered: {6, 0} means sizes up to 5 are done, and
        // {4, 7} means size 3 is done and size 4 within the first 7 values.
        a.proven_size = proven;
        a.resume_needs_memory = needs_memory;
        a.next.checked = true;
        a.next.cut_short = outcome == status::found;
        // A search that stopped before its answer has no subset to show, so the one put in above
        // is taken out again.
        if (outcome == status::stopped) {
            a.subsets.clear();
        }
        return a;
    };
    // Changes a stopped answer into a found one whose search for a second subset ended at mask
    // 100.
    answer in_mask_order = stopped(100, {3});
    in_mask_order.outcome = status::found;
    in_mask_order.limit = 1;
    in_mask_order.next.checked = true;
    in_mask_order.next.cut_short = true;
    // The ranges follow from the found subset and the point: three values and {6, 0} give "3 to 5
    // values". A found answer must not offer --resume-from, while a stopped one must. If the next
    // size does not fit the budget, the advice to raise --memory has to come with it, because
    // resuming alone would get no further.
    const told cases[] = {
        {"sizes beyond the budget",
         by_size(status::found, {6, 0}, true),
         {"checked only in part: no other subset of 3 to 5 values adds up to 0; subsets of 6 values and more were "
          "not checked: their tables do not fit the memory budget.\n"},
         {"Stopped", "--resume-from", "only subset"}},
        {"stopped within a size",
         by_size(status::found, {4, 7}, false),
         {"checked only in part: no other subset of 3 values, nor of 4 values within the first 7 values adds up to "
          "0; the rest was not checked before the search stopped.\n"},
         {"memory budget", "--resume-from"}},
        {"in mask order",
         in_mask_order,
         {"checked only in part: no other subset below mask 100 (0x64) adds up to 0; the masks from there on were "
          "not checked before the search stopped.\n"},
         {"Stopped"}},
        {"stopped, the next size fits",
         by_size(status::stopped, {3, 5}, false),
         {"To continue, add: --resume-from 3:5\n"},
         {"memory budget"}},
        {"stopped, the next size does not fit",
         by_size(status::stopped, {6, 0}, true),
         {"Subsets of 6 values and more were not searched: their tables do not fit the memory budget. To go on, "
          "raise it (--memory) and add: --resume-from 6:0\n"},
         {"To continue"}},
    };
    expect_told(cases);
}

TEST(ReadingText, TheFirstLineSaysHowTheInputWasRead)
{
    const auto read_as = [](const char *encoding, std::size_t header_line, bool style) {
        answer a;
        a.input = "l.csv";
        a.values = 2;
        a.limit = 1;
        a.outcome = status::none;
        a.column = "Betrag";
        a.read.encoding = encoding;
        a.read.header_line = header_line;
        if (style) {
            a.read.style = amount_style{decimal_mark::comma, 2, true, true};
        }
        const std::string printed = text(a);
        // The + 1 keeps the line end, which the expected texts include. If there were no line end
        // at all, npos + 1 would wrap to 0 and give an empty string.
        return printed.substr(0, printed.find('\n') + 1);
    };
    EXPECT_EQ(read_as("", 0, true), "Read with 2 decimals and a decimal comma, as column \"Betrag\" shows.\n");
    EXPECT_EQ(read_as("Windows-1252", 0, false), "Read as Windows-1252 text.\n");
    EXPECT_EQ(read_as("", 3, false), "Read from the header on line 3.\n");
    EXPECT_EQ(read_as("UTF-16LE", 3, true), "Read as UTF-16LE text from the header on line 3, with 2 decimals and a "
                                            "decimal comma, as column \"Betrag\" shows.\n");
    // rfind with position 0 looks only at the start of the text. With nothing unusual about the
    // input, the sentence is left out altogether.
    EXPECT_EQ(read_as("", 0, false).rfind("Read", 0), std::string::npos);
}

TEST(JsonText, BytesThatAreNotUtf8AreReplacedAndKeptExactly)
{
    answer a = stopped(100, {});
    a.outcome = status::found;
    // A found answer is proven to the end of its space, one past the last mask 1023.
    a.proven_below = 1024;
    // The byte ff never occurs in valid UTF-8.
    a.input = "ledger-\xff.csv";
    // A Latin-1 label, a backslash, a truncated sequence and an overlong form.
    const std::string label = "Caf\xe9 Noir \\ \xe2\x82 \xc0\xaf \xe2\x82\xac";
    a.subsets.push_back(subset(3, label));
    // subset gave both rows the broken label; this one gets a valid label so that the two forms
    // can be compared within one answer.
    a.subsets[0].rows[1].source.labels = {"Th\xc3\xa9"}; // valid UTF-8
    const std::string written = json_text(to_json(a));
    const auto j = nlohmann::ordered_json::parse(written); // valid UTF-8, or this throws
    EXPECT_EQ(j["input"], "ledger-\xef\xbf\xbd.csv");
    // value() with a default is used because j is const: if the key were missing, operator[] would
    // be undefined there, whereas this gives an empty text and a plain failure.
    EXPECT_EQ(j.value("input_bytes", ""), "ledger-\\xff.csv");
    const auto &row = j["subsets"][0]["rows"][0];
    // Each bad byte gets its own replacement character, so the two bytes of the truncated sequence
    // give two, and so do those of the overlong form. The valid three-byte sequence at the end
    // stays as it is.
    EXPECT_EQ(row["label"], "Caf\xef\xbf\xbd Noir \\ \xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd \xe2\x82\xac");
    // Only what cannot stand as it is gets escaped. The backslash becomes \x5c, because otherwise
    // a label that really contains the characters \xe9 could not be told from an escaped byte.
    EXPECT_EQ(row.value("label_bytes", ""), "Caf\\xe9 Noir \\x5c \\xe2\\x82 \\xc0\\xaf \xe2\x82\xac");
    EXPECT_FALSE(row.contains("text_bytes")) << "valid text has no second form";
    EXPECT_FALSE(j["subsets"][0]["rows"][1].contains("label_bytes"));

    const answer back = answer_from_json(j, "r.json");
    EXPECT_EQ(back.input, a.input);
    EXPECT_EQ(back.subsets[0].rows[0].source.labels, std::vector<std::string>{label});
    // Writing the answer read back gives the same text, so no byte was lost on the way through the
    // replaced form.
    EXPECT_EQ(json_text(to_json(back)), written);

    auto forged = j;
    // The readable form was changed and label_bytes was not. The two must agree, or a reader would
    // see one label while the program uses another.
    forged["subsets"][0]["rows"][0]["label"] = "Cafe Noir";
    EXPECT_THROW((void)answer_from_json(forged, "r.json"), input_error);
    forged = j;
    // An escape needs two hexadecimal digits, and here a single f is followed by a dot.
    forged["input_bytes"] = "ledger-\\xf.csv";
    EXPECT_THROW((void)answer_from_json(forged, "r.json"), input_error);
}

// The same form for JSON of other commands' own shapes (reconcile's), through
// output.h alone: a text, and a row's texts by their keys, the missing ones
// empty.
TEST(JsonText, OtherShapesHoldInputTextInTheSameForm)
{
    nlohmann::ordered_json j;
    put_text(j, "file", "Caf\xe9.csv");
    put_text(j, "id", "R-1");
    // Three keys and two texts: the third key is still written, with an empty text. In the
    // literal, \xfc ends before the l only because l is not a hexadecimal digit.
    put_texts(j, "labels", {"date", "customer", "note"}, {"2026-01-02", "M\xfcller"});
    EXPECT_EQ(j["file"], "Caf\xef\xbf\xbd.csv");
    EXPECT_EQ(j["file_bytes"], "Caf\\xe9.csv");
    EXPECT_EQ(j["id"], "R-1");
    EXPECT_FALSE(j.contains("id_bytes"));
    EXPECT_EQ(j["labels"],
              (nlohmann::ordered_json{{"date", "2026-01-02"}, {"customer", "M\xef\xbf\xbdller"}, {"note", ""}}));
    // Holds only the keys whose text needed replacing, so a key missing here means that its
    // readable form is exact.
    EXPECT_EQ(j["labels_bytes"], (nlohmann::ordered_json{{"customer", "M\\xfcller"}}));

    nlohmann::ordered_json plain;
    put_texts(plain, "labels", {"a"}, {"x"});
    // When every text is valid the second object is left out, not written empty.
    EXPECT_FALSE(plain.contains("labels_bytes"));
}

} // namespace
} // namespace zeroset::cli
