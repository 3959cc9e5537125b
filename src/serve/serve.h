// `zeroset serve`: the page and the HTTP API on a local address.
#pragma once

#include <cli.h>

#include <string>
#include <vector>

namespace zeroset::serve {

// `args` excludes the program and subcommand names. 0 after a stop by
// SIGINT or SIGTERM, 2 for bad usage or an address that cannot be served.
int run_serve(const std::vector<std::string> &args, const cli::environment &env);

} // namespace zeroset::serve
