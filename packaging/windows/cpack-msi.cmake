# CPack's External generator script: makes the MSI of the staged files with
# wixl (packaging/windows/attendance-link.wxs) and signs it when asked
# (signing.cmake). The exes were signed before, by sign-programs.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/signing.cmake)

foreach(al_tool wixl msibuild)
    find_program(AL_${al_tool} ${al_tool})
    if(NOT AL_${al_tool})
        message(FATAL_ERROR "${al_tool} not found, needed for the MSI: install wixl and msitools "
            "(scripts/install-deps.sh --windows)")
    endif()
endforeach()

# An MSI's ProductVersion is major.minor.build with at most 255.255.65535;
# Windows Installer ignores a fourth part, so two versions differing only
# there would not upgrade one another.
set(al_version "${CPACK_PACKAGE_VERSION}")
if(NOT al_version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" OR CMAKE_MATCH_1 GREATER 255 OR CMAKE_MATCH_2 GREATER 255
   OR CMAKE_MATCH_3 GREATER 65535)
    message(FATAL_ERROR "Version '${al_version}' cannot be an MSI's version: it must be major.minor.patch, "
        "at most 255.255.65535")
endif()

# The lowest version above this one, the end of the range that finds
# another build of this very version installed.
set(al_major ${CMAKE_MATCH_1})
set(al_minor ${CMAKE_MATCH_2})
set(al_patch ${CMAKE_MATCH_3})
if(al_patch LESS 65535)
    math(EXPR al_patch "${al_patch} + 1")
    set(al_next_version "${al_major}.${al_minor}.${al_patch}")
elseif(al_minor LESS 255)
    math(EXPR al_minor "${al_minor} + 1")
    set(al_next_version "${al_major}.${al_minor}.0")
else()
    math(EXPR al_major "${al_major} + 1")
    set(al_next_version "${al_major}.0.0")
endif()

set(al_wxs "${CMAKE_CURRENT_LIST_DIR}/attendance-link.wxs")
set(al_msi "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi")
file(REMOVE "${al_msi}")
execute_process(
    COMMAND ${AL_wixl} -a x64 -D "Version=${al_version}" -D "NextVersion=${al_next_version}" -D "Manufacturer=${CPACK_PACKAGE_VENDOR}" -o "${al_msi}"
            "${al_wxs}"
    # wixl takes the files' paths relative to the working folder only.
    WORKING_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}"
    RESULT_VARIABLE al_result OUTPUT_VARIABLE al_output ERROR_VARIABLE al_output)
if(NOT al_result EQUAL 0)
    message(FATAL_ERROR "wixl could not make the MSI from ${al_wxs} (${al_result}): ${al_output}")
endif()

# wixl leaves the File table's Version empty, so Windows Installer would
# treat the exes as data files: one modified on disk after its install
# counts as the user's and is kept by an upgrade. With their version (that
# of their VERSIONINFO) the newer exe wins; a versioned file has no hash in
# MsiFileHash. One statement per file: msibuild's DELETE with OR skips rows.
set(al_queries "")
foreach(al_file SyncExe RosterpushExe FacultypushExe)
    list(APPEND al_queries -q "UPDATE `File` SET `Version` = '${al_version}.0' WHERE `File` = '${al_file}'"
         -q "DELETE FROM `MsiFileHash` WHERE `File_` = '${al_file}'")
endforeach()
execute_process(COMMAND ${AL_msibuild} "${al_msi}" ${al_queries}
                RESULT_VARIABLE al_result OUTPUT_VARIABLE al_output ERROR_VARIABLE al_output)
if(NOT al_result EQUAL 0)
    message(FATAL_ERROR "msibuild could not set the exes' versions in ${al_msi} (${al_result}): ${al_output}")
endif()

al_signing_wanted(al_sign)
if(al_sign)
    al_sign_file("${al_msi}" "${CPACK_TOPLEVEL_DIRECTORY}")
else()
    message(STATUS "MSI not signed (no AL_SIGN_PFX)")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${al_msi}")
