// The device families that can hold a receipt open, as the receipt-stop
// tables see them on their emulators: the steps of a receipt the device
// carried out, its status questions, a paper stop that lasts until it is
// cleared, and the receipts it closed.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "emulators/bingo.h"
#include "emulators/framed.h"
#include "emulators/hcp.h"

namespace tervan::test {

// The steps of a receipt that change the device.
enum class Step { Open, Sale, Pay, Close };

// A receipt as the device printed it: each line's price and quantity (in
// hundredths and thousandths), and what it was paid, in hundredths.
struct Printed {
    std::vector<std::pair<int64_t, int64_t>> lines;
    int64_t card = 0, cheque = 0, cash = 0;
    bool operator==(const Printed&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Printed& p) {
    for (const auto& [price, qty] : p.lines) os << price << "x" << qty << " ";
    return os << "card " << p.card << " cheque " << p.cheque << " cash " << p.cash;
}

class Family {
public:
    virtual ~Family() = default;
    virtual const char* Name() const = 0;   // as the test's name shows it
    virtual const char* Model() const = 0;  // the driver's model name
    virtual std::unique_ptr<emu::Protocol> Make() const = 0;
    // The steps of a receipt of two lines paid by card and in cash, in order.
    virtual std::vector<Step> Steps() const = 0;
    // Whether the payments of a receipt go in one command.
    virtual bool OnePayment() const { return false; }

