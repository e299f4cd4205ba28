# Reads brenlink.dll's export table from the file, without running it, and
# checks that each of the nine operations sits at the ordinal the console
# binds it by, under its plain name. Where the machine cannot run a build's
# programs, this is how its library is still checked.
#   cmake -DOBJDUMP=<objdump> -DLIBRARY=<brenlink.dll> -P exports_check.cmake
set(expected
    BrenlinkOpenAll 1 BrenlinkCloseAll 2 BrenlinkReadReport 3 BrenlinkWriteReport 4
    BrenlinkDeviceCount 8 BrenlinkDeviceByNumber 9 BrenlinkProductId 11
    BrenlinkSerialNumber 12 BrenlinkSetTimeout 13)

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${LIBRARY}")
endif()
if(NOT dump MATCHES "Ordinal Base[ \t]+([0-9]+)")
  message(FATAL_ERROR "${LIBRARY} has no export table")
endif()
set(base ${CMAKE_MATCH_1})

set(failures "")
list(LENGTH expected length)
math(EXPR last "${length} - 1")
foreach(index RANGE 0 ${last} 2)
  math(EXPR ordinal_index "${index} + 1")
  list(GET expected ${index} name)
  list(GET expected ${ordinal_index} ordinal)
  # The name pointer table lists each name with its ordinal less the base.
  math(EXPR biased "${ordinal} - ${base}")
  if(NOT dump MATCHES "\\[ *${biased}\\] ${name}\n")
    string(APPEND failures "  ${name} is not exported at ordinal ${ordinal}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${LIBRARY}:\n${failures}")
endif()
message(STATUS "${LIBRARY}: the nine operations are at their ordinals")
