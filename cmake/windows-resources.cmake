# al_add_windows_resources(<program> <description>): compiles version
# information and the application manifest into a Windows program, from
# packaging/windows/program.rc.in and program.manifest. Explorer shows the
# version under Properties > Details; deployment tools and the MSI read it.
# Included by each program's folder: the functions are global, and so is RC.
include_guard(GLOBAL)
enable_language(RC)

set(AL_PUBLISHER "attendance-link" CACHE STRING
    "Publisher of the Windows programs: CompanyName in the exes, Manufacturer of the MSI")

# The texts go into RC string literals, where a quote or a backslash would
# end or escape them.
function(al_check_rc_text what text)
    if(text MATCHES "[\"\\\\]")
        message(FATAL_ERROR "${what} '${text}' holds a quote or a backslash: leave them out")
    endif()
endfunction()

# FILEVERSION and PRODUCTVERSION: four numbers of 16 bits each.
function(al_windows_version_numbers out)
    set(numbers "")
    foreach(part MAJOR MINOR PATCH TWEAK)
        set(number "${RELEASE_VERSION_${part}}")
        if(number STREQUAL "")
            set(number 0)
        elseif(number GREATER 65535)
            message(FATAL_ERROR "Version ${RELEASE_VERSION}: each part must be at most 65535 for the Windows "
                "version information")
        endif()
        list(APPEND numbers ${number})
    endforeach()
    list(JOIN numbers "," numbers)
    set(${out} "${numbers}" PARENT_SCOPE)
endfunction()

function(al_add_windows_resources program description)
    al_check_rc_text("The description of ${program}" "${description}")
    al_check_rc_text("AL_PUBLISHER" "${AL_PUBLISHER}")
    al_windows_version_numbers(al_rc_version_commas)
    set(al_rc_program ${program})
    set(al_rc_description "${description}")
    set(al_rc_manifest ${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest)
    # CompanyName is optional: an empty publisher leaves the line out.
    if(AL_PUBLISHER STREQUAL "")
        set(al_rc_company_line "")
    else()
        set(al_rc_company_line "            VALUE \"CompanyName\", \"${AL_PUBLISHER}\"")
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${program}-resources.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
    # windres reads the manifest itself; CMake does not see that dependency.
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${al_rc_manifest})
    target_sources(${program} PRIVATE ${rc})
endfunction()
