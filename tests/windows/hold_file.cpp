// A second process for the share tests: holds one file open with the access and share mode given,
// says "held" on its standard output, and keeps the file open until its standard input ends.
//
//   kivron_hold_file <path> <access: r | w | rw> <share: none | r | w | rw>
#include <windows.h>

#include <cstring>

namespace {

DWORD parse(const char* text, DWORD read, DWORD write) {
    DWORD bits = 0;
    if (std::strchr(text, 'r') != nullptr) bits |= read;
    if (std::strchr(text, 'w') != nullptr) bits |= write;
    return bits;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const DWORD access = parse(argv[2], GENERIC_READ, GENERIC_WRITE);
    const DWORD share = parse(argv[3], FILE_SHARE_READ, FILE_SHARE_WRITE);
    const HANDLE file = ::CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD done = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &done, nullptr);
    char byte;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &done, nullptr) && done > 0) {
    }
    ::CloseHandle(file);
    return 0;
}
