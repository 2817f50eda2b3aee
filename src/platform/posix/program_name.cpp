/*
 * Gives the program's short invocation name, which glibc derives from argv[0].
 */
#include "platform/detail/program_name.h"

#include <cerrno>

namespace quelvan::platform::detail {

std::string ProgramName() { return program_invocation_short_name; }

}  // namespace quelvan::platform::detail
