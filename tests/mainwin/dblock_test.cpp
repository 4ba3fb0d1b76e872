// The database's locks while the window works: SQLite's POSIX locks on
// Tervan.db and its -shm belong to the process, and one open() and close()
// of either by anything else in it drops them.  Another program opening the
// database then finds no lock, checkpoints the live write-ahead log and
// deletes it; what the program stores afterwards is lost at the next crash.
//
// The program side runs in a process of its own (a death test), so it can
// be killed with SIGKILL like a program that crashed; the other side is
// build/testtools/tvdbprobe.
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTimer>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/process_support.h"
#include "app/startup.h"
#include "app/window/tmain.h"
#include "app/window/tprinter.h"
#include "base/message.h"
#include "core/process.h"
#include "core/registry.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"
#include "ui/layer.h"

extern char** environ;

using namespace tervan;
using namespace tervan::test;

namespace {

const char* const kHomeVariable = "TERVAN_DBLOCK_TEST_HOME";

// Runs the probe; its exit code, and what it printed.
int Probe(const std::string& what, const fs::path& file, std::string* out = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string exe = TERVAN_DBPROBE, path = file.string();
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(what.c_str()), const_cast<char*>(path.c_str()),
                    nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Locked(const fs::path& file) { return Probe("lock", file) == 0; }

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::fflush(stderr);
    _exit(3);
}

void StoreReceipt(int trs) {
    const Value item = Value::NewArray({Value(), Value("1"), Value("Hleb"), Value(0), Value::Number(1, 3),
                                        Value::Number(45.5, 2)});
    if (DBRACUN(Value(trs), Value::NewArray(), Value::NewArray({item}),
                Value::NewArray({Value::Number(45.5, 2), Value(0), Value(0)})) <= 0)
        Fail("the receipt was not stored");
}

// Turns the event loop until `done` or about `tenths` tenths of a second
// have passed.
bool Until(const std::function<bool()>& done, int tenths = 50) {
    for (int i = 0; i < tenths * 10 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(10000);
    }
    return done();
}

// The program: a receipt stored, the article export's save dialog open in
// the program folder while another program opens and closes the database,
// a second receipt stored, then killed.
[[noreturn]] void ProgramWithTheExportDialog(const fs::path& home) {
    RegistryPlaces places;
    places.programFolder = home.string();
    places.configHome = (home / "config").string();
    places.sysClassTty = (home / "tty").string();
    places.autostartFolder = (home / "config" / "autostart").string();
    fs::create_directories(places.sysClassTty);
    SetRegistryPlaces(places);
    APPSYS(home.string(), "Tervan");
    DBESYS();
    if (!oSq()->Connect((home / "Tervan.db").string())) Fail("no database");
    DBCHECK();
    oSq()->Exec(Value("insert into artikli(naziv, plu, sifra, tarifa, cena) values ('Hleb', 2, '1', 0, 45.5)"));
    StoreReceipt(1);
    if (!Locked(home / "Tervan.db") || !Locked(home / "Tervan.db-shm")) Fail("no lock before the dialog");
    // The dialog opens in the current folder: the program folder.
    fs::current_path(home);

    ScopedRecorder boxes;
    boxes->Answer(2);  // "Izvesti listu artikala u fajl ?" Da
    TMain win;
    SysApp()->Set("App", Value(WindowHandle(&win)));
    SetAppWindow(&win);
    win.show();
    win.BtnPrinter->click();
    TPrinter* panel = win.findChild<TPrinter*>();
    if (!panel) Fail("no panel");

    bool seen = false;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dlg = dynamic_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible()) return;
        watch.stop();
        seen = true;
        // The dialog has listed the folder (the database, its log and its
        // shared memory among the files, whatever the filter shows) and
        // told each file's icon and type on its listing thread.
        auto* model = dlg->findChild<QFileSystemModel*>();
        if (!model) Fail("no file model");
        const QString folder = QString::fromStdString(home.string());
        bool loaded = false;
        QObject::connect(model, &QFileSystemModel::directoryLoaded, [&](const QString& p) { loaded = loaded || p == folder; });
        if (!Until([&] { return loaded || model->rowCount(model->index(folder)) > 0; })) Fail("the folder was not listed");
        Until([] { return false; }, 10);  // the listing's thread has settled
        if (!Locked(home / "Tervan.db")) Fail("no lock on Tervan.db while the dialog is open");
        if (!Locked(home / "Tervan.db-shm")) Fail("no lock on Tervan.db-shm while the dialog is open");
        // Another program opens and closes the database meanwhile.
        std::string count;
        if (Probe("count", home / "Tervan.db", &count) != 0 || count != "1\n") Fail("the other program saw no receipt");
        dlg->reject();
    });
    watch.start();
    panel->BtnExport->click();
    if (!seen) Fail("no save dialog");
    StoreReceipt(2);
    std::fflush(nullptr);
    raise(SIGKILL);
    _exit(4);
}

}  // namespace

TEST(DatabaseLocks, TheExportDialogLeavesTheDatabaseLockedAndNothingStoredIsLost) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test runs this test again in a new process: both take the
    // folder made by the first.
    std::unique_ptr<TempDir> made;
    fs::path home;
    if (const char* given = std::getenv(kHomeVariable)) {
        home = given;
    } else {
        made = std::make_unique<TempDir>();
        home = made->path();
        setenv(kHomeVariable, home.c_str(), 1);
    }
    EXPECT_EXIT(ProgramWithTheExportDialog(home), ::testing::KilledBySignal(SIGKILL), "");
    unsetenv(kHomeVariable);

    // The program starts again: both receipts are there.
    std::string count;
    ASSERT_EQ(Probe("count", home / "Tervan.db", &count), 0);
    EXPECT_EQ(count, "2\n");
}
