# Installation: the public header, the library (on Windows the DLL, its import
# library and the .def), a CMake package -- find_package(zetmotion) gives
# zetmotion::zetmotion -- with its version file, and on POSIX a pkg-config file.
# The zet tool is installed beside them, with its manual page and bash
# completion. The CMake package finds the prefix from where it lies; the .pc
# file names the install prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZM_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zetmotion)

install(TARGETS zetmotion EXPORT zetmotionTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/zetmotion.h ${PROJECT_SOURCE_DIR}/include/zetmotion_text.h
              ${PROJECT_SOURCE_DIR}/include/zetmotion_drive.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  # The list the DLL was linked with: the 32-bit one, or its plain 64-bit form.
  install(FILES ${ZM_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(EXPORT zetmotionTargets NAMESPACE zetmotion:: DESTINATION ${ZM_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zetmotionConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/zetmotionConfig.cmake
  INSTALL_DESTINATION ${ZM_PACKAGE_DIR})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/zetmotionConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/zetmotionConfig.cmake
              ${PROJECT_BINARY_DIR}/package/zetmotionConfigVersion.cmake
        DESTINATION ${ZM_PACKAGE_DIR})

if(NOT WIN32)
  # The prefix is found from the file's own place (${pcfiledir}: <prefix>/<libdir>/pkgconfig),
  # so an installed tree may be moved as a whole and pkg-config still points into it.
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(ZM_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    set(ZM_PC_PREFIX "\${pcfiledir}")
    string(REPLACE "/" ";" zm_pc_parts "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
    foreach(part IN LISTS zm_pc_parts)
      if(NOT part STREQUAL "" AND NOT part STREQUAL ".")
        string(APPEND ZM_PC_PREFIX "/..")
      endif()
    endforeach()
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/zetmotion.pc.in ${PROJECT_BINARY_DIR}/package/zetmotion.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/zetmotion.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

if(TARGET zet)
  install(TARGETS zet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
