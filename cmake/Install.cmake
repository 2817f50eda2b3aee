include(CMakePackageConfigHelpers)

# Relocatable: every installed program and library finds the libraries it needs from its own
# place ($ORIGIN), so an install runs under any prefix, and unpacked anywhere, with no
# LD_LIBRARY_PATH. Dir is where the targets are installed, relative to the prefix.
function(quelvan_install_rpath dir)
  file(RELATIVE_PATH rel "/prefix/${dir}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
  set(origin "$ORIGIN")
  if(NOT rel STREQUAL "")
    set(origin "$ORIGIN/${rel}")
  endif()
  foreach(target ${ARGN})
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "${origin}")
    endif()
  endforeach()
endfunction()

# Where the programs that are no command of their own live: the demo beside its introduction,
# and the design-time packages, where the designers look for them by default.
set(QUELVAN_LIBEXEC_DIR ${CMAKE_INSTALL_LIBEXECDIR}/quelvan)
quelvan_install_rpath(${CMAKE_INSTALL_LIBDIR} quelvanplatform quelvan60r quelvanplatformqt quelvan60qt
  quelvan40r quelvan40qt quelvandesign60 quelvandesign40)
quelvan_install_rpath(${CMAKE_INSTALL_BINDIR} quelvan quelvan-designer quelvan-designer40)
quelvan_install_rpath(${QUELVAN_LIBEXEC_DIR} QuelvanDemo quelvan60d quelvan40d)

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

# The designers and what they load: the older generation's run-time libraries, the design
# interfaces of both generations, and the design-time packages. Not part of the CMake package
# (applications link the newer run-time libraries).
foreach(target quelvan40r quelvan40qt quelvandesign60 quelvandesign40)
  if(TARGET ${target})
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()
foreach(target quelvan60d quelvan40d)
  if(TARGET ${target})
    install(TARGETS ${target} LIBRARY DESTINATION ${QUELVAN_LIBEXEC_DIR})
  endif()
endforeach()
foreach(target quelvan-designer quelvan-designer40)
  if(TARGET ${target})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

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
