# The Windows build, cross-built here with MinGW-w64 (cmake/mingw-w64-x86_64.cmake) or built on
# Windows with MinGW and a Windows Qt 6. Every program lands in one folder, bin/, next to the
# runtime DLLs it needs, so it runs there (and under Wine) as it will from the Windows zip.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/ZelkWindowsInstaller.cmake)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Every source that includes <windows.h> takes it without the rarely used APIs and without its
# min and max macros, which would break std::min and std::max.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)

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

# The station and its records need SQLite built for Windows (scripts/build-sqlite-mingw makes one
# here from Debian's source; on Windows, MSYS2's sqlite3). Without it everything else is built.
find_package(SQLite3 QUIET)
if(NOT SQLite3_FOUND)
    message(STATUS "No SQLite for Windows found: the station (zelk-qrt-station.exe) and its "
                   "records are left out. scripts/build-sqlite-mingw builds one; then pass "
                   "-DCMAKE_PREFIX_PATH=<its prefix>")
    set(ZELK_BUILD_STATION OFF)
endif()

# PostgreSQL's client, for a records store that a line of stations shares: libpqxx, libpq and
# OpenSSL (TLS) as static libraries for Windows, so the programs need no DLL of theirs
# (scripts/build-libpq-mingw makes them here from Debian's sources). Without them the station is
# left out, as without SQLite.
if(ZELK_BUILD_STATION)
    find_path(ZELK_PQXX_INCLUDE_DIR pqxx/pqxx)
    set(zelk_pq_parts)
    foreach(library pqxx pq pgcommon pgport ssl crypto)
        find_library(ZELK_${library}_LIBRARY NAMES lib${library}.a)
        list(APPEND zelk_pq_parts ${ZELK_${library}_LIBRARY})
    endforeach()
    if(NOT ZELK_PQXX_INCLUDE_DIR OR "${zelk_pq_parts}" MATCHES "NOTFOUND")
        message(STATUS "No PostgreSQL client for Windows found: the station "
                       "(zelk-qrt-station.exe) and its records are left out. "
                       "scripts/build-libpq-mingw builds one; then pass "
                       "-DCMAKE_PREFIX_PATH=<its prefix>")
        set(ZELK_BUILD_STATION OFF)
    else()
        add_library(zelk_postgres_client INTERFACE IMPORTED GLOBAL)
        # libpq's own system libraries: Winsock, the security interface (SSPI, GSS), the
        # certificate store and shell32 for %APPDATA%; gdi32 and user32 for OpenSSL.
        set_target_properties(zelk_postgres_client PROPERTIES
            INTERFACE_INCLUDE_DIRECTORIES ${ZELK_PQXX_INCLUDE_DIR}
            INTERFACE_LINK_LIBRARIES
            "${zelk_pq_parts};ws2_32;secur32;crypt32;shell32;advapi32;gdi32;user32")
        # Their licences (OpenSSL's asks for its own with every copy), shipped in licenses\.
        get_filename_component(zelk_pq_prefix ${ZELK_pq_LIBRARY} DIRECTORY)
        file(GLOB ZELK_POSTGRES_CLIENT_LICENSES ${zelk_pq_prefix}/../LICENSE-*.txt)
    endif()
endif()

