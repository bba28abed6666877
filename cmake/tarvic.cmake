# Helpers shared by the per-folder CMakeLists: one static library per folder, its unit tests
# (every *_test.cc beside the code) in one GoogleTest binary.
include("${CMAKE_CURRENT_LIST_DIR}/test_suites.cmake")

# Test files are compiled a batch at a time: one translation unit includes up to this many of them,
# so that the GoogleTest headers are parsed, and the inline code every test uses is generated, once
# per batch rather than once per file (a clean build of the tests takes less than half the CPU
# time). Names at namespace scope, anonymous namespaces included, must therefore differ between
# the test files of one folder. 1 compiles every test file on its own.
set(TARVIC_TEST_BATCH 4 CACHE STRING "Test files compiled together in one translation unit")

# tarvic_test_batches(OUT_VAR TARGET FILES...): the translation units that compile FILES, TARGET's
# test files, in batches of TARVIC_TEST_BATCH. A batch includes its files by their path below the
# source tree, so that no path of this checkout enters it and a clone elsewhere shares the
# compiler cache; a batch file is rewritten only when its list changes.
function(tarvic_test_batches out_var target)
    set(units)
    if(TARVIC_TEST_BATCH LESS_EQUAL 1)
        set(${out_var} ${ARGN} PARENT_SCOPE)
        return()
    endif()
    set(batch "")
    set(count 0)
    set(index 0)
    list(LENGTH ARGN total)
    set(seen 0)
    foreach(file ${ARGN})
        file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${file}")
        string(APPEND batch "#include \"${relative}\"\n")
        math(EXPR count "${count} + 1")
        math(EXPR seen "${seen} + 1")
        if(count EQUAL TARVIC_TEST_BATCH OR seen EQUAL total)
            set(unit "${CMAKE_CURRENT_BINARY_DIR}/${target}_batch_${index}.cc")
            file(CONFIGURE OUTPUT "${unit}"
                 CONTENT "// Generated: test files compiled as one.\n${batch}")
            list(APPEND units "${unit}")
            set(batch "")
            set(count 0)
            math(EXPR index "${index} + 1")
        endif()
    endforeach()
    set(${out_var} ${units} PARENT_SCOPE)
endfunction()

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
        tarvic_test_batches(units tarvic_${name}_tests ${tests})
        add_executable(tarvic_${name}_tests ${units})
        # The batches include the test files by their path below the source tree.
        target_include_directories(tarvic_${name}_tests PRIVATE "${PROJECT_SOURCE_DIR}")
        target_link_libraries(tarvic_${name}_tests PRIVATE tarvic_${name} ${ARG_TEST_DEPS}
                              tarvic_testing GTest::gmock GTest::gtest_main)
        # Tests find the source tree through the environment, so that no path of this checkout
        # enters a compile command and a clone elsewhere shares the compiler cache.
        tarvic_test_suites(tarvic_${name}_tests "TARVIC_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    endif()
endfunction()
