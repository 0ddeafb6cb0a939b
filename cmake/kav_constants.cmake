# src/kav_constants.h: the figures and names that the program, its tools and
# its checks share. Pure C++, so the tools that build without Qt (the frame
# packer, also on its own) include it as well as the program does.
include_guard(GLOBAL)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH kav_constants_root)
add_library(kav_constants INTERFACE)
target_include_directories(kav_constants INTERFACE ${kav_constants_root}/src)
