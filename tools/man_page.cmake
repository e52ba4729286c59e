# Writes zet's manual page from the tool's own help: cmake -DZET=... -DOUT=... -P man_page.cmake
execute_process(COMMAND ${ZET} help man OUTPUT_FILE ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "zet help man failed: ${result}")
endif()