# Header-only libraries come from the build machine's Debian packages (libcli11-dev,
# nlohmann-json3-dev, libtomlplusplus-dev). Their package files would add /usr/include, the build
# machine's C library headers, to a Windows compile; a folder with only their own headers stands
# in. (Debian builds toml++ as a shared library for Linux; here it is used as the header-only
# library it also is, which its headers are without TOML_HEADER_ONLY=0.)
set(zelk_host_headers ${CMAKE_BINARY_DIR}/host-headers)
function(zelk_host_header_package package target header_dir)
    if(NOT EXISTS /usr/include/${header_dir})
        return()
    endif()
    file(MAKE_DIRECTORY ${zelk_host_headers}/include)
    file(CREATE_LINK /usr/include/${header_dir} ${zelk_host_headers}/include/${header_dir}
         SYMBOLIC)
    set(config ${zelk_host_headers}/${package}/${package}Config.cmake)
    file(WRITE ${config}
         "if(NOT TARGET ${target})\n"
         "    add_library(${target} INTERFACE IMPORTED)\n"
         "    set_target_properties(${target} PROPERTIES\n"
         "        INTERFACE_INCLUDE_DIRECTORIES ${zelk_host_headers}/include)\n"
         "endif()\n")
    # The version check is the package's own: header-only, the same on every platform.
    file(GLOB arch_dirs LIST_DIRECTORIES true /usr/lib/*/cmake/${package})
    foreach(host_dir /usr/share/cmake/${package} /usr/lib/cmake/${package} ${arch_dirs})
        if(EXISTS ${host_dir}/${package}ConfigVersion.cmake)
            file(COPY ${host_dir}/${package}ConfigVersion.cmake
                 DESTINATION ${zelk_host_headers}/${package})
            break()
        endif()
    endforeach()
    set(${package}_DIR ${zelk_host_headers}/${package} CACHE PATH "" FORCE)
endfunction()
zelk_host_header_package(CLI11 CLI11::CLI11 CLI)
zelk_host_header_package(nlohmann_json nlohmann_json::nlohmann_json nlohmann)
zelk_host_header_package(tomlplusplus tomlplusplus::tomlplusplus toml++)

# Sets `out` to the commands that copy the window's Qt libraries into `folder`, its platform
# plugin into `folder`/platforms, where Qt looks for it, and the layout's fonts into
# `folder`/fonts, where the window looks for them: the same for bin/ and for the zip.
function(zelk_windows_qt_copy_commands out folder)
    set(dlls)
    foreach(module Core Gui Widgets)
        list(APPEND dlls $<TARGET_FILE:Qt6::${module}>)
    endforeach()
    set(font_commands)
    if(ZELK_WINDOWS_FONTS)
        set(font_commands
            COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/fonts
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZELK_WINDOWS_FONTS} ${folder}/fonts)
    endif()
    set(${out}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dlls} ${folder}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/platforms
        COMMAND ${CMAKE_COMMAND} -E copy_if_different
                $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> ${folder}/platforms
        ${font_commands}
        PARENT_SCOPE)
endfunction()

# The window's Qt libraries and platform plugin beside it in bin/, as in the zip, so that it
# starts from there (and under Wine) without a PATH.
function(zelk_windows_qt_runtime target)
    zelk_windows_qt_copy_commands(qt_commands $<TARGET_FILE_DIR:${target}>)
    add_custom_command(TARGET ${target} POST_BUILD ${qt_commands} VERBATIM)
endfunction()

# The zip for a Windows PC: the programs, the MinGW runtime, and with the window its Qt
# libraries, platform plugin and fonts. Built with everything else:
# build/windows/zelk-qrt-master-*.zip
function(zelk_windows_zip)
    set(name zelk-qrt-master-${PROJECT_VERSION}-windows-x64)
    set(stage ${CMAKE_BINARY_DIR}/zip/${name})
    zelk_windows_programs(programs)
    set(files ${ZELK_MINGW_RUNTIME_DLLS})
    set(staged)
    foreach(dll ${ZELK_MINGW_RUNTIME_DLLS})
        get_filename_component(dll_name ${dll} NAME)
        list(APPEND staged ${stage}/${dll_name})
    endforeach()
    foreach(program ${programs})
        list(APPEND files $<TARGET_FILE:${program}>)
        list(APPEND staged ${stage}/$<TARGET_FILE_NAME:${program}>)
    endforeach()
    set(qt_commands)
    if(TARGET zelk-qrt-master)
        zelk_windows_qt_copy_commands(qt_commands ${stage})
    endif()
    set(licence_commands)
    if(ZELK_POSTGRES_CLIENT_LICENSES)
        set(licence_commands
            COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/licenses
            COMMAND ${CMAKE_COMMAND} -E copy ${ZELK_POSTGRES_CLIENT_LICENSES} ${stage}/licenses)
    endif()
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}.zip
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
        COMMAND ${CMAKE_COMMAND} -E copy ${files} ${stage}
        ${qt_commands}
        ${licence_commands}
        # Debug information stays in the build; the PC gets the programs only.
        COMMAND ${CMAKE_STRIP} --strip-debug ${staged}
        COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/windows-zip.txt
                ${stage}/README.txt
        COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip
                ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/${name}.zip --format=zip ${name}
        DEPENDS ${programs} ${PROJECT_SOURCE_DIR}/docs/windows-zip.txt
        COMMENT "Packing ${name}.zip"
        VERBATIM)
    add_custom_target(windows-zip ALL DEPENDS ${CMAKE_BINARY_DIR}/${name}.zip)
    # The installer ships the same programs (cmake/ZelkWindowsInstaller.cmake).
    zelk_windows_installer()
endfunction()
