// Windows backend of the stack walk: RtlCaptureContext and StackWalk64 for the frames, the
// module of each frame by its address, and routine and line from dbghelp for the program's own
// image.
//
// Only the program's own image is loaded into dbghelp (SymInitialize without invading the
// process, then SymLoadModuleEx for the executable): loading every module's symbols costs
// seconds, and routine names are shown for the program's own frames only. The unwind tables
// come straight from the loaded images (RtlLookupFunctionEntry), so the walk itself needs no
// symbols. Every lookup uses the address of the call (return address - 1): the return address may
// already belong to the next source line.
//
// Symbols: routine and line come from the program's PDB (kivRON.pdb), which the program names by
// its file name alone. dbghelp's search path is the program's own folder, so the PDB is found
// beside the program whatever the current folder; without it the frames show "Unknown".
#include <string_view>

#include "platform/stack_walk.h"
#include "platform/windows_calls.h"

// dbghelp.h after windows.h.
#include <dbghelp.h>

namespace kivron::platform {

namespace {

std::string_view file_name_part(std::string_view path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The routine's own name from a symbol: the parameter list and the qualification dropped, so
// "kivron::open_unit(int, ...)" gives "open_unit".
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

HMODULE module_of(const void* address) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(address), &module))
        return nullptr;
    return module;
}

PVOID CALLBACK function_table(HANDLE, DWORD64 address) {
    DWORD64 base = 0;
    return ::RtlLookupFunctionEntry(address, &base, nullptr);
}

DWORD64 CALLBACK module_base(HANDLE, DWORD64 address) {
    return reinterpret_cast<DWORD64>(module_of(reinterpret_cast<const void*>(address)));
}

// dbghelp for this process, started once, with the program's own image loaded. dbghelp is not
// thread-safe; the record layer lets one thread walk at a time.
bool g_started = false;
bool g_own_symbols = false;

void start_dbghelp() {
    if (g_started) return;
    g_started = true;
    const HANDLE process = ::GetCurrentProcess();
    ::SymSetOptions(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS |
                    SYMOPT_NO_PROMPTS);
    const HMODULE own = module_of(reinterpret_cast<const void*>(&start_dbghelp));
    char path[MAX_PATH];
    const DWORD n = own != nullptr ? ::GetModuleFileNameA(own, path, sizeof path) : 0;
    const bool have_path = n > 0 && n < sizeof path;
    // The search path is the program's folder: without one, dbghelp searches the current folder
    // and the _NT_SYMBOL_PATH folders instead.
    char folder[MAX_PATH] = "";
    if (have_path) {
        const std::string_view program(path, n);
        const std::size_t size = program.size() - file_name_part(program).size();
        program.copy(folder, size);
        folder[size] = '\0';
    }
    if (!::SymInitialize(process, folder[0] != '\0' ? folder : nullptr, FALSE) || !have_path)
        return;
    g_own_symbols = ::SymLoadModuleEx(process, nullptr, path, nullptr,
                                      reinterpret_cast<DWORD64>(own), 0, nullptr, 0) != 0;
}

}  // namespace

int capture_stack(void** pcs, int capacity) {
    if (capacity > MAX_FRAMES) capacity = MAX_FRAMES;
    start_dbghelp();
    CONTEXT context{};
    ::RtlCaptureContext(&context);
    STACKFRAME64 frame{};
    frame.AddrPC.Offset = context.Rip;
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrFrame.Offset = context.Rbp;
    frame.AddrFrame.Mode = AddrModeFlat;
    frame.AddrStack.Offset = context.Rsp;
    frame.AddrStack.Mode = AddrModeFlat;
    const HANDLE process = ::GetCurrentProcess();
    const HANDLE thread = ::GetCurrentThread();
    int count = 0;
    bool first = true;
    while (count < capacity) {
        if (!::StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, thread, &frame, &context, nullptr,
                           function_table, module_base, nullptr))
            break;
        if (frame.AddrPC.Offset == 0) break;
        // The first frame is capture_stack itself; its caller's frame comes first, as on POSIX.
        if (first) {
            first = false;
            continue;
        }
        pcs[count++] = reinterpret_cast<void*>(frame.AddrPC.Offset);
    }
    return count > 0 ? count : -1;
}

void describe_frames(void* const* pcs, int count, FrameInfo* out) {
    if (count > MAX_FRAMES) count = MAX_FRAMES;
    start_dbghelp();
    const HMODULE own = module_of(reinterpret_cast<const void*>(&describe_frames));
    const HANDLE process = ::GetCurrentProcess();
    for (int i = 0; i < count; ++i) {
        out[i] = FrameInfo{};
        out[i].pc = reinterpret_cast<std::uintptr_t>(pcs[i]);
        const void* call = static_cast<const char*>(pcs[i]) - 1;
        const HMODULE module = module_of(call);
        if (module == nullptr) continue;
        char path[MAX_PATH];
        const DWORD n = ::GetModuleFileNameA(module, path, sizeof path);
        if (n > 0 && n < sizeof path) out[i].module = file_name_part(std::string_view(path, n));
        if (module != own || !g_own_symbols) continue;

        const DWORD64 address = reinterpret_cast<DWORD64>(call);
        alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + 512];
        auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
        symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
        symbol->MaxNameLen = 512;
        DWORD64 displacement = 0;
        if (::SymFromAddr(process, address, &displacement, symbol) && symbol->NameLen > 0) {
            const std::size_t length =
                symbol->NameLen < symbol->MaxNameLen ? symbol->NameLen : symbol->MaxNameLen - 1;
            out[i].routine = own_name(std::string_view(symbol->Name, length));
        }
        IMAGEHLP_LINE64 line{};
        line.SizeOfStruct = sizeof line;
        DWORD column = 0;
        if (::SymGetLineFromAddr64(process, address, &column, &line) && line.LineNumber > 0 &&
            line.FileName != nullptr) {
            out[i].line = static_cast<int>(line.LineNumber);
            out[i].source = file_name_part(line.FileName);
        }
    }
}

}  // namespace kivron::platform
