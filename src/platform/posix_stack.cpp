// POSIX backend of the stack walk: the active frames of the calling thread and their names.
//
// Program counters come from glibc's backtrace(), the module of each frame from dladdr(), or, in a
// statically linked program, where dladdr() knows no module, from the program's own loaded
// segments (dl_iterate_phdr(), which reports the program in either kind of link). For
// frames of the program's own executable, libdw (when the build has it) reads the DWARF inside
// the executable, found through the process's mappings: routine names from the DWARF scopes at the
// address, source lines from the line table. No other process is started, so this is safe to run on
// a failure path. Every lookup uses the address of the call (return address - 1): the return
// address may already belong to the next source line, or to the next function after a call
// that does not return.
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/stack_walk.h"

#ifdef KIVRON_HAVE_LIBDW
#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace kivron::platform {

namespace {

// The last component of a path: the file's name and extension.
std::string_view file_name_part(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The module that holds an address: its file name as dladdr() gives it and where it is loaded.
struct Module {
    const char* name = nullptr;
    const void* base = nullptr;
};

struct SegmentSearch {
    std::uintptr_t address = 0;
    Module found;
};

// dl_iterate_phdr's visit of one loaded object: whether one of its loaded segments holds the
// address. The program itself comes with an empty name; it is named as dladdr() names it in a
// dynamically linked program, by the name it was started with.
int find_segment(dl_phdr_info* object, std::size_t, void* data) {
    auto* search = static_cast<SegmentSearch*>(data);
    std::uintptr_t lowest = UINTPTR_MAX;
    bool holds = false;
    for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = object->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const std::uintptr_t start = object->dlpi_addr + segment.p_vaddr;
        if (start < lowest) lowest = start;
        if (search->address >= start && search->address - start < segment.p_memsz) holds = true;
    }
    if (!holds) return 0;
    search->found.name = object->dlpi_name != nullptr && object->dlpi_name[0] != '\0'
                             ? object->dlpi_name
                             : program_invocation_name;
    search->found.base = reinterpret_cast<const void*>(lowest);
    return 1;
}

bool module_of(const void* address, Module& module) {
    Dl_info info{};
    if (dladdr(address, &info) != 0) {
        module.name = info.dli_fname;
        module.base = info.dli_fbase;
        return true;
    }
    SegmentSearch search;
    search.address = reinterpret_cast<std::uintptr_t>(address);
    if (dl_iterate_phdr(find_segment, &search) == 0) return false;
    module = search.found;
    return true;
}

// Where the program's own executable is loaded: the module of this very function, as the
// record layer is linked into the executable.
const void* own_base() {
    Module module;
    if (!module_of(reinterpret_cast<const void*>(&own_base), module)) return nullptr;
    return module.base;
}

#ifdef KIVRON_HAVE_LIBDW

// The routine's own name from a demangled symbol: the parameter list and the qualification
// dropped, so "kivron::open_unit(int, std::basic_string_view<...>)" gives "open_unit".
std::string_view own_name(std::string_view symbol) {
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < symbol.size(); ++i) {
        const char c = symbol[i];
        if (c == '<') ++depth;
        if (c == '>' && depth > 0) --depth;
        if (depth > 0) continue;
        if (c == '(' && i > 0) return symbol.substr(start, i - start);
        if (c == ':' && i + 1 < symbol.size() && symbol[i + 1] == ':') start = i + 2;
    }
    return symbol.substr(start);
}

// The innermost named routine at `address` (a module-relative DWARF address): an inlined
// routine counts as its own frame, as the line table also gives the inlined code's line.
const char* dwarf_routine(Dwfl_Module* module, Dwarf_Addr address) {
    Dwarf_Addr bias = 0;
    Dwarf_Die* cu = dwfl_module_addrdie(module, address, &bias);
    if (cu == nullptr) return nullptr;
    Dwarf_Die* scopes = nullptr;
    const int n = dwarf_getscopes(cu, address - bias, &scopes);
    const char* name = nullptr;
    for (int i = 0; i < n && name == nullptr; ++i) {
        const int tag = dwarf_tag(&scopes[i]);
        if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) {
            name = dwarf_diename(&scopes[i]);
        }
    }
    std::free(scopes);
    return name;
}

// Only the debugging information inside the executable itself is used. The standard lookup of
// separate debug files may ask a debuginfod server named in the environment, which a failure
// report must never wait for.
int no_separate_debuginfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*,
                          GElf_Word, char**) {
    return -1;
}

void describe_own_frames(void* const* pcs, int count, FrameInfo* out, const bool* own) {
    static const Dwfl_Callbacks callbacks = {
        dwfl_linux_proc_find_elf,
        no_separate_debuginfo,
        nullptr,
        nullptr,
    };
    Dwfl* dwfl = dwfl_begin(&callbacks);
    if (dwfl == nullptr) return;
    dwfl_report_begin(dwfl);
    const bool reported = dwfl_linux_proc_report(dwfl, getpid()) == 0;
    if (dwfl_report_end(dwfl, nullptr, nullptr) != 0 || !reported) {
        dwfl_end(dwfl);
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (!own[i]) continue;
        const Dwarf_Addr address = reinterpret_cast<std::uintptr_t>(pcs[i]) - 1;
        Dwfl_Module* module = dwfl_addrmodule(dwfl, address);
        if (module == nullptr) continue;
        if (const char* name = dwarf_routine(module, address)) {
            out[i].routine = name;
        } else if (const char* symbol = dwfl_module_addrname(module, address)) {
            int status = -1;
            char* demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
            out[i].routine = own_name(status == 0 && demangled != nullptr ? demangled : symbol);
            std::free(demangled);
        }
        if (Dwfl_Line* line = dwfl_module_getsrc(module, address)) {
            int number = 0;
            const char* source = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
            if (source != nullptr && number > 0) {
                out[i].line = number;
                out[i].source = file_name_part(source);
            }
        }
    }
    dwfl_end(dwfl);
}

#endif

}  // namespace

int capture_stack(void** pcs, int capacity) {
    return backtrace(pcs, capacity < MAX_FRAMES ? capacity : MAX_FRAMES);
}

void describe_frames(void* const* pcs, int count, FrameInfo* out) {
    const void* base = own_base();
    bool own[MAX_FRAMES];
    if (count > MAX_FRAMES) count = MAX_FRAMES;
    [[maybe_unused]] bool any_own = false;
    for (int i = 0; i < count; ++i) {
        out[i] = FrameInfo{};
        out[i].pc = reinterpret_cast<std::uintptr_t>(pcs[i]);
        own[i] = false;
        Module module;
        if (!module_of(static_cast<char*>(pcs[i]) - 1, module)) continue;
        if (module.name != nullptr) out[i].module = file_name_part(module.name);
        own[i] = base != nullptr && module.base == base;
        any_own = any_own || own[i];
    }
#ifdef KIVRON_HAVE_LIBDW
    if (any_own) describe_own_frames(pcs, count, out, own);
#endif
}

}  // namespace kivron::platform
