# Makes the .deb of this tree in a folder of its own and checks what it
# holds: the program, the udev rule, the README's Linux part, and the
# architecture and dependencies it says.
#   cmake -DBINARY_DIR=<tree> -DARCHITECTURE=<amd64|arm64> -P check_package.cmake
set(out ${BINARY_DIR}/packaging/check)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${BINARY_DIR}/CPackConfig.cmake -B ${out}
                RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(failed)
  message(FATAL_ERROR "cpack failed:\n${said}")
endif()
file(GLOB packages ${out}/quendal-cli_*_${ARCHITECTURE}.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one quendal-cli_*_${ARCHITECTURE}.deb in ${out}, found: ${packages}")
endif()
execute_process(COMMAND dpkg-deb -c ${packages} OUTPUT_VARIABLE contents COMMAND_ERROR_IS_FATAL ANY)
foreach(file ./usr/bin/quendal-cli ./usr/share/quendal-cli/60-brenlink.rules ./usr/share/doc/quendal-cli/README.md)
  string(FIND "${contents}" " ${file}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package lacks ${file}:\n${contents}")
  endif()
endforeach()
foreach(field Package Architecture Depends)
  execute_process(COMMAND dpkg-deb -f ${packages} ${field} OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(${field} "${value}")
endforeach()
if(NOT Package STREQUAL "quendal-cli" OR NOT Architecture STREQUAL "${ARCHITECTURE}" OR NOT Depends MATCHES "libhidapi-hidraw0")
  message(FATAL_ERROR "the package says Package: ${Package}, Architecture: ${Architecture}, Depends: ${Depends}")
endif()
execute_process(COMMAND dpkg-deb --fsys-tarfile ${packages} COMMAND tar -xO ./usr/share/doc/quendal-cli/README.md
                OUTPUT_VARIABLE readme COMMAND_ERROR_IS_FATAL ANY)
if(NOT readme MATCHES "^## Linux and Raspberry Pi" OR readme MATCHES "\n## ")
  message(FATAL_ERROR "the package's README is not the README's Linux part:\n${readme}")
endif()
message(STATUS "${packages}: the program, the udev rule and the README's Linux part; ${Architecture}; ${Depends}")
file(REMOVE_RECURSE ${out})
