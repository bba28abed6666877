# Helpers shared by the per-folder CMakeLists: one static library per folder, its unit tests
# (every *_test.cc beside the code) in one GoogleTest binary.
include("${CMAKE_CURRENT_LIST_DIR}/test_suites.cmake")

# Source files are compiled a batch at a time: one translation unit includes up to this many of
# them, so that the headers they share (the standard library, nlohmann-json, fmt, GoogleTest) are
# parsed, and the inline code they all use is instantiated and generated, once per batch rather
# than once per file. Names at namespace scope, anonymous namespaces included, must therefore
# differ between the files of one folder, unless the files are listed APART or ALONE
# (tarvic_library). 1 compiles every file on its own. The library sources are batched in the test
# configuration (sanitizers on) only, so that the release program keeps one object per file and
# pulls in only the files it uses.
set(TARVIC_TEST_BATCH 4 CACHE STRING "Test files compiled together in one translation unit")
if(TARVIC_SANITIZE)
    set(source_batch_default 4)
else()
    set(source_batch_default 1)
endif()
set(TARVIC_SOURCE_BATCH ${source_batch_default} CACHE STRING
    "Library sources compiled together in one translation unit")

# tarvic_batches(OUT_VAR NAME SIZE BASE FILES...): the translation units that compile FILES in
# batches of SIZE, written as NAME_batch_<n>.cc. A batch includes its files by their path below
# BASE (an include directory of the target), so that no path of this checkout enters it and a
# clone elsewhere shares the compiler cache; a batch file is rewritten only when its list changes.
# Files listed ALONE stay translation units of their own; files listed APART go one to a batch, at
# its end.
function(tarvic_batches out_var name size base)
    if(size LESS_EQUAL 1)
        set(${out_var} ${ARGN} PARENT_SCOPE)
        return()
    endif()
    get_property(alone GLOBAL PROPERTY TARVIC_ALONE_SOURCES)
    get_property(apart GLOBAL PROPERTY TARVIC_APART_SOURCES)
    set(units)
    set(plain)
    set(ends)
    foreach(file ${ARGN})
        if(file IN_LIST alone)
            list(APPEND units "${file}")
        elseif(file IN_LIST apart)
            list(APPEND ends "${file}")
        else()
            list(APPEND plain "${file}")
        endif()
    endforeach()
    set(index 0)
    while(plain OR ends)
        # SIZE files from the plain ones, or one fewer and one APART file after them.
        set(take ${size})
        if(ends)
            math(EXPR take "${size} - 1")
        endif()
        list(LENGTH plain left)
        if(left LESS take)
            set(take ${left})
        endif()
        set(members)
        list(SUBLIST plain 0 ${take} members)
        if(take EQUAL left)
            set(plain)
        else()
            list(SUBLIST plain ${take} -1 plain)
        endif()
        if(ends)
            list(POP_FRONT ends last)
            list(APPEND members "${last}")
        endif()
        set(batch "")
        foreach(file ${members})
            file(RELATIVE_PATH relative "${base}" "${file}")
            string(APPEND batch "#include \"${relative}\"\n")
        endforeach()
        set(unit "${CMAKE_CURRENT_BINARY_DIR}/${name}_batch_${index}.cc")
        file(CONFIGURE OUTPUT "${unit}" CONTENT "// Generated: source files compiled as one.\n${batch}")
        list(APPEND units "${unit}")
        math(EXPR index "${index} + 1")
    endwhile()
    set(${out_var} ${units} PARENT_SCOPE)
endfunction()

# tarvic_library(NAME [DEPS <targets...>] [PRIVATE_DEPS <targets...>] [TEST_DEPS <targets...>]
#                [EXCLUDE <files...>] [APART <files...>] [ALONE <files...>])
# Builds src/<NAME>/**.cc (tests and the EXCLUDE files, relative to the folder, left out) into the
# static library tarvic_<NAME>, and the tests into tarvic_<NAME>_tests (with the test helpers of
# tests/support). DEPS are what the folder's headers expose to their users; PRIVATE_DEPS what only
# its sources use (a third-party library is private to the one folder that wraps it). The batched
# sources (patterns relative to the folder): APART files share their file-local names by design
# (a route's `run`, a log target's `TARGET`) or bring names or macros into the scope of the files
# after them, so they go one to a batch, at its end; ALONE files are never batched (they define
# macros before the headers they wrap, or must not see what other files' headers declare).
function(tarvic_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;EXCLUDE;APART;ALONE" ${ARGN})
    file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
    foreach(excluded ${ARG_EXCLUDE})
        list(REMOVE_ITEM all_sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
    endforeach()
    foreach(kind APART ALONE)
        foreach(pattern ${ARG_${kind}})
            file(GLOB matches CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${pattern}")
            set_property(GLOBAL APPEND PROPERTY TARVIC_${kind}_SOURCES ${matches})
        endforeach()
    endforeach()
    set(sources ${all_sources})
    list(FILTER sources EXCLUDE REGEX "_test\\.cc$")
    set(tests ${all_sources})
    list(FILTER tests INCLUDE REGEX "_test\\.cc$")

    if(NOT sources)
        # A folder whose first sources have not landed yet still gives a library to link.
        set(sources "${CMAKE_CURRENT_BINARY_DIR}/empty.cc")
        file(WRITE "${sources}" "")
    else()
        tarvic_batches(sources tarvic_${name} ${TARVIC_SOURCE_BATCH} "${PROJECT_SOURCE_DIR}/src"
                       ${sources})
    endif()
    add_library(tarvic_${name} STATIC ${sources})
    target_include_directories(tarvic_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(tarvic_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})

    if(TARVIC_TESTS AND tests)
        tarvic_batches(units tarvic_${name}_tests ${TARVIC_TEST_BATCH} "${PROJECT_SOURCE_DIR}"
                       ${tests})
        add_executable(tarvic_${name}_tests ${units})
        # The batches include the test files by their path below the source tree.
        target_include_directories(tarvic_${name}_tests PRIVATE "${PROJECT_SOURCE_DIR}")
        target_link_libraries(tarvic_${name}_tests PRIVATE tarvic_${name} ${ARG_TEST_DEPS}
                              tarvic_testing GTest::gmock GTest::gtest_main)
        # g++ 12 warns, wrongly, that the string concatenations the tests build may copy
        # overlapping bytes once it has inlined them at -O3.
        target_compile_options(tarvic_${name}_tests PRIVATE
                               $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
        # Tests find the source tree through the environment, so that no path of this checkout
        # enters a compile command and a clone elsewhere shares the compiler cache.
        tarvic_test_suites(tarvic_${name}_tests "TARVIC_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    endif()
endfunction()
