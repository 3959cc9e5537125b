// The files the command writes and reads back: durable atomic writes, paths
// checked before a search, and one message for a file that is not JSON.
#include "files.h"
#include "input.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace zeroset::cli {
namespace {

// Gives each test an empty directory of its own and removes it afterwards, so entries() can prove
// that no temporary was left. The process id in the name keeps test processes that run at the same
// time apart.
class Files : public ::testing::Test {
  protected:
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zeroset-files-test-" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    [[nodiscard]] std::string path(const std::string &name) const { return (dir / name).string(); }

    // Counts what stands directly in the directory, whatever its name, so a leftover is noticed
    // without knowing how temporaries are named.
    [[nodiscard]] std::size_t entries() const
    {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
    }

    // A file that cannot be opened reads as empty text, so comparing with non-empty content also
    // shows that the file exists.
    static std::string content_of(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Only input_error counts as a refusal; any other exception leaves the helper and fails the test.
template <typename F> std::string refusal(F &&f)
{
    try {
        f();
    } catch (const input_error &e) {
        return e.what();
    }
    return "(accepted)";
}

TEST_F(Files, AFailedWriteLeavesTheOldFileAndNoTemporary)
{
    const std::string file = path("r.json");
    write_file_atomically(file, "old\n", "record");
    // A write cut short by the file size limit: the temporary is created, its
    // write fails (EFBIG, with SIGXFSZ ignored as the command does).
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that can be
    // reported.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, since a process without privileges can raise it again up to
    // the hard limit. The 100 bytes written below exceed 16, while "old\n" was written before the
    // limit applied.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The message is kept and compared later, because the limit holds for the whole process and
    // could also cut off test output that goes to a file. The limit is lifted before the signal's
    // old handling returns, so no write meets the limit with the default action in force.
    const std::string message = refusal([&] { write_file_atomically(file, std::string(100, 'x'), "record"); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(message, file + ": cannot write the record: File too large");
    EXPECT_EQ(content_of(file), "old\n");
    EXPECT_EQ(entries(), 1U) << "no temporary is left beside it";

    write_file_atomically(file, "new\n", "checkpoint");
    EXPECT_EQ(content_of(file), "new\n");
    EXPECT_EQ(entries(), 1U);
}

TEST_F(Files, PathsThatCannotTakeAFileAreRefusedAndNothingIsLeft)
{
    const std::string regular = path("plain");
    write_file_atomically(regular, "x", "record");
    struct unwritable {
        std::string path;
        std::string why;
    };
    // The third path uses a regular file as a directory. /dev/null could be opened for writing, so
    // it has to be turned down for its type: replacing it would put a plain file where the device
    // was.
    const unwritable cases[] = {
        {dir.string(), "Is a directory"},
        {path("missing/r.json"), "No such file or directory"},
        {regular + "/r.json", "Not a directory"},
        {"/dev/null", "it is not a regular file, and would be replaced"},
    };
    for (const unwritable &c : cases) {
        // The check and the write must give the same reason, so that a path found bad before a
        // search is described as it would be after it.
        EXPECT_EQ(refusal([&] { check_writable(c.path, "checkpoint"); }),
                  c.path + ": cannot write the checkpoint: " + c.why);
        EXPECT_EQ(refusal([&] { write_file_atomically(c.path, "{}", "record"); }),
                  c.path + ": cannot write the record: " + c.why);
    }
    // Both a name not yet taken and an existing regular file pass, and the count and content below
    // show that checking neither creates the one nor changes the other.
    EXPECT_EQ(refusal([&] { check_writable(path("new.json"), "record"); }), "(accepted)");
    EXPECT_EQ(refusal([&] { check_writable(regular, "record"); }), "(accepted)");
    EXPECT_EQ(entries(), 1U) << "the checks leave nothing behind";
    EXPECT_EQ(content_of(regular), "x");
}

TEST_F(Files, AReadOnlyFileIsRefusedAndAFileRewrittenKeepsItsMode)
{
    const std::string file = path("c.ckpt");
    write_file_atomically(file, "old\n", "checkpoint");
    const auto mode_of = [&] { return std::filesystem::status(file).permissions() & std::filesystem::perms::mask; };
    using std::filesystem::perms;
    // Renaming a file over another needs write permission on the directory, not on the file
    // replaced, so a read-only target is protected only if its own mode is looked at.
    std::filesystem::permissions(file, perms::owner_read | perms::group_read | perms::others_read);
    const std::string says = file + ": cannot write the checkpoint: Permission denied";
    // rfind with position 0 finds the text only at the very start, so a result of 0 means "begins
    // with" and the message may go on after it.
    EXPECT_EQ(refusal([&] { check_writable(file, "checkpoint"); }).rfind(says, 0), 0U);
    EXPECT_EQ(refusal([&] { write_file_atomically(file, "new\n", "checkpoint"); }).rfind(says, 0), 0U);
    EXPECT_EQ(content_of(file), "old\n");
    EXPECT_EQ(mode_of(), perms::owner_read | perms::group_read | perms::others_read);
    EXPECT_EQ(entries(), 1U);

    // Owner-only access differs from what a common umask such as 022 gives a new file, 0644, so a
    // mode that was not carried over would show.
    const perms mine = perms::owner_read | perms::owner_write;
    std::filesystem::permissions(file, mine);
    write_file_atomically(file, "new\n", "checkpoint");
    EXPECT_EQ(content_of(file), "new\n");
    EXPECT_EQ(mode_of(), mine) << "not reset to what the umask gives a new file";
}

TEST_F(Files, TheChecksumCoversTheContentNotItsLayout)
{
    using json = nlohmann::ordered_json;
    const json content = {{"a", 1}, {"b", {{"c", "18446744073709551616"}, {"d", 0.1}}}, {"e", json::array({1, -2})}};
    // Sealing, writing with indentation and parsing again is the path of a real file. ordered_json
    // keeps the order of insertion, which is what lets back() find the checksum at the end.
    json j = json::parse(sealed(content).dump(2));
    EXPECT_EQ(j.back(), j.at("checksum")) << "the checksum comes last";
    // unseal returns true when the checksum matches and takes it out of the object, which is why j
    // equals the bare content afterwards.
    EXPECT_TRUE(unseal(j, "f.json", "record"));
    EXPECT_EQ(j, content);
    json compact = json::parse(sealed(content).dump());
    EXPECT_TRUE(unseal(compact, "f.json", "record")) << "spaces and line ends are not content";
    json plain = content;
    // Content without a checksum is reported by false and not refused; the caller has to decide
    // what that means.
    EXPECT_FALSE(unseal(plain, "f.json", "record"));
    // The checksum was made with 0.1 in place, so changing one nested value to 0.2 must be
    // noticed.
    json edited = sealed(content);
    edited["b"]["d"] = 0.2;
    EXPECT_EQ(refusal([&] {
                  (void)unseal(edited, "f.json", "record");
              }).rfind("f.json: not a zeroset record: its content does not match its checksum (xxh3-64:", 0),
              0U);
}

TEST_F(Files, ReadingSaysWhatIsWrongOnce)
{
    // The last argument says whether the file may be absent: true gives an empty optional, false a
    // refusal. It excuses nothing else, as the directory below is refused even with true.
    EXPECT_FALSE(read_whole_file(path("absent"), "checkpoint", true).has_value());
    EXPECT_EQ(refusal([&] { (void)read_whole_file(path("absent"), "record", false); }),
              path("absent") + ": cannot read the record: No such file or directory");
    EXPECT_EQ(refusal([&] { (void)read_whole_file(dir.string(), "checkpoint", true); }),
              dir.string() + ": cannot read the checkpoint: Is a directory");
    // The stray x stands on the third line after two spaces, hence the place 3:3.
    const std::string message =
        refusal([] { (void)parse_json_file("{\n  \"a\": 1,\n  x\n}", "c.json", "checkpoint"); });
    EXPECT_EQ(message.rfind("c.json:3:3: not a zeroset checkpoint: syntax error", 0), 0U) << message;
    // The JSON library's own message carries its exception name and its own line and column;
    // neither may come through, as the place already stands in front.
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
    EXPECT_EQ(message.find("line"), std::string::npos) << "the place is given once: " << message;
    // An empty file has no character to point at, so the place given is the start, 1:1.
    EXPECT_EQ(
        refusal([] { (void)parse_json_file("", "e.json", "record"); }).rfind("e.json:1:1: not a zeroset record: ", 0),
        0U);
}

} // namespace
} // namespace zeroset::cli
