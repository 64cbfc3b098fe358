#pragma once

// The same store tests run on both engines: a fresh SQLite file in a temporary folder, or a fresh
// PostgreSQL server of the test's own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "records/OpenStore.h"
#include "records/PostgresServer.h"
#include "records/RecordSamples.h"
#include "records/UnitRecord.h"

namespace zelk::testing {

enum class Engine { Sqlite, Postgres };

inline std::string EngineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
}

class EngineTest : public ::testing::TestWithParam<Engine> {
  protected:
    void SetUp() override {
        if (GetParam() == Engine::Postgres) server_ = std::make_unique<PostgresServer>();
    }

    // Where the store lives: the SQLite file, or the server's database with its password.
    std::string Location() const {
        return server_ ? server_->Url() : folder_.Path() + "/records.sqlite";
    }

    std::unique_ptr<records::RecordArchive> OpenArchive() {
        records::OpenRecordStore(Location());
        auto opened = records::OpenRecordArchive(Location());
        EXPECT_EQ(opened.error, "");
        return std::move(opened.archive);
    }

    TempFolder folder_;
    std::unique_ptr<PostgresServer> server_;
};

}  // namespace zelk::testing
