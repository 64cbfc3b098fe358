#pragma once

// A real PostgreSQL server of the test's own: initdb into a fresh temporary folder, started on a
// unix socket in that folder (no port of the machine is taken unless asked for: a Windows
// program under Wine reaches it on 127.0.0.1), stopped and removed afterwards. Run as root, the
// server runs as `nobody`, since PostgreSQL refuses to run as root.

#include <string>
#include <vector>

namespace zelk::testing {

class PostgresServer {
  public:
    // Makes and starts the server with a database "records" and a user "zelk" whose password is
    // Password(). `durable` keeps fsync on (benchmarks); tests run without it. Throws on failure.
    // `onLoopback` also listens on 127.0.0.1, on a port free when the server starts.
    explicit PostgresServer(bool durable = false, bool onLoopback = false);
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;
    ~PostgresServer();

    // postgresql://zelk:PASSWORD@%2Ftmp%2F...:5432/records, or without the password.
    std::string Url(bool withPassword = true) const;
    std::string Url(const std::string& database, bool withPassword) const;
    // postgresql://zelk:PASSWORD@127.0.0.1:PORT/records, for a server on the loopback.
    std::string LoopbackUrl(bool withPassword = true) const;
    const std::string& Password() const { return password_; }
    const std::string& Folder() const { return folder_; }

    // Stops the server (a store loses it), and starts it again on the same socket.
    void Stop();
    void Start();

  private:
    void MakeDataFolder() const;
    // Runs a PostgreSQL program to its end as the server's account; throws with its output.
    void RunTool(const std::string& program, const std::vector<std::string>& arguments) const;

    std::string folder_;
    std::string password_ = "s3cret-Pa55";
    int port_ = 5432;
    bool running_ = false;
};

}  // namespace zelk::testing
