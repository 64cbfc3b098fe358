// A PostgreSQL server of its own for a test in other processes: scripts/test-windows, where the
// Windows station under Wine records into it over 127.0.0.1. It takes TLS too, with a
// certificate of its own for 127.0.0.1 made by the openssl program. Prints "url URL" once the
// server runs and "ca FILE", the certificate a client verifies it by (sslmode=verify-full), then
// takes commands on standard input, one a line: "stop" and "start" answer "ok" once done. "quit"
// or the end of the input stops the server and removes it.

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "records/PostgresServer.h"

namespace {

// A self-signed certificate for 127.0.0.1, valid for a day, owned by the server's account; a
// copy of it beside the data folder for clients. Returns the copy's path.
std::string TurnOnTls(zelk::testing::PostgresServer& server) {
    const std::string data = server.Folder() + "/data";
    const std::string ca = server.Folder() + "/root.crt";
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        data + "/server.key' -out '" + data + "/server.crt' >/dev/null 2>&1 && chmod 600 '" + data +
        "/server.key' && cp '" + data + "/server.crt' '" + ca + "' && chmod 644 '" + ca + "'" +
        (::geteuid() == 0
             ? " && chown nobody:nogroup '" + data + "/server.key' '" + data + "/server.crt'"
             : std::string());
    if (std::system(make.c_str()) != 0)
        throw std::runtime_error("openssl could not make a certificate");
    std::ofstream(data + "/postgresql.conf", std::ios::app) << "ssl = on\n";
    server.Stop();
    server.Start();
    return ca;
}

}  // namespace

int main() {
    try {
        zelk::testing::PostgresServer server(false, true);
        const std::string ca = TurnOnTls(server);
        std::cout << "url " << server.LoopbackUrl() << std::endl;
        std::cout << "ca " << ca << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "stop") {
                server.Stop();
            } else if (line == "start") {
                server.Start();
            } else if (line == "quit") {
                break;
            } else {
                std::cout << "not understood: " << line << std::endl;
                continue;
            }
            std::cout << "ok" << std::endl;
        }
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "postgres_test_server: " << failure.what() << '\n';
        return 1;
    }
}
