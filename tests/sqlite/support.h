// A fresh database file in a temporary folder for each test, an open
// connection on it and a recorder for the message boxes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/codepage.h"
#include "base/message.h"
#include "base/settings.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"

namespace tervan::test {

// Texts of the tests are written in UTF-8; the program holds code page 852.
inline std::string Oem(const std::string& utf8) { return Utf8ToCp852(utf8); }

class DbTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings().ansi = false;
        dir_ = std::filesystem::temp_directory_path() /
               ("tervan-sq-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        db = TSqLite::New();
        ASSERT_TRUE(db->Connect((dir_ / "test.db").string()));
    }
    void TearDown() override {
        db->DisConnect();
        std::filesystem::remove_all(dir_);
    }
    // Runs setup SQL and fails the test on any box.
    void Sql(const std::string& sql) {
        ASSERT_EQ(db->Exec(Value(sql)), SQ_OK) << sql;
    }
    std::filesystem::path dir_;
    SqLiteRef db;
    ScopedRecorder boxes;
};

}  // namespace tervan::test
