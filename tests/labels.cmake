# `cmake -DCTEST=ctest -DBUILD=folder -DLABELS=a;b -P labels.cmake`: fails unless each label
# selects at least one test of the build.
foreach(label ${LABELS})
  execute_process(COMMAND ${CTEST} -N -L "^${label}$" WORKING_DIRECTORY ${BUILD}
                  OUTPUT_VARIABLE listed RESULT_VARIABLE result)
  string(REGEX MATCH "Total Tests: ([0-9]+)" total "${listed}")
  if(NOT result EQUAL 0 OR NOT CMAKE_MATCH_1 GREATER 0)
    message(FATAL_ERROR "the label ${label} selects no test:\n${listed}")
  endif()
  message(STATUS "${label}: ${CMAKE_MATCH_1} tests")
endforeach()
