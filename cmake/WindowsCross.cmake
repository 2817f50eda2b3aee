# What the Windows cross-build takes from the build machine: Debian packages only the Linux
# builds of CLI11, nlohmann-json and GoogleTest, so the header-only ones are used from their
# own folders (not all of /usr/include, which holds the Linux C library's headers), and
# GoogleTest is compiled from Debian's sources for the target.
if(CMAKE_CROSSCOMPILING)
  set(cross_include ${CMAKE_BINARY_DIR}/cross-include)
  file(MAKE_DIRECTORY ${cross_include})
  foreach(dir CLI nlohmann)
    if(NOT EXISTS ${cross_include}/${dir} AND EXISTS /usr/include/${dir})
      file(CREATE_LINK /usr/include/${dir} ${cross_include}/${dir} SYMBOLIC)
    endif()
  endforeach()
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${cross_include})
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${cross_include})
endif()

# The run-time DLLs of the compiler (C++ library, unwinder, threads) go beside the programs,
# so that the build and an install run anywhere without a PATH.
set(QUELVAN_MINGW_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}")
    # The threads DLL is the target system's, not the compiler's.
    find_file(found_${dll} ${dll} PATHS /usr/${QUELVAN_MINGW_PREFIX}/lib NO_DEFAULT_PATH)
    set(found ${found_${dll}})
  endif()
  if(EXISTS "${found}")
    list(APPEND QUELVAN_MINGW_RUNTIME_DLLS ${found})
    file(COPY ${found} DESTINATION ${CMAKE_BINARY_DIR}/bin)
  endif()
endforeach()
if(QUELVAN_MINGW_RUNTIME_DLLS)
  install(FILES ${QUELVAN_MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
