# GoogleTest from Debian's sources, built with whichever compiler this build
# uses (the native one or MinGW), so both builds run the same tests.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

# nlohmann/json is header-only; point at its folder alone, so the Windows
# build never sees the Linux system headers beside it.
set(QUENDAL_JSON_INCLUDE ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${QUENDAL_JSON_INCLUDE})
if(NOT EXISTS ${QUENDAL_JSON_INCLUDE}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${QUENDAL_JSON_INCLUDE}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${QUENDAL_JSON_INCLUDE})

# quendal_add_test(target): natively every test case is its own CTest test;
# under Wine one CTest test runs a whole program, to spare a Wine start per case.
function(quendal_add_test target)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30)
  endif()
endfunction()
