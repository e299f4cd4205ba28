# quendal-cli.exe from a folder without brenlink.dll: the arguments are read
# before the library is bound, so --help (with the exit codes), --version and
# bad usage work; a command that uses a bridge says the library is missing.
# -D PROGRAM=<quendal-cli.exe> -D FOLDER=<a scratch folder> -D RUN=<the command that starts a Windows program>
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
file(COPY ${PROGRAM} DESTINATION ${FOLDER})
get_filename_component(name ${PROGRAM} NAME)
separate_arguments(run UNIX_COMMAND "${RUN}")

function(expect code pattern)
  execute_process(COMMAND ${run} ${FOLDER}/${name} ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT result EQUAL code OR NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "quendal-cli ${ARGN}: exit ${result} (expected ${code}), expected \"${pattern}\" in:\n${out}${err}")
  endif()
endfunction()

expect(0 "Exit codes:.*130  cancelled" --help)
expect(0 "quendal-cli [0-9]" --version)
expect(2 "subcommand")
expect(2 "say whom" send Max)
expect(1 "brenlink.dll could not be loaded" inventory)
