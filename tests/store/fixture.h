// A temporary exchange root with a fresh "Tervan.db" for each test: the
// connection installed as oSq(), SysApp pointing at the folder, a fake wall
// clock and a recorder for the message boxes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/codepage.h"
#include "base/message.h"
#include "core/process.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"

namespace tervan::test {

namespace fs = std::filesystem;

// Test texts are written in UTF-8; the program holds code page 852.
inline std::string Oem(const std::string& utf8) { return Utf8ToCp852(utf8); }

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() / ("tervan-store-" + std::to_string(::getpid()) + "-" +
                                            info->test_suite_name() + "-" + info->name());
        fs::remove_all(root);
        fs::create_directories(root);
        clock = std::make_shared<FakeClock>();
        previousClock = Clock::Set(clock);
        app = TType::New();
        app->Set("PosPath", root.string());
        app->Set("PosUCSet", "OEM");
        SetSysApp(app);
        db = TSqLite::New();
        ASSERT_TRUE(db->Connect((root / "Tervan.db").string()));
        SetOSq(db);
        if (createSchema) {
            ASSERT_TRUE(DBCHECK());
        }
    }
    void TearDown() override {
        SetOSq(nullptr);
        db->DisConnect();
        SetSysApp(nullptr);
        Clock::Set(previousClock);
        fs::remove_all(root);
    }

    void Sql(const std::string& sql) { ASSERT_EQ(db->Exec(Value(sql)), SQ_OK) << sql; }

    // Every row of a query, each column as its raw bytes ("" for NULL).
    std::vector<std::vector<std::string>> Rows(const std::string& sql) {
        std::vector<std::vector<std::string>> rows;
        SqStatement st(*db, sql);
        EXPECT_TRUE(st.Ok()) << sql;
        while (st.Ok() && st.Step() == SQ_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < st.ColCount(); ++c) row.push_back(st.ColType(c) == SQ_NULL ? "<null>" : st.ColBytes(c));
            rows.push_back(row);
        }
        return rows;
    }
    std::string One(const std::string& sql) {
        auto r = Rows(sql);
        return r.size() == 1 && r[0].size() == 1 ? r[0][0] : "<" + std::to_string(r.size()) + " rows>";
    }

    static void Write(const fs::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The names in a folder, sorted.
    static std::vector<std::string> Names(const fs::path& dir) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    bool createSchema = true;
    fs::path root;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<Clock> previousClock;
    std::shared_ptr<TType> app;
    SqLiteRef db;
    ScopedRecorder boxes;
};

}  // namespace tervan::test
