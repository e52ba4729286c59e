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

# The Python package and the simulator, with the library (POSIX): cmake --install
# puts zetmotion-sim in bin and the package where the prefix's Python reads
# packages (the venv's site-packages when the prefix is a venv; see
# python_site.py), and the package finds the library and the simulator under
# that prefix by itself. ZM_PYTHON_INSTALL_DIR chooses another folder;
# -DZM_INSTALL_PYTHON=OFF leaves the package out.
option(ZM_INSTALL_PYTHON "cmake --install installs the Python package zetmotion too" ON)
set(ZM_PYTHON_INSTALL_DIR "" CACHE PATH "folder for the Python package (default: the prefix's site-packages)")
if(NOT WIN32 AND ZM_INSTALL_PYTHON)
  if(TARGET zetmotion-sim)
    install(TARGETS zetmotion-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  install(CODE "
    set(zm_site \"${ZM_PYTHON_INSTALL_DIR}\")
    if(NOT zm_site)
      # The prefix's own Python (a venv), else the system's (/usr/bin/python3, as ./run uses).
      set(zm_python \"\${CMAKE_INSTALL_PREFIX}/bin/python3\")
      if(NOT EXISTS \"\${zm_python}\")
        set(zm_python /usr/bin/python3)
      endif()
      if(NOT EXISTS \"\${zm_python}\")
        set(zm_python python3)
      endif()
      execute_process(COMMAND \"\${zm_python}\" \"${CMAKE_CURRENT_LIST_DIR}/python_site.py\" \"\${CMAKE_INSTALL_PREFIX}\"
                      OUTPUT_VARIABLE zm_site OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE zm_rc)
      if(NOT zm_rc EQUAL 0 OR NOT zm_site)
        message(FATAL_ERROR \"zetmotion: no Python to place the package (set ZM_PYTHON_INSTALL_DIR or -DZM_INSTALL_PYTHON=OFF)\")
      endif()
    elseif(NOT IS_ABSOLUTE \"\${zm_site}\")
      set(zm_site \"\${CMAKE_INSTALL_PREFIX}/\${zm_site}\")
    endif()
    file(INSTALL \"${PROJECT_SOURCE_DIR}/python/zetmotion\" DESTINATION \"\$ENV{DESTDIR}\${zm_site}\"
         PATTERN __pycache__ EXCLUDE PATTERN node_modules EXCLUDE PATTERN \"*.pyc\" EXCLUDE)
  ")
endif()
