# Optional Authenticode signing of the Windows packages with osslsigncode,
# for CPack's scripts (sign-programs.cmake, cpack-msi.cmake). A release is
# signed when the environment names a code-signing certificate:
#   AL_SIGN_PFX            the certificate and its key, a PKCS#12 (.pfx) file
#   AL_SIGN_PASSWORD       its password (none when unset)
#   AL_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping server (none when unset);
#                          with it, signatures stay valid after the
#                          certificate expires
include_guard(GLOBAL)

# True when a certificate is given; a password or a time-stamping server
# without one is a mistake in the release's settings, not a reason to ship
# unsigned files quietly.
function(al_signing_wanted out)
    if(NOT "$ENV{AL_SIGN_PFX}" STREQUAL "")
        if(NOT EXISTS "$ENV{AL_SIGN_PFX}" OR IS_DIRECTORY "$ENV{AL_SIGN_PFX}")
            message(FATAL_ERROR "AL_SIGN_PFX names '$ENV{AL_SIGN_PFX}', which is no file: give the path of the "
                "code-signing certificate (.pfx), or unset AL_SIGN_PFX to build unsigned packages")
        endif()
        set(${out} TRUE PARENT_SCOPE)
        return()
    endif()
    foreach(name AL_SIGN_PASSWORD AL_SIGN_TIMESTAMP_URL)
        if(DEFINED ENV{${name}})
            message(FATAL_ERROR "${name} is set but AL_SIGN_PFX is not: set AL_SIGN_PFX to the code-signing "
                "certificate (.pfx) to sign the packages, or unset ${name}")
        endif()
    endforeach()
    set(${out} FALSE PARENT_SCOPE)
endfunction()

# Signs <file> in place. <scratch> is a folder outside what is packaged,
# for the password file.
function(al_sign_file file scratch)
    find_program(AL_OSSLSIGNCODE osslsigncode)
    if(NOT AL_OSSLSIGNCODE)
        message(FATAL_ERROR "osslsigncode not found, needed to sign with AL_SIGN_PFX: install it "
            "(scripts/install-deps.sh --windows)")
    endif()
    get_filename_component(name "${file}" NAME)
    # -n is the name Windows shows when it asks whether to run the file.
    set(command ${AL_OSSLSIGNCODE} sign -pkcs12 "$ENV{AL_SIGN_PFX}" -h sha256 -n "Attendance Link")
    set(password_dir "")
    if(DEFINED ENV{AL_SIGN_PASSWORD})
        # The password goes through a file only its owner can read: on the
        # command line, any user could read it in the process list.
        string(RANDOM LENGTH 12 tag)
        set(password_dir "${scratch}/signing-${tag}")
        file(MAKE_DIRECTORY "${password_dir}")
        file(CHMOD "${password_dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
        file(TOUCH "${password_dir}/password")
        file(CHMOD "${password_dir}/password" PERMISSIONS OWNER_READ OWNER_WRITE)
        file(WRITE "${password_dir}/password" "$ENV{AL_SIGN_PASSWORD}")
        list(APPEND command -readpass "${password_dir}/password")
    endif()
    if(NOT "$ENV{AL_SIGN_TIMESTAMP_URL}" STREQUAL "")
        list(APPEND command -ts "$ENV{AL_SIGN_TIMESTAMP_URL}")
    endif()
    file(REMOVE "${file}.signed")
    execute_process(COMMAND ${command} -in "${file}" -out "${file}.signed"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(password_dir)
        file(REMOVE_RECURSE "${password_dir}")
    endif()
    if(NOT result EQUAL 0)
        file(REMOVE "${file}.signed")
        message(FATAL_ERROR "osslsigncode could not sign ${name} (${result}): ${output}\n"
            "Check AL_SIGN_PFX (a PKCS#12 file holding a code-signing certificate and its key), "
            "AL_SIGN_PASSWORD and, if set, that AL_SIGN_TIMESTAMP_URL answers")
    endif()
    file(RENAME "${file}.signed" "${file}")
    message(STATUS "signed ${name}")
endfunction()
