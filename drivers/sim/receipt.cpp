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
#include "drivers/common/receipt.h"
#include "drivers/sim/ttest.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/store.h"

namespace tervan {

namespace {

int64_t OrZero(const Value& v) { return v.IsNumber() ? v.Int() : 0; }

}  // namespace

ArticleNamer TTest::NameOf() const {
    const bool nameOnly = CpNaziv.IsText() && CpNaziv.Str() == "NAZIV";
    const Value width = CpLen;
    return [nameOnly, width](const std::string& code, const std::string& name) {
        return FPNAZIV(nameOnly ? name : code + " " + name, width);
    };
}

std::string TTest::TrsAcnt(const Value& trsId, const Value& lines) {
    ReceiptLines receipt;
    const std::string answer = ParseReceiptLines(lines, NameOf(), receipt);
    return answer.empty() ? Receipt(trsId, receipt) : answer;
}

std::string TTest::TrsAcntText(const Value& trsId, const std::string& text) {
    ReceiptLines receipt;
    const std::string answer = ParseReceiptText(text, NameOf(), receipt);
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
        oSq()->ExecBound("insert into test_fp (broj, upl, stavke, iznos, placeno, zatvoren) values (?, ?, 0, 0, 0, 0);",
                         {Value(static_cast<long long>(number)), Value(receipt.paid ? 1 : 0)});
        answer = Finish(number, 0);
    }
    NoteReceipt(number, answer);
    return answer;
}

void TTest::SellLines(int64_t number, int64_t sold) {
    const SqLiteRef db = oSq();
    SqStatement lines(*db, "select iznos from racun_stav where broj=? and stav>? order by stav;");
    SqStatement write(*db, "update test_fp set stavke=stavke+?, iznos=iznos+? where zatvoren=0;");
    if (lines.Bind({Value(static_cast<long long>(number)), Value(static_cast<long long>(sold))}) != SQ_OK) return;
    // What was sold since the last write, written at the end and whenever
    // kSoldWriteEvery has passed since the last write.
    int64_t count = 0, cents = 0;
    MonoTime written = Clock::Get().Mono();
    auto write_sold = [&] {
        if (count > 0) write.Exec({Value(static_cast<long long>(count)), Value(static_cast<long long>(cents))});
        count = cents = 0;
        written = Clock::Get().Mono();
    };
    while (lines.Step() == SQ_ROW) {
        PrintStep();
        ++count;
        cents += ToScaled(lines.ColDouble(0), 2);
        if (Clock::Get().Mono() - written >= kSoldWriteEvery) write_sold();
    }
    write_sold();
}

std::string TTest::Finish(int64_t number, int64_t sold) {
    SellLines(number, sold);
    oSq()->ExecBound("update racun_stav set napomena=napomena||' Prodaja = OK' where broj=?;",
                     {Value(static_cast<long long>(number))});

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
