// The command text as a driver takes it: the dispatcher's kinds, the "K"
// command lines with their word table and field counts, and the receipt
// lines read one at a time (ParseReceiptText, as the drivers read them) and
// checked to fit the device.
// The device behind it answers every operation at once, alternately
// succeeding and failing, so that both answer shapes are made.  The first
// byte picks the kind.  No answer holds a control character.
#include "base/clock.h"
#include "core/process.h"
#include "drivers/common/dispatcher.h"
#include "drivers/common/fit.h"
#include "drivers/common/receipt.h"
#include "fuzz/fuzz_support.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"

using namespace tervan;

namespace {

class QuickDevice : public DispatchingDriver {
public:
    bool ok = true;
    std::string ClassName() const override { return "QuickDevice"; }
    void Init(const Value&, const Value&, const Value&, const Value&) override {}
    void Create() override {}
    void Destroy() override {}
    bool Open() override { return true; }
    bool Close() override { return true; }
    bool Hello() override { return true; }

    std::string TrsAcnt(const Value&, const Value&) override { return "PFI;F;"; }
    std::string TrsAcntText(const Value&, const std::string& text) override {
        ReceiptLines lines;
        // Checked to fit a device of the widest fields, or of narrow ones
        // without voids or receipts of nothing.
        ReceiptLimits limits;
        if (!ok) limits = ReceiptLimits{99999, 9999, 999999, 9999999, 9999999, false, false, false};
        ReceiptFit fit(limits);
        std::string failed = ParseReceiptText(
            text, [](const std::string& code, const std::string& name) { return code + " " + name; }, lines,
            fit.Rules());
        if (failed.empty()) failed = fit.Whole(lines);
        if (!failed.empty()) return failed;
        TERVAN_FUZZ_CHECK(lines.items.size() > 0);
        for (const ReceiptItems::Line& l : lines.items.lines) {
            (void)lines.items.Code(l);
            (void)lines.items.Name(l);
        }
        return "PFI;T;1";
    }
    std::string DocText(const Value& lines) override { return lines.Len() > 0 && ok ? "T" : "F"; }
    Value PluGet(const Value&) override {
        return ok ? Value::NewArray({Value(1), Value("1"), Value("A"), Value(1), Value(1)}) : Value::NewArray();
    }
    Value PluGetAll() override { return Value::NewArray(); }
    bool PluDel(const Value&) override { return ok; }
    bool PluDelAll() override { return ok; }
    bool PluAdd(const Value&, const Value&, const Value&, const Value&, const Value&) override { return ok; }
    ReceiptState TrsInfo() override { return ReceiptState{ok, Value(0)}; }
    bool TrsEnd(const Value&, const Value&, const Value&) override { return ok; }
    Figures InterSec(const Value&) override { return Figures(Value::NewArray()); }
    Figures DayRep(const Value&) override { return Figures(Value::NewArray()); }
    Done PerRep(const Value&, const Date&, const Date&) override { return Done(ok); }
    Done ArtRep(const Value&) override { return Done(ok); }
    bool OpnDrw() override { return ok; }
    bool DspOut(const std::string&, const std::string&) override { return ok; }
    Treasury Treasur(const Value& amount) override {
        Treasury t;
        t.ok = ok;
        t.amounts = {amount, Value(0), Value(0)};
        return t;
    }
    ClockReading GetClk() override { return ClockReading{ok, Date::FromYmd(2024, 3, 15), "10:00:00"}; }
    Identity GetSts() override { return Identity{ok, Value("123"), Value("456")}; }
    bool DstSet(const std::string&) override { return ok; }
    bool LineFeed(const Value&, const Value&) override { return ok; }
};

std::shared_ptr<TSqLite> g_db;
std::shared_ptr<TType> g_app;

// A fresh database for the dispatcher's journals, made again now and then
// so that it does not grow with the run.
void FreshDatabase() {
    if (g_db) g_db->DisConnect();
    const auto file = fuzz::Scratch() / "Tervan.db";
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + end);
    g_db = TSqLite::New();
    TERVAN_FUZZ_CHECK(g_db->Connect(file.string()));
    SetOSq(g_db);
    TERVAN_FUZZ_CHECK(DBCHECK());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_app = TType::New();
    g_app->Set("PosPath", fuzz::Scratch().string());
    g_app->Set("PosUCSet", "OEM");
    SetSysApp(g_app);
    Clock::Set(std::make_shared<FakeClock>());
    FreshDatabase();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static size_t runs = 0;
    if (++runs % 4096 == 0) FreshDatabase();
    std::string text = fuzz::Bytes(data, size);
    static const char* const kKinds[] = {"K", "F", "N", "X"};
    const unsigned pick = fuzz::Choose(text, 8);
    QuickDevice device;
    device.ok = pick < 4;
    const std::string answer = device.Exec(Value(static_cast<long long>(runs)), kKinds[pick % 4], text);
    TERVAN_FUZZ_CHECK(!answer.empty());
    // An answer is one line of its own fields: what it echoes of the
    // request carries no control character (this device lists no articles).
    for (const char c : answer) TERVAN_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    return 0;
}
