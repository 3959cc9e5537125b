/*
 * Collects stream output in a buffer and writes it to a file descriptor on overflow, sync or
 * destruction. The first write error sticks and stops later writes. A separate function turns an
 * errno value into the exit status.
 */
#include "fd_output.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace zeroset::cli {

fd_output::fd_output(int fd) : fd_(fd)
{
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

fd_output::~fd_output()
{
    drain();
}

bool fd_output::drain()
{
    const char *next = pbase();
    while (error_ == 0 && next < pptr()) {
        const ssize_t n = ::write(fd_, next, static_cast<std::size_t>(pptr() - next));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error_ = errno;
            break;
        }
        // A write may be partial: with 100 bytes pending and 60 taken, the next pass sends the
        // other 40.
        next += n;
    }
    // Also reached after an error, so unwritten bytes are dropped.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return error_ == 0;
}

fd_output::int_type fd_output::overflow(int_type c)
{
    if (!drain()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int fd_output::sync()
{
    return drain() ? 0 : -1;
}

int status_after_output(int status, int error, std::ostream &err, std::string_view program)
{
    if (error == 0) {
        return status;
    }
    if (error == EPIPE) {
        // 141 is 128 + 13, a shell's status for death by SIGPIPE.
        return status == 2 ? status : 141; // a failure already told keeps its status
    }
    err << program << ": cannot write standard output: " << std::strerror(error) << "\n";
    return 2;
}

} // namespace zeroset::cli
