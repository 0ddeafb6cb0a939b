# cmake -DBUILD_DIR=... -DOUT=... -P make_deb.cmake
# Builds the Debian package once for every check of it. The folder is emptied
# first, so a package of an earlier version cannot stand in for this one.
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT}"
                RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cpack failed (${result}):\n${log}")
endif()
file(GLOB debs "${OUT}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one package, cpack made: ${debs}")
endif()
message(STATUS "built ${debs}")
