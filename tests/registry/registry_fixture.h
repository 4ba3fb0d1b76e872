// A registry on temporary folders: the program folder, the configuration
// home, a fake tty class folder and the autostart folder.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/registry.h"

// Gives each test a registry of its own: SetUp makes a fresh directory and points the process-wide
// registry places into it, and TearDown resets the places and deletes the tree. A test drives the
// registry code under test and then looks at the store file through Sql and RawValue, which go
// straight to SQLite, so that exact rows can be checked or planted. Each of those calls opens and
// closes its own connection, so the file is all they share.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X's in place, so this has to be a writable
        // array, not a pointer to a literal.
        char tmpl[] = "/tmp/tvreg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        places_.programFolder = root_ + "/prog";
        places_.configHome = root_ + "/config";
        places_.sysClassTty = root_ + "/sys/class/tty";
        places_.autostartFolder = root_ + "/config/autostart";
        // Only these two folders are made here; the configuration home and the autostart folder
        // are just named.
        std::filesystem::create_directories(places_.programFolder);
        std::filesystem::create_directories(places_.sysClassTty);
        tervan::SetRegistryPlaces(places_);
    }
    void TearDown() override {
        tervan::SetRegistryPlaces({});
        // With an error code, a folder that cannot be deleted does not throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    static void WriteFile(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Runs one statement on a store file; the first column of the first row.
    static std::string Sql(const std::string& file, const std::string& sql) {
        sqlite3* db = nullptr;
        std::string out;
        // Without the CREATE flag a missing store is a failed open, not a new empty database; the
        // result is then empty, as it is for a bad statement or no row.
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
                const void* p = sqlite3_column_blob(s, 0);
                out.assign(p ? static_cast<const char*>(p) : "", static_cast<size_t>(sqlite3_column_bytes(s, 0)));
            }
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return out;
    }

    // The store row of a value below the key at `parts` (ASCII names):
    // its kind and exact bytes, or kind -1 when there is none.  `put`
    // replaces the row with the given kind and bytes first.
    struct Raw {
        // Stays -1 also when the store cannot be opened.
        int kind = -1;
        std::string data;
    };
    // Walks down one key per part: for {"Software", "Shared"} it finds the root's row, then
    // SOFTWARE below it, then SHARED below that. It makes no keys, so with `put` the whole path
    // must exist already.
    static Raw RawValue(const std::string& file, long long root, const std::vector<std::string>& parts,
                        const std::string& name, const Raw* put = nullptr) {
        Raw r;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return r;
        }
        // Gives the first column of the first row, or 0 when nothing matches.
        auto one = [&](const char* sql, auto bind) {
            sqlite3_stmt* s = nullptr;
            long long id = 0;
            sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
            bind(s);
            if (sqlite3_step(s) == SQLITE_ROW) id = sqlite3_column_int64(s, 0);
            sqlite3_finalize(s);
            return id;
        };
        long long id = one("SELECT id FROM regkey WHERE root = ? AND parent = 0",
                           [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, root); });
        for (const std::string& p : parts) {
            std::string f = tervan::Upper(p);
            id = one("SELECT id FROM regkey WHERE parent = ? AND fold = ?", [&](sqlite3_stmt* s) {
                sqlite3_bind_int64(s, 1, id);
                // SQLite never finds a blob equal to a text, so the folded name must be bound with
                // the type the store keeps it in.
                sqlite3_bind_blob(s, 2, f.data(), static_cast<int>(f.size()), SQLITE_TRANSIENT);
            });
        }
        const std::string fold = tervan::Upper(name);
        if (put) {
            sqlite3_stmt* s = nullptr;
            // OR REPLACE removes the old row only through a uniqueness constraint of the table.
            sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO regvalue(key, name, fold, kind, data) VALUES(?, ?, ?, ?, ?)",
                               -1, &s, nullptr);
            sqlite3_bind_int64(s, 1, id);
            sqlite3_bind_blob(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(s, 3, fold.data(), static_cast<int>(fold.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(s, 4, put->kind);
            sqlite3_bind_blob(s, 5, put->data.data(), static_cast<int>(put->data.size()), SQLITE_TRANSIENT);
            sqlite3_step(s);
            sqlite3_finalize(s);
        }
        sqlite3_stmt* s = nullptr;
        // Runs after a `put` too, so the caller gets what the store now holds, not a copy of its
        // argument.
        sqlite3_prepare_v2(db, "SELECT kind, data FROM regvalue WHERE key = ? AND fold = ?", -1, &s, nullptr);
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_blob(s, 2, fold.data(), static_cast<int>(fold.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(s) == SQLITE_ROW) {
            r.kind = sqlite3_column_int(s, 0);
            const void* p = sqlite3_column_blob(s, 1);
            // The length comes from SQLite, so zero bytes inside the data survive; an empty blob
            // comes back as a null pointer.
            r.data.assign(p ? static_cast<const char*>(p) : "", static_cast<size_t>(sqlite3_column_bytes(s, 1)));
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        return r;
    }

    std::string root_;
    tervan::RegistryPlaces places_;
};
