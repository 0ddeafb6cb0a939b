# src/kav_constants.h: the figures and names that the program, its tools and
# its checks share. Pure C++, so the tools that build without Qt (the frame
# packer, also on its own) include it as well as the program does.
#
# This file is also the one reader of the header for everything that is not
# C++, so that the build, the shell and the Python helpers cannot read it
# differently. It reads each declaration whose value is a literal, an integer
# or a string on one line; the others (sums of those, the two-line caption)
# only the C++ works out. Included by a build, it gives KAV_APP_ID. Run as a
# script, it prints the values for the shell (tools/session.sh) and Python
# (kavtest.constants):
#
#   cmake -P cmake/kav_constants.cmake                       NAME=VALUE, a line each
#   cmake -D KAV_CONSTANT=NAME -P cmake/kav_constants.cmake  that value alone
if(CMAKE_SCRIPT_MODE_FILE)
    # Run on its own, it follows the project's rules of the language.
    cmake_minimum_required(VERSION 3.25)
endif()
include_guard(GLOBAL)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH kav_constants_root)
set(kav_constants_header ${kav_constants_root}/src/kav_constants.h)

# Sets kav_constant_NAME for each literal of the header, and kav_constant_names.
macro(kav_read_constants)
    file(STRINGS ${kav_constants_header} kav_constant_lines REGEX "^inline constexpr ")
    set(kav_constant_names)
    foreach(kav_line IN LISTS kav_constant_lines)
        if(kav_line MATCHES "^inline constexpr (int ([A-Za-z]+) = (-?[0-9]+)|char ([A-Za-z]+)\\[\\] = \"([^\"\\\\]*)\");$")
            set(kav_name ${CMAKE_MATCH_2}${CMAKE_MATCH_4})
            set(kav_constant_${kav_name} "${CMAKE_MATCH_3}${CMAKE_MATCH_5}")
            list(APPEND kav_constant_names ${kav_name})
        endif()
    endforeach()
endmacro()

# The value of one literal; a fatal error where the header has no such line.
function(kav_constant name out)
    if(NOT name IN_LIST kav_constant_names)
        message(FATAL_ERROR "${kav_constants_header}: ${name} is not declared there with a literal value "
                            "on one line (inline constexpr int ${name} = 1; or char ${name}[] = \"...\";)")
    endif()
    set(${out} "${kav_constant_${name}}" PARENT_SCOPE)
endfunction()

kav_read_constants()

if(CMAKE_SCRIPT_MODE_FILE)
    if(DEFINED KAV_CONSTANT)
        kav_constant(${KAV_CONSTANT} kav_output)
    else()
        set(kav_output)
        foreach(kav_name IN LISTS kav_constant_names)
            string(APPEND kav_output "${kav_name}=${kav_constant_${kav_name}}\n")
        endforeach()
        string(REGEX REPLACE "\n$" "" kav_output "${kav_output}")
    endif()
    # message() writes to standard error; the callers read standard output.
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${kav_output}" COMMAND_ERROR_IS_FATAL ANY)
    return()
endif()

add_library(kav_constants INTERFACE)
target_include_directories(kav_constants INTERFACE ${kav_constants_root}/src)
# A changed header configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kav_constants_header})

# The desktop entry, the metainfo and the theme icons are all named after the
# application id, which is how menus and software centres tie them together;
# the program names itself by the same id, so both read it from one place.
kav_constant(AppId KAV_APP_ID)
if(NOT KAV_APP_ID MATCHES "^[A-Za-z0-9_.-]+$")
    message(FATAL_ERROR "${kav_constants_header}: the application id \"${KAV_APP_ID}\" is not a desktop id")
endif()
