#pragma once

// Text inside the programs is UTF-8, on every system. On Windows the narrow ("A") API and the C
// library read and write text in the system's ANSI code page, which cannot hold every name (a
// folder named in Greek on a Western PC, a user named in Chinese): what crosses to Windows goes
// through its wide API here. Elsewhere the system's text is taken to be UTF-8 and passes as it
// is.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// `utf8` as a path (std::filesystem would read a narrow string in the ANSI code page).
std::filesystem::path PathFromUtf8(std::string_view utf8);

// `path` as UTF-8 text.
std::string Utf8FromPath(const std::filesystem::path& path);

// The environment variable `name` in UTF-8; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

#ifdef _WIN32
// Invalid UTF-8 becomes U+FFFD, an unpaired surrogate likewise: a name is never cut short.
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);
#endif

// The program's arguments in UTF-8: on Windows from the wide command line (GetCommandLineW),
// since main's argv holds them in the ANSI code page; elsewhere main's argv.
class Utf8Arguments {
  public:
    Utf8Arguments(int argc, char** argv);
    Utf8Arguments(const Utf8Arguments&) = delete;
    Utf8Arguments& operator=(const Utf8Arguments&) = delete;

    int Count() const { return static_cast<int>(text_.size()); }
    // Valid while this object lives; argv[Count()] is null, as main's is.
    char** Values() { return pointers_.data(); }

  private:
    std::vector<std::string> text_;
    std::vector<char*> pointers_;
};

// While it lives, a console shows the program's UTF-8 output as such (Windows; nothing
// elsewhere); the console's own code page comes back at the end, since it outlives the program.
class Utf8ConsoleOutput {
  public:
    Utf8ConsoleOutput();
    ~Utf8ConsoleOutput();
    Utf8ConsoleOutput(const Utf8ConsoleOutput&) = delete;
    Utf8ConsoleOutput& operator=(const Utf8ConsoleOutput&) = delete;

  private:
    [[maybe_unused]] unsigned int saved_ = 0;  // the code page to restore: Windows only
};

}  // namespace zelk
