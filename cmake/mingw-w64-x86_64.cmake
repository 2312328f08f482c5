# Toolchain for kivRON.exe: clang and lld for 64-bit Windows over Debian's mingw-w64 runtime.
#
# clang compiles for x86_64-w64-windows-gnu with CodeView debug information (-gcodeview) and lld
# links it, writing that information to a PDB beside each program (kivRON.pdb beside kivRON.exe),
# the format Windows' own dbghelp reads; gcc's DWARF is read by wine's dbghelp only. The C and C++
# runtimes are mingw-w64's and gcc's: the headers and libraries of the mingw-w64 tree, and the
# libstdc++ of the -posix gcc (g++-mingw-w64-x86-64-posix), which uses the POSIX thread model
# (winpthreads) that std::timed_mutex and std::thread need; the win32 model lacks them. libgcc,
# libstdc++ and winpthreads are linked statically, so kivRON.exe runs alone, without DLLs beside
# it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KIVRON_MINGW_PREFIX x86_64-w64-mingw32)
set(KIVRON_MINGW_ROOT /usr/${KIVRON_MINGW_PREFIX})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-windows-gnu)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-windows-gnu)
set(CMAKE_SYSROOT ${KIVRON_MINGW_ROOT})
set(CMAKE_RC_COMPILER ${KIVRON_MINGW_PREFIX}-windres)

# clang looks for gcc's libstdc++ in a folder named by a bare version ("12"); Debian names it by
# version and thread model ("12-posix"), so its headers and libraries are given here: the newest
# -posix gcc installed.
file(GLOB KIVRON_GCC_DIRS LIST_DIRECTORIES true /usr/lib/gcc/${KIVRON_MINGW_PREFIX}/*-posix)
list(SORT KIVRON_GCC_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET KIVRON_GCC_DIRS 0 KIVRON_GCC_DIR)
if(NOT EXISTS "${KIVRON_GCC_DIR}/include/c++")
    message(FATAL_ERROR "no libstdc++ of a -posix mingw-w64 gcc in /usr/lib/gcc/${KIVRON_MINGW_PREFIX} "
                        "(Debian: g++-mingw-w64-x86-64-posix)")
endif()
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${KIVRON_GCC_DIR}/include/c++
    ${KIVRON_GCC_DIR}/include/c++/${KIVRON_MINGW_PREFIX}
    ${KIVRON_GCC_DIR}/include/c++/backward)
set(CMAKE_C_FLAGS_INIT "-gcodeview")
set(CMAKE_CXX_FLAGS_INIT "-gcodeview")
# --pdb= names the PDB after the program; the program records only its file name (pdbaltpath), so
# that dbghelp finds it beside the program wherever the two are copied, and never a stale one at
# the build's path. -pthread links winpthreads, which libstdc++ calls. The compile flags also reach
# the link, where clang would call -gcodeview unused.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-fuse-ld=lld -Wno-unused-command-line-argument -L${KIVRON_GCC_DIR} -static -static-libgcc -static-libstdc++ -pthread -Wl,--pdb= -Wl,--Xlink=-pdbaltpath:%_PDB%")

# lld copies the DWARF that the prebuilt static runtime libraries carry into the program; it is
# stripped after the link (CMakeLists.txt) by llvm-objcopy, which leaves the program and its PDB
# matched. GNU objcopy would restamp the image and mark it IMAGE_FILE_DEBUG_STRIPPED, after which
# dbghelp finds no PDB for it.
find_program(KIVRON_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 NO_CMAKE_FIND_ROOT_PATH REQUIRED)

# Headers and libraries come from the mingw-w64 tree only, programs from the host.
set(CMAKE_FIND_ROOT_PATH ${KIVRON_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config would otherwise answer with the host's libraries (libdw, ...).
set(ENV{PKG_CONFIG_LIBDIR} "")
set(ENV{PKG_CONFIG_PATH} "")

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
