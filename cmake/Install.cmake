include(CMakePackageConfigHelpers)

# Public headers are exactly include/; quelvan/detail and quelvan/platform/detail hold what
# the public headers need but applications do not use. The Qt parts go with their library.
install(DIRECTORY include/quelvan DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h" PATTERN "qt" EXCLUDE PATTERN "dialogs.h" EXCLUDE)
if(TARGET quelvan60qt)
  install(DIRECTORY include/quelvan/platform/qt DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quelvan/platform
    FILES_MATCHING PATTERN "*.h")
  install(FILES include/quelvan/dialogs.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quelvan)
endif()

install(TARGETS quelvanplatform quelvan60r EXPORT QuelvanTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT QuelvanTargets NAMESPACE Quelvan:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quelvan)
# The Qt adapter has an export set of its own, so that programs without Qt need no Qt to find
# the package.
if(TARGET quelvan60qt)
  install(TARGETS quelvanplatformqt quelvan60qt EXPORT QuelvanQtTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(EXPORT QuelvanQtTargets NAMESPACE Quelvan:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quelvan)
endif()

configure_package_config_file(cmake/QuelvanConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/QuelvanConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quelvan)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuelvanConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QuelvanConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/QuelvanConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Quelvan)

# The prefix is found from the file's own place, so the file is right under any install prefix.
file(RELATIVE_PATH QUELVAN_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
configure_file(cmake/quelvan.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quelvan.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quelvan.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# A Debian package of the library, its headers, the quelvan tool and the demo program: cpack -G
# DEB in the build tree.
set(CPACK_PACKAGE_NAME quelvan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Modbus RTU and ASCII over serial lines: library, headers, the quelvan tool and the demo program")
set(CPACK_PACKAGE_CONTACT "Quelvan developers <quelvan@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_CURRENT_BINARY_DIR})
include(CPack)
