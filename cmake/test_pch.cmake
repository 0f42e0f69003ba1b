# The test programs' precompiled header: GoogleTest and GoogleMock, parsed once
# per build instead of once per test file (about two seconds each). The
# top-level CMakeLists.txt includes this before it declares the libraries, so
# that the header's build statement comes first in build.ninja: ninja starts
# ready work in that order, and every test file waits on this header.

# neb_test_code_flags(TARGET): the compile flags of the tests' own code, the
# same for the precompiled header and for every test program that reuses it.
function(neb_test_code_flags target)
  target_compile_definitions(${target} PRIVATE NEB_BINARY_DIR="${CMAKE_BINARY_DIR}" NEB_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The tests' own code builds for a quick build (-O0, a tenth less compile
  # time than -Og; without optimisation, _FORTIFY_SOURCE would only warn); the
  # libraries under test keep the build type's.
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$")
    target_compile_options(${target} PRIVATE -O0 -U_FORTIFY_SOURCE)
  endif()
endfunction()

if(NEB_TESTS)
  find_package(GTest QUIET)
endif()
if(GTest_FOUND)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/test_pch.cpp CONTENT "// The precompiled header's own file.\n")
  add_library(neb_test_pch OBJECT ${CMAKE_BINARY_DIR}/generated/test_pch.cpp)
  # The test kit's usage requirements too: the libraries' feature macros reach the
  # system headers.
  target_link_libraries(neb_test_pch PRIVATE neb_test_support GTest::gtest GTest::gmock)
  neb_test_code_flags(neb_test_pch)
  # Compiled as the test programs' code is (a mismatch is an error, -Winvalid-pch).
  if(CMAKE_POSITION_INDEPENDENT_CODE)
    set_target_properties(neb_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(neb_test_pch PRIVATE -fPIE)
  endif()
  target_precompile_headers(neb_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endif()
