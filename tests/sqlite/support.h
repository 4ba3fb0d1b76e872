// A fresh database file in a temporary folder for each test, an open
// connection on it and a recorder for the message boxes.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/message.h"
#include "base/settings.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"

namespace tervan::test {

// Texts of the tests are written in UTF-8; the program holds code page 852.
inline std::string Oem(const std::string& utf8) { return Utf8ToCp852(utf8); }

// Records the text of every statement the engine starts on a connection
// (converted to code page 852), so tests see the exact SQL that ran.
class Trace {
public:
    explicit Trace(sqlite3* db) : db_(db) { sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &Trace::Hook, this); }
    ~Trace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    std::vector<std::string> sql;

private:
    static int Hook(unsigned, void* self, void*, void* text) {
        static_cast<Trace*>(self)->sql.push_back(Utf8ToCp852(static_cast<const char*>(text)));
        return 0;
    }
    sqlite3* db_;
};

// A listener that keeps the arguments of each HandleEvent call.
class Listener : public Object {
public:
    std::string ClassName() const override { return "Listener"; }
    Value Call(const std::string& method, const std::vector<Value>& args) override {
        if (method == "HandleEvent") calls.push_back(args);
        return Value();
    }
    std::vector<std::vector<Value>> calls;
};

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
    // A single value read with the engine itself, bypassing the code under test.
    std::string Raw(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        std::string out = "<none>";
        if (sqlite3_prepare_v2(db->connID(), sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            const void* b = sqlite3_column_blob(st, 0);
            out = b ? std::string(static_cast<const char*>(b), static_cast<size_t>(sqlite3_column_bytes(st, 0))) : "";
        }
        sqlite3_finalize(st);
        return out;
    }
    std::filesystem::path dir_;
    SqLiteRef db;
    ScopedRecorder boxes;
};

}  // namespace tervan::test