    // How many of `step` the device carried out; with `sent`, how many
    // reached it, carried out or refused.
    virtual int Done(emu::Protocol& d, Step step, bool sent = false) const = 0;
    // Every step that reached the device.
    int Sent(emu::Protocol& d) const {
        int n = 0;
        for (Step s : {Step::Open, Step::Sale, Step::Pay, Step::Close}) n += Done(d, s, true);
        return n;
    }
    // The registry key and value of the driver's paper wait (seconds);
    // none where the model keeps its own bound (PaperWait()).
    virtual const char* PaperKey() const { return FramedKey(); }
    virtual const char* PaperValue() const { return "CekanjePapira"; }
    virtual std::chrono::milliseconds PaperWait() const { return std::chrono::minutes(5); }
    // Whether the driver tries a step the device refused for a paper stop
    // again while it waits (the device tells the stop by nothing but the
    // refusal), rather than asking its status.
    virtual bool TriesTheStep() const { return false; }
    static const char* FramedKey() { return "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tervan\\Galeb"; }
    // Every step that changed the device.
    int Changes(emu::Protocol& d) const {
        int n = 0;
        for (Step s : {Step::Open, Step::Sale, Step::Pay, Step::Close}) n += Done(d, s);
        return n;
    }
    // The status questions the device was asked.
    virtual int Asks(emu::Protocol& d) const = 0;
    // The paper runs out from the next request on and stays out.
    virtual void PaperOut(emu::Protocol& d) const = 0;
    // The paper runs out as the first payment arrives.
    virtual void PaperOutAtPayment(emu::Protocol& d) const = 0;
    // The paper is back.
    virtual void PaperBack(emu::Protocol& d) const = 0;
    virtual bool Stopped(emu::Protocol& d) const = 0;
    virtual bool Open(emu::Protocol& d) const = 0;
    // The receipts the device closed; cash net of the change it gave.
    virtual std::vector<Printed> Closed(emu::Protocol& d) const = 0;
    // The device refuses the next `times` requests of `step` (Pay or Close;
    // where a payment closes the receipt, the payment command) with an
    // error it names, of no state that passes, and carries none out.
    virtual void Refuse(emu::Protocol& d, Step step, int times) const = 0;
    // Whether the device can refuse a request by NAK alone (it took none of
    // it); NakRefuse NAKs every sending of the next `times` requests of
    // `step`.
    virtual bool Naks() const { return false; }
    virtual void NakRefuse(emu::Protocol&, Step, int) const {}
    // The refusals are over.
    virtual void RefuseNoMore(emu::Protocol& d) const = 0;
    // The totals of the daily reports the device ran, in hundredths.
    virtual std::vector<int64_t> DailyTotals(emu::Protocol& d) const = 0;
};

class FramedFamily : public Family {
public:
    FramedFamily(const char* name, const char* model, emu::framed::Profile (*profile)(), int sale = 52)
        : name_(name), model_(model), profile_(profile), sale_(sale) {}
    const char* Name() const override { return name_; }
    const char* Model() const override { return model_; }
    std::unique_ptr<emu::Protocol> Make() const override { return std::make_unique<emu::framed::Device>(profile_()); }
    std::vector<Step> Steps() const override {
        return {Step::Open, Step::Sale, Step::Sale, Step::Pay, Step::Pay, Step::Close};
    }
    int Done(emu::Protocol& d, Step step, bool sent) const override {
        const int cmd = step == Step::Open ? 48 : step == Step::Sale ? sale_ : step == Step::Pay ? 53 : 56;
        int n = 0;
        for (const auto& e : D(d).Journal())
            n += e.cmd == cmd && (sent || e.outcome == emu::framed::Executed::Outcome::Done);
        return n;
    }
    // The DP25 keeps its own bound.
    const char* PaperKey() const override { return std::string(model_) == "IntRaster_Dp25" ? nullptr : FramedKey(); }
    int Asks(emu::Protocol& d) const override {
        int n = 0;
        for (const auto& e : D(d).Journal()) n += e.cmd == 74;
        return n;
    }
    void PaperOut(emu::Protocol& d) const override {
        D(d).ArmPassing(emu::framed::kAnyCommand, emu::framed::Condition::PaperOut(), std::chrono::hours(100));
    }
    void PaperOutAtPayment(emu::Protocol& d) const override {
        D(d).ArmPassing(53, emu::framed::Condition::PaperOut(), std::chrono::hours(100));
    }
    void PaperBack(emu::Protocol& d) const override { D(d).ClearArmed(); }
    bool Stopped(emu::Protocol& d) const override { return D(d).Stopped(); }
    bool Open(emu::Protocol& d) const override { return D(d).OpenReceipt().has_value(); }
    std::vector<Printed> Closed(emu::Protocol& d) const override {
        std::vector<Printed> out;
        for (const emu::framed::Receipt& r : D(d).Receipts()) {
            if (!r.fiscal) continue;
            Printed p;
            for (const auto& l : r.lines) p.lines.emplace_back(l.price, l.qty);
            for (const auto& pay : r.payments)
                (pay.kind == 'D' ? p.card : pay.kind == 'C' ? p.cheque : p.cash) += pay.amount;
            p.cash -= std::max<int64_t>(0, r.Paid() - r.Total());
            out.push_back(p);
        }
        return out;
    }
    void Refuse(emu::Protocol& d, Step step, int times) const override {
        D(d).Arm(step == Step::Pay ? 53 : 56, emu::framed::Condition::SyntaxError(), times);
    }
    bool Naks() const override { return true; }
    // Each exchange goes three times before the link takes the NAKs as the
    // device's refusal.
    void NakRefuse(emu::Protocol& d, Step step, int times) const override {
        D(d).ArmNak(step == Step::Pay ? 53 : 56, 3 * times);
    }
    void RefuseNoMore(emu::Protocol& d) const override { D(d).ClearArmed(); }
    std::vector<int64_t> DailyTotals(emu::Protocol& d) const override {
        std::vector<int64_t> out;
        for (const emu::framed::Report& r : D(d).Reports())
            if (r.kind == 'Z') out.push_back(r.total);
        return out;
    }

private:
    static emu::framed::Device& D(emu::Protocol& d) { return dynamic_cast<emu::framed::Device&>(d); }
    const char* name_;
    const char* model_;
    emu::framed::Profile (*profile_)();
    int sale_;
};

class HcpFamily : public Family {
public:
    const char* Name() const override { return "HCP"; }
    const char* Model() const override { return "Hcp_P2ds"; }
    std::unique_ptr<emu::Protocol> Make() const override {
        return std::make_unique<emu::HcpEmulator>(emu::HcpModel::P2DS());
    }
    // The first sale opens the receipt, the payment that reaches its
    // amount closes it.
    std::vector<Step> Steps() const override { return {Step::Sale, Step::Sale, Step::Pay, Step::Pay}; }
    int Done(emu::Protocol& d, Step step, bool sent) const override {
        if (step == Step::Open || step == Step::Close) return 0;
        int n = 0;
        for (const auto& e : H(d).Journal())
            n += e.cmd == (step == Step::Sale ? 0x30 : 0x33) && (sent || e.outcome == emu::HcpExchange::Outcome::Done);
        return n;
    }
    const char* PaperKey() const override { return "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tervan\\Colvane"; }
    bool TriesTheStep() const override { return true; }
    int Asks(emu::Protocol& d) const override {
        int n = 0;
        for (const auto& e : H(d).Journal()) n += e.cmd == 0x38;
        return n;
    }
    void PaperOut(emu::Protocol& d) const override {
        H(d).ArmPassing(emu::HcpEmulator::kAnyCommand, emu::hcp::kNoPaper, std::chrono::hours(100));
    }
    void PaperOutAtPayment(emu::Protocol& d) const override {
        H(d).ArmPassing(0x33, emu::hcp::kNoPaper, std::chrono::hours(100));
    }
    void PaperBack(emu::Protocol& d) const override { H(d).ClearConditions(); }
    bool Stopped(emu::Protocol& d) const override { return H(d).Stopped(); }
    bool Open(emu::Protocol& d) const override { return H(d).OpenReceipt().has_value(); }
    std::vector<Printed> Closed(emu::Protocol& d) const override {
        std::vector<Printed> out;
        for (const emu::HcpReceipt& r : H(d).Receipts()) {
            Printed p;
            for (const auto& l : r.lines) p.lines.emplace_back(l.price, l.quantity);
            for (const auto& pay : r.payments)
                (pay.kind == 1 ? p.card : pay.kind == 2 ? p.cheque : p.cash) += static_cast<int64_t>(pay.amount);
            p.cash -= static_cast<int64_t>(r.change);
            out.push_back(p);
        }
        return out;
    }
    // The payment that reaches the amount closes the receipt.
    void Refuse(emu::Protocol& d, Step, int times) const override { H(d).Refuse(0x33, emu::hcp::kBadValue, times); }
    void RefuseNoMore(emu::Protocol& d) const override { H(d).ClearConditions(); }
    std::vector<int64_t> DailyTotals(emu::Protocol& d) const override {
        std::vector<int64_t> out;
        for (const emu::HcpReport& r : H(d).Reports()) {
            if (r.kind != 'Z') continue;
            int64_t total = 0;
            for (const uint64_t t : r.counters.turnover) total += static_cast<int64_t>(t);
            out.push_back(total);
        }
        return out;
    }

private:
    static emu::HcpEmulator& H(emu::Protocol& d) { return dynamic_cast<emu::HcpEmulator&>(d); }
};

class BingoFamily : public Family {
public:
    const char* Name() const override { return "Bingo"; }
    const char* Model() const override { return "Telefonia_Bingo"; }
    std::unique_ptr<emu::Protocol> Make() const override { return std::make_unique<emu::BingoEmulator>(); }
    // One payment command carries every kind and closes the receipt.
    std::vector<Step> Steps() const override { return {Step::Open, Step::Sale, Step::Sale, Step::Pay}; }
    bool OnePayment() const override { return true; }
    int Done(emu::Protocol& d, Step step, bool sent) const override {
        const char* cmd = step == Step::Open ? "*t" : step == Step::Sale ? "*l" : step == Step::Pay ? "*e" : "*x";
        int n = 0;
        for (const auto& e : B(d).Journal())
            n += e.cmd == cmd && (sent || e.outcome == emu::BingoExchange::Outcome::Done);
        return n;
    }
    const char* PaperKey() const override { return "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tervan\\Elvorra"; }
    const char* PaperValue() const override { return "PaperWait"; }
    std::chrono::milliseconds PaperWait() const override { return std::chrono::minutes(15); }
    int Asks(emu::Protocol& d) const override {
        int n = 0;
        for (const auto& e : B(d).Journal()) n += e.cmd == "DLE";
        return n;
    }
    void PaperOut(emu::Protocol& d) const override {
        B(d).ArmPassing(emu::BingoEmulator::kAnyCommand, emu::bingo::kNoPaper, std::chrono::hours(100));
    }
    void PaperOutAtPayment(emu::Protocol& d) const override {
        B(d).ArmPassing("*e", emu::bingo::kNoPaper, std::chrono::hours(100));
    }
    void PaperBack(emu::Protocol& d) const override { B(d).ClearConditions(); }
    bool Stopped(emu::Protocol& d) const override { return B(d).Stopped(); }
    bool Open(emu::Protocol& d) const override { return B(d).OpenReceipt().has_value(); }
    std::vector<Printed> Closed(emu::Protocol& d) const override {
        std::vector<Printed> out;
        for (const emu::BingoReceipt& r : B(d).Receipts()) {
            Printed p;
            for (const auto& l : r.lines) p.lines.emplace_back(l.price, l.quantity);
            for (const auto& pay : r.payments) {
                p.card += pay.card;
                p.cheque += pay.cheque;
                p.cash += pay.cash;
            }
            p.cash -= r.change;
            out.push_back(p);
        }
        return out;
    }
    // One command pays and closes the receipt.
    void Refuse(emu::Protocol& d, Step, int times) const override { B(d).Refuse("*e", emu::bingo::kBadField, times); }
    void RefuseNoMore(emu::Protocol& d) const override { B(d).ClearConditions(); }
    std::vector<int64_t> DailyTotals(emu::Protocol& d) const override {
        std::vector<int64_t> out;
        for (const emu::BingoReport& r : B(d).Reports()) {
            if (r.kind != 'Z') continue;
            int64_t total = 0;
            for (const int64_t t : r.totals.turnover) total += t;
            out.push_back(total);
        }
        return out;
    }

private:
    static emu::BingoEmulator& B(emu::Protocol& d) { return dynamic_cast<emu::BingoEmulator&>(d); }
};

// Every family that can hold a receipt open.
inline const std::vector<std::shared_ptr<const Family>>& HoldingFamilies() {
    static const std::vector<std::shared_ptr<const Family>> all = {
        std::make_shared<FramedFamily>("FP550", "Galeb_Fp550", &emu::framed::Fp550),
        std::make_shared<FramedFamily>("GP550", "Galeb_Gp550", &emu::framed::Gp550),
        std::make_shared<FramedFamily>("FP600", "IntRaster_Fp600", &emu::framed::Fp600),
        std::make_shared<FramedFamily>("FP200", "Geneko_Fp200", &emu::framed::Fp200, 58),
        std::make_shared<FramedFamily>("DP25", "IntRaster_Dp25", &emu::framed::Dp25),
        std::make_shared<HcpFamily>(),
        std::make_shared<BingoFamily>(),
    };
    return all;
}

}  // namespace tervan::test
