// A file held by another process, as a business program holds a file it is
// still writing: a child process takes a lock on it and keeps it until
// Release() (or the end of the object).
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace tervan::test {

class HeldFile {
public:
    enum class Lock { Flock, PosixWrite };

    HeldFile(const std::filesystem::path& path, Lock lock) {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            int fd = open(path.c_str(), O_RDWR);
            if (lock == Lock::Flock) {
                flock(fd, LOCK_EX);
            } else {
                struct flock fl {};
                fl.l_type = F_WRLCK;
                fl.l_whence = SEEK_SET;
                fcntl(fd, F_SETLKW, &fl);
            }
            char c = 1;
            (void)!write(ready[1], &c, 1);
            (void)!read(go[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        char c;
        (void)!read(ready[0], &c, 1);
        close(ready[0]);
        go_ = go[1];
    }
    ~HeldFile() { Release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    void Release() {
        if (pid_ <= 0) return;
        close(go_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
};

}  // namespace tervan::test
