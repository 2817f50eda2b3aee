/*
 * Holds the file records a server answers from, either in a map keyed by file and record or in one
 * 20,000-byte file per file number under a folder. Every access checks the range first. In a
 * folder, each read loads the whole file, and each write rewrites the whole file through a
 * temporary copy.
 */
#include "file_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "quelvan/platform/exceptions.h"
#include "usage_error.h"

namespace quelvan::cli {

namespace {
constexpr uint32_t RecordsPerFile = 10000;

// A range must end inside the file: record 9995 with 5 values ends at 10000 and passes, but 6
// values fail. File 0 and an empty range fail too.
bool InRange(uint16_t File, uint16_t Record, size_t Count) {
    return File != 0 && Count > 0 && Record + Count <= RecordsPerFile;
}

// The whole file as registers; empty when it cannot be read.
std::vector<uint16_t> Load(const std::string& Path) {
    std::FILE* f = std::fopen(Path.c_str(), "rb");
    if (!f) return {};
    std::vector<uint8_t> bytes(2 * RecordsPerFile);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // Once the file opens, the result always has 10,000 registers whatever the file's length;
    // bytes past 20,000 are not read.
    bytes.resize(2 * RecordsPerFile, 0);  // a short file reads as zeros beyond its end
    (void)got;
    std::vector<uint16_t> registers(RecordsPerFile);
    // Big-endian: the bytes 0x12 and 0x34 give the register 0x1234.
    for (size_t i = 0; i < registers.size(); ++i) registers[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return registers;
}
}  // namespace

TFileStore::TFileStore(std::string Folder) : folder_(std::move(Folder)) {
    struct stat info {};
    // An empty folder string selects memory and skips the check; any other path must exist and be
    // a directory.
    if (!folder_.empty() && (stat(folder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)))
        throw EUsageError("--files " + folder_ + ": not a folder");
}

std::string TFileStore::PathOf(uint16_t File) const { return folder_ + "/" + std::to_string(File) + ".rec"; }

bool TFileStore::Read(uint16_t File, uint16_t Record, TRegValues& Values) const {
    if (!InRange(File, Record, Values.size())) return false;
    if (folder_.empty()) {
        for (size_t i = 0; i < Values.size(); ++i) {
            // The file goes in the high 16 bits and the record index in the low bits, so file 3
            // record 5 is 0x30005. A register never written reads as 0.
            auto it = memory_.find(uint32_t{File} << 16 | (Record + i));
            Values[i] = it == memory_.end() ? 0 : it->second;
        }
        return true;
    }
    const std::vector<uint16_t> registers = Load(PathOf(File));
    // In a folder, a missing or unreadable file fails the read, unlike memory, where unwritten
    // registers read as 0.
    if (registers.empty()) return false;
    for (size_t i = 0; i < Values.size(); ++i) Values[i] = registers[Record + i];
    return true;
}

bool TFileStore::CanWrite(uint16_t File, uint16_t Record, size_t Count) const { return InRange(File, Record, Count); }

void TFileStore::Write(uint16_t File, uint16_t Record, const TRegValues& Values) {
    if (folder_.empty()) {
        for (size_t i = 0; i < Values.size(); ++i) memory_[uint32_t{File} << 16 | (Record + i)] = Values[i];
        return;
    }
    std::vector<uint16_t> registers = Load(PathOf(File));
    // A missing or unreadable file loads empty and becomes all zeros here, so the first write
    // creates it.
    registers.resize(RecordsPerFile, 0);
    for (size_t i = 0; i < Values.size(); ++i) registers[Record + i] = Values[i];
    std::vector<uint8_t> bytes(2 * RecordsPerFile);
    for (size_t i = 0; i < registers.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(registers[i] >> 8);
        bytes[2 * i + 1] = static_cast<uint8_t>(registers[i]);
    }
    // Written aside and renamed, so that a reader never sees half a file.
    const std::string path = PathOf(File), temporary = path + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) platform::RaiseErrnoError(errno, "Cannot write " + temporary);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    // errno may still be 0 after a short fwrite, so EIO is used to keep the raised code nonzero.
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0)
        platform::RaiseErrnoError(errno ? errno : EIO, "Cannot write " + path);
}

}  // namespace quelvan::cli
