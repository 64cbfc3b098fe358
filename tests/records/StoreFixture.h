#pragma once

// The same store tests run on both engines: a fresh SQLite file in a temporary folder, or a fresh
// PostgreSQL server of the test's own. PostgreSQL's only where its client is built
// (ZELK_TEST_POSTGRES: Linux); elsewhere the tests run on SQLite alone.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "records/OpenStore.h"
#include "records/RecordSamples.h"
#include "records/UnitRecord.h"
#ifdef ZELK_TEST_POSTGRES
#include "records/PostgresServer.h"
#endif

namespace zelk::testing {

enum class Engine { Sqlite, Postgres };

inline std::string EngineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
}

// The engines this build tests, for INSTANTIATE_TEST_SUITE_P.
inline auto Engines() {
#ifdef ZELK_TEST_POSTGRES
    return ::testing::Values(Engine::Sqlite, Engine::Postgres);
#else
    return ::testing::Values(Engine::Sqlite);
#endif
}

class EngineTest : public ::testing::TestWithParam<Engine> {
  protected:
#ifdef ZELK_TEST_POSTGRES
    void SetUp() override {
        if (GetParam() == Engine::Postgres) server_ = std::make_unique<PostgresServer>();
    }

    // Where the store lives: the SQLite file, or the server's database with its password.
    std::string Location() const {
        return server_ ? server_->Url() : folder_.Path() + "/records.sqlite";
    }
#else
    std::string Location() const {
        return folder_.Path() + "/records.sqlite";
    }
#endif

    std::unique_ptr<records::RecordArchive> OpenArchive() {
        records::OpenRecordStore(Location());
        auto opened = records::OpenRecordArchive(Location());
        EXPECT_EQ(opened.error, "");
        return std::move(opened.archive);
    }

    TempFolder folder_;
#ifdef ZELK_TEST_POSTGRES
    std::unique_ptr<PostgresServer> server_;
#endif
};

}  // namespace zelk::testing
