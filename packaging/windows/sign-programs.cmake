# CPack pre-build script of the Windows packages: signs the staged exes
# (already stripped: stripping afterwards would break the signatures)
# before the zip or the MSI is made of them. See signing.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/signing.cmake)

al_signing_wanted(al_sign)
if(NOT al_sign)
    message(STATUS "${CPACK_GENERATOR}: programs not signed (no AL_SIGN_PFX)")
    return()
endif()
# The zip stages its files in a folder of their own (cpack-project.cmake).
string(REGEX REPLACE "^/+" "" al_staged "${CPACK_PACKAGING_INSTALL_PREFIX}")
foreach(al_program sync rosterpush facultypush)
    al_sign_file("${CPACK_TEMPORARY_DIRECTORY}/${al_staged}/${al_program}.exe" "${CPACK_TOPLEVEL_DIRECTORY}")
endforeach()
