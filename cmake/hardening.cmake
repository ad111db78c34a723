# The hardening Debian builds its own packages with: stack protector, stack
# clash protection, control-flow protection, _FORTIFY_SOURCE and full RELRO,
# wherever the toolchain takes them. The program parses whatever a plugged-in
# USB device sends.
#
# The sanitizer, fuzz and thread-sanitizer builds keep their own
# instrumentation alone, and packaging/build-deb.sh turns this off because it
# passes dpkg-buildflags' own flags.

option(BRIMLOCK_HARDENING "Build with Debian's hardening flags where the toolchain has them" ON)

if(NOT BRIMLOCK_HARDENING OR BRIMLOCK_SANITIZE OR BRIMLOCK_FUZZ OR BRIMLOCK_TSAN)
    return()
endif()

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CMakePushCheckState)

check_cxx_compiler_flag(-fstack-protector-strong BRIMLOCK_HAVE_STACK_PROTECTOR)
if(BRIMLOCK_HAVE_STACK_PROTECTOR)
    add_compile_options(-fstack-protector-strong)
endif()

# Probes every page of a large stack frame, so no frame can jump over the
# guard page into another mapping.
check_cxx_compiler_flag(-fstack-clash-protection BRIMLOCK_HAVE_STACK_CLASH)
if(BRIMLOCK_HAVE_STACK_CLASH)
    add_compile_options(-fstack-clash-protection)
endif()

# Indirect-branch and return tracking (Intel CET on x86); other targets have
# their own flag or none.
check_cxx_compiler_flag(-fcf-protection BRIMLOCK_HAVE_CF_PROTECTION)
if(BRIMLOCK_HAVE_CF_PROTECTION)
    add_compile_options(-fcf-protection)
endif()

# The C library's checks need the optimiser's object sizes, so only optimised
# configurations get them. Compiled with a libc header as errors: a compiler
# that defines the macro itself would warn about the redefinition.
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_FLAGS "-O2 -D_FORTIFY_SOURCE=2 -Werror")
check_cxx_source_compiles("#include <cstring>\nint main() { return 0; }" BRIMLOCK_HAVE_FORTIFY)
cmake_pop_check_state()
if(BRIMLOCK_HAVE_FORTIFY)
    add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()

check_linker_flag(CXX "LINKER:-z,relro,-z,now" BRIMLOCK_HAVE_RELRO_NOW)
if(BRIMLOCK_HAVE_RELRO_NOW)
    add_link_options("LINKER:-z,relro,-z,now")
endif()
