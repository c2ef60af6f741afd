# Dependencies of the Windows cross build, which Debian does not package for
# mingw: GoogleTest is built from Debian's sources, nlohmann-json and Boost
# (both header only) are taken from the host's headers through folders holding
# only that library, so no glibc header leaks into the mingw build. HTTPS uses WinHTTP (no curl).

set(al_host_json_dir ${CMAKE_BINARY_DIR}/host-headers/json)
file(MAKE_DIRECTORY ${al_host_json_dir})
if(NOT EXISTS ${al_host_json_dir}/nlohmann)
    file(CREATE_LINK /usr/include/nlohmann ${al_host_json_dir}/nlohmann SYMBOLIC)
endif()
set(al_json_config_dir ${CMAKE_BINARY_DIR}/host-packages/nlohmann_json)
file(WRITE ${al_json_config_dir}/nlohmann_jsonConfig.cmake
    "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
    "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
    "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${al_host_json_dir})\n"
    "endif()\n")
file(WRITE ${al_json_config_dir}/nlohmann_jsonConfigVersion.cmake
    "set(PACKAGE_VERSION 3.11.2)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
set(nlohmann_json_DIR ${al_json_config_dir} CACHE PATH "nlohmann_json for the cross build" FORCE)

if(AL_BUILD_TESTS AND EXISTS /usr/src/googletest/CMakeLists.txt)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(name gtest gtest_main gmock)
        if(NOT TARGET GTest::${name})
            add_library(GTest::${name} ALIAS ${name})
        endif()
    endforeach()
    set(GTest_FOUND TRUE)
endif()

# Boost's headers (Beast and Asio, for the push receiver's HTTP server) the
# same way, as the Boost::headers target the host build gets from Boost's
# own package files.
set(al_host_boost_dir ${CMAKE_BINARY_DIR}/host-headers/boost)
file(MAKE_DIRECTORY ${al_host_boost_dir})
if(NOT EXISTS ${al_host_boost_dir}/boost)
    file(CREATE_LINK /usr/include/boost ${al_host_boost_dir}/boost SYMBOLIC)
endif()
if(NOT TARGET Boost::headers)
    add_library(Boost::headers INTERFACE IMPORTED)
    set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${al_host_boost_dir})
endif()
