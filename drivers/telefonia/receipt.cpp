// The fiscal receipt: read and store it, program its articles as "ADMIN",
// sell, pay and close it as "KASIR", and note every step in the database.
// The printer's state and whether a receipt is open come as raw status
// bytes (DLE, ENQ) outside the frames.
#include <cmath>
#include <optional>

#include "base/clock.h"
#include "core/numconv.h"
#include "core/process.h"
#include "core/text.h"
#include "drivers/common/receipt.h"
#include "drivers/telefonia/bingo.h"
#include "sqlite/sqcall.h"
#include "store/dbutil.h"
#include "store/store.h"

namespace tervan {

using bingo::Fields;

namespace {

// Bits of the answer to DLE, each a printer problem with the device error
// code that names it, in the order they are tested.
struct PaperBit {
    uint8_t bit;
    int code;
};
constexpr PaperBit kPaperBits[] = {
    {0x08, 15},  // battery low
    {0x04, 11},  // printer lever up
    {0x02, 12},  // no paper
    {0x01, 13},  // printer mechanism fault
};
// The answer to ENQ: a fiscal receipt is open.
constexpr uint8_t kReceiptOpen = 0x02;
// Between two looks at a printer that reports a problem.
constexpr Millis kPaperPoll{1000};

Value Money(int64_t cents) { return Value::Number(static_cast<double>(cents) / 100.0, 2); }

// A number field: a whole decimal number (blanks around it allowed), or
// with `emptyIsZero` nothing at all.
bool IsNumberText(const std::string& field, bool emptyIsZero) {
    const std::string t = TrimBlanks(field);
    if (t.empty()) return emptyIsZero;
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    size_t digits = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) ++digits;
    if (i < t.size() && t[i] == '.')
        for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) ++digits;
    return digits > 0 && i == t.size();
}

}  // namespace

bool TBingo::TrsHdr() {
    OpnDrw(false);
    return Message("*t");
}

bool TBingo::TrsLine(const Value& plu, const Value& quantity, const Value& price) {
    const auto para = bingo::ToPrice(price);
    const auto thousandths = bingo::ToQuant(quantity);
    if (!para || !thousandths || !plu.IsNumber()) return false;
    return Message("*l", {{'^', "0"}, {'@', NTRIM(plu)}, {'@', *para}, {'@', *thousandths}});
}

Value TBingo::TrsSub(bool login) {
    Value due(0);
    Session s(*this, "KASIR", login);
    if (s.ok() && Message("*u")) due = Round(Extract({"N"}).At(1) / Value(100), 2);
    return due;
}

TBingo::ReceiptInfo TBingo::Info(bool login, bool withDue) {
    ReceiptInfo r;
    const auto status = StatusByte(bingo::kEnq);
    if (!status) return r;
    r.known = true;
    if (*status & kReceiptOpen) {
        r.open = true;
        if (withDue) r.due = TrsSub(login);
    }
    return r;
}

DispatchingDriver::ReceiptState TBingo::TrsInfo() {
    const ReceiptInfo r = Info(true);
    return {r.open, r.due};
}

bool TBingo::TrsEnd(const Value& cash, const Value& cheque, const Value& card, bool login) {
    const Value amounts[] = {cash.IsNil() ? Value(0) : cash, cheque.IsNil() ? Value(0) : cheque,
                             card.IsNil() ? Value(0) : card};
    Fields f;
    bool allZero = true;
    for (const Value& a : amounts) {
        const auto para = bingo::ToPrice(a);
        if (!para) return false;  // refused before anything is sent
        allZero = allZero && *para == "0";
        f.push_back({'@', *para});
    }
    f.push_back({'@', "0"});
    f.push_back({'@', "0"});
    Session s(*this, "KASIR", login);
    if (!s.ok()) return false;
    return allZero ? Message("*x") : Message("*e", f);
}

bool TBingo::ChkPap() {
    nError = 0;
    nErrSub = 0;
    const auto status = StatusByte(bingo::kDle);
    if (!status) return false;  // no answer: the next request finds out
    for (const PaperBit& p : kPaperBits)
        if (*status & p.bit) {
            nError = 51;
            nErrSub = p.code;
            break;
        }
    if (nError != 0) ErrDisplay();
    return nError > 0;
}

void TBingo::WaitPaper() {
    Clock& clock = Clock::Get();
    const MonoTime start = clock.Mono();
    while (ChkPap() && clock.Mono() - start < settings.paperWait) clock.Sleep(kPaperPoll);
}

