// The simulated fiscal receipt: read the lines, check the article mirror
// against the device, store the receipt, check it, program new articles
// and changed prices into table artikli, settle a receipt the device still
// holds open, journal the opening, then open, sell every line, pay and
// close on the device (test_fp) and answer with the amount due worked out
// from the stored lines.
#include "base/clock.h"
#include "core/numconv.h"
#include "core/process.h"
#include "core/text.h"
#include "drivers/common/fit.h"
#include "drivers/common/receipt.h"
#include "drivers/sim/ttest.h"
#include "sqlite/sqcall.h"
#include "store/receipt_lines.h"
#include "store/store.h"

namespace tervan {

ArticleNamer TTest::NameOf() const {
    const bool nameOnly = CpNaziv.IsText() && CpNaziv.Str() == "NAZIV";
    const Value width = CpLen;
    return [nameOnly, width](const std::string& code, const std::string& name) {
        return nameOnly ? FPNAZIV(name, width) : FPNAZIV(code, name, width);
    };
}

ReceiptLimits TTest::FitLimits() {
    // The simulated device keeps its amounts in hundredths of up to 15
    // digits, takes voids and closes a receipt of 0.00; its article table
    // would take a price below 0.
    ReceiptLimits l;
    l.quantityMilli = l.priceCents = l.lineCents = l.totalCents = l.paymentCents = 999999999999999;
    l.articlesRefuseNegative = false;
    return l;
}

std::string TTest::TrsAcnt(const Value& trsId, const Value& lines) {
    ReceiptLines receipt;
    ReceiptFit fit(FitLimits());
    std::string answer = ParseReceiptLines(lines, NameOf(), receipt, fit.Rules());
    if (answer.empty()) answer = fit.Whole(receipt);
    return answer.empty() ? Receipt(trsId, receipt) : answer;
}

std::string TTest::TrsAcntText(const Value& trsId, const std::string& text) {
    ReceiptLines receipt;
    ReceiptFit fit(FitLimits());
    std::string answer = ParseReceiptText(text, NameOf(), receipt, fit.Rules());
    if (answer.empty()) answer = fit.Whole(receipt);
    return answer.empty() ? Receipt(trsId, receipt) : answer;
}

std::string TTest::Receipt(const Value& trsId, ReceiptLines& receipt) {
    const int64_t number = DBRACUN(trsId, receipt.info, receipt.items, receipt.payments);
    // From here on the stored lines are read where they are needed.
    ReceiptItems().lines.swap(receipt.items.lines);
    std::string().swap(receipt.items.texts);
    if (number <= 0) return ReceiptFailed(0, kReceiptNotStored);
    const std::string n = std::to_string(number);
    const std::string failed = "PFI;F;" + n + ";";

    std::string answer = CheckStoredReceipt(number);
    // The stored lines are linked to the mirror: it must be this device's.
    if (answer.empty() && !MirrorFollowsDevice()) answer = failed + kMirrorNotRead;
    if (answer.empty()) {
        SyncReceiptArticles(number, {[this](const Value& plu, const Value& code, const Value& name, const Value& tax,
                                            const Value& price) { return PluAdd(plu, code, name, tax, price); },
                                     [this](const Value& plu, const Value& price) { return PluPrc(plu, price); }});
        if (int64_t left = UnsyncedLines(number); left > 0)
            answer = failed + UnsyncedText(left);
    }
    if (answer.empty() && SettleHeldReceipt() == Held::Stuck)
        answer = failed + "Uredjaj vec ima otvoren fiskalni isecak, novi nije zapocet";
    if (answer.empty()) {
        const DeviceView before = View();
        if (!before.answered)
            answer = failed + kReceiptNotStarted;
        else if (!JournalOpening(number, trsId, before))
            answer = failed + kReceiptNotStored;
    }
    if (answer.empty()) {
        PrintStep();
        SimOpen(number, receipt.paid);
        answer = Finish(number, 0);
    }
    NoteReceipt(number, answer);
    return answer;
}

void TTest::SellLines(int64_t number, int64_t sold) {
    SimSales write;
    // What was sold since the last write, written at the end and whenever
    // kSoldWriteEvery has passed since the last write.
    int64_t count = 0, cents = 0;
    MonoTime written = Clock::Get().Mono();
    auto write_sold = [&] {
        if (count > 0) write.Add(count, cents);
        count = cents = 0;
        written = Clock::Get().Mono();
    };
    ForEachLineAmount(number, sold, [&](double amount) {
        PrintStep();
        ++count;
        cents += ToScaled(amount, 2);
        if (Clock::Get().Mono() - written >= kSoldWriteEvery) write_sold();
        return true;
    });
    write_sold();
}

std::string TTest::Finish(int64_t number, int64_t sold) {
    SellLines(number, sold);
    NoteAllLines(number, true);

    // Paid as stored; what the payments lack is added in cash.
    const int64_t due = SimOpenSold().value_or(0);
    const StoredPay stored = StoredPayments(number);
    int64_t cash = stored.cash;
    int64_t cheque = stored.cheque, card = stored.card;
    CapNonCash(due, cheque, card);
    if (cash + cheque + card < due) cash = due - cheque - card;
    TrsEnd(Money(cash), Money(cheque), Money(card));
    // A receipt still open is finished in cash; one the device cannot tell
    // about has an unknown outcome.
    const DeviceView after = View();
    if (!after.answered) return OutcomeUnknown(number);
    if (after.open) return FinishInCash(number, PaidAnswer(number), "").Text();
    return PaidAnswer(number).Text();
}

ReceiptVerdict TTest::PaidAnswer(int64_t number) {
    // The amount due is the sum of the stored lines, each rounded to 2 places.
    const int64_t due = ToScaled(LinesAmount(number), 2);
    ReceiptVerdict answer = ReceiptVerdict::Closed(number);
    if (!SimPaymentGiven(number)) return answer.CashPaid(due);
    const StoredPay stored = StoredPayments(number);
    const int64_t given = stored.cash + stored.cheque + stored.card;
    return given < due ? answer.CashAdded(due - given) : answer;
}

std::string TTest::ResumeReceipt(int64_t number, int64_t sold) {
    // Only the device's own receipt of this stored receipt is finished.
    if (SimOpenOf() != number) return "";
    return Finish(number, sold);
}

ReceiptVerdict TTest::ClosedAnswer(int64_t number, const DeviceView&) { return PaidAnswer(number); }

}  // namespace tervan
