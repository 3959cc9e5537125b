// The memory limit of the control group that the process runs in: a
// container's memory.max (cgroup v2) or memory.limit_in_bytes (v1), the
// lowest along the path from the process's group up to the root.
#include "engines.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace zeroset::detail {

namespace {

// The number a limit file holds; nullopt for "max" (no limit) or no file.
std::optional<std::uint64_t> read_limit(const std::filesystem::path &file)
{
    std::ifstream in(file);
    std::string text;
    if (!std::getline(in, text)) {
        return std::nullopt;
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) {
        text.pop_back();
    }
    std::uint64_t limit = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (failure != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return limit;
}

// The lowest limit in `file` of the group at `group` (relative to the
// hierarchy's mount) and of every group above it.
std::optional<std::uint64_t> lowest_on_path(const std::filesystem::path &mount, std::filesystem::path group,
                                            const char *file)
{
    std::optional<std::uint64_t> lowest;
    for (;;) {
        if (const std::optional<std::uint64_t> limit = read_limit(mount / group.relative_path() / file)) {
            lowest = std::min(lowest.value_or(*limit), *limit);
        }
        if (!group.has_relative_path()) {
            return lowest;
        }
        group = group.parent_path();
    }
}

} // namespace

std::optional<std::uint64_t> control_group_memory_limit(std::string_view membership, const std::filesystem::path &root)
{
    std::optional<std::uint64_t> lowest;
    const auto keep = [&lowest](std::optional<std::uint64_t> limit) {
        if (limit) {
            lowest = std::min(lowest.value_or(*limit), *limit);
        }
    };
    // Lines of "hierarchy-id:controllers:path"; v2 has id 0 and no controllers.
    std::istringstream lines{std::string(membership)};
    for (std::string line; std::getline(lines, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::filesystem::path group = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            keep(lowest_on_path(root, group, "memory.max"));
            keep(lowest_on_path(root / "unified", group, "memory.max"));
            continue;
        }
        std::istringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');) {
            if (name == "memory") {
                keep(lowest_on_path(root / "memory", group, "memory.limit_in_bytes"));
            }
        }
    }
    return lowest;
}

std::optional<std::uint64_t> control_group_memory_limit() noexcept
{
    try {
        std::ifstream in("/proc/self/cgroup");
        const std::string membership{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return control_group_memory_limit(membership, "/sys/fs/cgroup");
    } catch (const std::exception &) {
        return std::nullopt; // an unreadable hierarchy sets no limit
    }
}

} // namespace zeroset::detail
