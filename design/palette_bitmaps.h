#pragma once
// The palette bitmaps the package carries (design/palette/*.bmp, built in as bytes), each
// named after its class in capitals.

#include <cstddef>
#include <vector>

namespace quelvan::designtime {

struct TPaletteBitmap {
    const char* Name;
    const unsigned char* Data;
    std::size_t Size;
};

const std::vector<TPaletteBitmap>& PaletteBitmaps();

}  // namespace quelvan::designtime
