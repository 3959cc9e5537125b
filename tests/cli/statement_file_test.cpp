// A statement's answer read back for --resume: each settled answer checked
// against the payment's candidates even when the file is sealed, as one
// written by another build, or by hand and sealed again, might be.
#include "statement_file.h"

#include "files.h"
#include "input.h"
#include "output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace zeroset::cli {
namespace {

using json = nlohmann::ordered_json;

// Invoices 5, 3, 2 and 7; payments of 5 (group 0: the first three) and 7
// (group 1: the last).
reconcile::statement small()
{
    // Payment 5 can be met in two ways inside group 0: invoice 0 alone (5), or invoices 1 and 2
    // together (3 + 2). The expected answers below rest on this tie, so changing an amount or a
    // group changes them too.
    reconcile::statement s;
    s.ledger = {5, 3, 2, 7};
    s.groups = {{0, 1, 2}, {3}};
    s.payments = {{5, 0, std::nullopt}, {7, 1, std::nullopt}};
    // Two rows is just enough to admit {1, 2}.
    s.max_rows = 2;
    return s;
}

// `answers` is taken as json rather than a number so that an unsettled payment can pass nullptr,
// stored as null. Nothing here checks that status, subsets and count agree, which lets the cases
// build contradictory entries.
json payment(std::size_t line, const char *status, const json &subsets, const json &answers)
{
    return {{"line", line}, {"status", status}, {"subsets", subsets}, {"answers", answers}};
}

// The process id keeps test processes running at once out of each other's files. Tests within one
// process share the directory.
std::filesystem::path test_dir()
{
    return std::filesystem::temp_directory_path() / ("zeroset-statement-test-" + std::to_string(::getpid()));
}

// Seals whatever statement it is given, so a bad answer reaches the checks on its content instead
// of failing on the seal. Each call overwrites the same file, so a returned path holds only the
// latest statement.
std::string stored(const json &statement, const std::string &fingerprint)
{
    std::filesystem::create_directories(test_dir());
    std::string path = (test_dir() / "statement.json").string();
    json j = {{"zeroset", json_version}, {"command", "reconcile"}, {"fingerprint", fingerprint}};
    j["statement"] = statement;
    // The temporary stream closes at the end of this statement, so the file is fully written
    // before the path is returned.
    std::ofstream(path) << sealed(j).dump(2);
    return path;
}

TEST(StatementFile, SettledAnswersReadBackAndCheckedAgainstTheCandidates)
{
    const reconcile::statement s = small();
    const std::string print = statement_fingerprint(s, 0);
    const json good = payment(2, "ambiguous", json::array({{0}, {1, 2}}), 2);
    // {2, 3} are the input lines of the two payments, in payment order, and must match the "line"
    // stored in each entry.
    const auto read =
        read_settled(stored({good, payment(3, "unsettled", json::array(), nullptr)}, print), print, s, {2, 3});
    ASSERT_TRUE(read[0].has_value());
    EXPECT_EQ(read[0]->answers, (std::vector<std::vector<std::size_t>>{{0}, {1, 2}}));
    EXPECT_TRUE(read[0]->complete);
    // An unsettled payment comes back as an empty optional, not as an error.
    EXPECT_FALSE(read[1].has_value());
    const json unsettled = payment(3, "unsettled", json::array(), nullptr);
    const struct {
        json first;
        std::vector<std::size_t> lines;
        const char *message;
    } cases[] = {
        {payment(2, "only", json::array({{3}}), 1), {2, 3}, "must list candidates of the payment"},
        {payment(2, "only", json::array({{1}}), 1), {2, 3}, "does not add up to the payment"},
        {payment(2, "only", json::array({{0}, {1, 2}}), 2), {2, 3}, "do not agree with its status"},
        {payment(2, "ambiguous", json::array({{1, 2}, {0}}), 2), {2, 3}, "has fewer rows than the subset before it"},
        {payment(2, "none", json::array({{0}}), 1), {2, 3}, "do not agree with its status"},
        {payment(2, "ambiguous", json::array({{0}, {1, 2}}), 3), {2, 3}, "do not agree with its status and its count"},
        {payment(2, "ambiguous", json::array({{2, 1}, {0}}), 2), {2, 3}, "each once, in increasing order"},
        {good, {4, 3}, "is not the line of payment 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first.dump());
        const std::string path = stored({c.first, unsettled}, print);
        try {
            static_cast<void>(read_settled(path, print, s, c.lines));
            // Reached only when read_settled accepts the bad entry.
            ADD_FAILURE() << "read";
        } catch (const input_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Another bound on rows is another question.
    reconcile::statement wider = small();
    wider.max_rows = 3;
    EXPECT_NE(statement_fingerprint(wider, 0), print);
    EXPECT_NE(statement_fingerprint(s, 2), print);
    // The stored answers would still add up under the wider bound; the file carries the
    // fingerprint of the narrower one.
    EXPECT_THROW(static_cast<void>(
                     read_settled(stored({good, unsettled}, print), statement_fingerprint(wider, 0), wider, {2, 3})),
                 input_error);
    std::filesystem::remove_all(test_dir());
}

// With a band, an answer holds within it, nearest first, and the band is
// part of the question: an answer of the exact statement, or of another
// band, resumes none of it.
TEST(StatementFile, AnswersWithinATolerance)
{
    reconcile::statement s = small();
    // The first bound is the room below the payment and the second the room above, so sums from 3
    // to 5 are accepted.
    s.tolerance = zeroset::band{2, 0}; // 5: {0} and {1, 2} exactly, {1} 2 below
    const std::string print = statement_fingerprint(s, 0);
    const json unsettled = payment(3, "unsettled", json::array(), nullptr);
    const auto read = read_settled(
        stored({payment(2, "ambiguous", json::array({{0}, {1, 2}, {1}}), 3), unsettled}, print), print, s, {2, 3});
    ASSERT_TRUE(read[0].has_value());
    // A difference is the subset's sum minus the payment: {1} gives 3 - 5 = -2. Nearness ranks
    // before row count, which is why the single row {1} follows the two rows of {1, 2}.
    EXPECT_EQ(read[0]->differences, (std::vector<std::int64_t>{0, 0, -2}));
    // {1} is 2 away and so may not precede the exact {0}. {2} sums to 2, one short of the lowest
    // sum allowed, and {0, 1} sums to 8, above a band with no room over 5.
    const struct {
        json first;
        const char *message;
    } cases[] = {
        {payment(2, "ambiguous", json::array({{1}, {0}}), 2), "is nearer the payment than the subset before it"},
        {payment(2, "only", json::array({{2}}), 1), "does not add up to the payment within the tolerance"},
        {payment(2, "ambiguous", json::array({{0}, {1, 2}, {0, 1}}), 3),
         "does not add up to the payment within the tolerance"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first.dump());
        try {
            static_cast<void>(read_settled(stored({c.first, unsettled}, print), print, s, {2, 3}));
            ADD_FAILURE() << "read";
        } catch (const input_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    reconcile::statement other = s;
    // Same width on the other side of the payment, so the fingerprint has to tell below from
    // above.
    other.tolerance = zeroset::band{0, 2};
    reconcile::statement exact = s;
    exact.tolerance.reset();
    EXPECT_NE(statement_fingerprint(other, 0), print);
    EXPECT_NE(statement_fingerprint(exact, 0), print);
    EXPECT_THROW(static_cast<void>(
                     read_settled(stored({unsettled, unsettled}, statement_fingerprint(exact, 0)), print, s, {2, 3})),
                 input_error);
    std::filesystem::remove_all(test_dir());
}

} // namespace
} // namespace zeroset::cli
