#include "files.h"

#include "input.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zeroset::cli {

namespace {

std::string cannot_write(const std::string &path, std::string_view what, int code)
{
    return path + ": cannot write the " + std::string(what) + ": " + std::strerror(code);
}

std::string directory_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A temporary file beside `path`, created here and so never another's: the
// process id and a count keep two writers (two shards, the checkpoint
// thread and the main thread) apart. Returns its descriptor, or -1 with errno.
int create_temporary(const std::string &path, std::string &temporary)
{
    static std::atomic<unsigned> count{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(count.fetch_add(1));
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg): open takes its mode that way
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// A path that exists must be a regular file: renaming over a directory fails
// late, and over a device (--record /dev/null) would replace the device. It
// must be one that may be written, too: the rename would replace a file
// that is read-only, or not ours to write, all the same. Returns its mode
// bits (0 when there is no file), which the new file keeps.
mode_t check_existing(const std::string &path, std::string_view what)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return 0; // absent, or the creation of the temporary says why
    }
    if (S_ISDIR(st.st_mode)) {
        throw input_error(cannot_write(path, what, EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        throw input_error(path + ": cannot write the " + std::string(what) +
                          ": it is not a regular file, and would be replaced");
    }
    if (::access(path.c_str(), W_OK) != 0) {
        throw input_error(cannot_write(path, what, errno));
    }
    // Read-only for everyone: kept as such, whoever runs the command.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        throw input_error(cannot_write(path, what, EACCES) + " (the file is read-only)");
    }
    return st.st_mode & 07777;
}

// The directory's entry of the rename on disk too. A file system that cannot
// flush a directory (EINVAL) keeps its entries its own way.
int sync_directory(const std::string &directory)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg): open takes its flags that way
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int code = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return code;
}

} // namespace

void write_file_atomically(const std::string &path, std::string_view content, std::string_view what)
{
    const mode_t mode = check_existing(path, what);
    std::string temporary;
    int fd = create_temporary(path, temporary);
    if (fd < 0) {
        throw input_error(cannot_write(path, what, errno));
    }
    const auto fail = [&](int code) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temporary.c_str());
        throw input_error(cannot_write(path, what, code));
    };
    // The file rewritten keeps the mode it had.
    if (mode != 0 && ::fchmod(fd, mode) != 0) {
        fail(errno);
    }
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    // On disk before the rename, so that a crashed machine keeps a whole file.
    if (::fsync(fd) != 0) {
        fail(errno);
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        fail(errno);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        fail(errno);
    }
    if (const int code = sync_directory(directory_of(path)); code != 0) {
        throw input_error(cannot_write(path, what, code));
    }
}

void check_writable(const std::string &path, std::string_view what)
{
    (void)check_existing(path, what);
    std::string temporary;
    const int fd = create_temporary(path, temporary);
    if (fd < 0) {
        throw input_error(cannot_write(path, what, errno));
    }
    ::close(fd);
    ::unlink(temporary.c_str());
}

std::optional<std::string> read_whole_file(const std::string &path, std::string_view what, bool missing_is_none)
{
    const auto cannot_read = [&](int code) {
        return input_error(path + ": cannot read the " + std::string(what) + ": " + std::strerror(code));
    };
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg): open takes its flags that way
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT && missing_is_none) {
            return std::nullopt;
        }
        throw cannot_read(errno);
    }
    std::string content;
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int code = errno; // EISDIR for a directory
            ::close(fd);
            throw cannot_read(code);
        }
        if (n == 0) {
            break;
        }
        content.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

nlohmann::ordered_json parse_json_file(std::string_view content, std::string_view path, std::string_view what)
{
    try {
        return nlohmann::ordered_json::parse(content);
    } catch (const nlohmann::ordered_json::parse_error &e) {
        // The parser counts bytes from 1 and puts its own position in its
        // message; the place is given once, as line and column.
        const std::size_t at = std::min<std::size_t>(e.byte == 0 ? 0 : e.byte - 1, content.size());
        const auto line = 1 + static_cast<std::size_t>(
                                  std::count(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        const std::size_t start = content.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t column = start == std::string_view::npos || at == 0 ? at + 1 : at - start;
        std::string message = e.what();
        const std::size_t parse_error = message.find("parse error");
        const std::size_t colon = message.find(": ", parse_error == std::string::npos ? 0 : parse_error);
        if (colon != std::string::npos) {
            message.erase(0, colon + 2);
        }
        reject_at(path, line, column, "not a zeroset " + std::string(what) + ": " + message);
    }
}

namespace {

constexpr std::string_view checksum_key = "checksum";

std::string checksum_of(const nlohmann::ordered_json &content)
{
    const std::string text = content.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::array<char, 16> digits{};
    auto *const end = std::to_chars(digits.data(), digits.data() + digits.size(),
                                    static_cast<std::uint64_t>(XXH3_64bits(text.data(), text.size())), 16)
                          .ptr;
    const std::string hex(digits.data(), end);
    return "xxh3-64:" + std::string(16 - hex.size(), '0') + hex;
}

} // namespace

nlohmann::ordered_json sealed(nlohmann::ordered_json j)
{
    j.erase(std::string(checksum_key));
    const std::string sum = checksum_of(j);
    j[std::string(checksum_key)] = sum;
    return j;
}

bool unseal(nlohmann::ordered_json &j, std::string_view path, std::string_view what)
{
    if (!j.is_object() || !j.contains(checksum_key)) {
        return false;
    }
    const nlohmann::ordered_json stored = j.at(checksum_key);
    j.erase(std::string(checksum_key));
    const std::string expected = checksum_of(j);
    if (stored != expected) {
        throw input_error(std::string(path) + ": not a zeroset " + std::string(what) +
                          ": its content does not match its checksum (" +
                          (stored.is_string() ? stored.get<std::string>() : std::string("not a string")) +
                          ", content " + expected + "): it was edited or damaged after it was written");
    }
    return true;
}

} // namespace zeroset::cli
