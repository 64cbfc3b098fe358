# The Windows installer, made by CPack's NSIS generator from the install rules below:
#   cmake --build build/windows --target package
#   -> build/windows/zelk-qrt-master-<version>-windows-x64-setup.exe
# It installs for every user of the PC under Program Files, adds the window to the Start menu with
# the program's icon and an entry to "Apps & features", and takes /S for a silent install (and
# its uninstaller for a silent uninstall), as an IT department rolling the tool out expects. The
# installed folder looks like the zip: the programs, their DLLs, platforms\, fonts\ and docs\.
include_guard(GLOBAL)

# The fonts the window's layout names, Arial and Arial Narrow, in their metric-compatible
# Liberation cuts: Windows has no Arial Narrow without Office, Wine has neither, and the window
# loads these when the system lacks the layout's own (src/app/Fonts.cpp).
set(ZELK_WINDOWS_FONT_DIR /usr/share/fonts/truetype/liberation
    CACHE PATH "Where LiberationSans-*.ttf and LiberationSansNarrow-*.ttf are (Debian: fonts-liberation)")
set(ZELK_WINDOWS_FONT_LICENSE /usr/share/doc/fonts-liberation/copyright
    CACHE FILEPATH "The Liberation fonts' licence, shipped beside them")
set(ZELK_WINDOWS_FONTS)
foreach(face LiberationSans-Regular LiberationSans-Bold LiberationSansNarrow-Regular
             LiberationSansNarrow-Bold)
    if(EXISTS ${ZELK_WINDOWS_FONT_DIR}/${face}.ttf)
        list(APPEND ZELK_WINDOWS_FONTS ${ZELK_WINDOWS_FONT_DIR}/${face}.ttf)
    endif()
endforeach()
if(NOT ZELK_WINDOWS_FONTS MATCHES "Narrow-Bold")
    message(STATUS "The Liberation fonts are not in ${ZELK_WINDOWS_FONT_DIR} (fonts-liberation): "
                   "the window is shipped without them and uses the system's fonts")
    set(ZELK_WINDOWS_FONTS)
endif()

# The program's icon for Windows, made from the same drawing as the Linux desktop's, so the two
# never part: an .ico with the sizes Explorer and the Start menu ask for.
find_program(ZELK_RSVG_CONVERT rsvg-convert)
find_program(ZELK_ICOTOOL icotool)
set(ZELK_WINDOWS_ICON)
if(ZELK_RSVG_CONVERT AND ZELK_ICOTOOL)
    set(ZELK_WINDOWS_ICON ${CMAKE_BINARY_DIR}/windows/zelk-qrt-master.ico)
    set(ZELK_WINDOWS_STATION_ICON ${CMAKE_BINARY_DIR}/windows/zelk-qrt-operator.ico)
else()
    message(STATUS "rsvg-convert (librsvg2-bin) or icotool (icoutils) not found: "
                   "the Windows programs and installer are made without the program's icon")
endif()

