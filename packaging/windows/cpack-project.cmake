# CPack's per-generator settings of the Windows packages
# (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "ZIP")
    # The zip holds one folder named like the one the MSI installs into, not
    # a versioned one: unpacked into C:\Program Files it gives the same
    # C:\Program Files\Attendance Link, and the same steps apply.
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    set(CPACK_PACKAGING_INSTALL_PREFIX "/Attendance Link")
else()
    # One cpack run makes both packages, and the settings above would stay.
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(CPACK_PACKAGING_INSTALL_PREFIX "/")
endif()
