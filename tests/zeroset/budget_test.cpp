// The default memory budget: the control group's limit, read from a
// hierarchy laid out here as the kernel lays it out.
#include "engines.hpp"

#include <zeroset/zeroset.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class ControlGroup : public testing::Test {
  protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("zeroset-cgroup-" + std::to_string(getpid()));
        fs::remove_all(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void limit(const fs::path &group, const char *file, const std::string &value) const
    {
        fs::create_directories(root_ / group);
        std::ofstream(root_ / group / file) << value << "\n";
    }

    [[nodiscard]] std::optional<std::uint64_t> read(const std::string &membership) const
    {
        return zeroset::detail::control_group_memory_limit(membership, root_);
    }

    fs::path root_;
};

TEST_F(ControlGroup, TheLowestLimitOnThePathToTheRoot)
{
    // v2: the container's group is limited, its parent more tightly, the
    // process's own group not at all.
    limit("box", "memory.max", "8589934592");
    limit("box/job", "memory.max", "max");
    limit("box/job/step", "memory.max", "max");
    EXPECT_EQ(read("0::/box/job/step\n"), 8589934592U);
    limit("box/job", "memory.max", "1073741824");
    EXPECT_EQ(read("0::/box/job/step\n"), 1073741824U);
    // A v1 memory controller among others, with the kernel's "no limit".
    limit("memory/batch", "memory.limit_in_bytes", "9223372036854771712");
    limit("memory/batch/7", "memory.limit_in_bytes", "536870912");
    EXPECT_EQ(read("4:cpu,memory:/batch/7\n3:pids:/batch/7\n"), 536870912U);
    // A hybrid layout: v2 under unified/, beside v1 hierarchies.
    limit("unified/u", "memory.max", "268435456");
    EXPECT_EQ(read("5:memory:/batch/7\n0::/u\n"), 268435456U);
}

TEST_F(ControlGroup, NoLimitWhereNoneIsSetOrReadable)
{
    EXPECT_EQ(read("0::/nowhere\n"), std::nullopt);
    limit("g", "memory.max", "max");
    EXPECT_EQ(read("0::/g\n"), std::nullopt);
    limit("h", "memory.max", "12 GiB");
    EXPECT_EQ(read("0::/h\n"), std::nullopt);
    EXPECT_EQ(read("garbage without colons\n\n"), std::nullopt);
    // This process: whatever it runs in, half of it at most.
    EXPECT_GT(zeroset::default_memory_budget(), 0U);
}

} // namespace
