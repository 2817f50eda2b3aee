#pragma once
// Reading a whole small file that a user names (a form file): what is no regular file is
// refused without reading it (a FIFO would block, a device never end), and so is a file
// larger than the limit, which is never read beyond it.

#include <cstddef>
#include <string>

namespace quelvan::platform {

// The file's bytes. Raises platform::Exception whose message is the reason alone, for the
// caller to put behind the file's name: the system's text ("No such file or directory"),
// "is a directory", "not a regular file", "cannot be read", or TooLarge.
std::string ReadBoundedFile(const std::string& Path, size_t MaxBytes, const std::string& TooLarge);

}  // namespace quelvan::platform
