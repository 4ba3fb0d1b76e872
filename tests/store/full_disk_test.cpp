// The database on a disk that fills up and is freed again: no write is
// left hanging in a transaction that nothing ends, what was committed
// stays, and the road goes on by itself once the disk takes writes.
#include <sqlite3.h>

#include "base/log.h"
#include "core/collation.h"
#include "core/listing.h"
#include "fixture.h"
#include "sqlite/sqcall.h"
#include "store/dbutil.h"
#include "store/exchange.h"
#include "support/fake_device.h"
#include "support/full_disk.h"
#include "support/other_connection.h"

namespace tervan::test {

class FullDiskTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        InstallCollation852();
        for (const char* d : {"Odgovor", "Temp", "Arhiva"}) fs::create_directories(root / d);
        SetLogCapture([this](const std::string& line) { log.push_back(line); });
    }
    void TearDown() override {
        SetLogCapture(nullptr);
        StoreTest::TearDown();
    }
    void Scan() { TERVANOBRADA(road, device, ListFolder(root.string() + "\\P*.DAT")); }
    bool InTransaction() { return sqlite3_get_autocommit(db->connID()) == 0; }
    // What another connection (another process) finds, and whether it can write.
    std::string Elsewhere(const std::string& sql) { return test::OnOtherConnection(root / "Tervan.db", sql); }
    // Closes and opens the database again, as a restart does.
    void Restart() {
        SetOSq(nullptr);
        db->DisConnect();
        db = TSqLite::New();
        ASSERT_TRUE(db->Connect((root / "Tervan.db").string()));
        SetOSq(db);
    }

    FullDisk disk;  // made before the fixture's connection
    testing::FakeDevice device;
    ExchangeRoad road;
    std::vector<std::string> log;
};

// The disk fills while a request waits: the request is neither run nor
// lost, the connection is never left inside a transaction, and once the
// disk is freed the request runs and every row written stays.
TEST_F(FullDiskTest, RoadWaitsForTheDiskAndKeepsWhatItWrote) {
    for (const char* n : {"PF1.DAT", "PF2.DAT", "PF3.DAT"}) Write(root / n, "PRO;1;A;0;1;1");
    Scan();
    ASSERT_EQ(device.calls.size(), 3u);

    disk.Fill();
    Write(root / "PF4.DAT", "PRO;1;A;0;1;1");
    for (int i = 0; i < 3; ++i) {
        Scan();
        EXPECT_FALSE(InTransaction());
    }
    EXPECT_GT(disk.Refused(), 0);
    EXPECT_EQ(device.calls.size(), 3u);
    EXPECT_TRUE(fs::exists(root / "PF4.DAT"));

    disk.Free();
    Scan();
    EXPECT_FALSE(InTransaction());
    EXPECT_EQ(device.calls.size(), 4u);
    EXPECT_FALSE(fs::exists(root / "PF4.DAT"));
    Write(root / "PF5.DAT", "PRO;1;A;0;1;1");
    Scan();
    EXPECT_FALSE(InTransaction());
    // Another process sees every row and may write.
    EXPECT_EQ(Elsewhere("select count(*) from file_in; select count(*) from file_out; select count(*) from file_done;"),
              "5|5|5|");
    EXPECT_EQ(Elsewhere("insert into file_done (trs_id, sys_stamp) values (-2, ''); delete from file_done where trs_id=-2;"), "");
    Restart();
    EXPECT_EQ(One("select count(*) from file_in;"), "5");
    EXPECT_EQ(One("select group_concat(trs_id) from file_out;"), "1,2,3,4,5");
}

}  // namespace tervan::test

