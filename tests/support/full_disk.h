// A disk that fills up, for the database: an SQLite VFS over the system's
// own that, while the disk is full, refuses every write that would make a
// file grow with SQLITE_FULL (what a real full disk makes of ENOSPC), and
// lets writes within a file's present size through, as a real disk does.
// Installed as the default VFS for the life of the object, so that every
// connection opened meanwhile (TSqLite::Connect among them) lies on it; the
// files are ordinary files.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace tervan::test {

class FullDisk {
public:
    FullDisk() {
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.zName = "tervan-full-disk";
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.pAppData = this;
        vfs_.xOpen = &Open;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~FullDisk() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real_, 1);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    void Fill() { full_ = true; }
    void Free() { full_ = false; }
    // Writes refused since the disk filled.
    int Refused() const { return refused_; }

private:
    struct File {
        sqlite3_file base;
        FullDisk* disk;
        sqlite3_file* real;
    };
    static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
        auto* self = static_cast<FullDisk*>(vfs->pAppData);
        File* f = reinterpret_cast<File*>(file);
        std::memset(f, 0, sizeof(File));
        f->disk = self;
        f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + sizeof(File));
        const int rc = self->real_->xOpen(self->real_, name, f->real, flags, outFlags);
        // Without methods the engine never calls xClose on it.
        f->base.pMethods = f->real->pMethods ? &kMethods : nullptr;
        return rc;
    }

    static int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
    static int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return Real(f)->pMethods->xRead(Real(f), p, n, at); }
    static int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
        FullDisk* disk = reinterpret_cast<File*>(f)->disk;
        if (disk->full_) {
            sqlite3_int64 size = 0;
            if (Real(f)->pMethods->xFileSize(Real(f), &size) != SQLITE_OK || at + n > size) {
                ++disk->refused_;
                return SQLITE_FULL;
            }
        }
        return Real(f)->pMethods->xWrite(Real(f), p, n, at);
    }
    static int Truncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); }
    static int Sync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
    static int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
    static int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
    static int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
    static int CheckReserved(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
    static int FileControl(sqlite3_file* f, int op, void* arg) {
        // Growing a file ahead of its writes is a write too.
        if (op == SQLITE_FCNTL_SIZE_HINT && reinterpret_cast<File*>(f)->disk->full_) return SQLITE_FULL;
        return Real(f)->pMethods->xFileControl(Real(f), op, arg);
    }
    static int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
    static int Characteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
    static int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
        return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, p);
    }
    static int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
        return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
    }
    static void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
    static int ShmUnmap(sqlite3_file* f, int deleteFlag) { return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag); }
    static int Fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** p) {
        *p = nullptr;  // no memory mapping: every read goes through Read
        (void)f, (void)at, (void)n;
        return SQLITE_OK;
    }
    static int Unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

    static constexpr sqlite3_io_methods kMethods = {
        3,        &Close,       &Read,       &Write,        &Truncate,    &Sync,           &FileSize,
        &Lock,    &Unlock,      &CheckReserved, &FileControl, &SectorSize, &Characteristics, &ShmMap,
        &ShmLock, &ShmBarrier,  &ShmUnmap,   &Fetch,        &Unfetch,
    };

    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
    std::atomic<bool> full_{false};
    std::atomic<int> refused_{0};
};

}  // namespace tervan::test
