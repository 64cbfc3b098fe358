# The Windows build, cross-built here with MinGW-w64 (cmake/mingw-w64-x86_64.cmake) or built on
# Windows with MinGW and a Windows Qt 6. Every program lands in one folder, bin/, next to the
# runtime DLLs it needs, so it runs there (and under Wine) as it will from the Windows zip.
include_guard(GLOBAL)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# No Google Benchmark for Windows here: the figures are taken on Linux.
set(ZELK_BUILD_BENCH OFF)

# MinGW's C++ runtime, beside the programs.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(ZELK_MINGW_RUNTIME_DLLS)
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                        OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
            message(FATAL_ERROR "${dll} not found beside ${CMAKE_CXX_COMPILER}")
        endif()
        list(APPEND ZELK_MINGW_RUNTIME_DLLS ${found})
    endforeach()
    file(COPY ${ZELK_MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endif()

# The window needs a Qt 6 built for Windows (scripts/build-qt-mingw makes one here; on Windows,
# the Qt online installer's MinGW kit). Without it everything else is built.
if(ZELK_BUILD_GUI)
    find_package(Qt6 QUIET COMPONENTS Widgets)
    if(NOT Qt6Widgets_FOUND)
        message(STATUS "No Qt 6 for Windows found: the window (zelk-qrt-master.exe) is left out. "
                       "scripts/build-qt-mingw builds one; then pass "
                       "-DCMAKE_PREFIX_PATH=<its prefix> -DQT_HOST_PATH=/usr")
        set(ZELK_BUILD_GUI OFF)
    endif()
endif()
