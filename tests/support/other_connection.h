// Another connection to the program's database, as another process would
// open it: what a query finds there, and whether it may write.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace tervan::test {

// Runs `sql` on a connection of its own that waits for no lock.  The
// values of every row, each followed by "|" ("NULL" for a null), or
// "error: " and the engine's message (a "database is locked" among them).
inline std::string OnOtherConnection(const std::filesystem::path& database, const std::string& sql) {
    sqlite3* other = nullptr;
    EXPECT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 0);
    std::string out;
    char* err = nullptr;
    const int rc = sqlite3_exec(
        other, sql.c_str(),
        [](void* p, int n, char** v, char**) {
            for (int i = 0; i < n; ++i) *static_cast<std::string*>(p) += (v[i] ? v[i] : "NULL") + std::string("|");
            return 0;
        },
        &out, &err);
    if (rc != SQLITE_OK) out = std::string("error: ") + (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(other);
    return out;
}

}  // namespace tervan::test
