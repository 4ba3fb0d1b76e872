// Test tool: another process looking at the program's database, as a
// backup or the sqlite3 tool would.
//   tvdbprobe lock FILE   exit 0 when a process holds a POSIX lock on FILE
//                         (F_GETLK), 1 when none does
//   tvdbprobe count FILE  opens the database, prints the number of stored
//                         receipts (table racun) and closes it again
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (std::strcmp(argv[1], "lock") == 0) {
        const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 2;
        struct flock fl{};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 0;  // the whole file, SQLite's lock bytes included
        const int r = fcntl(fd, F_GETLK, &fl);
        close(fd);
        if (r != 0) return 2;
        if (fl.l_type == F_UNLCK) return 1;
        std::printf("%d\n", static_cast<int>(fl.l_pid));
        return 0;
    }
    if (std::strcmp(argv[1], "count") == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 2;
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        int rc = 2;
        if (sqlite3_prepare_v2(db, "select count(*) from racun", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            std::printf("%d\n", sqlite3_column_int(st, 0));
            rc = 0;
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rc;
    }
    return 2;
}