std::string TBingo::TrsAcnt(const Value& trsId, const Value& lines) {
    const bool nameOnly = CpNaziv.IsText() && CpNaziv.Str() == "NAZIV";
    ReceiptRules rules;
    rules.render = RenderList;
    rules.checkLine = [](const Value& f) -> std::string {
        const std::string word = f.At(1).Str();
        if (word == "PRO") {
            if (f.At(3).Str().find_first_of("QqWwXxYy") != std::string::npos)
                return "PFI;F;Nedozvoljeni karakteri u nazivu 'QqWwXxYy':" + RenderList(f);
            for (size_t i = 4; i <= 6; ++i)
                if (!IsNumberText(f.At(i).Str(), false)) return "PFI;F;Nevalidan iznos:" + RenderList(f);
            if (!bingo::ToQuant(Round(ParseNumber(f.At(5).Str()), 3)) ||
                !bingo::ToPrice(Round(ParseNumber(f.At(6).Str()), 2)))
                return "PFI;F;Nevalidan iznos:" + RenderList(f);
        } else if (word == "UPL") {
            for (size_t i = 2; i <= 4; ++i)
                if (!IsNumberText(f.At(i).Str(), true) || !bingo::ToPrice(Round(ParseNumber(f.At(i).Str()), 2)))
                    return "PFI;F;Nevalidan iznos:" + RenderList(f);
        }
        return "";
    };
    ReceiptText receipt;
    std::string answer = ParseReceipt(
        lines,
        [&](const std::string& code, const std::string& name) {
            return FPNAZIV(nameOnly ? name : code + " " + name, Value(CpLen));
        },
        receipt, rules);
    if (!answer.empty()) return answer;

    const int64_t number = DBRACUN(trsId, receipt.info, receipt.items, receipt.payments);
    if (number <= 0) return "PFI;F;Racun nije moguce upisati u bazu";
    const std::string n = std::to_string(number);

    answer = CheckStoredReceipt(number, "Fisklani blok sadrzi iste artikle sa razlicitim cenama");
    {
        Session admin(*this, "ADMIN", true);
        if (answer.empty() && admin.ok()) {
            ArticleWriter writer{
                [this](const Value& plu, const Value& code, const Value& name, const Value& tax, const Value& price) {
                    return PluAdd(plu, code, name, tax, price, false);
                },
                [this](const Value& plu, const Value& price) { return PluPrc(plu, price, false); }, true, RenderList};
            if (const std::string refused = SyncReceiptArticles(number, writer); !refused.empty())
                answer = "PFI;F;" + n + ";Arikal nije moguce upisati u FP, " + refused;
        }
    }
    if (answer.empty())
        if (int64_t left = UnsyncedLines(number); left > 0)
            answer = "PFI;F;" + n + ";Racun nije moguce izdati, postoji " + std::to_string(left) +
                     " ne sinhronizovan(ih) artikal(a)";
    // The notes of the lines and the outcome land together at the end: one
    // write to the disk instead of one per line.
    std::optional<store::SqTransaction> notes;
    if (answer.empty()) {
        notes.emplace(oSq());
        answer = Sell(number, receipt);
    }
    NoteReceipt(number, answer);
    if (notes) notes->Commit();
    return answer;
}

std::string TBingo::Sell(int64_t number, const ReceiptText& receipt) {
    const std::string n = std::to_string(number);
    const std::string notStarted = "PFI;F;" + n + ";Fiskalni isecak nije zapocet";
    WaitPaper();
    Session kasir(*this, "KASIR", true);
    if (!kasir.ok()) return notStarted;
    TrsHdr();

    struct Line {
        Value stav, plu, price, quantity;
    };
    std::vector<Line> lines;
    auto t = SQUSE(oSq(), Value("select stav, fp_plu, fp_cena, kolicina, cena from racun_stav where broj=" + n +
                                " order by stav;"));
    for (; !t->Empty() && !t->Eof(); t->Skip())
        lines.push_back({t->Get(Value("stav")), t->Get(Value("fp_plu")), Round(t->Get(Value("fp_cena")), 2),
                         Round(t->Get(Value("kolicina")), 3)});
    SQCLOSE(t);
    bool silent = false;
    std::string refusedLines;
    for (const Line& l : lines) {
        // A device that stopped answering is not asked for every further line.
        bool sold = false;
        if (!silent) {
            WaitPaper();
            sold = TrsLine(l.plu, l.quantity, l.price);
            silent = !sold && nError == 31;
        }
        if (!sold) refusedLines += (refusedLines.empty() ? "" : ",") + NTRIM(l.stav);
        oSq()->Exec(Value("update racun_stav set napomena=napomena||' Prodaja = " + std::string(sold ? "OK" : "ERROR") +
                          "' where broj=" + n + " and stav=" + NTRIM(l.stav) + ";"));
    }

    const ReceiptInfo first = Info(false);
    if (!first.open) return notStarted;
    WaitPaper();
    const int64_t due = ToCents(first.due);
    std::string answer;
    bool ended;
    if (receipt.paid) {
        int64_t cash = ToCents(receipt.payments.At(1));
        const int64_t cheque = ToCents(receipt.payments.At(2)), card = ToCents(receipt.payments.At(3));
        answer = "PFI;T;" + n;
        if (cash + cheque + card < due) {
            answer += ";Sa automatskim dodavanjem gotovine od " + NTRIM(Money(due - cash - cheque - card)) + " dinara";
            cash = due - (cheque + card);
        }
        ended = TrsEnd(Money(cash), Money(cheque), Money(card), false);
    } else {
        answer = "PFI;T;" + n + ";Sa automatskim gotovinskim placanjem od " + NTRIM(Money(due)) + " dinara";
        ended = TrsEnd(Money(due), Value(0), Value(0), false);
    }

    // Still open after its payment: the rest in cash, still as "KASIR".
    WaitPaper();
    const ReceiptInfo after = Info(false);
    bool closed = after.known ? !after.open : ended;
    if (after.open) {
        ended = TrsEnd(after.due, Value(0), Value(0), false);
        const ReceiptInfo last = Info(false, false);
        closed = last.known ? !last.open : ended;
    }
    if (!closed) return "PFI;F;" + n + ";Fiskalni isecak nije zatvoren";
    // Lines the device refused inside a receipt that closed are named.
    if (!refusedLines.empty()) answer += ";Stavke koje uredjaj nije prihvatio: " + refusedLines;
    return answer;
}

}  // namespace tervan
