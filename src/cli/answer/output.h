// What the command reports, and the two ways it prints it: for people (text)
// and for scripts (JSON). A shard record is the JSON form of an answer, so
// `merge` reads back exactly what `find` wrote.
#pragma once

#include "input.h"
#include "reading.h"

#include <zeroset/zeroset.hpp>

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zeroset::cli {

// The version of the JSON shape: raised on any change of it. 2: text from the
// input that is not valid UTF-8 is stored with a `_bytes` field beside it
// (docs/distributed.md); version 1 failed to write it. 3: the order of the
// answers, the bound on their size, the count, where a search by size
// stands, whether another subset adds up; and each row holds every label and
// every field of its row.
// 4: the residues of a search by the quarters engine (`residues`): the part
// of them that a shard holds, and how far a stopped one settled them.
// 5: the sizes that a count covers (`counted_sizes`): in the fewest order the
// count is of the answer's size, whatever the engine; what is said of another
// subset (`another.cut_short`, `another.said`, `another.why_not`); a point of
// 2^64 written as such, not as 0; and a record carries the checksum of its
// content (`checksum`).
// 6: the rows that the search was narrowed to, of the rows read (`kept`),
// how dates with slashes were read (`dates`), and fewer rows than the
// answer's that a search by size found (`fewer_rows`); how the rows were
// read beyond their decimal mark: the currency kept (`currency`), the lines
// left out and why (`left_out`), and where the signs came from (`signs`,
// `sign_columns`); its encoding when not UTF-8 (`encoding`), and the
// header's line below title rows (`header_line`); the numbers of a
// workbook's value column read as their number format shows them rather
// than as they store them (`shown_cells`).
// An answer of values of several components (several amount columns, a
// system A x = b) also carries `columns`, `targets`, each column's decimals
// and mark (`column_decimals`, `column_marks`), each subset's `sums` and each
// row's `texts` and `values`; one of one component is as it was, so the
// shape of every version-6 reader's input of one component stands.
inline constexpr int json_version = 6;

struct chosen_row {
    std::size_t index = 0; // 0-based position among the values
    row source;
    std::string shown; // --show-rows: the row as it stands in the input
};

// A component after the first, with several: the name its column goes by
// (empty for plain text and systems), how its amounts are written, and its
// target.
struct answer_component {
    std::string name;
    int decimals = 0;
    decimal_mark mark = decimal_mark::point;
    std::int64_t target = 0;
};

struct found_subset {
    std::vector<std::size_t> indices; // ascending
    std::optional<std::uint64_t> mask;
    std::int64_t sum = 0;
    std::vector<std::int64_t> sums; // with several components, each one's, the first's first
    std::vector<chosen_row> rows;
};

// What a search by the quarters engine covers: the residues modulo 2^bits
// that are its units of work, the part of them searched, and the ordered
// pass over the masks below 2^ordered_bits, which belongs to the part that
// holds residue 0.
struct residue_part {
    int bits = 0;
    std::array<int, 4> quarter_sizes{};
    int ordered_bits = 0;
    zeroset::residue_range range;    // this part's residues
    std::uint64_t searched_from = 0; // where this run started in them: range.first unless resumed
    // Every residue of the range below it is settled, and so is the ordered
    // pass; nullopt when a search stopped inside the ordered pass.
    std::optional<std::uint64_t> proven;

    [[nodiscard]] bool holds_ordered_pass() const noexcept { return range.first == 0; }
    [[nodiscard]] std::uint64_t count() const noexcept { return std::uint64_t{1} << bits; }
};

// Whether a subset belongs to the ordered pass of `r`: its mask lies below
// 2^ordered_bits.
bool in_ordered_pass(const residue_part &r, const std::vector<std::size_t> &indices);

struct answer {
    std::string input; // the file name, or "-" for standard input
    std::string fingerprint;
    std::size_t values = 0;
    int decimals = 0;
    std::int64_t target = 0;
    std::size_t limit = 1;
    zeroset::status outcome = zeroset::status::none;
    std::vector<found_subset> subsets; // increasing
    // The shard's part of the ordered space (n <= 64), and where this run
    // started in it (its first mask unless resumed).
    std::optional<zeroset::mask_range> space;
    zeroset::shard part;
    std::optional<std::uint64_t> searched_from;
    // Every mask of the space below this one was searched (n <= 64); 0 when
    // that is 2^64.
    std::optional<std::uint64_t> proven_below;
    std::string engine; // "mitm", "dp", or "merge" for merged records
    std::optional<zeroset::plan> plan;
    double seconds = 0;
    double work_done = 0;
    std::size_t peak_table_bytes = 0;
    std::size_t records = 0;                   // merge: how many records made it
    std::vector<std::uint64_t> stopped_shards; // merge: the shards to run again
    std::string checkpoint;                    // find --checkpoint: the file a rerun continues from
    std::optional<residue_part> residues;      // the quarters engine
    // Sums near the target (in units), and how many of the subsets, from the
    // first, are proven the first: nearest first, then in the order.
    std::optional<zeroset::band> tolerance;
    std::size_t proven_first = 0;

    zeroset::order ranking = zeroset::order::smallest;
    std::size_t max_rows = 0; // with the fewest order: 0 for no bound
    std::optional<std::uint64_t> count;
    // The numbers of rows of the subsets counted, least and most: 1 to the
    // values in the smallest order; the answer's size in the fewest order.
    std::optional<zeroset::result::size_span> counted_sizes;
    std::optional<zeroset::size_point> proven_size; // the search by size
    bool resume_needs_memory = false;               // resuming at proven_size exceeds the memory budget
    bool rows_word = false;                         // the input is a table: say rows, not values
    bool system = false; // a system A x = b: its values are its unknowns, shown by their number, not a line
    // Whether another subset adds up beyond those shown.
    struct next_subset {
        bool checked = false;
        std::optional<bool> exists; // when checked and settled
        std::optional<found_subset> subset;
        std::string why_not;
        // The answer is proven but the search for one more ended before it
        // was settled: proven_size or proven_below says how far it went.
        bool cut_short = false;
    } next;
    // The rows' display: the names the label and field columns go by (the
    // header's, or column numbers where those cannot be told apart; no
    // fields for plain text), the header as it stands in the input for
    // --show-rows, and how the values were read.
    std::vector<std::string> label_keys;
    std::vector<std::string> field_keys;
    bool show_rows = false;
    std::string shown_header;
    reading read;
    std::string column;
    // In the smallest order, a cheap search by size found a subset of this
    // many rows, fewer than the answer's.
    std::optional<std::size_t> fewer_rows;
    // The components after the first (the first is `column`, `decimals`,
    // `target`); empty for one.
    std::vector<answer_component> more;
};

// 0 found, 1 proven that none exists, 3 stopped.
int exit_status(zeroset::status s) noexcept;

// What an answer says of another subset, in its text and its JSON alike:
// nothing (a stop left it open, a count or the proof tells), that another
// adds up (next.subset), that the ones shown are the only ones, that the
// search for one ended before settling it (next.cut_short), or that it was
// not checked (next.why_not).
enum class next_said { nothing, another, only, cut_short, not_checked };
next_said said_of_next(const answer &a);

void print_text(std::ostream &out, const answer &a);
// The first line of print_text: what the values said of how to read them,
// when no option said it (nothing when they said nothing).
void print_reading(std::ostream &out, const answer &a);
nlohmann::ordered_json to_json(const answer &a);
// JSON as the command prints and stores it, ending in a newline. Never
// throws: to_json has made text from the input valid UTF-8.
std::string json_text(const nlohmann::ordered_json &j);
// The inverse of to_json; throws input_error naming `name` for anything that
// is not an answer of this shape.
answer answer_from_json(const nlohmann::ordered_json &j, std::string_view name);

// Text from the input in JSON, for any JSON that holds it as answers do:
// `s` under `key`, and under `key`_bytes its exact bytes when it is not valid
// UTF-8; put_texts does so for the texts of a row, keyed by `keys`.
void put_text(nlohmann::ordered_json &j, const std::string &key, std::string_view s);
void put_texts(nlohmann::ordered_json &j, const std::string &key, const std::vector<std::string> &keys,
               const std::vector<std::string> &texts);

// What --plan shows.
struct plan_report {
    std::string input;
    std::size_t values = 0;
    int decimals = 0;
    std::int64_t target = 0;
    std::size_t memory_budget = 0; // 0: the library's default
    zeroset::plan chosen;
    std::vector<std::string> targets; // with several components, each one's target written out; empty for one
};
void print_text(std::ostream &out, const plan_report &p);
nlohmann::ordered_json to_json(const plan_report &p);

// A message on one line, whatever CLI11 or the library put in it, printable
// (text.h): valid UTF-8 as it is, control characters and bytes that are not
// UTF-8 written \xHH.
std::string one_line(std::string text);

// "1.5 GiB", "512 B".
std::string format_bytes(double bytes);

// "0.004 s", "12.3 s", "2 h 05 min".
std::string format_seconds(double seconds);

} // namespace zeroset::cli
