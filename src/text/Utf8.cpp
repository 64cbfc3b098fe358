/*
 * Converts text between UTF-8 and the form the system uses, for paths, environment variables,
 * program arguments and console output. The Windows half goes through UTF-16 with WideFromUtf8 and
 * Utf8FromWide, on which its other conversions rest; the other half passes bytes through
 * unchanged.
 */
#include "text/Utf8.h"

#ifdef _WIN32
#include <windows.h>
// CommandLineToArgvW
#include <shellapi.h>
#endif

#include <cstdlib>

namespace zelk {

#ifdef _WIN32

std::wstring WideFromUtf8(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    // The first call only measures, the second fills. The explicit size means no terminator is
    // counted and embedded nulls survive.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8FromWide(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string utf8(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(WideFromUtf8(utf8));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    return Utf8FromWide(path.native());
}

std::optional<std::string> EnvironmentVariable(const char* name) {
    const std::wstring wideName = WideFromUtf8(name);
    const DWORD needed = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    // This size includes the terminator, while the second call returns the length without it:
    // "abc" gives 4, then 3. A variable set to nothing gives 1, then 0, and comes back as an empty
    // text, not as unset.
    if (needed == 0) return std::nullopt;
    std::wstring value(needed, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), needed);
    if (length >= needed) return std::nullopt;  // changed in between: taken as unset
    value.resize(length);
    return Utf8FromWide(value);
}

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 0; i < count; ++i) text_.push_back(Utf8FromWide(wide[i]));
        ::LocalFree(wide);
    } else {
        for (int i = 0; i < argc; ++i) text_.emplace_back(argv[i]);
    }
    // Pointers are taken only once text_ is complete: growing the vector moves its strings, and a
    // short string may keep its characters inside the object.
    for (std::string& text : text_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

Utf8ConsoleOutput::Utf8ConsoleOutput() : saved_(::GetConsoleOutputCP()) {
    // Zero means the code page could not be read, so nothing is changed here or restored in the
    // destructor.
    if (saved_ != 0 && saved_ != CP_UTF8) ::SetConsoleOutputCP(CP_UTF8);
}

Utf8ConsoleOutput::~Utf8ConsoleOutput() {
    if (saved_ != 0 && saved_ != CP_UTF8) ::SetConsoleOutputCP(saved_);
}

#else

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(utf8);
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    return path.string();
}

std::optional<std::string> EnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) text_.emplace_back(argv[i]);
    // Same order as on Windows: fill text_ first, then point into it.
    for (std::string& text : text_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

Utf8ConsoleOutput::Utf8ConsoleOutput() = default;
Utf8ConsoleOutput::~Utf8ConsoleOutput() = default;

#endif

}  // namespace zelk
