#include "commands.h"
#include "fd_output.h"

#include <serve.h>

#include <csignal>
#include <iostream>
#include <unistd.h>

int main(int argc, char **argv)
{
    // A reader that closes the pipe early makes a write fail with EPIPE, and
    // a file past the size limit with EFBIG, each answered where it happens
    // (the answer printed, a temporary removed) instead of ending the
    // process part way through.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    std::ios::sync_with_stdio(false);
    zeroset::cli::fd_output standard_output(STDOUT_FILENO);
    std::ostream out(&standard_output);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const zeroset::cli::environment env{std::cin, out, std::cerr, ::isatty(STDERR_FILENO) == 1,
                                        ::isatty(STDIN_FILENO) == 1};
    int status = 2;
    try {
        // The server stands apart from the command's core, which the MPI runner links too.
        status = !args.empty() && args[0] == "serve"
                     ? zeroset::serve::run_serve(std::vector<std::string>(args.begin() + 1, args.end()), env)
                     : zeroset::cli::run(args, env);
    } catch (const std::exception &e) {
        std::cerr << zeroset::cli::one_line(std::string("zeroset: ") + e.what()) << "\n";
        status = 2;
    }
    out.flush();
    return zeroset::cli::status_after_output(status, standard_output.error(), std::cerr);
}
