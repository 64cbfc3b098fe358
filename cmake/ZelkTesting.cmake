# One helper adds every test binary: GoogleTest, the project's libraries, and the
# environment a test needs (the offscreen Qt platform, the sanitizers' options).
include_guard(GLOBAL)

# gtest_discover_tests passes on only the first entry of a list-valued ENVIRONMENT property, so
# each test gets the one variable it cannot run without; the sanitizers' options are compiled
# into the test binaries (tests/support/SanitizerOptions.cpp).
set(ZELK_TEST_ENV "QT_QPA_PLATFORM=offscreen")

# A cross-build finds no GoogleTest for its target: it builds one from the sources Debian ships
# (libgtest-dev), without the project's warning flags, which are not meant for foreign code.
if(CMAKE_CROSSCOMPILING AND ZELK_BUILD_TESTS AND NOT TARGET GTest::gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(target gtest gtest_main gmock gmock_main)
        set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS "")
    endforeach()
endif()

# zelk_add_test(<name> SOURCES <files...> LIBS <targets...>)
function(zelk_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    if(NOT TARGET GTest::gtest)
        find_package(GTest REQUIRED)
    endif()
    include(GoogleTest)
    add_executable(${name} ${ARG_SOURCES})
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/SanitizerOptions.cpp)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    # A test that calls GTEST_SKIP counts as skipped, not passed, so that ctest's summary (and
    # ./test's) shows what did not run.
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "${ZELK_TEST_ENV}" TIMEOUT ${ARG_TIMEOUT}
                   SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
