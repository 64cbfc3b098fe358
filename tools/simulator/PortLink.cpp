#include "PortLink.h"

#include <unistd.h>

#include <system_error>

namespace zelk::sim {

namespace fs = std::filesystem;

bool PortLink::Place(const fs::path& dir, int com, const std::string& device, std::string& error,
                     std::string& note) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir.string() + ": " + ec.message();
        return false;
    }
    const fs::path link = dir / ComName(com);
    const fs::file_status status = fs::symlink_status(link, ec);
    if (fs::exists(status) && !fs::is_symlink(status)) {
        error = link.string() + " exists and is not a link; not touching it";
        return false;
    }
    if (fs::is_symlink(status)) {
        note = "replaced " + link.string() + ", left pointing to " +
               fs::read_symlink(link, ec).string();
    }
    // Made under a private name and renamed over the old one, so the tool never sees the name
    // missing or half made.
    // Put together by appending: GCC 12 at -O3 takes "." + std::string(...) for an overlapping
    // copy (-Wrestrict), a false alarm that stops a Release build.
    std::string freshName = ComName(com);
    freshName.insert(freshName.begin(), '.');
    freshName += '.';
    freshName += std::to_string(::getpid());
    const fs::path fresh = dir / freshName;
    fs::remove(fresh, ec);
    fs::create_symlink(device, fresh, ec);
    if (!ec) fs::rename(fresh, link, ec);
    if (ec) {
        error = "cannot place " + link.string() + ": " + ec.message();
        fs::remove(fresh, ec);
        return false;
    }
    link_ = link;
    device_ = device;
    return true;
}

void PortLink::Remove() {
    if (link_.empty()) return;
    std::error_code ec;
    if (fs::read_symlink(link_, ec) == device_ && !ec) fs::remove(link_, ec);
    link_.clear();
}

}  // namespace zelk::sim
