// The fiscal receipt.  The device sells by PLU and quantity and takes name,
// tax group and price from its own table, so the receipt is stored first,
// every article is programmed (or re-priced) to match it, and only then
// sold line by line, paid and closed.
//
//   30h  sale      PLU(4) quantity in thousandths(4)
//   33h  payment   amount in para(8) kind(1): 0 cash, 1 card, 2 cheque
//   38h  state     reply 49 bytes: due(8, para) (8) open mark(4, FFFFFFFFh: none)
//                  (8) (8) (8) (4) (1)
// The first accepted sale opens the receipt; payments reaching its amount
// close it.
#include "core/numconv.h"
#include "core/process.h"
#include "core/text.h"
#include "drivers/common/receipt.h"
#include "drivers/hcp/tp2ds.h"
#include "sqlite/sqcall.h"
#include "store/store.h"

namespace tervan {

using namespace hcp;

namespace {

Value Money(int64_t cents) { return Value::Number(static_cast<double>(cents) / 100.0, 2); }

const std::vector<Field> kReceiptState = {{8, 'N', 2}, {8, 'N', 2}, {4, 'C'}, {8, 'N', 2},
                                          {8, 'N', 2}, {8, 'N', 2}, {4, 'N'}, {1, 'N'}};

}  // namespace

bool TP2DS::TrsLine(const Value& plu, const Value& quantity) {
    auto p = PackScaled(plu, 0, 4);
    auto q = PackScaled(quantity, 3, 4);
    // A negative quantity or one its field cannot hold is not sold.
    if (!p || !q) return false;
    return Message(0x30, {*p, *q});
}

TP2DS::ReceiptStatus TP2DS::ReadReceipt() {
    ReceiptStatus s;
    if (!Message(0x38) || link_.cBuffer.size() < Width(kReceiptState)) return s;
    std::vector<Value> f = Extract(link_.cBuffer, kReceiptState);
    s.known = true;
    s.open = f[2].Str() != std::string(4, '\xFF');
    s.due = f[0];
    return s;
}

DispatchingDriver::ReceiptState TP2DS::TrsInfo() {
    ReceiptStatus s = ReadReceipt();
    return {s.known && s.open, s.due};
}

bool TP2DS::TrsEnd(const Value& cash, const Value& cheque, const Value& card) {
    const std::pair<const Value*, int> pays[] = {{&cash, 0}, {&card, 1}, {&cheque, 2}};
    for (const auto& [amount, kind] : pays) {
        if (!amount->IsNumber() || ToCents(*amount) <= 0) continue;
        auto a = PackScaled(*amount, 2, 8);
        if (!a || !Message(0x33, {*a, std::string(1, static_cast<char>(kind))})) return false;
    }
    return true;
}

std::string TP2DS::TrsAcnt(const Value& trsId, const Value& lines) {
    ReceiptText receipt;
    const bool nameOnly = CpNaziv == "NAZIV";
    std::string answer = ParseReceipt(
        lines,
        [&](const std::string& code, const std::string& name) {
            return FPNAZIV(nameOnly ? name : code + " " + name, Value(CpLen));
        },
        receipt, ReceiptRules{nullptr, [](const Value& fields) { return RenderList(fields); }});
    if (!answer.empty()) return answer;

    const int64_t number = DBRACUN(trsId, receipt.info, receipt.items, receipt.payments);
    if (number <= 0) return "PFI;F;Racun nije moguce upisati u bazu";
    const std::string n = std::to_string(number);

    answer = CheckStoredReceipt(number, "Fisklani blok sadrzi iste artikle sa razlicitim cenama");
    if (answer.empty()) {
        ArticleWriter writer{
            [this](const Value& plu, const Value& code, const Value& name, const Value& tax, const Value& price) {
                return PluAdd(plu, code, name, tax, price);
            },
            [this](const Value& plu, const Value& price) { return PluPrc(plu, price); }, true,
            [](const Value& article) { return RenderList(article); }};
        const std::string refused = SyncReceiptArticles(number, writer);
        if (!refused.empty()) answer = "PFI;F;" + n + ";Arikal nije moguce upisati u FP, " + refused;
    }
    if (answer.empty())
        if (int64_t left = UnsyncedLines(number); left > 0)
            answer = "PFI;F;" + n + ";Racun nije moguce izdati, postoji " + std::to_string(left) +
                     " ne sinhronizovan(ih) artikal(a)";

    if (answer.empty()) {
        const bool header = receipt.info.Len() > 0;
        if (header) SetAdv(receipt.info);
        TrsHdr();

        // The lines' notes are written together once the lines are sold:
        // one disk write for the receipt instead of one per line.
        std::string refused;
        std::vector<std::string> notes;
        auto t = SQUSE(oSq(), Value("select stav, fp_plu, fp_cena, kolicina, cena from racun_stav where broj=" + n +
                                    " order by stav;"));
        for (; !t->Empty() && !t->Eof(); t->Skip()) {
            const Value stav = t->Get(Value("stav"));
            const bool sold = TrsLine(t->Get(Value("fp_plu")), Round(t->Get(Value("kolicina")), 3));
            notes.push_back(std::string("update racun_stav set napomena=napomena||") +
                            (sold ? "' Prodaja = OK'" : "' Prodaja = ERROR'") + " where broj=" + n +
                            " and stav=" + NTRIM(stav) + ";");
            if (!sold) refused += (refused.empty() ? "" : ",") + NTRIM(stav);
        }
        SQCLOSE(t);
        const bool together = oSq()->Exec(Value("begin;")) == 0;
        for (const std::string& note : notes) oSq()->Exec(Value(note));
        if (together) oSq()->Exec(Value("commit;"));

        ReceiptStatus state = ReadReceipt();
        if (state.known && state.open) {
            const int64_t due = ToCents(state.due);
            bool paid = false;
            if (receipt.paid) {
                int64_t cash = ToCents(receipt.payments.At(1)), cheque = ToCents(receipt.payments.At(2)),
                        card = ToCents(receipt.payments.At(3));
                if (cash + cheque + card < due) {
                    answer = "PFI;T;" + n + ";Sa automatskim dodavanjem gotovine od " +
                             NTRIM(Money(due - (cash + cheque + card))) + " dinara";
                    cash = due - (cheque + card);
                } else {
                    answer = "PFI;T;" + n;
                }
                paid = TrsEnd(Money(cash), Money(cheque), Money(card));
            } else {
                paid = TrsEnd(state.due, Value(0), Value(0));
                answer = "PFI;T;" + n + ";Sa automatskim gotovinskim placanjem od " + NTRIM(Money(due)) + " dinara";
            }
            // Whatever is still due is paid in cash; a receipt still open
            // after that is no receipt.
            bool closed = paid;
            state = ReadReceipt();
            if (state.known && state.open) {
                TrsEnd(state.due, Value(0), Value(0));
                state = ReadReceipt();
                closed = state.known && !state.open;
            } else if (state.known) {
                closed = true;
            }
            if (!closed)
                answer = "PFI;F;" + n + ";Fiskalni isecak nije zatvoren";
            else if (!refused.empty())
                answer += ";Stavke koje uredjaj nije prihvatio: " + refused;
        } else {
            answer = "PFI;F;" + n + ";Fiskalni isecak nije zapocet";
        }
        if (header) SetAdv(Value::NewArray());
    }
    NoteReceipt(number, answer);
    return answer;
}

}  // namespace tervan
