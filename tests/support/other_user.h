// Steps taken as another user than the test's: a child process that drops
// to the user and group 65534 (nobody and nogroup on Debian) and does them.
// Only root can drop to another user; tests that need one skip without it.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace tervan::test {

inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;

// Why another user cannot be used here, "" when it can.
inline const char* NoOtherUser() { return ::geteuid() == 0 ? "" : "another user needs root to be taken"; }

// Runs `step` in a child process as kOtherUser with kOtherGroup as its only
// group; true when it returned true.  The step must not throw and touches
// nothing of the test's own (it runs in a copy of the process).
inline bool AsOtherUser(const std::function<bool()>& step, gid_t group = kOtherGroup) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(group) == 0 && ::setuid(kOtherUser) == 0 && step();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives a folder to root and kOtherGroup with the mode an exchange folder is
// set up with (2770: the group writes it, set-group-ID).
inline bool ShareWithOtherGroup(const std::filesystem::path& folder) {
    return ::chown(folder.c_str(), 0, kOtherGroup) == 0 && ::chmod(folder.c_str(), 02770) == 0;
}

}  // namespace tervan::test
