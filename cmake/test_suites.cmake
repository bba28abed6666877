# One CTest test per GoogleTest test suite: the suite's tests run in one process, one after the
# other. A process of a test binary built with the sanitizers costs time before its first test
# and at its exit (the sanitizers register and scan its globals), more than most tests take: one
# process per suite instead of one per test saves most of that cost, while CTest still runs the
# suites side by side and names the suite that failed.
#
# The same file is the script that lists a built binary's suites (cmake -P, after each link).

if(CMAKE_SCRIPT_MODE_FILE)
    # -D EXECUTABLE=... -D CTEST_FILE=... -D WORKING_DIR=... -D ENVIRONMENT=...
    execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
                    WORKING_DIRECTORY "${WORKING_DIR}" TIMEOUT 60
                    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed (${result}):\n${listing}")
    endif()
    # A suite whose tests were all skipped (GTEST_SKIP) counts as skipped; output after the list
    # of skipped tests (failures, a leak report) does not match.
    set(skipped [=[\[  PASSED  \] 0 tests\.
\[  SKIPPED \] [0-9]+ tests?, listed below:
(\[  SKIPPED \] [^
]*
)*$]=])
    # Only the suite names are kept whole: list separators and brackets in the parameters' values
    # would split or join the lines.
    string(REGEX REPLACE "[][;]" "_" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(script "")
    set(suite "")
    set(count 0)
    set(seen 0)
    set(tests 0)
    # Each suite line ("Suite." or "Prefix/Suite/0.  # TypeParam = ...") starts a suite; its tests
    # follow indented. Each suite's timeout grows with its number of tests.
    foreach(line ${lines} "END.")
        if(line MATCHES "^  " OR NOT line MATCHES "^([^ .#]+)\\.")
            if(line MATCHES "^  ")
                math(EXPR count "${count} + 1")
                math(EXPR seen "${seen} + 1")
            endif()
            continue()
        endif()
        # Kept before the next MATCHES, which sets CMAKE_MATCH_1 anew.
        set(next "${CMAKE_MATCH_1}")
        if(NOT suite STREQUAL "")
            math(EXPR tests "${tests} + ${count}")
        endif()
        # The SecretService suites need a Secret Service of their own: each binary's
        # *.secret_service test runs them inside one, and here they would only skip.
        if(NOT suite STREQUAL "" AND NOT suite MATCHES "^SecretService")
            math(EXPR timeout "300 + 30 * ${count}")
            string(APPEND script
                   "add_test([==[${suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
                   "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==] "
                   "TIMEOUT ${timeout} ENVIRONMENT [==[${ENVIRONMENT}]==] "
                   "SKIP_REGULAR_EXPRESSION [==[${skipped}]==])\n")
        endif()
        set(suite "${next}")
        set(count 0)
    endforeach()
    # Every test listed belongs to a suite registered or left out above, or the listing was misread.
    if(NOT tests EQUAL seen)
        message(FATAL_ERROR "${EXECUTABLE} lists ${seen} tests, its suites taken hold ${tests}")
    endif()
    file(WRITE "${CTEST_FILE}" "${script}")
    return()
endif()

set(TARVIC_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# tarvic_test_suites(TARGET ENVIRONMENT): after each link of TARGET, a test per suite, run in the
# target's build folder with ENVIRONMENT (NAME=VALUE).
function(tarvic_test_suites target environment)
    set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
    add_custom_command(
        TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" "-DEXECUTABLE=$<TARGET_FILE:${target}>"
                "-DCTEST_FILE=${ctest_file}" "-DWORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
                "-DENVIRONMENT=${environment}" -P "${TARVIC_TEST_SUITES_SCRIPT}"
        BYPRODUCTS "${ctest_file}"
        VERBATIM)
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
    file(WRITE "${include_file}"
         "if(EXISTS [==[${ctest_file}]==])\n"
         "  include([==[${ctest_file}]==])\n"
         "else()\n"
         "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