namespace tervan::test {

// A commit that fails on a full disk leaves the connection out of any
// transaction, however the transactions were nested; once the disk is
// freed the next write commits.
TEST_F(FullDiskTest, FailedCommitEndsTheTransaction) {
    auto insert = [&](int id) { Sql("insert into file_done (trs_id, sys_stamp) values (" + std::to_string(id) + ", 'x');"); };
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"savepoint", [&] {
             store::SqTransaction tx(db);
             insert(1);
             disk.Fill();
             EXPECT_FALSE(tx.Commit());
         }},
        {"nested savepoints", [&] {
             store::SqTransaction outer(db);
             insert(1);
             {
                 store::SqTransaction inner(db);
                 insert(2);
                 EXPECT_TRUE(inner.Commit());
             }
             disk.Fill();
             EXPECT_FALSE(outer.Commit());
         }},
        {"savepoint undone", [&] {
             store::SqTransaction tx(db);
             insert(1);
             disk.Fill();
         }},
        {"commit in between", [&] {
             store::SqTransaction holder(db);
             insert(1);
             disk.Fill();
             bool ran = false;
             EXPECT_FALSE(store::CommitInBetween(db, [&] { return ran = true; }));
             EXPECT_FALSE(ran);
             EXPECT_FALSE(holder.Begun());
             EXPECT_FALSE(holder.Commit());
         }},
    };
    for (const auto& [what, run] : cases) {
        SCOPED_TRACE(what);
        run();
        EXPECT_FALSE(InTransaction());
        disk.Free();
        EXPECT_EQ(Elsewhere("select count(*) from file_done;"), "0|");
        insert(3);
        EXPECT_EQ(Elsewhere("select group_concat(trs_id) from file_done;"), "3|");
        Sql("delete from file_done;");
    }
}

// A receipt or report number is handed out only once its rows are
// committed, also inside a caller's transaction; one that could not be
// committed is not handed out, so no number goes out twice.
TEST_F(FullDiskTest, NumbersAreCommittedBeforeTheyAreHandedOut) {
    const Value lines = Value::NewArray({Value::NewArray({Value("PRO"), Value("1"), Value("A"), Value(0), Value(1), Value(2)})});
    const Value report = Value::NewArray({Value(Date::FromYmd(2024, 3, 15)), Value("10:00:00"), Value(1), Value(5)});
    auto receipt = [&] { return DBRACUN(Value(7), Value::NewArray(), lines, Value::NewArray({Value(2), Value(0), Value(0)})); };
    auto izv = [&] { return DBIZVESTAJ(Value(7), Value("P"), report); };

    EXPECT_EQ(receipt(), 1);
    EXPECT_EQ(izv(), 1);
    disk.Fill();
    EXPECT_EQ(receipt(), 0);
    EXPECT_EQ(izv(), 0);
    EXPECT_FALSE(InTransaction());
    disk.Free();
    {
        // A caller holds a savepoint with a write of its own.
        store::SqTransaction caller(db);
        Sql("insert into file_done (trs_id, sys_stamp) values (9, 'x');");
        EXPECT_EQ(receipt(), 2);
        EXPECT_EQ(izv(), 2);
        EXPECT_EQ(Elsewhere("select max(broj) from racun; select max(broj) from izv; select count(*) from file_done;"),
                  "2|2|1|");
        EXPECT_TRUE(caller.Commit());
    }
    Restart();
    EXPECT_EQ(receipt(), 3);
    EXPECT_EQ(izv(), 3);
}

// A transaction a device's work began and did not end (its commit failed
// and it went on) is ended before the road writes on: the request's answer
// and finish are committed, and another process may write.
TEST_F(FullDiskTest, TransactionLeftOpenByTheDeviceIsEnded) {
    Write(root / "PF1.DAT", "PRO;1;A;0;1;1");
    device.Step([&](const Value&, const std::string&, const std::string&) {
        Sql("begin;");
        Sql("insert into racun (broj, trs_id, datum, vreme, napomena) values (1, 1, '2024-03-15', '10:00:00', '');");
        return std::string("PFI;T;1");
    });
    Scan();
    EXPECT_FALSE(InTransaction());
    EXPECT_EQ(Elsewhere("select count(*) from file_out; select count(*) from file_done; select count(*) from racun;"),
              "1|1|0|");
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("PF1.DAT: transakcija baze ostala otvorena; ponistena"), std::string::npos) << log[0];
}

}  // namespace tervan::test
