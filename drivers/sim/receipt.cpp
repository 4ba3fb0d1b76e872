// The simulated fiscal receipt: read the lines, store the receipt, check
// it, program new articles and changed prices into table artikli, mark
// every line sold and answer with the amount due worked out from the
// stored lines.
#include "core/numconv.h"
#include "core/process.h"
#include "core/text.h"
#include "drivers/common/receipt.h"
#include "drivers/sim/ttest.h"
#include "sqlite/sqcall.h"
#include "store/store.h"

namespace tervan {

namespace {

Value Money(int64_t cents) { return Value::Number(static_cast<double>(cents) / 100.0, 2); }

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
    if (number <= 0) return "PFI;F;Racun nije moguce upisati u bazu";
    const std::string n = std::to_string(number);

    answer = CheckStoredReceipt(number);
    if (answer.empty()) {
        SyncReceiptArticles(number, {[this](const Value& plu, const Value& code, const Value& name, const Value& tax,
                                            const Value& price) { return PluAdd(plu, code, name, tax, price); },
                                     [this](const Value& plu, const Value& price) { return PluPrc(plu, price); }});
        if (int64_t left = UnsyncedLines(number); left > 0)
            answer = "PFI;F;" + n + ";Racun nije moguce izdati, postoji " + std::to_string(left) +
                     " ne sinhronizovan(ih) artikal(a)";
    }
    if (answer.empty()) {
        // Sale: the amount due is the sum of the stored lines, each rounded
        // to 2 places; every line is noted as sold.
        int64_t due = 0;
        auto t = SQUSE(oSq(), Value("select kolicina, cena from racun_stav where broj=" + n + " order by stav;"));
        for (; !t->Empty() && !t->Eof(); t->Skip())
            due += ToCents(Round(t->Get(Value("kolicina")) * t->Get(Value("cena")), 2));
        SQCLOSE(t);
        oSq()->Exec(Value("update racun_stav set napomena=napomena||' Prodaja = OK' where broj=" + n + ";"));

        if (!receipt.paid) {
            answer = "PFI;T;" + n + ";Sa automatskim gotovinskim placanjem od " + NTRIM(Money(due)) + " dinara";
        } else {
            int64_t paid = 0;
            for (size_t i = 1; i <= 3; ++i) paid += ToCents(receipt.payments.At(i));
            answer = paid < due ? "PFI;T;" + n + ";Sa automatskim dodavanjem gotovine od " + NTRIM(Money(due - paid)) +
                                      " dinara"
                                : "PFI;T;" + n;
        }
    }
    NoteReceipt(number, answer);
    return answer;
}

}  // namespace tervan
