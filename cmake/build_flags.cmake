# The hardening that Debian, Fedora and Ubuntu give every program they build,
# and the mapping of this machine's folders out of what the compiler writes, so
# that the package is the same bytes whichever folder it was built in.
#
# Every flag is asked of the compiler or linker in use first, so cross
# compilers and Clang take what they know. The compiler's and linker's flags go
# in front of CMAKE_CXX_FLAGS and CMAKE_*_LINKER_FLAGS, which hold a packager's
# CXXFLAGS and LDFLAGS (dpkg-buildflags, rpm's optflags): on the command line
# theirs come later and win. add_compile_options() would come after them.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# The C library's checked string and memory functions: level 3 where it has it
# (glibc 2.34 with GCC 12 or Clang 9), else 2. They need optimisation, so Debug
# builds (the sanitizer presets among them) go without. So do sanitizer builds,
# whose checks the checked functions would bypass, and builds whose packager
# chose a level: a second definition is an error under -Werror.
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE|-fsanitize=")
    foreach(level 3 2)
        set(CMAKE_REQUIRED_FLAGS "-O2 -D_FORTIFY_SOURCE=${level}")
        check_cxx_source_compiles("#include <cstring>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < ${level}
#error the C library does not fortify at this level
#endif
int main() {}" KAV_HAVE_FORTIFY_SOURCE_${level})
        unset(CMAKE_REQUIRED_FLAGS)
        if(KAV_HAVE_FORTIFY_SOURCE_${level})
            add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=${level}>)
            break()
        endif()
    endforeach()
endif()

set(kav_compile_flags)
set(kav_candidate_flags -fstack-protector-strong -fstack-clash-protection)
# Control-flow enforcement (IBT and shadow stacks) is x86's alone; other
# targets' compilers reject the flag or ignore it.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
    list(APPEND kav_candidate_flags -fcf-protection)
endif()
foreach(flag ${kav_candidate_flags})
    string(MAKE_C_IDENTIFIER "KAV_HAVE${flag}" have)
    check_cxx_compiler_flag(${flag} ${have})
    if(${have})
        list(APPEND kav_compile_flags ${flag})
    endif()
endforeach()

# The source folder reads as ".", so neither the binary's __FILE__ strings nor
# its debug information name this machine's folders. A build folder inside it
# (the presets') is covered by the same mapping; one outside it reads as
# "./build". Two builds give the same bytes when their build folders lie at the
# same place relative to their sources, as moc's output includes the headers by
# their path from the build folder. Debuggers find the sources when started in
# the source folder, or after `directory /path/to/source`.
set(kav_prefix_maps "${PROJECT_SOURCE_DIR}=.")
file(RELATIVE_PATH kav_build_in_source ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
if(kav_build_in_source MATCHES "^\\.\\./" OR IS_ABSOLUTE "${kav_build_in_source}")
    list(APPEND kav_prefix_maps "${PROJECT_BINARY_DIR}=./build")
endif()
check_cxx_compiler_flag(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. KAV_HAVE_FILE_PREFIX_MAP)
foreach(map ${kav_prefix_maps})
    if(KAV_HAVE_FILE_PREFIX_MAP)
        list(APPEND kav_compile_flags -ffile-prefix-map=${map})
    else()
        list(APPEND kav_compile_flags -fdebug-prefix-map=${map} -fmacro-prefix-map=${map})
    endif()
endforeach()

list(JOIN kav_compile_flags " " kav_compile_flags)
set(CMAKE_CXX_FLAGS "${kav_compile_flags} ${CMAKE_CXX_FLAGS}")

# Read-only relocations, bound at start-up so that they can stay read-only.
check_linker_flag(CXX "-Wl,-z,relro,-z,now" KAV_HAVE_BIND_NOW)
if(KAV_HAVE_BIND_NOW)
    foreach(kind EXE SHARED MODULE)
        set(CMAKE_${kind}_LINKER_FLAGS "-Wl,-z,relro,-z,now ${CMAKE_${kind}_LINKER_FLAGS}")
    endforeach()
endif()

