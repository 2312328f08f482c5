// The statically linked program's stand-in for libdw's debuginfod client: no separate debug files.
//
// libdw's client of a debuginfod server (debuginfod-client.o of libdw.a) loads libdebuginfod.so
// with dlopen() at its first use. A static program cannot load a shared library safely (it would
// need the very C library the program was linked against, found at run time), and the linker
// warns of it. The stack walk reads only the DWARF inside the executable and never asks for
// separate debug files (posix_stack.cpp), so these definitions take the place of that member of
// the archive: the linker, finding them first, never pulls it in. Each answers as libdw's own
// client does on a machine without libdebuginfod.so: no client, no file (-1), nothing to end.
// Of libdw's members that kivRON links today only dwfl_end refers to the client (to end it); the
// lookups are defined as well so that a later use of libdw's standard search for debug files
// keeps the client out too, instead of bringing it back with its dlopen().
// They are linked into the static kivRON only; the tests and the fault runner link the shared
// libdw, which keeps its own client.
#include <elfutils/libdwfl.h>

#include <cstddef>

extern "C" {

debuginfod_client* dwfl_get_debuginfod_client(Dwfl*) {
    return nullptr;
}

int __libdwfl_debuginfod_find_executable(Dwfl*, const unsigned char*, std::size_t) {
    return -1;
}

int __libdwfl_debuginfod_find_debuginfo(Dwfl*, const unsigned char*, std::size_t) {
    return -1;
}

void __libdwfl_debuginfod_end(debuginfod_client*) {}

}  // extern "C"
