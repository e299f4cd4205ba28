# Redraws the icon into the build directory and compares it with the
# committed res/Quendal.ico, so that the generator and its output never drift
# apart. Called with -DPYTHON=... -DGENERATOR=... -DCOMMITTED=... -DREDRAWN=...
execute_process(COMMAND ${PYTHON} ${GENERATOR} ${REDRAWN} RESULT_VARIABLE drawn OUTPUT_QUIET)
if(NOT drawn EQUAL 0)
  message(FATAL_ERROR "The icon generator ${GENERATOR} failed.")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED} ${REDRAWN} RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is not what ${GENERATOR} draws: run the generator and commit its output.")
endif()
