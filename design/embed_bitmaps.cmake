# Writes OUTPUT, a C++ source that holds the palette bitmaps in INPUT_DIR as byte arrays for
# palette_bitmaps.h. Run at build time: cmake -DINPUT_DIR=... -DOUTPUT=... -P embed_bitmaps.cmake
file(GLOB bitmaps "${INPUT_DIR}/*.bmp")
list(SORT bitmaps)
set(arrays "")
set(entries "")
foreach(bitmap IN LISTS bitmaps)
  get_filename_component(name "${bitmap}" NAME_WE)
  file(READ "${bitmap}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char k${name}[] = {${bytes}};\n")
  string(APPEND entries "        {\"${name}\", k${name}, sizeof k${name}},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from design/palette/*.bmp by embed_bitmaps.cmake; do not edit.
#include \"palette_bitmaps.h\"

namespace quelvan::designtime {
namespace {
${arrays}}  // namespace

const std::vector<TPaletteBitmap>& PaletteBitmaps() {
    static const std::vector<TPaletteBitmap> bitmaps = {
${entries}    };
    return bitmaps;
}

}  // namespace quelvan::designtime
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
