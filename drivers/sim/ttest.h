// TTest: the simulated fiscal device.  It opens no port and prints nothing:
// receipts, cross-section (X) and daily (Z) reports and the article table
// live only in the database, where the hardware drivers keep theirs
// (racun, racun_stav, izv and its companions, artikli).  Every other command
// is answered at once.
#pragma once

#include <string>

#include "drivers/common/dispatcher.h"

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
    std::string DocText(const Value&) override { return "T"; }

    // X and Z reports from the stored receipts (reports.cpp).
    Value InterSec(const Value& trsId) override { return Report(trsId, "P"); }
    Value DayRep(const Value& trsId) override { return Report(trsId, "D"); }
    Value Report(const Value& trsId, const std::string& kind);

    // Commands that need no work.
    ReceiptState TrsInfo() override { return {}; }
    bool TrsEnd(const Value&, const Value&, const Value&) override { return true; }
    bool PerRep(const Value&, const Date&, const Date&) override { return true; }
    bool ArtRep(const Value&) override { return true; }
    bool OpnDrw() override { return true; }
    bool DspOut(const std::string&, const std::string&) override { return true; }
    Treasury Treasur(const Value&) override { return {true, {}}; }
    ClockReading GetClk() override;
    Identity GetSts() override { return {true, Value("999999999"), Value("XX999999")}; }
    bool DstSet(const std::string&) override { return true; }
    bool LineFeed(const Value&, const Value&) override { return true; }

    Value CpCyr;    // kept, not used: nothing is printed
    Value CpNaziv;  // "NAZIV": name only; anything else: code, blank, name
    Value CpLen;    // width of article names
};

// The factory of model "TEST".
DriverRef TEST(const Value& port, const Value& speed, const Value& cyrillic, const Value& nameMode);

}  // namespace tervan
