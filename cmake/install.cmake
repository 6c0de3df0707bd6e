# Installation: the shared module, its headers (iff.h and the C++ layer
# rasgif.hpp, in include/rasgif), the rasgif tool, a CMake package giving
# RASGIF::RASGIF to find_package(RASGIF), and the pkg-config file rasgif.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RASGIF_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/rasgif)
set(RASGIF_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/RASGIF)

# Inside the build the headers come from the source tree; installed, from
# include/rasgif.
set_target_properties(RASGIF PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
  "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/interface>;$<INSTALL_INTERFACE:${RASGIF_INSTALL_INCLUDEDIR}>")

install(TARGETS RASGIF EXPORT RASGIFTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES interface/iff.h interface/rasgif.hpp DESTINATION ${RASGIF_INSTALL_INCLUDEDIR})

if(TARGET rasgif)
  # The installed tool finds the installed module beside it.
  file(RELATIVE_PATH _rasgif_bin_to_lib
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(rasgif PROPERTIES INSTALL_RPATH "$ORIGIN/${_rasgif_bin_to_lib}")
  install(TARGETS rasgif RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT RASGIFTargets NAMESPACE RASGIF:: DESTINATION ${RASGIF_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/RASGIFConfig.cmake.in
  ${PROJECT_BINARY_DIR}/RASGIFConfig.cmake INSTALL_DESTINATION ${RASGIF_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/RASGIFConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/RASGIFConfig.cmake ${PROJECT_BINARY_DIR}/RASGIFConfigVersion.cmake
  DESTINATION ${RASGIF_INSTALL_CMAKEDIR})

# pkg-config: paths relative to the prefix the file is installed under.
file(RELATIVE_PATH _rasgif_pc_to_prefix
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
set(RASGIF_PC_PREFIX "\${pcfiledir}/${_rasgif_pc_to_prefix}")
string(REGEX REPLACE "/$" "" RASGIF_PC_PREFIX "${RASGIF_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/rasgif.pc.in ${PROJECT_BINARY_DIR}/rasgif.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/rasgif.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")
