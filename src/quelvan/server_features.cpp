#include "quelvan/server_features.h"

#include <array>

namespace quelvan {

int DeviceObjectId(const std::string& Name) {
    static const std::array<const char*, 7> names = {"VendorName",  "ProductCode", "MajorMinorRevision", "VendorUrl",
                                                     "ProductName", "ModelName",   "UserApplicationName"};
    for (size_t i = 0; i < names.size(); ++i)
        if (Name == names[i]) return static_cast<int>(i);
    return -1;
}

}  // namespace quelvan
