#pragma once
// The file records `quelvan serve` answers 0x14 and 0x15 from: in memory (every file 1-65535,
// records 0-9999, all 0 until written), or one binary file per file number in a folder
// (DIR/<number>.rec: 10,000 registers, big-endian; a missing file cannot be read and is made
// by the first write).

#include <cstdint>
#include <map>
#include <string>

#include "quelvan/item_values.h"

namespace quelvan::cli {

class TFileStore {
public:
    // Folder empty: in memory. Raises EUsageError for a folder that does not exist.
    explicit TFileStore(std::string Folder = "");

    // False for file 0, a range past record 9999, or (in a folder) a file that is not there
    // or cannot be read.
    bool Read(uint16_t File, uint16_t Record, TRegValues& Values) const;
    // False for file 0 or a range past record 9999; raises EOSError when the folder refuses.
    bool CanWrite(uint16_t File, uint16_t Record, size_t Count) const;
    void Write(uint16_t File, uint16_t Record, const TRegValues& Values);

    const std::string& Folder() const { return folder_; }

private:
    std::string PathOf(uint16_t File) const;
    std::string folder_;
    std::map<uint32_t, uint16_t> memory_;  // (file << 16 | record index) -> value
};

}  // namespace quelvan::cli
