/*
 * Puts real system objects under the window tests. PortLinks keeps symlinks in a fresh temporary
 * directory, and its lister runs the machine's own discovery with every root but /dev moved in
 * there. A test links a pseudo-terminal's slave path under a COM name and hands the lister to the
 * window; Hold then locks that slave.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "serial/linux/SysfsDiscovery.h"

namespace zelk::app::test {

ZelkApplication& TestApplication() {
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    // Kept until the process ends: Qt's own statics must outlive it.
    static auto* application = new ZelkApplication(argc, argv);
    return *application;
}

int RecordingDialog::Show(DialogKind kind, const QString& text, const QString& details) {
    // Recorded before onShow runs, so the callback already finds this dialog in shown.
    shown.push_back({kind, DialogTitle(kind), text, details, DialogButtons(kind)});
    if (onShow) onShow();
    return answer;
}

bool Pty::Hold() {
    Release();
    holder_ = ::open(SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the test.
    if (holder_ >= 0 && ::flock(holder_, LOCK_EX | LOCK_NB) == 0) return true;
    Release();
    return false;
}

void Pty::Release() {
    if (holder_ >= 0) ::close(holder_);
    holder_ = -1;
}

PortLinks::PortLinks() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelk-app-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so pattern must be a writable copy.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directory(root_ + "/links");
    std::filesystem::create_directory(root_ + "/sys");
}

PortLinks::~PortLinks() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void PortLinks::Link(const std::string& name, const std::string& target) {
    std::filesystem::create_symlink(target, root_ + "/links/" + name);
}

void PortLinks::Unlink(const std::string& name) {
    std::filesystem::remove(root_ + "/links/" + name);
}

std::string PortLinks::Path(const std::string& name) const {
    return root_ + "/links/" + name;
}

PortLister PortLinks::Lister() const {
    DiscoveryRoots roots;
    roots.sysClassTty = root_ + "/sys";
    roots.sysDevChar = root_ + "/sys";
    roots.dev = "/dev";
    roots.linkDirectory = root_ + "/links";
    // The roots are captured by value, but the directory itself goes with the PortLinks object.
    return [roots] { return ListSystemPorts(roots); };
}

}  // namespace zelk::app::test
