# cmake -DBUILD_DIR=... -DPREFIX=... -P stage_install.cmake
# A clean install: leftovers from an earlier run must not hide a file that is
# no longer installed.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
