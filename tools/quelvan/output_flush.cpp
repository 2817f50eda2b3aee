#include "output_flush.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "exit_codes.h"

namespace quelvan::cli {

void FlushOutput() {
    std::cout.flush();
    const int flushed = std::fflush(stdout);
    // The failed write's own errno when the failure came earlier (the error flag stays set).
    const int error = errno;
    if (flushed == 0 && !std::ferror(stdout) && std::cout.good()) return;
    // _Exit: other threads are running and nothing more can be said; the port closes with the process.
    if (error == EPIPE) std::_Exit(exNormalReply);
    std::fprintf(stderr, "quelvan: cannot write the output: %s\n",
                 error ? std::strerror(error) : "write error");
    std::fflush(stderr);
    std::_Exit(exFailure);
}

}  // namespace quelvan::cli
