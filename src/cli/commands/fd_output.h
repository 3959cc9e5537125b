// Standard output as the command writes it: a stream buffer over a file
// descriptor that keeps why its first write failed, which std::cout does
// not tell, so that a full disk is reported and a closed pipe is not.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>
#include <string_view>

namespace zeroset::cli {

class fd_output : public std::streambuf {
  public:
    explicit fd_output(int fd);
    fd_output(const fd_output &) = delete;
    fd_output &operator=(const fd_output &) = delete;
    fd_output(fd_output &&) = delete;
    fd_output &operator=(fd_output &&) = delete;
    ~fd_output() override;

    // errno of the first write that failed; 0 while none did. Everything
    // after it is dropped.
    [[nodiscard]] int error() const noexcept { return error_; }

  protected:
    int_type overflow(int_type c) override;
    int sync() override;

  private:
    bool drain();

    int fd_;
    int error_ = 0;
    std::array<char, 1 << 16> buffer_{};
};

// The exit status once standard output is flushed: `status` when all was
// written; 141 (128 + SIGPIPE, what a shell reports for a classic tool that
// a reader left early) without a word when the reader closed the pipe, unless
// the command failed already (2); 2 with "<program>: cannot write standard
// output: why" on `err` otherwise.
int status_after_output(int status, int error, std::ostream &err, std::string_view program = "zeroset");

} // namespace zeroset::cli
