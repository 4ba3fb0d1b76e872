// The fiscal receipt of a framed-protocol driver: read the lines, check the
// display, store the receipt, bring its articles into the device, print it
// (header, lines, payment, closing check) and answer.
#include <optional>

#include "core/numconv.h"
#include "core/process.h"
#include "drivers/common/framed.h"
#include "drivers/common/receipt.h"
#include "sqlite/sqcall.h"
#include "sqlite/sqtable.h"
#include "store/dbutil.h"
#include "store/store.h"

namespace tervan {

namespace {

Value Money(int64_t cents) { return Value::Number(static_cast<double>(cents) / 100.0, 2); }

}  // namespace

std::string FramedDriver::TrsAcnt(const Value& trsId, const Value& lines) {
    ReceiptText receipt;
    std::string answer = ParseReceipt(
        lines, [this](const std::string& code, const std::string& name) { return ReceiptName(code, name); },
        receipt, ReceiptRules{{}, RefusedLineText(lines), ReceiptHeaderTexts()});
    if (answer.empty() && DisplayCheckBeforeReceipt() && ChkDsp() == Known::Yes) answer = "PFI;F;Displej nije povezan, prodaja nije moguca";
    if (!answer.empty()) return answer;

    const int64_t number = DBRACUN(trsId, receipt.info, receipt.items, receipt.payments);
    if (number <= 0) return "PFI;F;Racun nije moguce upisati u bazu";
    const std::string n = std::to_string(number);
    const std::string failed = "PFI;F;" + n + ";";
    std::string shown = n;  // the number a receipt that was printed answers with

    answer = CheckStoredReceipt(number, TwoPricesText());
    if (answer.empty()) {
        ArticleWriter writer{[this](const Value& plu, const Value& code, const Value& name, const Value& tax,
                                    const Value& price) { return PluAdd(plu, code, name, tax, price); },
                             [this](const Value& plu, const Value& price) { return PluPrc(plu, price); }, true,
                             RefusedArticleText()};
        const std::string refused = SyncReceiptArticles(number, writer);
        if (!refused.empty()) answer = failed + "Arikal nije moguce upisati u FP, " + refused;
    }
    if (answer.empty()) {
        if (const int64_t left = UnsyncedLines(number); left > 0)
            answer = failed + "Racun nije moguce izdati, postoji " + std::to_string(left) +
                     " ne sinhronizovan(ih) artikal(a)";
    }

    // The notes of the lines and the outcome land together at the end: one
    // write to the disk instead of one per line.
    std::optional<store::SqTransaction> notes;
    if (answer.empty()) {
        notes.emplace(oSq());
        const bool paper = WaitPaper();
        if (paper && receipt.info.Len() > 0) SetAdv(receipt.info);
        const bool opened = paper && TrsHdr();
        shown = ReceiptAnswerNumber(number);
        if (!paper) {
            answer = failed + "Nema papira, fiskalni isecak nije zapocet";
        } else if (!opened) {
            // A receipt the device still holds from before is never printed
            // into: the new one is refused.
            const TrsState held = DeviceReceipt();
            answer = failed + (held.answered && held.open ? "Uredjaj vec ima otvoren fiskalni isecak, novi nije zapocet"
                                                          : "Fiskalni isecak nije zapocet");
        } else {
            std::string refusedLines;
            auto t = SQUSE(oSq(), Value("select stav, fp_plu, fp_cena, kolicina, cena from racun_stav where broj=" + n +
                                        " order by stav;"));
            for (; !t->Empty() && !t->Eof(); t->Skip()) {
                if (PaperWaitPerLine()) WaitPaper();
                const Value stav = t->Get(Value("stav"));
                const bool sold = TrsLine(t->Get(Value("fp_plu")), Round(t->Get(Value("kolicina")), 3));
                oSq()->Exec(Value(std::string("update racun_stav set napomena=napomena||' Prodaja = ") +
                                  (sold ? "OK" : "ERROR") + "' where broj=" + n + " and stav=" + NTRIM(stav) + ";"));
                if (!sold) refusedLines += (refusedLines.empty() ? "" : ",") + NTRIM(stav);
            }
            SQCLOSE(t);

            const TrsState state = DeviceReceipt();
            if (!state.open) {
                answer = failed + "Fiskalni isecak nije zapocet";
            } else {
                WaitPaper();
                const int64_t due = state.dueCents;
                bool paid = false;
                if (receipt.paid) {
                    int64_t cash = ToCents(receipt.payments.At(1)), cheque = ToCents(receipt.payments.At(2)),
                            card = ToCents(receipt.payments.At(3));
                    const int64_t sum = cash + cheque + card;
                    answer = "PFI;T;" + shown;
                    if (sum < due) {
                        answer += ";Sa automatskim dodavanjem gotovine od " + NTRIM(Money(due - sum)) + " dinara";
                        cash = due - cheque - card;
                    }
                    paid = TrsEnd(Money(cash), Money(cheque), Money(card));
                } else {
                    answer = "PFI;T;" + shown + ";Sa automatskim gotovinskim placanjem od " + NTRIM(Money(due)) + " dinara";
                    paid = TrsEnd(Money(due), Value(0), Value(0));
                }

                // Closing check: a receipt the device still holds open is
                // paid in cash once more; one that stays open is no receipt.
                WaitPaper();
                bool closed = paid;
                const TrsState after = DeviceReceipt();
                if (after.answered && after.open) {
                    TrsEnd(Money(after.dueCents), Value(0), Value(0));
                    const TrsState last = DeviceReceipt();
                    closed = last.answered && !last.open;
                } else if (after.answered) {
                    closed = true;
                }
                if (!closed)
                    answer = failed + "Fiskalni isecak nije zatvoren";
                else if (!refusedLines.empty())
                    answer += ";Stavke koje uredjaj nije prihvatio: " + refusedLines;
            }
        }
    }
    NoteReceipt(number, answer);
    if (notes) notes->Commit();
    return answer;
}

}  // namespace tervan
