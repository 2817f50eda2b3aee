/*
 * Stats the file before opening it, then reads in 64 KiB blocks and checks the limit after each
 * block.
 */
#include "platform/bounded_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "quelvan/platform/exceptions.h"

namespace quelvan::platform {

std::string ReadBoundedFile(const std::string& Path, size_t MaxBytes, const std::string& TooLarge) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(Path, error);
    // A missing file is not raised here: status then reports not-found, which the next line turns
    // into the system's text.
    if (error && error != std::errc::no_such_file_or_directory) throw Exception(error.message());
    if (!fs::exists(status)) throw Exception(std::make_error_code(std::errc::no_such_file_or_directory).message());
    if (fs::is_directory(status)) throw Exception("is a directory");
    if (!fs::is_regular_file(status)) throw Exception("not a regular file");
    // When the size cannot be taken, this check is skipped and the read loop alone enforces the
    // limit.
    const auto size = fs::file_size(Path, error);
    if (!error && size > MaxBytes) throw Exception(TooLarge);
    std::ifstream in(Path, std::ios::binary);
    if (!in) throw Exception("cannot be opened for reading");
    std::string text;
    char buf[65536];
    // The size can change after the look above: the limit holds while reading too.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        if (text.size() > MaxBytes) throw Exception(TooLarge);
    }
    // bad() rather than fail(): the final short read sets failbit at end of file.
    if (in.bad()) throw Exception("cannot be read");
    return text;
}

}  // namespace quelvan::platform
