/*
 * Maps device identification object names to ids and back; an id is the name's position in one
 * fixed table of seven names.
 */
#include "quelvan/server_features.h"

#include <array>

namespace quelvan {

namespace {
constexpr std::array<const char*, 7> ObjectNames = {"VendorName",  "ProductCode", "MajorMinorRevision", "VendorUrl",
                                                    "ProductName", "ModelName",   "UserApplicationName"};
}  // namespace

int DeviceObjectId(const std::string& Name) {
    for (size_t i = 0; i < ObjectNames.size(); ++i)
        if (Name == ObjectNames[i]) return static_cast<int>(i);
    // A name not in the table, compared case-sensitively, gives -1.
    return -1;
}

// Ids 7 to 255 give null.
const char* DeviceObjectName(uint8_t Id) { return Id < ObjectNames.size() ? ObjectNames[Id] : nullptr; }

}  // namespace quelvan
