#include "StopSignals.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#endif

#include <utility>

namespace zelk::operator_ {

#ifndef _WIN32
namespace {

// The signal handler's end of a socket pair; the window's thread reads the other.
int signalWriter = -1;

void WakeWindow(int) {
    const char byte = 1;
    // Nothing to do if it fails: the pair already holds a byte the window has not read.
    [[maybe_unused]] const ssize_t written = ::write(signalWriter, &byte, 1);
}

}  // namespace

void StopOnSignals(QObject* owner, std::function<void()> stop) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return;
    signalWriter = pair[0];
    auto* notifier = new QSocketNotifier(pair[1], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner,
                     [reader = pair[1], stop = std::move(stop)] {
                         char bytes[16];
                         while (::read(reader, bytes, sizeof bytes) > 0) {
                         }
                         stop();
                     });
    struct sigaction action {};
    action.sa_handler = WakeWindow;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}
#else
void StopOnSignals(QObject*, std::function<void()>) {}
#endif

}  // namespace zelk::operator_
