// The road with the real Fennick library on a small disk that fills up and
// is freed again: the program folder (Tervan.db) on one, and the exchange
// folder on one.  Skipped where no disk can be mounted.
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "base/log.h"
#include "core/collation.h"
#include "core/listing.h"
#include "sim_fixture.h"
#include "store/exchange.h"
#include "support/other_connection.h"
#include "support/small_disk.h"

namespace tervan::simtest {
namespace {

namespace fs = std::filesystem;

// The simulated device, with a step run before each request it takes and a
// count of the requests.
class Watched : public FiscalDriver {
public:
    explicit Watched(DriverRef device) : device_(std::move(device)) {}
    std::string ClassName() const override { return device_->ClassName(); }
    void Init(const Value& a, const Value& b, const Value& c, const Value& d) override { device_->Init(a, b, c, d); }
    void Create() override { device_->Create(); }
    void Destroy() override { device_->Destroy(); }
    bool Open() override { return device_->Open(); }
    bool Close() override { return device_->Close(); }
    bool Hello() override { return device_->Hello(); }
    std::string Exec(const Value& trsId, const std::string& kind, const std::string& text) override {
        ++calls;
        if (before) std::exchange(before, nullptr)();
        return device_->Exec(trsId, kind, text);
    }

    std::function<void()> before;  // once, at the next request
    int calls = 0;

private:
    DriverRef device_;
};

const char* const kReceipt = "PRO;100;Hleb;2;1;10\r\nUPL;10;0;0\r\n";

class SmallDiskRoad : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tervan-small-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
        program_ = base_ / "program";
        exchange_ = base_ / "exchange";
        fs::create_directories(program_);
        fs::create_directories(exchange_);
        clock_ = std::make_shared<FakeClock>();
        prevClock_ = Clock::Set(clock_);
        clock_->SetWall(Date::FromYmd(2024, 3, 15), 10, 0, 0);
        InstallCollation852();
        prevApp_ = SysApp();
        auto app = TType::New();
        app->Set("PosPath", exchange_.string());
        app->Set("PosUCSet", "OEM");
        SetSysApp(app);
        SetLogCapture([this](const std::string& line) { log_.push_back(line); });
    }
    void TearDown() override {
        CloseDeviceAndDatabase(device_.get(), db_);
        disk_.reset();  // unmounted before the folders go
        SetLogCapture(nullptr);
        SetSysApp(prevApp_);
        Clock::Set(prevClock_);
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    // A small disk on `folder`; false (Why() says why) where none can be mounted.
    bool Mount(const fs::path& folder, size_t bytes) {
        disk_ = std::make_unique<test::SmallDisk>(folder, bytes);
        return disk_->Mounted();
    }
    // The database in the program folder and the device, as supervision has them.
    void Start() {
        for (const char* sub : {"Odgovor", "Temp", "Arhiva"}) fs::create_directories(exchange_ / sub);
        Connect();
        ASSERT_TRUE(DBCHECK());
        device_ = std::make_unique<Watched>(
            Drivers().Create("Test_Test", Value(1), Value(19200), Value(false), Value("NAZIV")));
        device_->Create();
        ASSERT_TRUE(device_->Open());
    }
    void Connect() {
        db_ = TSqLite::New();
        ASSERT_TRUE(db_->Connect((program_ / "Tervan.db").string()));
        SetOSq(db_);
    }
    // Closes and opens the database again, as a restart does.
    void Restart() {
        SetOSq(nullptr);
        db_->DisConnect();
        Connect();
    }

    // One scan of the exchange folder.
    void Scan() {
        clock_->SetWall(Date::FromYmd(2024, 3, 15), 10, ++minute_, 0);
        TERVANOBRADA(road_, *device_, ListFolder(exchange_.string() + "\\P*.DAT"));
    }
    // Drops a request and scans; its answer, "" while there is none.
    std::string Request(const std::string& name, const std::string& text) {
        std::ofstream(exchange_ / name, std::ios::binary) << text;
        Scan();
        return Answer(name);
    }
    std::string Answer(const std::string& name) {
        const fs::path p = exchange_ / "Odgovor" / ("V" + name.substr(1));
        if (!fs::exists(p)) return "";
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool InTransaction() { return sqlite3_get_autocommit(db_->connID()) == 0; }
    // What another connection (another process) finds; also whether it may
    // write, with no wait for a lock.
    std::string Elsewhere(const std::string& sql) { return test::OnOtherConnection(program_ / "Tervan.db", sql); }
    bool Logged(const std::string& text) const {
        for (const auto& l : log_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    bool Boxed(const std::string& text) {
        for (const auto& b : boxes_->Boxes())
            if (b.text.find(text) != std::string::npos) return true;
        return false;
    }

    fs::path base_, program_, exchange_;
    std::unique_ptr<test::SmallDisk> disk_;
    std::shared_ptr<FakeClock> clock_;
    std::shared_ptr<Clock> prevClock_;
    std::shared_ptr<TType> prevApp_;
    SqLiteRef db_;
    std::unique_ptr<Watched> device_;
    ExchangeRoad road_;
    std::vector<std::string> log_;
    ScopedRecorder boxes_;
    int minute_ = 0;
};

// The field after the verdict of an answer "PFI;T;n" or "PFI;F;n;...": the
// receipt number, when it is one.
std::string ReceiptNumber(const std::string& answer) {
    if (answer.rfind("PFI;", 0) != 0) return "";
    const size_t from = answer.find(';', 4);
    if (from == std::string::npos) return "";
    const std::string field = answer.substr(from + 1, answer.find(';', from + 1) - from - 1);
    return !field.empty() && field.find_first_not_of("0123456789") == std::string::npos ? field : "";
}

// Tervan.db on a 2 MB disk: 3 receipts, the disk filled, a request, the
// disk freed.  A request the disk was full for waits untouched and runs
// once the disk takes writes; one whose disk filled while the device worked
// is answered with a failure, and why is logged.  Either way the next
// request works at once, nothing committed before goes, no number sent is
// handed out again, no transaction stays open and another process may
// write; a report is answered done only with its row committed.
TEST_F(SmallDiskRoad, ProgramFolderOnAFullDisk) {
    if (!Mount(program_, 2 * 1024 * 1024)) {
        GTEST_SKIP() << disk_->Why();
    }
    Start();
    std::set<std::string> numbers;  // receipt numbers sent in answers
    int receipts = 0, reports = 0;  // answered done
    auto answered = [&](const std::string& answer) {
        const std::string n = ReceiptNumber(answer);
        if (!n.empty()) {
            EXPECT_TRUE(numbers.insert(n).second) << "number " << n << " sent twice: " << answer;
        }
        if (answer.rfind("PFI;T;", 0) == 0) ++receipts;
        if (answer.rfind("IZD;T;", 0) == 0 || answer.rfind("IZP;T;", 0) == 0) {
            ++reports;
            // Done only once its row is committed.
            EXPECT_EQ(Elsewhere("select count(*) from izv;"), std::to_string(reports) + "|");
        }
    };
    for (int i = 1; i <= 3; ++i) {
        const std::string a = Request("PF" + std::to_string(i) + ".DAT", kReceipt);
        EXPECT_EQ(a.rfind("PFI;T;" + std::to_string(i), 0), 0u) << a;
        answered(a);
    }

    struct Case {
        const char* what;
        const char* name;
        const char* text;
        bool fillsMidway;     // the disk fills while the device works, else before the request
        const char* failure;  // the answer while the disk is full (fillsMidway)
    } cases[] = {
        {"receipt, disk full before", "PF", kReceipt, false, ""},
        {"receipt, disk fills midway", "PF", kReceipt, true, "PFI;F;Racun nije moguce upisati u bazu"},
        {"daily report, disk full before", "PK", "IZD", false, ""},
        {"daily report, disk fills midway", "PK", "IZD", true, "IZD;F;Dnevni izvestaj neuspesno izveden"},
        {"cross-section report, disk fills midway", "PK", "IZP", true, "IZP;F;Presek stanja neuspesno izveden"},
    };
    int n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        boxes_->Clear();
        const std::string name = c.name + std::to_string(++n) + ".DAT";
        const int calls = device_->calls;
        if (c.fillsMidway) {
            device_->before = [&] { ASSERT_TRUE(disk_->Fill()); };
            const std::string a = Request(name, c.text);
            EXPECT_EQ(device_->calls, calls + 1);
            EXPECT_EQ(a, c.failure);
            answered(a);
            EXPECT_TRUE(Boxed("database or disk is full"));
            EXPECT_TRUE(Logged(name + ": upis odgovora u dnevnik nije uspeo"));
        } else {
            ASSERT_TRUE(disk_->Fill());
            EXPECT_EQ(Request(name, c.text), "");
            Scan();
            EXPECT_EQ(device_->calls, calls);  // waits, untouched
            EXPECT_TRUE(fs::exists(exchange_ / name));
            EXPECT_TRUE(Logged("upis u dnevnik fajlova nije uspeo"));
        }
        EXPECT_FALSE(Logged("ponovo radi"));  // not while the disk is full
        EXPECT_FALSE(InTransaction());
        EXPECT_EQ(Elsewhere("select count(*) from racun;"), std::to_string(receipts) + "|");

        disk_->Free();
        // The waiting request runs now; after a failure the same request
        // again works at once.
        const std::string again = c.fillsMidway ? Request(c.name + std::to_string(++n) + ".DAT", c.text)
                                                : (Scan(), Answer(name));
        EXPECT_EQ(again.rfind(std::string(c.name) == "PF" ? "PFI;T;" : std::string(c.text) + ";T;", 0), 0u) << again;
        answered(again);
        EXPECT_FALSE(fs::exists(exchange_ / name));
        EXPECT_FALSE(InTransaction());
        EXPECT_EQ(Elsewhere("insert into file_done (trs_id, sys_stamp) values (-2, ''); "
                            "delete from file_done where trs_id=-2;"),
                  "");
    }
    EXPECT_EQ(device_->calls, 3 + 8);

    // After a restart everything answered is still there, every request
    // and answer logged, and the next receipt takes a number never sent.
    Restart();
    EXPECT_EQ(Elsewhere("select count(*) from racun; select count(*) from izv;"),
              std::to_string(receipts) + "|" + std::to_string(reports) + "|");
    EXPECT_EQ(Elsewhere("select count(*) from file_in; select count(*) from file_out; select count(*) from file_done;"),
              "11|11|11|");
    answered(Request("PF99.DAT", kReceipt));
    EXPECT_EQ(numbers.size(), static_cast<size_t>(receipts));
}

// The exchange folder on a tiny disk that is full: an answer that cannot
// be written leaves no empty file in "Temp", and the request stays; it is
// carried out once, and delivered once there is room again.
TEST_F(SmallDiskRoad, ExchangeFolderOnAFullDisk) {
    if (!Mount(exchange_, 256 * 1024)) {
        GTEST_SKIP() << disk_->Why();
    }
    Start();
    struct Case {
        const char* name;
        const char* text;
        const char* answer;  // its beginning
    } cases[] = {
        {"PF1.DAT", kReceipt, "PFI;T;1"},
        {"PK2.DAT", "IZD", "IZD;T;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int calls = device_->calls;
        std::ofstream(exchange_ / c.name, std::ios::binary) << c.text;
        ASSERT_TRUE(disk_->Fill());
        for (int i = 0; i < 2; ++i) {
            Scan();
            EXPECT_TRUE(fs::exists(exchange_ / c.name));
            EXPECT_TRUE(fs::is_empty(exchange_ / "Temp"));
            EXPECT_TRUE(fs::is_empty(exchange_ / "Odgovor"));
        }
        EXPECT_EQ(device_->calls, calls + 1);

        disk_->Free();
        Scan();
        EXPECT_EQ(device_->calls, calls + 1);  // never twice
        EXPECT_EQ(Answer(c.name).rfind(c.answer, 0), 0u) << Answer(c.name);
        EXPECT_FALSE(fs::exists(exchange_ / c.name));
        EXPECT_TRUE(fs::is_empty(exchange_ / "Temp"));
        fs::remove(exchange_ / "Odgovor" / ("V" + std::string(c.name).substr(1)));
    }
    EXPECT_EQ(Elsewhere("select count(*) from racun; select count(*) from izv;"), "1|1|");
}

}  // namespace
}  // namespace tervan::simtest
