#include "drivers/common/dispatcher.h"

#include "base/log.h"
#include "base/message.h"
#include "core/numconv.h"
#include "core/text.h"
#include "drivers/common/receipt.h"

namespace tervan {

namespace {

const char* const kBadCount = ";F;Nevalidan broj parametara";

// Field i (1-based) of a split command line as text; "" beyond the end.
std::string TextField(const Value& fields, size_t i) { return fields.At(i).Str(); }
Value NumberField(const Value& fields, size_t i) { return ParseNumber(fields.At(i).Str()); }
Date DateField(const Value& fields, size_t i) { return Stod(fields.At(i).Str()); }

// ";plu;code;name;tax;price" of one article.
std::string ArticleFields(const Value& article) {
    std::string out;
    for (size_t i = 1; i <= 5; ++i) out += ";" + DispatchingDriver::FieldText(article.At(i));
    return out;
}

// ";T" and the report values (texts, numbers, dates; other kinds add
// nothing), or the failure when there are none.
std::string ReportAnswer(const Value& values, const char* failure) {
    if (values.Len() == 0) return failure;
    std::string out = ";T";
    for (size_t i = 1; i <= values.Len(); ++i) {
        const Value v = values.At(i);
        if (v.IsText() || v.IsNumber() || v.IsDate()) out += ";" + DispatchingDriver::FieldText(v);
    }
    return out;
}

}  // namespace

std::string DispatchingDriver::FieldText(const Value& v) {
    if (v.IsText()) return v.Str();
    if (v.IsNumber()) return NTRIM(v);
    if (v.IsDate()) return v.Dt().Dtos();
    return "";
}

std::string DispatchingDriver::Exec(const Value& trsId, const std::string& kind, const std::string& text) {
    ExecBegin();
    std::string answer;
    if (kind == "F")
        answer = TrsAcnt(trsId, TEXTTOARRAY(Value(text)));
    else if (kind == "K")
        answer = Command(trsId, text);
    else if (kind == "N")
        answer = DocText(TEXTTOARRAY(Value(text)));
    else
        answer = "Tip=" + kind + ";Data=" + text + ";Nepoznata struktura";
    ExecEnd();
    return answer;
}

std::string DispatchingDriver::Command(const Value& trsId, const std::string& line) {
    using Run = std::string (*)(DispatchingDriver& d, const Value& f, const Value& trs);
    struct Word {
        const char* word;
        size_t fields;  // 0: any count
        Run run;
        const char* numbers = "";  // positions of the fields that must hold a number (or be blank)
    };
    // What follows W in the answer; the words in the order they are tested.
    static const Word words[] = {
        {"ACI", 2,
         [](DispatchingDriver& d, const Value& f, const Value&) -> std::string {
             Value a = d.PluGet(Value(TextField(f, 2)));
             return a.Len() > 0 ? ";T" + ArticleFields(a) : std::string(";F;Nevalidna sifra artikla");
         }},
        {"ACS", 0,
         [](DispatchingDriver& d, const Value& f, const Value&) -> std::string {
             Value all = d.PluGetAll();
             if (all.Len() == 0) return ";F;Baza artikala prazna";
             // Every line begins with W; the first one gets it from the caller.
             std::string out;
             for (size_t i = 1; i <= all.Len(); ++i)
                 out += (i > 1 ? TextField(f, 1) : "") + ";T" + ArticleFields(all.At(i)) + "\r\n";
             return out;
         }},
        {"ABR", 2,
         [](DispatchingDriver& d, const Value& f, const Value&) -> std::string {
             return d.PluDel(Value(TextField(f, 2))) ? ";T" : ";F;Brisanje artikla neuspesno izvedeno";
         }},
        {"ABS", 0,
         [](DispatchingDriver& d, const Value&, const Value&) -> std::string {
             return d.PluDelAll() ? ";T" : ";F;Brisanje svih artikala neuspesno izvedeno";
         }},
        {"ATA", 0,
         [](DispatchingDriver& d, const Value&, const Value&) -> std::string {
             bool ok = d.PluAdd(Value(1), Value("000000"), Value(d.TestArticleName()),
                                Value(d.TestArticleTaxGroup()), Value(1));
             return ok ? ";T" : ";F;Dodavanje test artikla neuspesno izvedeno";
         }},
        {"FTS", 0,
         [](DispatchingDriver& d, const Value&, const Value&) -> std::string {
             ReceiptState r = d.TrsInfo();
             return r.open ? ";T;" + FieldText(r.due) : std::string(";F;Nema otvorenih fiskalnih isecaka");
         }},
        {"FTP", 4,
         [](DispatchingDriver& d, const Value& f, const Value&) -> std::string {
             bool ok = d.TrsEnd(NumberField(f, 2), NumberField(f, 3), NumberField(f, 4));
             return ok ? ";T" : ";F;Zatvaranje isecka neuspesno izvedeno";
         },
         "234"},
        {"IZP", 0,
         [](DispatchingDriver& d, const Value&, const Value& trs) -> std::string {
             return ReportAnswer(d.InterSec(trs), ";F;Presek stanja neuspesno izveden");
         }},
        {"IZD", 0,
         [](DispatchingDriver& d, const Value&, const Value& trs) -> std::string {
             return ReportAnswer(d.DayRep(trs), ";F;Dnevni izvestaj neuspesno izveden");
         }},
        {"IZR", 3,
         [](DispatchingDriver& d, const Value& f, const Value& trs) -> std::string {
             return d.PerRep(trs, DateField(f, 2), DateField(f, 3)) ? ";T"
                                                                   : ";F;Periodicni izvestaj neuspeno izveden";
         }},
        {"IZA", 0,
         [](DispatchingDriver& d, const Value&, const Value& trs) -> std::string {
             return d.ArtRep(trs) ? ";T" : ";F;Izvestaj artikala neuspesno izveden";
         }},
        {"OTF", 0,
         [](DispatchingDriver& d, const Value&, const Value&) -> std::string {
             d.OpnDrw();
             return ";T";
         }},
        {"EKR", 3,
         [](DispatchingDriver& d, const Value& f, const Value&) -> std::string {
             return d.DspOut(TextField(f, 2), TextField(f, 3)) ? ";T" : ";F;Prikaz na despleju neuspesno izveden";
         }},
        {"DEP", 2,
         [](DispatchingDriver& d, const Value& f, const Value&) -> std::string {
             Treasury t = d.Treasur(NumberField(f, 2));
             std::string out = t.ok ? ";T" : ";F";
             for (const Value& a : t.amounts) out += ";" + FieldText(a);
             return out;
         },
         "2"},
        {"FDT", 0,
         [](DispatchingDriver& d, const Value&, const Value&) -> std::string {
             ClockReading c = d.GetClk();
             return c.ok ? ";T;" + c.date.Dtos() + ";" + c.time : std::string(";F;Komanda neuspesno izvedena");
         }},
        {"FPI", 0,
         [](DispatchingDriver& d, const Value&, const Value&) -> std::string {
             Identity s = d.GetSts();
             return s.ok ? ";T;" + FieldText(s.taxNumber) + ";" + FieldText(s.fiscalMemory)
                         : std::string(";F;Komanda neuspesno izvedena");
         }},
        {"VRE", 2,
         [](DispatchingDriver& d, const Value& f, const Value&) -> std::string {
             return d.DstSet(TextField(f, 2)) ? ";T" : ";F;Komanda neuspesno izvedena";
         }},
        {"ROL", 3,
         [](DispatchingDriver& d, const Value& f, const Value&) -> std::string {
             return d.LineFeed(NumberField(f, 2), NumberField(f, 3)) ? ";T" : ";F;Komanda neuspesno izvedena";
         },
         "23"},
        {"FDI", 0, [](DispatchingDriver&, const Value&, const Value&) -> std::string {
             return ";F;Komanda nije dovrsena";
         }},
    };

    Value fields = PARSESTRING(Value(line));
    const std::string w = TextField(fields, 1);
    for (const Word& word : words) {
        if (w != word.word) continue;
        if (word.fields != 0 && fields.Len() != word.fields) return w + kBadCount;
        // "45,50" or "abc" in a number field refuses the command.
        for (const char* p = word.numbers; *p; ++p) {
            const std::string v = TextField(fields, static_cast<size_t>(*p - '0'));
            if (!IsNumberOrBlank(v)) return w + ";F;Nevalidan broj:" + v;
        }
        return w + word.run(*this, fields, trsId);
    }
    return w + ";F;Komanda nije deklarisana";
}

// ---- the device decides ----------------------------------------------------

DispatchingDriver::DeviceView DispatchingDriver::View() {
    DeviceView v;
    const ReceiptState state = TrsInfo();
    v.answered = true;
    v.open = state.open;
    if (state.open && state.due.IsNumber()) v.dueCents = static_cast<int64_t>(state.due.Num() * 100.0 + (state.due.Num() >= 0 ? 0.5 : -0.5));
    return v;
}

DispatchingDriver::Held DispatchingDriver::SettleHeldReceipt() {
    const ReceiptState state = TrsInfo();
    if (!state.open) return Held::None;
    const std::string amount = NTRIM(state.due);
    ShowBox({BoxKind::Alert,
             "Zadnji fiskalni ra\x9Fun nije regularno zavr\xE7" "en\r\n"
             "Ra\x9Fun ce biti automatski zatvoren gotovinom\r\n"
             "u iznosu od " + amount + " dinara.",
             "Pa\xA7nja", 1});
    const bool paid = TrsEnd(state.due, Value(0), Value(0));
    LogLine("Zatvaranje otvorenog ra\x9Funa: " + std::string(paid ? "T" : "F"));
    return paid && !TrsInfo().open ? Held::Settled : Held::Stuck;
}

bool DispatchingDriver::JournalOpening(int64_t, const Value&, const DeviceView&) { return true; }

std::string DispatchingDriver::ResumeReceipt(int64_t, int64_t) { return ""; }

std::string DispatchingDriver::ClosedAnswer(int64_t number, const DeviceView&) {
    return "PFI;T;" + std::to_string(number);
}

bool DispatchingDriver::MirrorFollowsDevice() {
    mirrorChecked_ = true;
    return true;
}

std::string DispatchingDriver::OutcomeUnknown(int64_t number) {
    return "PFI;F;" + std::to_string(number) + ";" + kOutcomeUnknown;
}

}  // namespace tervan
