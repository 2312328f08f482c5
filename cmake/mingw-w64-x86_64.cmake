# Toolchain for kivRON.exe: a cross build for 64-bit Windows with Debian's mingw-w64 compilers.
#
# The -posix compilers use the POSIX thread model (winpthreads), which std::timed_mutex and
# std::thread need; the default win32 model lacks them. libgcc, libstdc++ and winpthreads are
# linked statically, so kivRON.exe runs alone, without DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KIVRON_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KIVRON_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIVRON_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KIVRON_MINGW_PREFIX}-windres)

# Headers and libraries come from the mingw-w64 tree only, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KIVRON_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config would otherwise answer with the host's libraries (libdw, ...).
set(ENV{PKG_CONFIG_LIBDIR} "")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run the Windows programs under wine, with the address space laid out the same way in
# every process (setarch --addr-no-randomize). A wine without its preloader (Debian's) reserves
# its fixed ranges only after the C library has started its heap, which the kernel places
# anywhere in the gigabyte above the loader; about one start in a thousand the heap covers
# 0x7ffe0000, where wine maps its shared user data, and the process dies before its first
# instruction: CreateProcess fails with ERROR_INTERNAL_ERROR, or wine exits 1 with only an err:
# line, which WINEDEBUG=-all hides.
find_program(KIVRON_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(KIVRON_SETARCH NAMES setarch NO_CMAKE_FIND_ROOT_PATH)
if(KIVRON_WINE)
    # A machine that refuses the personality change (a seccomp filter) runs wine as it is.
    if(KIVRON_SETARCH)
        execute_process(COMMAND ${KIVRON_SETARCH} --addr-no-randomize true
            RESULT_VARIABLE KIVRON_SETARCH_RESULT OUTPUT_QUIET ERROR_QUIET)
        if(KIVRON_SETARCH_RESULT EQUAL 0)
            set(KIVRON_FIXED_LAYOUT ${KIVRON_SETARCH} --addr-no-randomize)
        endif()
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KIVRON_FIXED_LAYOUT} ${KIVRON_WINE})
endif()
