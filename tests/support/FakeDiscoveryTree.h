#pragma once

// An empty stand-in for the places Linux port discovery reads (sys/class/tty, sys/dev/char, dev
// and a directory of user links) in a fresh folder of the temporary directory, so that a test
// can build exactly the machine it needs.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "serial/linux/SysfsDiscovery.h"

namespace zelk::testing {

// Makes the empty tree below a folder named after `prefix` and this process, points `roots`
// into it, and returns the folder (the caller removes it).
inline std::filesystem::path MakeFakeDiscoveryTree(const std::string& prefix,
                                                   DiscoveryRoots& roots) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char* directory : {"sys/class/tty", "sys/dev/char", "dev", "links"}) {
        fs::create_directories(root / directory);
    }
    roots.sysClassTty = (root / "sys/class/tty").string();
    roots.sysDevChar = (root / "sys/dev/char").string();
    roots.dev = (root / "dev").string();
    roots.linkDirectory = (root / "links").string();
    return root;
}

// Writes `text` and a newline as the whole of `file`, as sysfs shows an attribute.
inline void WriteAttribute(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

}  // namespace zelk::testing
