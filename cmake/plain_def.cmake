# zm_plain_def(IN OUT): writes the 64-bit form of the 32-bit export list IN to
# OUT. "NAME@n" becomes "NAME" and "NAME@n == _NAME@n" becomes "NAME", so every
# function is exported under its plain name; the comments of IN, which explain
# the 32-bit names, are left out. Reconfigures when IN changes.
function(zm_plain_def in out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${in})
  file(READ ${in} text)
  string(REGEX REPLACE "[ \t]*;[^\n]*" "" text "${text}")
  string(REGEX REPLACE "[ \t]*==[ \t]*_[A-Za-z0-9_]+@[0-9]+" "" text "${text}")
  string(REGEX REPLACE "(ZET_[A-Za-z0-9_]+)@[0-9]+" "\\1" text "${text}")
  string(REGEX REPLACE "\n\n+" "\n" text "${text}")
  set(text "; Made from src/api/zetmotion.def by cmake/plain_def.cmake for 64-bit\n; Windows: every function under its plain name.\n${text}")
  set(old "")
  if(EXISTS ${out})
    file(READ ${out} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${out} "${text}")
  endif()
endfunction()
