# Makes the .deb of this tree in a folder of its own and checks what it
# holds: the program, the udev rule and what it asks, the settings file as a
# conffile, the example floors, the Linux part of docs/real-bridges.md (whose recipe names
# only installed examples and only sections it holds), the copyright and
# changelog, the scripts that let udev know, and the architecture,
# dependencies and recommendations it says.
#   cmake -DBINARY_DIR=<tree> -DARCHITECTURE=<amd64|arm64> -DEXAMPLES=<folder> -DREADME=<docs/real-bridges.md>
#         -P check_package.cmake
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
foreach(file ./usr/bin/quendal-cli ./usr/lib/udev/rules.d/60-brenlink.rules ./usr/libexec/quendal-cli/brenlink-vendor
             ./etc/quendal/brenlink.ini ./usr/share/doc/quendal-cli/README.md ./usr/share/doc/quendal-cli/copyright
             ./usr/share/doc/quendal-cli/changelog.gz .${EXAMPLES}/new-floor-64.json)
  string(FIND "${contents}" " ${file}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package lacks ${file}:\n${contents}")
  endif()
endforeach()
foreach(field Package Architecture Depends Recommends)
  execute_process(COMMAND dpkg-deb -f ${packages} ${field} OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(${field} "${value}")
endforeach()
if(NOT Package STREQUAL "quendal-cli" OR NOT Architecture STREQUAL "${ARCHITECTURE}" OR NOT Depends MATCHES "libhidapi-hidraw0"
   OR NOT Recommends MATCHES "(^|, )udev($|,)")
  message(FATAL_ERROR "the package says Package: ${Package}, Architecture: ${Architecture}, Depends: ${Depends}, "
                      "Recommends: ${Recommends}")
endif()
set(control ${out}/control)
execute_process(COMMAND dpkg-deb -e ${packages} ${control} COMMAND_ERROR_IS_FATAL ANY)
file(READ ${control}/conffiles conffiles)
if(NOT conffiles STREQUAL "/etc/quendal/brenlink.ini\n")
  message(FATAL_ERROR "the package's conffiles are not the settings file alone: ${conffiles}")
endif()
foreach(script postinst postrm)
  if(NOT EXISTS ${control}/${script})
    message(FATAL_ERROR "the package has no ${script}: udev would not learn of its rule coming or going")
  endif()
endforeach()
# The rule asks the helper the package installs, at the path it installs it.
execute_process(COMMAND dpkg-deb --fsys-tarfile ${packages} COMMAND tar -xO ./usr/lib/udev/rules.d/60-brenlink.rules
                OUTPUT_VARIABLE rule COMMAND_ERROR_IS_FATAL ANY)
string(FIND "${rule}" [=[PROGRAM="/usr/libexec/quendal-cli/brenlink-vendor $attr{idVendor}"]=] asks)
if(asks EQUAL -1)
  message(FATAL_ERROR "the udev rule does not ask /usr/libexec/quendal-cli/brenlink-vendor:\n${rule}")
endif()
execute_process(COMMAND dpkg-deb --fsys-tarfile ${packages} COMMAND tar -xO ./usr/share/doc/quendal-cli/README.md
                OUTPUT_VARIABLE readme COMMAND_ERROR_IS_FATAL ANY)
if(NOT readme MATCHES "^## Linux and Raspberry Pi" OR readme MATCHES "\n## ")
  message(FATAL_ERROR "the package's README is not the Linux part of ${README}:\n${readme}")
endif()
# Every example its recipe names is in the package ...
string(REGEX MATCHALL "${EXAMPLES}/[A-Za-z0-9._-]+" named "${readme}")
if(NOT named)
  message(FATAL_ERROR "the package's README names no example in ${EXAMPLES}")
endif()
foreach(example IN LISTS named)
  string(FIND "${contents}" " .${example}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package's README names ${example}, which the package lacks")
  endif()
endforeach()
# ... and every part of the whole page that it names by its heading is in it.
file(STRINGS ${README} headings REGEX "^#+ ")
foreach(heading IN LISTS headings)
  string(REGEX REPLACE "^#+ " "" title "${heading}")
  string(FIND "${readme}" "\"${title}\"" named_at)
  string(FIND "${readme}" "${heading}\n" held_at)
  if(NOT named_at EQUAL -1 AND held_at EQUAL -1)
    message(FATAL_ERROR "the package's README points to \"${title}\", a part it does not hold")
  endif()
endforeach()
message(STATUS "${packages}: the program, the udev rule, settings, examples, README, copyright, changelog; "
               "${Architecture}; ${Depends}; recommends ${Recommends}")
file(REMOVE_RECURSE ${out})
