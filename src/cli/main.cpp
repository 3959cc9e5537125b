/*
 * Runs the command on the arguments after the program name and makes its result the exit status;
 * an escaping std::exception becomes one line and status 2.
 */
#include "cli.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char **argv)
{
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const zeroset::cli::environment env{std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
    try {
        const int status = zeroset::cli::run(args, env);
        std::cout.flush();
        return status;
    } catch (const std::exception &e) {
        std::cerr << zeroset::cli::one_line(std::string("zeroset: ") + e.what()) << "\n";
        return 2;
    }
}
