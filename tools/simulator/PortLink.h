#pragma once

// The link DIR/COM<n> that makes the simulator's slave device appear to the tool as COM port n
// (the tool looks for such links in the directory that ZELK_QRT_PORTS names).

#include <filesystem>
#include <string>

namespace zelk::sim {

class PortLink {
  public:
    PortLink() = default;
    ~PortLink() { Remove(); }
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    // Creates `dir` if missing and points DIR/COM<com> at `device`. A link of that name left
    // behind by a simulator that was killed is replaced, and `note` then says what it pointed to.
    // Returns false with `error` when the directory cannot be made or the name is not a link.
    bool Place(const std::filesystem::path& dir, int com, const std::string& device,
               std::string& error, std::string& note);

    // Removes the link, unless another simulator has taken the name over since.
    void Remove();

    static std::string ComName(int com) { return "COM" + std::to_string(com); }

  private:
    std::filesystem::path link_;
    std::string device_;
};

}  // namespace zelk::sim
