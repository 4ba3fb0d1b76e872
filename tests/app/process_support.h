// Running the real program in a temporary program folder: the driver
// libraries linked in from the build, a configuration, a process that is
// started with "/S" and stopped by its process id, and waits that wake on
// file-system events (no fixed sleeps).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_support.h"
#include "app/lock.h"
#include "core/process.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"

namespace tervan::test {

namespace fs = std::filesystem;

// A program folder with the built driver libraries and an exchange folder.
class ProgramHome {
public:
    ProgramHome() { Furnish(); }
    // The driver libraries and the settings folder in the program folder
    // (again, once a disk of its own is mounted on it).
    void Furnish() {
        for (const char* lib : {"libFennick.so", "libVostrel.so", "libBrissan.so", "libDunmeer.so", "libColvane.so",
                                "libElvorra.so"}) {
            std::error_code ec;
            fs::create_symlink(fs::path(TERVAN_BIN_DIR) / lib, Home() / lib, ec);
        }
        fs::create_directories(Home() / "config");
    }
    fs::path Home() const { return tmp_.path(); }
    fs::path Exchange() const { return tmp_.path() / "Razmena"; }
    void Configure(const std::string& model, const std::string& format) {
        WriteFile(Home() / "Postavka.cfg",
                  model + ";OEM;LAT;NAZIV;0;19200;" + format + ";" + Exchange().string() + ";55");
    }
    std::string Log() const { return ReadFile(Home() / "Tervan.log"); }

private:
    TempDir tmp_;
};

// The program started with "/S" (or the arguments given), with the
// environment of a program folder and any further variables ("NAME=value");
// killed when the object goes and it still runs.
class Program {
public:
    explicit Program(const ProgramHome& home, std::vector<std::string> args = {"/s"},
                     const std::vector<std::string>& moreEnv = {}) {
        const std::string exe = std::string(TERVAN_BIN_DIR) + "/Tervan";
        const std::string out = (home.Home() / "stderr.txt").string();
        std::vector<std::string> env = {"TERVAN_HOME=" + home.Home().string(),
                                        "XDG_CONFIG_HOME=" + (home.Home() / "config").string(),
                                        "HOME=" + home.Home().string(), "PATH=/usr/bin:/bin"};
        if (const char* a = getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + a);
        env.insert(env.end(), moreEnv.begin(), moreEnv.end());
        std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            std::vector<char*> envp;
            for (std::string& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            execve(exe.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    }
    ~Program() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (pidfd_ >= 0) close(pidfd_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Pid() const { return pid_; }
    // True while the process has not ended.
    bool Alive() const {
        if (status_ >= 0) return false;
        pollfd p{pidfd_, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }
    // Waits for the process to end; its exit code, or -1 when it did not end in time.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        if (status_ >= 0) return status_;
        pollfd p{pidfd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) <= 0) return -1;
        int st = 0;
        if (waitpid(pid_, &st, 0) != pid_) return -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }
    // Sends SIGTERM and waits for the end.
    int Stop() {
        kill(pid_, SIGTERM);
        return Wait();
    }

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int status_ = -1;
};

// Waits until `done()` holds, waking on every change in the watched folders
// (and at least once a second); false when it does not hold within the
// limit, or when the program it waits on has ended before.
inline bool WaitFor(const std::vector<fs::path>& folders, const std::function<bool()>& done,
                    const Program* program = nullptr, std::chrono::seconds limit = std::chrono::seconds(60)) {
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    for (const fs::path& f : folders) inotify_add_watch(fd, f.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_CLOSE_WRITE);
    auto end = std::chrono::steady_clock::now() + limit;
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < end && (!program || program->Alive())) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) > 0) {
            char buf[4096];
            while (read(fd, buf, sizeof buf) > 0) {
            }
        }
        ok = done();
    }
    close(fd);
    return ok;
}

// The program's own database at `db`, with its tables, as a run leaves it
// (the program refuses to start on one that holds none of them).
inline void ProgramDatabase(const fs::path& db) {
    const auto connection = oSq();
    auto made = TSqLite::New();
    ASSERT_TRUE(made->Connect(db.string()));
    SetOSq(made);
    EXPECT_TRUE(DBCHECK());
    SetOSq(connection);
    made->DisConnect();
}

// Rows of a query on a database file, each row's columns joined by "|".
inline std::vector<std::string> Rows(const fs::path& db, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return {"cannot open " + db.string()};
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out.push_back(std::string("bad query: ") + sqlite3_errmsg(h));
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i) row += "|";
                const unsigned char* t = sqlite3_column_text(st, i);
                row += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            out.push_back(row);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
}

// Names of the files in a folder matching nothing but their presence, sorted;
// the lock file a supervising program keeps in its exchange folder aside.
inline std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().filename() != InstanceLock::kFolderLock)
            out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tervan::test
