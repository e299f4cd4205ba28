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

# A whole test program may take this long (seconds) before CTest ends it, so
# a hung Wine cannot stall a run.
set(QUENDAL_TEST_TIMEOUT 300)

if(CMAKE_CROSSCOMPILING AND WIN32)
  # The Wine prefix is a CTest fixture: made (or repaired) before the first
  # Windows test, so `ctest` works on its own in a Windows tree.
  add_test(NAME wine_prefix
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/wineprefix.sh ${QUENDAL_WINDOWS_ARCH} ${QUENDAL_WINEPREFIX} null)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT ${QUENDAL_TEST_TIMEOUT})
endif()

# quendal_module_definition(out source): the .def file for this build's
# architecture. The sources name the exports as 32-bit stdcall symbols
# ("BrenlinkOpenAll@0 @1"); a 64-bit build has one calling convention and no
# decoration, so there the "@N" suffix goes and the ordinals stay.
function(quendal_module_definition out source)
  file(READ ${source} text)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    string(REGEX REPLACE "@[0-9]+( +@[0-9]+)" "\\1" text "${text}")
  endif()
  get_filename_component(name ${source} NAME)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(GENERATE OUTPUT ${generated} CONTENT "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  set(${out} ${generated} PARENT_SCOPE)
endfunction()

# Every test runs the virtual installation unless it chooses otherwise
# itself: without a choice brenlink looks for real bridges.
set(QUENDAL_TEST_ENVIRONMENT BRENLINK_BACKEND=sim)

# quendal_wine_test(name...): a test that runs under Wine needs the prefix and
# has a time limit.
function(quendal_wine_test)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT ${QUENDAL_TEST_TIMEOUT}
                                          ENVIRONMENT ${QUENDAL_TEST_ENVIRONMENT})
endfunction()

# quendal_add_test(target): natively every test case is its own CTest test;
# under Wine (or qemu, for the arm64 tree) one CTest test runs a whole
# program, to spare an emulator's start per case.
function(quendal_add_test target)
  if(CMAKE_CROSSCOMPILING AND WIN32)
    add_test(NAME ${target} COMMAND ${target})
    quendal_wine_test(${target})
  elseif(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT ${QUENDAL_TEST_TIMEOUT} ENVIRONMENT ${QUENDAL_TEST_ENVIRONMENT})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30
                         PROPERTIES TIMEOUT ${QUENDAL_TEST_TIMEOUT} ENVIRONMENT ${QUENDAL_TEST_ENVIRONMENT})
  endif()
endfunction()
