// The simulated fiscal receipt: read the lines, check the article mirror
// against the device, store the receipt, check it, program new articles
// and changed prices into table artikli, settle a receipt the device still
// holds open, journal the opening, then open, sell every line, pay and
// close on the device (test_fp) and answer with the amount due worked out
// from the stored lines.
#include "core/numconv.h"
#include "core/process.h"
#include "core/text.h"
#include "drivers/common/receipt.h"
#include "drivers/sim/ttest.h"
#include "sqlite/sqcall.h"
#include "store/store.h"

namespace tervan {

namespace {

int64_t OrZero(const Value& v) { return v.IsNumber() ? v.Int() : 0; }

}  // namespace

std::string TTest::TrsAcnt(const Value& trsId, const Value& lines) {
    ReceiptText receipt;
    const bool nameOnly = CpNaziv.IsText() && CpNaziv.Str() == "NAZIV";
    std::string answer = ParseReceipt(
        lines,
        [&](const std::string& code, const std::string& name) {
            return FPNAZIV(nameOnly ? name : code + " " + name, CpLen);
        },
        receipt);
    if (!answer.empty()) return answer;

    const int64_t number = DBRACUN(trsId, receipt.info, receipt.items, receipt.payments);
    if (number <= 0) return ReceiptFailed(0, kReceiptNotStored);
    const std::string n = std::to_string(number);
    const std::string failed = "PFI;F;" + n + ";";

    answer = CheckStoredReceipt(number);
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
        oSq()->Exec(Value("insert into test_fp (broj, upl, stavke, iznos, placeno, zatvoren) values (" + n + ", " +
                          (receipt.paid ? "1" : "0") + ", 0, 0, 0, 0);"));
        answer = Finish(number, 0);
    }
    NoteReceipt(number, answer);
    return answer;
}

std::string TTest::Finish(int64_t number, int64_t sold) {
    const std::string n = std::to_string(number);
    auto t = SQUSE(oSq(), Value("select stav, iznos from racun_stav where broj=" + n + " and stav>" +
                                std::to_string(sold) + " order by stav;"));
    for (; !t->Empty() && !t->Eof(); t->Skip()) {
        PrintStep();
        oSq()->Exec(Value("update test_fp set stavke=stavke+1, iznos=iznos+" +
                          std::to_string(ToCents(t->Get(Value("iznos")))) + " where zatvoren=0;"));
    }
    SQCLOSE(t);
    oSq()->Exec(Value("update racun_stav set napomena=napomena||' Prodaja = OK' where broj=" + n + ";"));

    // Paid as stored; what the payments lack is added in cash.
    const Value due = SQGET(oSq(), Value("select iznos from test_fp where zatvoren=0;"));
    const StoredPay stored = StoredPayments(number);
    int64_t cash = stored.cash;
    const int64_t cheque = stored.cheque, card = stored.card;
    if (cash + cheque + card < OrZero(due)) cash = OrZero(due) - cheque - card;
    TrsEnd(Money(cash), Money(cheque), Money(card));
    // A receipt still open is finished in cash; one the device cannot tell
    // about has an unknown outcome.
    const DeviceView after = View();
    if (!after.answered) return OutcomeUnknown(number);
    if (after.open) return FinishInCash(number, PaidAnswer(number), "").Text();
    return PaidAnswer(number).Text();
}

ReceiptVerdict TTest::PaidAnswer(int64_t number) {
    const std::string n = std::to_string(number);
    // The amount due is the sum of the stored lines, each rounded to 2 places.
    const int64_t due = ToCents(SQGET(oSq(), Value("select coalesce(sum(iznos),0) from racun_stav where broj=" + n + ";")));
    const bool paid = OrZero(SQGET(oSq(), Value("select upl from test_fp where broj=" + n + " order by fp_broj desc limit 1;"))) != 0;
    ReceiptVerdict answer = ReceiptVerdict::Closed(number);
    if (!paid) return answer.CashPaid(due);
    const int64_t given = ToCents(SQGET(oSq(), Value("select gotovina+cek+kartica from racun where broj=" + n + ";")));
    return given < due ? answer.CashAdded(due - given) : answer;
}

std::string TTest::ResumeReceipt(int64_t number, int64_t sold) {
    // Only the device's own receipt of this stored receipt is finished.
    const Value held = SQGET(oSq(), Value("select broj from test_fp where zatvoren=0;"));
    if (!held.IsNumber() || held.Int() != number) return "";
    return Finish(number, sold);
}

ReceiptVerdict TTest::ClosedAnswer(int64_t number, const DeviceView&) { return PaidAnswer(number); }

}  // namespace tervan
