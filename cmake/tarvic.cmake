# Helpers shared by the per-folder CMakeLists: one static library per folder, its unit tests
# (every *_test.cc beside the code) in one GoogleTest binary.

# tarvic_library(NAME [DEPS <targets...>] [PRIVATE_DEPS <targets...>] [TEST_DEPS <targets...>]
#                [EXCLUDE <files...>])
# Builds src/<NAME>/**.cc (tests and the EXCLUDE files, relative to the folder, left out) into the
# static library tarvic_<NAME>, and the tests into tarvic_<NAME>_tests (with the test helpers of
# tests/support). DEPS are what the folder's headers expose to their users; PRIVATE_DEPS what only
# its sources use (a third-party library is private to the one folder that wraps it).
function(tarvic_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
    file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
    foreach(excluded ${ARG_EXCLUDE})
        list(REMOVE_ITEM all_sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
    endforeach()
    set(sources ${all_sources})
    list(FILTER sources EXCLUDE REGEX "_test\\.cc$")
    set(tests ${all_sources})
    list(FILTER tests INCLUDE REGEX "_test\\.cc$")

    if(NOT sources)
        # A folder whose first sources have not landed yet still gives a library to link.
        set(sources "${CMAKE_CURRENT_BINARY_DIR}/empty.cc")
        file(WRITE "${sources}" "")
    endif()
    add_library(tarvic_${name} STATIC ${sources})
    target_include_directories(tarvic_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(tarvic_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})

    if(TARVIC_TESTS AND tests)
        add_executable(tarvic_${name}_tests ${tests})
        target_link_libraries(tarvic_${name}_tests PRIVATE tarvic_${name} ${ARG_TEST_DEPS}
                              tarvic_testing GTest::gmock GTest::gtest_main)
        # Tests find the source tree through the environment, so that no path of this checkout
        # enters a compile command and a clone elsewhere shares the compiler cache.
        gtest_discover_tests(tarvic_${name}_tests DISCOVERY_TIMEOUT 60
                             PROPERTIES ENVIRONMENT "TARVIC_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    endif()
endfunction()
