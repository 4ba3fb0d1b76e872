// TTest: the simulated fiscal device.  It opens no port and prints nothing:
// receipts, cross-section (X) and daily (Z) reports and the article table
// live only in the database, where the hardware drivers keep theirs
// (racun, racun_stav, izv and its companions, artikli).  Every other command
// is answered at once.
//
// What a device remembers lives in the database too, in tables of its own
// (made at Open), so that it outlives the program as a device does:
//   test_fp         one row per fiscal receipt it opened: its number
//                   (fp_broj), the stored receipt (broj), whether a payment
//                   line was given (upl), lines sold (stavke), amount sold
//                   and paid in hundredths (iznos, placeno), closed (zatvoren)
//   test_fp_stanje  one row: silent (tih: it answers no status, identity or
//                   receipt), tells only the amount of its open receipt, not
//                   its lines (bez_stavki), its identity (pib, fm)
// The opening of a receipt and its payment are one write each; the lines
// sold are written together, at the end of the sale and whenever 50 ms
// passed since the last write, so that a receipt of many lines costs a few
// commits, not one per line.  A device stopped in between holds the lines
// written so far, and its open receipt goes on from there.  With
// TERVAN_TEST_PRINT_MS set in the environment each step also takes that
// many milliseconds, as printing does (for tests that stop the program in
// the middle of a receipt).
// A receipt goes the way of a hardware driver: the article mirror checked
// against the device, a receipt left open settled, the opening journalled,
// the receipt opened, sold, paid and closed; an interrupted one is finished
// or answered from the device at the next start.
#pragma once

#include <string>

#include "base/clock.h"
#include "drivers/common/dispatcher.h"
#include "drivers/common/fit.h"
#include "drivers/common/receipt.h"

namespace tervan {

class TTest : public DispatchingDriver {
public:
    // Port and speed are accepted and ignored; a NIL Cyrillic flag is false,
    // a NIL name mode "NAZIV".
    TTest(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode);

    std::string ClassName() const override { return "TTest"; }
    void Init(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode) override;
    void Create() override {}
    void Destroy() override;
    bool Open() override;
    bool Close() override;
    bool Hello() override { return true; }

protected:
    // Indicators and the pause of one hundredth of a second per Exec.
    void ExecBegin() override;
    void ExecEnd() override;
    void LedSend(bool on);
    void LedReceive(bool on);

    // The article table is table artikli (articles.cpp).
    bool PluAdd(const Value& plu, const Value& code, const Value& name, const Value& tax,
                const Value& price) override;
    bool PluPrc(const Value& plu, const Value& price);
    Value PluGet(const Value& ref) override;
    Value PluGetAll() override;
    bool PluDel(const Value& ref) override;
    // The PLU a reference names: "#" and a number, or an article code held
    // by exactly one article; 0 otherwise.
    Value PluOf(const Value& ref);
    bool PluDelAll() override;

    // The receipt (receipt.cpp).
    std::string TrsAcnt(const Value& trsId, const Value& lines) override;
    std::string TrsAcntText(const Value& trsId, const std::string& text) override;
    // The widths a receipt must fit before it opens.
    static ReceiptLimits FitLimits();
    // How a line's article is named on the device.
    ArticleNamer NameOf() const;
    // The receipt once its lines were read.
    std::string Receipt(const Value& trsId, ReceiptLines& receipt);
    // Sells the lines of stored receipt `number` after its first `sold`.
    void SellLines(int64_t number, int64_t sold);
    // How long sold lines may wait before the device's memory takes them.
    static constexpr Millis kSoldWriteEvery{50};
    DeviceView View() override;
    std::string ResumeReceipt(int64_t number, int64_t sold) override;
    ReceiptVerdict ClosedAnswer(int64_t number, const DeviceView& now) override;
    std::string ModelName() const override { return "TEST"; }
    bool MirrorNamesItsDevice() const override { return true; }
    // Sells the lines of stored receipt `number` after its first `sold` on
    // the open receipt, pays as stored and closes; the answer.
    std::string Finish(int64_t number, int64_t sold);
    // The answer of stored receipt `number` once its receipt is closed.
    ReceiptVerdict PaidAnswer(int64_t number);
    // One step of the device's printing.
    void PrintStep();
    std::string DocText(const Value&) override { return "T"; }
    // Printed at once: no lines are made of the text.
    std::string DocTextText(const std::string&) override { return "T"; }

    // X and Z reports from the stored receipts (reports.cpp).
    Figures InterSec(const Value& trsId) override { return Report(trsId, "P"); }
    Figures DayRep(const Value& trsId) override { return Report(trsId, "D"); }
    Value Report(const Value& trsId, const std::string& kind);

    // Commands that need no work.
    ReceiptState TrsInfo() override;
    bool TrsEnd(const Value& cash, const Value& cheque, const Value& card) override;
    // A period of days that exist, the first not after the last, is done;
    // any other is refused as a device refuses it.
    Done PerRep(const Value&, const Date& from, const Date& to) override {
        return !from.Blank() && !to.Blank() && !(to < from);
    }
    Done ArtRep(const Value&) override { return true; }
    bool OpnDrw() override { return true; }
    bool DspOut(const std::string&, const std::string&) override { return true; }
    Treasury Treasur(const Value&) override { return {true, {}}; }
    ClockReading GetClk() override;
    Identity GetSts() override;
    bool DstSet(const std::string&) override { return true; }
    bool LineFeed(const Value&, const Value&) override { return true; }

    Value CpCyr;    // kept, not used: nothing is printed
    Value CpNaziv;  // "NAZIV": name only; anything else: code, blank, name
    Value CpLen;    // width of article names
    int printMs_ = 0;  // TERVAN_TEST_PRINT_MS
    // Makes the device's memory in the database in use; false without one
    // (the device is then silent).
    bool EnsureMemory();
    const void* memory_ = nullptr;  // the database it was made in
};

// The factory of model "TEST".
DriverRef TEST(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode);

}  // namespace tervan
