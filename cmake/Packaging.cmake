# Installation and packages (CPack).
#
# Linux: a .deb with the executable, a desktop entry and icons for the tray, a systemd user unit
# running the agent headless, and the README (scripts/package.sh).
# Windows: the executable with the Qt libraries windeployqt gathers beside it, as an NSIS (or WiX)
# installer; see docs/windows.md.

include(GNUInstallDirs)

install(TARGETS tarn-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT agent)

set(CPACK_PACKAGE_NAME "tarn-client")
set(CPACK_PACKAGE_VENDOR "Morvane")
set(CPACK_PACKAGE_CONTACT "Morvane <support@morvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Agent that links a site's LED video-wall controllers to cloud servers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Tarn Client")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

if(UNIX AND NOT APPLE)
    set(linux_dir ${PROJECT_SOURCE_DIR}/packaging/linux)
    install(FILES ${linux_dir}/tarn-client.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT agent)
    foreach(size 16 32 64)
        install(FILES ${linux_dir}/icons/${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME tarn-client.png COMPONENT agent)
    endforeach()
    # User units live below lib/ whatever the architecture's library directory is.
    install(FILES ${linux_dir}/tarn-client.service
        DESTINATION lib/systemd/user COMPONENT agent)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarn-client COMPONENT agent)

    set(CPACK_GENERATOR "DEB")
    set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION "net")
    # The Qt libraries and whatever else the executable links, found by dpkg-shlibdeps.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd")
elseif(WIN32)
    # A tray program: no console window, and the icon in the executable itself.
    set_target_properties(tarn-client PROPERTIES WIN32_EXECUTABLE ON)
    target_sources(tarn-client PRIVATE ${PROJECT_SOURCE_DIR}/packaging/windows/tarn-client.rc)
    if(CMAKE_CROSSCOMPILING)
        # A MinGW cross build (scripts/windows-build.sh): windeployqt is a Windows program, so
        # the DLLs the executable needs are found by reading its imports (objdump) in the Qt
        # SDK's bin and the MinGW runtime's directories, and the plugins are named here.
        get_filename_component(qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
        set(mingw_dirs)
        foreach(runtime_dll libstdc++-6.dll libwinpthread-1.dll)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime_dll}
                OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
            get_filename_component(runtime_dir "${runtime_path}" DIRECTORY)
            list(APPEND mingw_dirs "${runtime_dir}")
        endforeach()
        # Plugins beside the executable, where Qt looks first: the desktop (windows), the
        # headless agent's (offscreen), TLS backends, the icon format and the native style.
        set(plugins platforms/qwindows platforms/qoffscreen tls/qschannelbackend
            tls/qcertonlybackend imageformats/qico styles/qwindowsvistastyle)
        set(installed_plugins)
        foreach(plugin IN LISTS plugins)
            get_filename_component(plugin_dir ${plugin} DIRECTORY)
            install(FILES "${qt_prefix}/plugins/${plugin}.dll"
                DESTINATION ${CMAKE_INSTALL_BINDIR}/${plugin_dir} COMPONENT agent)
            list(APPEND installed_plugins "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${plugin}.dll")
        endforeach()
        # TLS 1.3 on Windows 10: Qt's OpenSSL backend and OpenSSL 3 (see docs/windows.md).
        set(TARN_WINDOWS_OPENSSL_BACKEND "" CACHE FILEPATH
            "qopensslbackend.dll built for this Qt (packaging/windows/openssl-backend)")
        set(TARN_WINDOWS_OPENSSL_BIN "" CACHE PATH
            "Directory of OpenSSL 3's libssl-3-x64.dll and libcrypto-3-x64.dll")
        if(TARN_WINDOWS_OPENSSL_BACKEND AND TARN_WINDOWS_OPENSSL_BIN)
            install(FILES "${TARN_WINDOWS_OPENSSL_BACKEND}"
                DESTINATION ${CMAKE_INSTALL_BINDIR}/tls COMPONENT agent)
            list(APPEND installed_plugins
                "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tls/qopensslbackend.dll")
            install(FILES "${TARN_WINDOWS_OPENSSL_BIN}/libssl-3-x64.dll"
                "${TARN_WINDOWS_OPENSSL_BIN}/libcrypto-3-x64.dll"
                DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT agent)
        else()
            message(WARNING "No OpenSSL TLS backend given (TARN_WINDOWS_OPENSSL_BACKEND, "
                "TARN_WINDOWS_OPENSSL_BIN): the installed agent reaches its servers only where "
                "Windows' own TLS offers TLS 1.3 (Windows 11, Server 2022)")
        endif()
        # The DLLs the executable and the plugins import, found by reading their imports.
        find_program(TARN_MINGW_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
        set(bin "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
        install(CODE "
            execute_process(COMMAND \"${CMAKE_COMMAND}\"
                \"-DOBJDUMP=${TARN_MINGW_OBJDUMP}\"
                \"-DFILES=${bin}/tarn-client.exe;${installed_plugins}\"
                \"-DDIRS=${qt_prefix}/bin;${mingw_dirs}\"
                \"-DDEST=${bin}\"
                -P \"${PROJECT_SOURCE_DIR}/cmake/WindowsRuntime.cmake\"
                RESULT_VARIABLE result)
            if(NOT result EQUAL 0)
                message(FATAL_ERROR \"the runtime DLLs could not be gathered\")
            endif()" COMPONENT agent)
    else()
        # windeployqt copies the Qt libraries, plugins (platform, TLS backend, image formats)
        # and translations the executable needs into the install tree, so the installer is
        # self-contained.
        find_program(TARN_WINDEPLOYQT windeployqt HINTS "${Qt6_DIR}/../../../bin")
        if(TARN_WINDEPLOYQT)
            install(CODE "
                execute_process(COMMAND \"${TARN_WINDEPLOYQT}\" --release --no-translations
                    --no-system-d3d-compiler --no-opengl-sw
                    \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tarn-client.exe\"
                    RESULT_VARIABLE result)
                if(NOT result EQUAL 0)
                    message(FATAL_ERROR \"windeployqt failed: \${result}\")
                endif()" COMPONENT agent)
        else()
            message(WARNING "windeployqt not found: the installer will lack the Qt libraries")
        endif()
        # The Visual C++ runtime beside the executable.
        set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
        include(InstallRequiredSystemLibraries)
    endif()

    set(CPACK_GENERATOR "NSIS")
    # A 64-bit installer for a 64-bit program (it installs to Program Files, not Program Files
    # (x86), and runs where only 64-bit Windows programs can).
    set(CPACK_NSIS_DEFINES "Target amd64-unicode")
    set(CPACK_PACKAGE_EXECUTABLES "tarn-client" "Tarn Client")
    set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/app_icon.ico)
    set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\tarn-client.exe")
    set(CPACK_NSIS_DISPLAY_NAME "Tarn Client")
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    set(CPACK_NSIS_CREATE_ICONS_EXTRA
        "CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\Tarn Client.lnk' '$INSTDIR\\\\bin\\\\tarn-client.exe'")
    # WiX instead: cpack -G WIX (needs the WiX Toolset 3 on PATH). The upgrade code stays the
    # same for every version, so a new installer replaces the old one.
    set(CPACK_WIX_UPGRADE_GUID "6C1D7A3E-2F4B-4E8A-9B1C-5D2E7F3A9B40")
    set(CPACK_WIX_PRODUCT_ICON ${PROJECT_SOURCE_DIR}/resources/app_icon.ico)
    set(CPACK_WIX_PROGRAM_MENU_FOLDER "Tarn Client")
endif()

include(CPack)