# Makes `ico` from the drawing `svg` (the picture sizes Explorer and the Start menu ask for) and,
# when `program` is built, gives that program the icon as its own, which Explorer, the taskbar and
# the window's caption show: Qt takes the resource named IDI_ICON1 as the window's icon.
function(zelk_windows_icon_of program svg ico)
    get_filename_component(stem ${ico} NAME_WE)
    set(work ${CMAKE_BINARY_DIR}/windows/icon/${stem})
    set(commands COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
    set(pictures)
    foreach(size 16 24 32 48 64 256)
        list(APPEND commands
             COMMAND ${ZELK_RSVG_CONVERT} -w ${size} -h ${size} -o ${work}/${size}.png ${svg})
        list(APPEND pictures ${work}/${size}.png)
    endforeach()
    # The largest picture is kept as PNG inside the .ico (-r), as Windows does since Vista; the
    # others as bitmaps, which every reader of icons takes.
    list(REMOVE_ITEM pictures ${work}/256.png)
    add_custom_command(OUTPUT ${ico}
        ${commands}
        COMMAND ${ZELK_ICOTOOL} -c -o ${ico} ${pictures} -r ${work}/256.png
        DEPENDS ${svg}
        COMMENT "Making ${stem}.ico"
        VERBATIM)
    add_custom_target(${stem}-icon ALL DEPENDS ${ico})
    if(TARGET ${program})
        set(rc ${CMAKE_BINARY_DIR}/windows/${program}.rc)
        file(WRITE ${rc} "IDI_ICON1 ICON \"${ico}\"\n")
        target_sources(${program} PRIVATE ${rc})
        set_source_files_properties(${rc} TARGET_DIRECTORY ${program}
                                    PROPERTIES OBJECT_DEPENDS ${ico})
        add_dependencies(${program} ${stem}-icon)
    endif()
endfunction()

# The bench tool's icon, and the station window's ("ZELK / QRT Station").
function(zelk_windows_icon)
    if(NOT ZELK_WINDOWS_ICON)
        return()
    endif()
    zelk_windows_icon_of(zelk-qrt-master ${PROJECT_SOURCE_DIR}/packaging/com.zelk.qrtmaster.svg
                         ${ZELK_WINDOWS_ICON})
    zelk_windows_icon_of(zelk-qrt-operator
                         ${PROJECT_SOURCE_DIR}/packaging/com.zelk.qrtstation.svg
                         ${ZELK_WINDOWS_STATION_ICON})
endfunction()

# The manual pages as plain text with Windows line ends, readable in Notepad: a bench PC has
# no man.
function(zelk_windows_manuals out_var)
    find_program(ZELK_GROFF groff)
    set(manuals)
    if(NOT ZELK_GROFF)
        message(STATUS "groff not found: the Windows installer is made without the manual pages")
        set(${out_var} "" PARENT_SCOPE)
        return()
    endif()
    foreach(program zelk-qrt-master zelk-qrt-cli zelk-qrt-station zelk-qrt-operator)
        set(page ${PROJECT_SOURCE_DIR}/docs/man/${program}.1)
        if(TARGET ${program} AND EXISTS ${page})
            set(text ${CMAKE_BINARY_DIR}/windows/docs/${program}.txt)
            add_custom_command(OUTPUT ${text}
                COMMAND ${CMAKE_COMMAND} -DGROFF=${ZELK_GROFF} -DPAGE=${page} -DTEXT=${text}
                        -P ${PROJECT_SOURCE_DIR}/packaging/windows/ManualToText.cmake
                DEPENDS ${page} ${PROJECT_SOURCE_DIR}/packaging/windows/ManualToText.cmake
                VERBATIM)
            list(APPEND manuals ${text})
        endif()
    endforeach()
    add_custom_target(zelk-windows-manuals ALL DEPENDS ${manuals})
    set(${out_var} ${manuals} PARENT_SCOPE)
endfunction()

# The programs this build made, for the zip and the installer alike.
function(zelk_windows_programs out_var)
    set(programs)
    foreach(program zelk-qrt-master zelk-qrt-cli zelk-qrt-station zelk-qrt-operator)
        if(TARGET ${program})
            list(APPEND programs ${program})
        endif()
    endforeach()
    set(${out_var} ${programs} PARENT_SCOPE)
endfunction()

# The install rules and CPack's settings for the installer. Called once, from the top directory,
# after every program's target exists.
macro(zelk_windows_installer)
    zelk_windows_programs(zelk_installed_programs)
    zelk_windows_icon()
    zelk_windows_manuals(zelk_windows_manual_texts)

    # Everything in one folder, as in the zip: Windows finds a program's DLLs beside it.
    install(TARGETS ${zelk_installed_programs} RUNTIME DESTINATION .)
    install(FILES ${ZELK_MINGW_RUNTIME_DLLS} DESTINATION .)
    if(TARGET zelk-qrt-master)
        foreach(module Core Gui Widgets)
            install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION .)
        endforeach()
        install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
        if(ZELK_WINDOWS_FONTS)
            install(FILES ${ZELK_WINDOWS_FONTS} DESTINATION fonts)
            if(EXISTS ${ZELK_WINDOWS_FONT_LICENSE})
                install(FILES ${ZELK_WINDOWS_FONT_LICENSE} DESTINATION fonts RENAME LICENSE.txt)
            endif()
        endif()
    endif()
    if(ZELK_WINDOWS_ICON)
        install(FILES ${ZELK_WINDOWS_ICON} DESTINATION .)
        if(TARGET zelk-qrt-operator)
            install(FILES ${ZELK_WINDOWS_STATION_ICON} DESTINATION .)
        endif()
    endif()
    if(ZELK_POSTGRES_CLIENT_LICENSES)
        install(FILES ${ZELK_POSTGRES_CLIENT_LICENSES} DESTINATION licenses)
    endif()
    install(FILES ${zelk_windows_manual_texts} DESTINATION docs)
    # Debug information stays in the build; the PC gets the code only. CPack's own stripping
    # would reach the programs but not the DLLs copied beside them, so every one is stripped here.
    install(CODE "
        file(GLOB_RECURSE zelk_binaries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.exe\"
                                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.dll\")
        foreach(binary IN LISTS zelk_binaries)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"\${binary}\"
                            COMMAND_ERROR_IS_FATAL ANY)
        endforeach()")

    set(CPACK_GENERATOR NSIS)
    set(CPACK_PACKAGE_NAME zelk-qrt-master)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_VENDOR "ZELK / QRT Master developers")
    set(CPACK_PACKAGE_FILE_NAME zelk-qrt-master-${PROJECT_VERSION}-windows-x64-setup)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
        "Bench tool for ZELK and QRT display-controller modules")
    # Names of a folder, a registry key and a Start-menu folder: no slash.
    set(CPACK_PACKAGE_INSTALL_DIRECTORY "ZELK QRT Master")
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "ZELK QRT Master")
    set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/packaging/windows/licence.txt)
    set(CPACK_NSIS_DISPLAY_NAME "ZELK / QRT Master ${PROJECT_VERSION}")
    # Also the Start-menu folder's name: no slash.
    set(CPACK_NSIS_PACKAGE_NAME "ZELK QRT Master")
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
    set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
    # A newer version replaces the one installed, also under /S, rather than landing beside it.
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    set(CPACK_NSIS_URL_INFO_ABOUT "https://zelk.com/qrt-master")
    set(CPACK_NSIS_CONTACT "zelk-qrt-master@zelk.com")
    # Debian's makensis makes a 32-bit installer unless told otherwise, and a 64-bit Windows
    # (and Wine's 64-bit prefix) wants the 64-bit one; the line lands before any section.
    set(CPACK_NSIS_DEFINES "Target amd64-unicode")
    if(ZELK_WINDOWS_ICON)
        set(CPACK_NSIS_MUI_ICON ${ZELK_WINDOWS_ICON})
        set(CPACK_NSIS_MUI_UNIICON ${ZELK_WINDOWS_ICON})
        set(CPACK_NSIS_INSTALLED_ICON_NAME zelk-qrt-master.ico)
    endif()
    # The window in the Start menu, with the icon. The uninstaller runs these deletions with the
    # Start-menu folder the install used; an entry it does not delete stays behind. CPack hands
    # these texts on through a CMake script of its own, which reads a backslash as an escape:
    # hence the doubled ones, and NSIS's single quotes.
    set(CPACK_NSIS_CREATE_ICONS_EXTRA)
    set(CPACK_NSIS_DELETE_ICONS_EXTRA [[Delete '$SMPROGRAMS\\$MUI_TEMP\\ZELK QRT Master.lnk']])
    if(TARGET zelk-qrt-master)
        set(zelk_shortcut_icon)
        if(ZELK_WINDOWS_ICON)
            set(zelk_shortcut_icon [[ '$INSTDIR\\zelk-qrt-master.ico']])
        endif()
        set(CPACK_NSIS_CREATE_ICONS_EXTRA
            [[CreateShortCut '$SMPROGRAMS\\$STARTMENU_FOLDER\\ZELK QRT Master.lnk' ]]
            [['$INSTDIR\\zelk-qrt-master.exe' '']] ${zelk_shortcut_icon})
        string(JOIN "" CPACK_NSIS_CREATE_ICONS_EXTRA ${CPACK_NSIS_CREATE_ICONS_EXTRA})
    endif()
    # The operators' window, "ZELK / QRT Station" (a file name takes no slash), with its own icon.
    string(APPEND CPACK_NSIS_DELETE_ICONS_EXTRA
           "\n" [[Delete '$SMPROGRAMS\\$MUI_TEMP\\ZELK QRT Station.lnk']])
    if(TARGET zelk-qrt-operator)
        set(zelk_station_icon)
        if(ZELK_WINDOWS_ICON)
            set(zelk_station_icon [[ '$INSTDIR\\zelk-qrt-operator.ico']])
        endif()
        string(APPEND CPACK_NSIS_CREATE_ICONS_EXTRA "\n"
            [[CreateShortCut '$SMPROGRAMS\\$STARTMENU_FOLDER\\ZELK QRT Station.lnk' ]]
            [['$INSTDIR\\zelk-qrt-operator.exe' '']] ${zelk_station_icon})
    endif()
    # The vendor's key holds only this program's key, which the uninstaller deletes before this
    # runs; an empty vendor key would be left behind otherwise.
    string(APPEND CPACK_NSIS_DELETE_ICONS_EXTRA
           "\n" [[DeleteRegKey /ifempty SHCTX 'Software\\]] ${CPACK_PACKAGE_VENDOR} "'")
    include(CPack)
endmacro()
