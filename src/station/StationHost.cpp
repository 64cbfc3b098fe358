#include "station/StationHost.h"

#include <string>
#include <utility>

namespace zelk::station {

void StationHost::StartChain(std::size_t from,
                             std::function<bool(const CommandRecord&)> keepGoing) {
    from_ = from;
    keepGoing_ = std::move(keepGoing);
}

void StationHost::BeginOperation() {
    stage_ = 0;
    live_ = true;
    gate_.SetOpen(stage_ >= from_);
    NewRecord();
}

void StationHost::OperationReported(const OperationInfo& operation, int result) {
    // Late replies of other commands, passed over while this one waited: the step's record
    // keeps them, as the command-line tool's report does.
    NoteOutcome(
        record_, operation.operation, result, protocol_,
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count()));
    if (stage_ >= from_ && live_) live_ = !keepGoing_ || keepGoing_(record_);
    ++stage_;
    gate_.SetOpen(stage_ >= from_ && live_);
    NewRecord();
}

void StationHost::NewRecord() {
    record_ = CommandRecord{};
    console_.Attach(record_);
    start_ = Clock::now();
}

}  // namespace zelk::station
