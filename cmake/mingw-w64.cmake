# Cross-build for Windows with mingw-w64. The toolchain files of each width set
# ZM_MINGW_ARCH (i686 or x86_64) and include this one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${ZM_MINGW_ARCH})
set(CMAKE_C_COMPILER ${ZM_MINGW_ARCH}-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER ${ZM_MINGW_ARCH}-w64-mingw32-g++)
set(CMAKE_RC_COMPILER ${ZM_MINGW_ARCH}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZM_MINGW_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_DLLTOOL ${ZM_MINGW_ARCH}-w64-mingw32-dlltool)
