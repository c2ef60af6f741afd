# cmake -DCLANG_FORMAT=<program> -DSOURCE_DIR=<tree> -P check_format.cmake
# Fails when any of our C++ sources differs from what .clang-format makes of it.
set(al_format_dirs base zk common sync roster tools tests bench fuzz)
set(al_sources "")
foreach(dir ${al_format_dirs})
    file(GLOB_RECURSE found ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.hpp)
    list(APPEND al_sources ${found})
endforeach()
list(SORT al_sources)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${al_sources}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Sources are not formatted: run clang-format -i on the files named above")
endif()
