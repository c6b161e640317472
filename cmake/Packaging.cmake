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
    # windeployqt copies the Qt libraries, plugins (platform, TLS backend, image formats) and
    # translations the executable needs into the install tree, so the installer is self-contained.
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

    set(CPACK_GENERATOR "NSIS")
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
