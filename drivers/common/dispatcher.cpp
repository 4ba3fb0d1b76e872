#include "drivers/common/dispatcher.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "base/message.h"
#include "base/settings.h"
#include "base/stop.h"
#include "core/numconv.h"
#include "core/process.h"
#include "core/text.h"
#include "drivers/common/fit.h"
#include "drivers/common/receipt.h"
#include "drivers/common/tcomm.h"
#include "sqlite/sqcall.h"
#include "store/store.h"

namespace tervan {

namespace {

const char* const kBadCount = ";F;Nevalidan broj parametara";

// Field i (1-based) of a split command line as text, where it lies; ""
// beyond the end.
const std::string& TextField(const Value& fields, size_t i) {
    static const std::string none;
    const ArrayRef& all = fields.Arr();
    return all && i >= 1 && i <= all->size() ? (*all)[i - 1].Str() : none;
}
// A number field as the line gives it, without the line break or
// end-of-file byte written after the last field (and blanks beside it).
// A control character before or inside the number is no part of it: the
// field is no number then.
std::string NumberText(const std::string& field) {
    size_t end = field.size();
    while (end > 0) {
        const auto c = static_cast<unsigned char>(field[end - 1]);
        if (c != ' ' && c >= 0x20 && c != 0x7F) break;
        --end;
    }
    return field.substr(0, end);
}
bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }
Value NumberField(const Value& fields, size_t i) { return ParseNumber(NumberText(TextField(fields, i))); }
Date DateField(const Value& fields, size_t i) { return Stod(TextField(fields, i)); }

// The command word of a command line (its first field), the rest of the
// line not split.
std::string CommandWord(const std::string& line) {
    const size_t end = line.find(';');
    return end == std::string::npos ? line : std::string(SplitItems(std::string_view(line).substr(0, end + 1)).front());
}

// ";plu;code;name;tax;price" of one article.
std::string ArticleFields(const Value& article) {
    std::string out;
    for (size_t i = 1; i <= 5; ++i) out += ";" + DispatchingDriver::FieldText(article.At(i));
    return out;
}

// The failure of a command the device may have carried out: its own text,
// or that its outcome is unknown.
std::string Failure(bool unknown, const char* failure) {
    return unknown ? std::string(";F;") + kOutcomeUnknown : std::string(failure);
}

// ";T" and the report values, or the failure when there are none.
std::string ReportFields(const Figures& figures, const char* failure) {
    if (figures.values.Len() == 0) return Failure(figures.unknown, failure);
    return DispatchingDriver::ReportAnswer("", figures.values);
}

std::string Verdict(const Done& done, const char* failure) { return done.ok ? ";T" : Failure(done.unknown, failure); }

const char* const kDailyFailed = ";F;Dnevni izvestaj neuspesno izveden";

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Whether `answer` is of stored receipt `number` with its outcome unknown.
bool UnknownOf(const std::string& answer, int64_t number) {
    return answer.rfind("PFI;F;" + std::to_string(number) + ";", 0) == 0 && EndsWith(answer, kOutcomeUnknownEnd);
}

// The reason in the answer of stored receipt `number` that stays open for
// a passing state (StaysOpen): the device's words; "" for any other answer.
std::string StaysOpenReason(const std::string& answer, int64_t number) {
    const std::string head = "PFI;F;" + std::to_string(number) + ";";
    const std::string tail = std::string(", ") + kStaysOpen;
    if (answer.rfind(head, 0) != 0 || !EndsWith(answer, tail) || answer.size() < head.size() + tail.size()) return "";
    return answer.substr(head.size(), answer.size() - head.size() - tail.size());
}

// The text is echoed on one line: its control characters (its line
// breaks too) become blanks.
std::string UnknownKind(const std::string& kind, const std::string& text) {
    return "Tip=" + EchoedText(kind) + ";Data=" + EchoedText(text) + ";Nepoznata struktura";
}

}  // namespace

bool DispatchingDriver::AwaitsDevice(const std::string& answer, int64_t number) const {
    // Not a receipt whose lines the database could not give, nor one the
    // device answers for and cannot finish (it refuses to close it): that
    // one is settled before the next request, as always.
    if (!UnknownOf(answer, number) || EndsWith(answer, kLinesNotRead)) return false;
    // The answer that the device stopped answering is made where it did;
    // what the exchanges after it brought (a log-out the device answered
    // once it was back) does not make it one the device answered.
    return !StaysOpenReason(answer, number).empty() || answer == OutcomeUnknown(number) || DeviceUnreached();
}

bool DispatchingDriver::StopHoldsStep(const std::string& step) const {
    if (!StopRequested() || (opening_ <= 0 && settling_ <= 0)) return false;
    if (!heldLogged_) {
        heldLogged_ = true;
        LogLine(ClassName() + ": ra\x9F" "un " + std::to_string(opening_ > 0 ? opening_ : settling_) + ": " + step +
                " se ne \xE7" "alje, obrada prekinuta");
    }
    return true;
}

std::string DispatchingDriver::OpenedReceiptAnswer(int64_t number, const std::string& answer) {
    if (!UnknownOf(answer, number)) return answer;
    // The device may still close it with the request's lines: on a stop
    // the next start's settle answers it, once.
    if (StopRequested()) {
        const std::string why = StaysOpenReason(answer, number);
        return LeftInFlight(number, why.empty() ? answer.substr(answer.find(';', 6) + 1) : why);
    }
    return AwaitsDevice(answer, number) ? AwaitReceipt(number, answer) : answer;
}

std::string DispatchingDriver::LeftInFlight(int64_t number, const std::string& why) {
    NoteReceipt(number, "");
    LogLine("Ra\x9F" "un " + std::to_string(number) + " ostaje otvoren na ure\xD0" "aju (" + why +
            "): obrada prekinuta, zahtev bez odgovora se zavr\xE7" "ava pri slede\x86" "em pokretanju");
    return "";
}

ReceiptVerdict DispatchingDriver::NotClosed(int64_t number) const {
    if (const std::string reason = OutlastedReason(); !reason.empty()) return StaysOpen(number, reason);
    // A device that answers and keeps the receipt open is not one that
    // stopped answering.
    return ReceiptVerdict::Unknown(number, DeviceUnreached() ? kOutcomeUnknown : kNotClosedUnknown);
}

ReceiptVerdict DispatchingDriver::Untold(int64_t number) const {
    return ReceiptVerdict::Unknown(number, DeviceUnreached() ? kOutcomeUnknown : kOutcomeUntold);
}

std::string DispatchingDriver::ReportAnswer(const std::string& word, const Value& values) {
    std::string out = word + ";T";
    for (size_t i = 1; i <= values.Len(); ++i) {
        const Value v = values.At(i);
        if (v.IsText() || v.IsNumber() || v.IsDate()) out += ";" + FieldText(v);
    }
    return out;
}

Value DispatchingDriver::ReportRecord(const Value& date, const Value& time, const DayPayments& pays,
                                      const ReportFigures& figures) {
    Array v{date, time, Value(static_cast<long long>(figures.number.value_or(0))), Money(figures.totalCents.value_or(0)),
            Money(pays.cash), Money(pays.cheque), Money(pays.card)};
    for (std::size_t g = 0; g < 9; ++g) v.push_back(Money(g < figures.groupCents.size() ? figures.groupCents[g] : 0));
    return Value::NewArray(v);
}

DayPayments DispatchingDriver::PaymentsInReport(const Value& values) {
    DayPayments pays;
    pays.given = values.Len() >= 7;
    if (pays.given) {
        pays.cash = ToCents(values.At(5));
        pays.cheque = ToCents(values.At(6));
        pays.card = ToCents(values.At(7));
    }
    return pays;
}

ReportFigures DispatchingDriver::WithLastReport(ReportFigures given, const ReportFigures& told,
                                                std::optional<int64_t> lastZ) {
    // Only the report right after the one the device had before is this one.
    if (!told.number || (lastZ && *told.number != *lastZ + 1) || (given.number && *given.number != *told.number))
        return given;
    given.number = told.number;
    if (given.groupCents.size() != 9 && told.groupCents.size() == 9) given.groupCents = told.groupCents;
    if (!given.totalCents) given.totalCents = told.totalCents;
    if (!given.totalCents && given.groupCents.size() == 9) {
        int64_t sum = 0;
        for (const int64_t g : given.groupCents) sum += g;
        given.totalCents = sum;
    }
    return given;
}

DispatchingDriver::DateSpan DispatchingDriver::TwoDigitYears() {
    return {Date::FromYmd(2000, 1, 1), Date::FromYmd(2099, 12, 31)};
}

bool DispatchingDriver::CarriesDate(const Date& day) const {
    if (day.Blank()) return false;
    const std::optional<DateSpan> span = DeviceDates();
    return !span || (!(day < span->first) && !(span->last < day));
}

std::string DispatchingDriver::FieldText(const Value& v) {
    if (v.IsText()) return EchoedText(v.Str());
    if (v.IsNumber()) return NTRIM(v);
    if (v.IsDate()) return v.Dt().Dtos();
    return "";
}

std::string DispatchingDriver::Exec(const Value& trsId, const std::string& kind, const std::string& text) {
    // Each request asks a device not heard from once more.
    absentNow_ = false;
    ExecBegin();
    opening_ = 0;
    heldLogged_ = false;
    const bool missing = PortMissing();
    // A receipt this program left open on the device is finished before
    // the device does anything else for a request.
    if (receiptPending_ && SettlesEveryLeftOpenReceipt() && !missing && UsesDevice(kind, text))
        receiptPending_ = !SettleLeftOpen();
    // A daily report whose outcome is still open is judged before the
    // device does anything else: what it holds now still tells.
    if (reportsPending_) reportsPending_ = !SettleReports();
    if (missing) ShowPortMissing(kind == "K" ? CommandWord(text) : std::string());
    // A device that has not answered since its port was opened is asked
    // first whether it is there at all (DevicePresent; a command line once
    // it is known to need the device): one that is not is asked nothing
    // else, and the request is answered at once.
    std::string answer;
    if (kind == "F")
        answer = missing || DevicePresent() ? TrsAcntText(trsId, text) : Unreachable(kind, text, kSilentNotStarted);
    else if (kind == "K")
        answer = missing ? Unreachable(kind, text, kPortUnreachable) : Command(trsId, text);
    else if (kind == "N")
        answer = missing || !PrintsTexts() || DevicePresent() ? DocTextText(text) : Unreachable(kind, text, kDeviceSilent);
    else
        answer = UnknownKind(kind, text);
    // The receipt this request opened may still hold its lines on the
    // device: the request is answered once the device finishes it (or
    // left in flight when the program ends first).
    if (kind == "F" && opening_ > 0) answer = OpenedReceiptAnswer(opening_, answer);
    // A receipt answered with its outcome unknown, or left in flight, may
    // be left open on the device: the next request settles it.
    if (kind == "F" && (answer.empty() || EndsWith(answer, kOutcomeUnknownEnd))) receiptPending_ = true;
    stateNotice_.End();
    absentNow_ = false;
    ExecEnd();
    return answer;
}

bool DispatchingDriver::DevicePresent() {
    if (heard_) return true;
    if (absentNow_) return false;
    checking_ = true;
    checkBoxes_.clear();
    const bool there = AnswersPresence();
    checking_ = false;
    std::vector<Box> boxes;
    boxes.swap(checkBoxes_);
    if (there) {
        // What the device answered with (a refusal of the question) goes to
        // the log; the request's own exchanges show what they meet.
        for (const Box& b : boxes) LogLine(ClassName() + ": " + b.text);
        DeviceHeard();
        return true;
    }
    // Nothing came from the device since its port was opened: off, or at
    // another speed.
    for (const Box& b : boxes)
        silentFault_.Report(b, "Od otvaranja porta ure\xD0" "aj nije odgovorio: proverite da li je uklju\x9F" "en "
                               "i da li radi na brzini iz pode\xE7" "avanja");
    absentNow_ = true;
    return false;
}

void DispatchingDriver::DeviceHeard() {
    heard_ = true;
    if (silentFault_.Failures() > 0) silentFault_.End();
}

void DispatchingDriver::CloseHeldReceipt() {
    if (DevicePresent()) CloseHeld();
    absentNow_ = false;
}

bool DispatchingDriver::UsesDevice(const std::string& kind, const std::string& text) const {
    if (kind == "F" || kind == "N") return true;
    return kind == "K" && !AnswersWithoutDevice(CommandWord(text));
}

std::string DispatchingDriver::TrsAcntText(const Value& trsId, const std::string& text) {
    return TrsAcnt(trsId, TextLines(text));
}

std::string DispatchingDriver::DocTextText(const std::string& text) { return DocText(TextLines(text)); }

std::string DispatchingDriver::Command(const Value& trsId, const std::string& line) {
    return Command(trsId, line, "");
}

void DispatchingDriver::ShowError(int code, const Box& box, const std::string& portReason, bool passing) const {
    if (IsPortFault(code)) {
        Box notice = box;
        if (const SerialLine* line = PortLine()) notice.awayPath = line->AwayPath();
        portFault_.Report(notice, portReason);
    } else if (checking_ && heard_ && passing) {
        // The device answered the check with a state that passes (paper
        // out, say): its own cause, told as such, never as a silent device.
        stateNotice_.Show(box);
    } else if (checking_) {
        checkBoxes_.push_back(box);  // told once the check's verdict is in
    } else if (awaiting_) {
        // A receipt waits for the device: its own notice tells why, and
        // what the tries to finish it meet holds nothing.
    } else if (closeWaiting_ && !passing && code != 31) {
        // The refusals of a close waited out: the wait's notice tells them.
    } else if (passing || (code == 31 && opening_ > 0)) {
        // Paper out and the like, or a device fallen silent inside this
        // request's receipt: waited out, never a box that holds the work.
        stateNotice_.Show(box);
    } else if (holding_ > 0) {
        held_.push_back(box);
    } else {
        ShowBox(box);
    }
}

DispatchingDriver::BoxHold::~BoxHold() {
    if (--d_.holding_ > 0) return;
    std::vector<Box> held;
    held.swap(d_.held_);
    if (handled && !held.empty()) {
        d_.stateNotice_.Show(held.front());
        return;
    }
    for (const Box& b : held) ShowBox(b);
}

std::string DispatchingDriver::Unreachable(const std::string& kind, const std::string& text, const std::string& why) {
    LogLine(ClassName() + ": " + why);
    if (kind == "F") return ReceiptFailed(0, why);
    if (kind == "K") return Command(Value(0), text, why);
    if (kind == "N") return "F";
    return UnknownKind(kind, text);
}

struct DispatchingDriver::Word {
    using Run = std::string (*)(DispatchingDriver& d, const Value& f, const Value& trs);
    const char* word;
    size_t fields;  // 0: any count
    Run run;  // what follows W in the answer
    const char* numbers = "";  // positions of the fields that must hold a number (or be blank)
    const char* required = "";  // those of them that must not be blank (an amount)
    // What follows W when a number field holds no number, for a word whose
    // answer keeps its own shape (the reason goes to the log); nullptr:
    // ";F;Nevalidan broj:" and the field.
    const char* badNumber = nullptr;
};

namespace {

// The entry of command word `w` in table `words`, nullptr when it has none.
template <typename Word, size_t N>
const Word* FindWord(const Word (&words)[N], const std::string& w) {
    for (const auto& word : words)
        if (w == word.word) return &word;
    return nullptr;
}

}  // namespace

const DispatchingDriver::Word* DispatchingDriver::ArticleWord(const std::string& w) {
    static const Word words[] = {
        {"ACI", 2,
         [](DispatchingDriver& d, const Value& f, const Value&) -> std::string {
             Value a = d.PluGet(Value(TextField(f, 2)));
             return a.Len() > 0 ? ";T" + ArticleFields(a) : std::string(";F;Nevalidna sifra artikla");
         }},
        {"ACS", 0,
         [](DispatchingDriver& d, const Value& f, const Value&) -> std::string {
             Value all = d.ReadArticleTable();
             // A read the port broke off names the port, and one that did
             // not reach the device's end of table (no array) says so: only
             // a device that told it holds nothing has an empty table.
             if (all.Len() == 0) {
                 if (d.PortMissing()) return std::string(";F;") + kPortUnreachable;
                 if (!all.IsArray()) return std::string(";F;") + kMirrorNotRead;
                 return ";F;Baza artikala prazna";
             }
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
             // The mirror's articles above PLU 1 are deleted; an article
             // the device holds without a row is the shop's own and stays.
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
             // Payments the device took close the receipt only when it
             // shows none open afterwards (a payment of nothing is never
             // sent, and leaves the receipt as it was).
             Value cash = NumberField(f, 2), cheque = NumberField(f, 3), card = NumberField(f, 4);
             // Card and cheque pay at most what the device shows due: the
             // device gives change in cash only.
             if (ToCents(cheque) > 0 || ToCents(card) > 0) {
                 const ReceiptState open = d.TrsInfo();
                 if (open.open && open.due.IsNumber()) {
                     int64_t ch = ToCents(cheque), cd = ToCents(card);
                     CapNonCash(ToCents(open.due), ch, cd);
                     cheque = Money(ch);
                     card = Money(cd);
                 }
             }
             bool closed = d.TrsEnd(cash, cheque, card);
             if (closed) {
                 const DeviceView after = d.View();
                 closed = after.answered && !after.open;
             }
             return closed ? ";T" : ";F;Zatvaranje isecka neuspesno izvedeno";
         },
         "234"},
    };
    return FindWord(words, w);
}

const DispatchingDriver::Word* DispatchingDriver::DeviceWord(const std::string& w) {
    static const Word words[] = {
        {"IZP", 0,
         [](DispatchingDriver& d, const Value&, const Value& trs) -> std::string {
             return ReportFields(d.InterSec(trs), ";F;Presek stanja neuspesno izveden");
         }},
        {"IZD", 0,
         [](DispatchingDriver& d, const Value&, const Value& trs) -> std::string {
             return ReportFields(d.DayRep(trs), kDailyFailed);
         }},
        {"IZR", 3,
         [](DispatchingDriver& d, const Value& f, const Value& trs) -> std::string {
             const char* const failed = ";F;Periodicni izvestaj neuspeno izveden";
             const Date from = DateField(f, 2), to = DateField(f, 3);
             // A day the device's date field cannot carry would print
             // another period: nothing is sent.
             for (const Date& day : {from, to})
                 if (!day.Blank() && !d.CarriesDate(day)) {
                     LogLine(d.ClassName() + ": IZR;" + TextField(f, 2) + ";" + TextField(f, 3) + ": datum " +
                             DateToText(day) + " ure\xD0" "aj ne mo\xA7" "e da prika\xA7" "e");
                     return failed;
                 }
             return Verdict(d.PerRep(trs, from, to), failed);
         }},
        {"IZA", 0,
         [](DispatchingDriver& d, const Value&, const Value& trs) -> std::string {
             return Verdict(d.ArtRep(trs), ";F;Izvestaj artikala neuspesno izveden");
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
             // An amount of 0 moves nothing: where the device answers its
             // cash figures to it, they are the answer.
             Treasury t = d.Treasur(NumberField(f, 2));
             // The answer keeps its amounts; that the cash may have moved
             // goes to the log.
             if (!t.ok && t.unknown) LogLine(d.ClassName() + ": DEP;" + TextField(f, 2) + ": " + kOutcomeUnknown);
             std::string out = t.ok ? ";T" : ";F";
             for (const Value& a : t.amounts) out += ";" + FieldText(a);
             return out;
         },
         "2", "2", ";F;0;0;0"},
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
             const char* const failed = ";F;Komanda neuspesno izvedena";
             const Value count = NumberField(f, 2);
             // More lines than a feed of the device may be: nothing is sent.
             if (const std::optional<int64_t> most = d.FeedLimit(); most && count.Num() > static_cast<double>(*most)) {
                 LogLine(d.ClassName() + ": ROL;" + TextField(f, 2) + ";" + TextField(f, 3) + ": najvi\xE7" "e " +
                         std::to_string(*most) + " redova");
                 return failed;
             }
             return d.LineFeed(count, NumberField(f, 3)) ? ";T" : failed;
         },
         "23"},
        {"FDI", 0, [](DispatchingDriver&, const Value&, const Value&) -> std::string {
             return ";F;Komanda nije dovrsena";
         }},
    };
    return FindWord(words, w);
}

std::string DispatchingDriver::Refusal(const Word& word, const Value& fields, size_t count) const {
    const std::string& w = TextField(fields, 1);
    if (word.fields != 0 && count != word.fields) return w + kBadCount;
    // "45,50" or "abc" in a number field refuses the command.
    for (const char* p = word.numbers; *p; ++p) {
        const std::string& v = TextField(fields, static_cast<size_t>(*p - '0'));
        const std::string number = NumberText(v);
        const bool blank = IsBlank(number);
        if ((!blank && !IsNumberText(number)) || (blank && std::strchr(word.required, *p))) {
            const std::string why = "Nevalidan broj:" + EchoedText(v);
            if (!word.badNumber) return w + ";F;" + why;
            LogLine(ClassName() + ": " + EchoedText(w) + ": " + why + ", komanda nije poslata");
            return w + word.badNumber;
        }
    }
    return "";
}

std::string DispatchingDriver::Command(const Value& trsId, const std::string& line, const std::string& unreachable) {
    // No word reads past its fourth field: a line of more is split no
    // further than its fifth, so that a line of separators is not made
    // into as many fields; the count is of them all.
    constexpr size_t kFieldsSplit = 5;
    size_t count = 1, cut = std::string::npos;
    for (size_t at = line.find(';'); at != std::string::npos; at = line.find(';', at + 1))
        if (++count == kFieldsSplit + 1) cut = at;
    const Value fields = SplitFields(std::string_view(line).substr(0, cut));
    const std::string w = TextField(fields, 1);
    const Word* word = ArticleWord(w);
    if (!word) word = DeviceWord(w);
    // A word no command has is echoed on one line (a line break after the
    // word stays in it).
    if (!word) return EchoedText(w) + ";F;Komanda nije deklarisana";
    if (std::string refused = Refusal(*word, fields, count); !refused.empty()) return refused;
    if (!unreachable.empty() && !AnswersWithoutDevice(w)) {
        // A failure in the word's own shape: numbers where numbers stand.
        if (w == "DEP") return w + ";F;0;0;0";
        return w + ";F;" + unreachable;
    }
    if (unreachable.empty() && !AnswersWithoutDevice(w) && !DevicePresent())
        return Unreachable("K", line, kDeviceSilent);
    return w + word->run(*this, fields, trsId);
}

// ---- the device decides ----------------------------------------------------

namespace {

// "1,2,5": the line numbers of receipt `number` after its first `sold` lines.
std::string LinesAfter(int64_t number, int64_t sold) {
    std::string out;
    ForEachStoredLine(number, sold, [&](const StoredLine& l) {
        out += (out.empty() ? "" : ",") + NTRIM(l.stav);
        return true;
    });
    return out;
}

}  // namespace

DispatchingDriver::DeviceView DispatchingDriver::View() {
    DeviceView v;
    const ReceiptState state = TrsInfo();
    v.answered = true;
    v.open = state.open;
    if (state.open && state.due.IsNumber()) v.dueCents = ToCents(state.due);
    return v;
}

namespace {

// The device's identity as one text: the mirror's owner and the unit.
std::string IdentityText(const MirrorOwner& o, const std::string& unit) {
    return o.model + "/" + o.taxNumber + "/" + o.fiscalMemory + (unit.empty() ? "" : "/" + unit);
}

}  // namespace

bool DispatchingDriver::AskIdentity(MirrorOwner& out) {
    std::string unit;
    const Identity id = WhoIsIt(unit);
    if (!id.ok) return false;
    out = MirrorOwner{ModelName(), FieldText(id.taxNumber), FieldText(id.fiscalMemory)};
    const std::string before = identity_ ? IdentityText(*identity_, unit_) : std::string();
    const std::string now = IdentityText(out, unit);
    if (!before.empty() && now != before) {
        // Another device than the one that answered before: its article
        // mirror is checked again before the next receipt relies on it.
        LogLine(ClassName() + ": na portu je drugi ure\xD0" "aj (" + before + " -> " + now + ")");
        mirrorChecked_ = false;
    }
    identity_ = out;
    unit_ = unit;
    doubt_ = false;
    return true;
}

bool DispatchingDriver::KnownIdentity(MirrorOwner& out) {
    if (doubt_ || !identity_) return AskIdentity(out);
    out = *identity_;
    return true;
}

std::string DispatchingDriver::DeviceIdentity(bool fresh) {
    MirrorOwner now;
    const bool told = fresh ? AskIdentity(now) : KnownIdentity(now);
    return told ? IdentityText(now, unit_) : std::string();
}

int64_t DispatchingDriver::LastReceiptMark() {
    const DeviceView v = View();
    return v.answered && !v.open ? v.lastReceipt : -1;
}

ReceiptVerdict DispatchingDriver::ReceiptEnded(int64_t number, const ReceiptVerdict& closed, bool closeAnswered,
                                               const char* dropped) {
    // The device answered the close of the receipt it held open, and
    // nothing since the opening put the device in doubt: its own word.
    if (closeAnswered && !doubt_) return closed;
    const std::string n = "Ra\x9Fun " + std::to_string(number) + ": ";
    ReceiptOpening opening;
    if (!DBOPENINGOF(number, opening)) return closeAnswered ? closed : Untold(number);
    // The device's figures tell of this receipt only on the device it was
    // opened on.
    const std::string now = DeviceIdentity(true);
    if (!now.empty() && !opening.device.empty() && now != opening.device) {
        LogLine(n + "na portu je drugi ure\xD0" "aj, ishod nepoznat");
        return ReceiptVerdict::Unknown(number, kAnotherDevice);
    }
    const int64_t mark = LastReceiptMark();
    if (mark >= 0 && opening.lastReceipt >= 0) {
        if (mark > opening.lastReceipt) return closed;
        // Nothing closed since the opening, and nothing open: the device
        // dropped it.  A receipt of nothing to pay moves a sum of payments
        // no more than that.
        const bool nothingToPay = LastReceiptCountsAmounts() && StoredAmount(number).value_or(0) == 0;
        if (mark == opening.lastReceipt && !nothingToPay) {
            LogLine(n + "ure\xD0" "aj ga nije zatvorio i vi\xE7" "e ga ne dr\xA7" "i otvorenog: " + dropped);
            return ReceiptVerdict::Failed(number, dropped);
        }
    }
    return closeAnswered ? closed : Untold(number);
}

DispatchingDriver::Held DispatchingDriver::SettleHeld(int64_t& paidCents, bool announce, HeldTry* tried) {
    paidCents = 0;
    const DeviceView before = View();
    // A device that did not answer may hold one: it is no "nothing open".
    if (!before.answered) return Held::Stuck;
    if (!before.open) return Held::None;
    // The view's -1 is "not known"; the receipt's own state tells a due
    // below 0 too (paid more than its amount: the change to give).
    std::optional<int64_t> due;
    if (before.dueCents >= 0) {
        due = before.dueCents;
    } else {
        const ReceiptState state = TrsInfo();
        if (state.open && state.due.IsNumber()) due = ToCents(state.due);
    }
    if (!due) {
        LogHeldReceiptClosed("F (iznos za naplatu nije poznat)");
        return Held::Stuck;
    }
    // Paid in full: it is only closed.
    const int64_t cash = std::max<int64_t>(*due, 0);
    if (announce) AnnounceHeldReceipt(MoneyText(cash));
    const bool paid = TrsEnd(Money(cash), Value(0), Value(0));
    const std::string words = paid ? std::string() : RefusalWords();
    const DeviceView after = View();
    const bool closed = after.answered && !after.open;
    // The tries of a refused close waited out are told by the wait.
    if (!closeWaiting_ || closed) LogHeldReceiptClosed(paid && closed ? "T" : "F");
    if (tried) *tried = HeldTry{true, after.answered, after.open, words};
    if (!closed) return Held::Stuck;
    paidCents = cash;
    return Held::Settled;
}

DispatchingDriver::Held DispatchingDriver::SettleHeldReceipt() {
    int64_t paid = 0;
    return SettleHeld(paid);
}

ReceiptVerdict DispatchingDriver::FinishInCash(int64_t number, ReceiptVerdict closed, const std::string& refused) {
    int64_t paid = 0;
    HeldTry tried;
    Held held = SettleHeld(paid, false, &tried);
    ReceiptVerdict open = NotClosed(number);
    // The device answers and keeps it open: it refused, and is asked again.
    const bool refusing = held == Held::Stuck && tried.sent && tried.answered && tried.open;
    if (refusing && OutlastedReason().empty()) {
        held = WaitOutRefusedClose(number, tried.words, paid, open);
        // No longer open while it waited: its counters tell.
        if (held == Held::None) return ReceiptEnded(number, closed.Refused(refused), false);
    }
    if (held == Held::Stuck) {
        LogLine("Ra\x9Fun " + std::to_string(number) + ": " + kReceiptNotClosed);
        return open;
    }
    return closed.FinishedInCash(paid).Refused(refused);
}

DispatchingDriver::Held DispatchingDriver::WaitOutRefusedClose(int64_t number, std::string words, int64_t& paidCents,
                                                               ReceiptVerdict& open) {
    paidCents = 0;
    const std::string n = "Ra\x9Fun " + std::to_string(number);
    std::string reason;
    // The operator is told why, unless a wait for the receipt tells it in
    // its own notice (AwaitReceipt).
    const auto tell = [&] {
        reason = std::string(kCloseRefused) + (words.empty() ? "" : ": " + words);
        if (awaiting_) return;
        LogLine(n + ": " + reason + ", ra\x9F" "un se zatvara ponovo");
        stateNotice_.Show({BoxKind::Alert,
                           n + ": " + reason + "\r\nRa\x9F" "un se zatvara \x9F" "im ga ure\xD0" "aj primi",
                           "Pa\xA7" "nja [" + ClassName() + "]"});
    };
    tell();
    struct Waiting {
        bool& flag;
        const bool before;
        explicit Waiting(bool& f) : flag(f), before(f) { flag = true; }
        ~Waiting() { flag = before; }
    } waiting(closeWaiting_);
    Held held = Held::Stuck;
    HeldTry tried{true, true, true, words};
    int looks = 0;
    PassingHooks hooks{
        [&](std::string& why) {
            // Refused again by a device that answers and holds it open; a
            // try that met a passing state outlasting its own wait ends it.
            if (held != Held::Stuck || !tried.sent || !tried.answered || !tried.open || !OutlastedReason().empty())
                return false;
            if (!tried.words.empty() && tried.words != words) {
                words = tried.words;
                tell();
            }
            why = reason;
            return true;
        },
        [&] {
            const DeviceView v = View();
            if (!v.answered) return DeviceShows::Silent;
            // The device names nothing to wait for: the close itself is the
            // question, at every other look (at once when nothing is open:
            // the try finds that out).
            return !v.open || ++looks % 2 == 0 ? DeviceShows::Cleared : DeviceShows::Passing;
        },
        [&] {
            tried = HeldTry{};
            held = SettleHeld(paidCents, false, &tried);
            if (held != Held::Stuck) return Outcome::Done;
            return tried.answered ? Outcome::Refused : Outcome::Unknown;
        }};
    const Passed passed = tervan::WaitOutPassing(Outcome::Refused, hooks, RefusalWait(), AwaitPoll());
    if (!awaiting_) stateNotice_.End();
    if (held == Held::Settled) {
        LogLine(n + ": ure\xD0" "aj je zatvorio ra\x9Fun");
        return held;
    }
    if (held == Held::None) return held;
    open = passed.timedOut ? StaysOpen(number, reason) : NotClosed(number);
    return Held::Stuck;
}

bool DispatchingDriver::JournalOpening(int64_t number, const Value& trsId, const DeviceView& before) {
    ReceiptOpening opening;
    opening.number = number;
    opening.trsId = trsId.IsNumber() ? trsId.Int() : 0;
    opening.lastReceipt = before.answered ? before.lastReceipt : -1;
    opening.lastZ = before.answered ? before.lastZ : -1;
    // Who the device told it is, unless something put that in doubt since.
    opening.device = doubt_ || !identity_ ? std::string() : IdentityText(*identity_, unit_);
    if (!DBOPENING(opening)) return false;
    opening_ = number;
    return true;
}

std::string DispatchingDriver::ResumeReceipt(int64_t, int64_t) { return ""; }

std::string DispatchingDriver::ResumeOtherwise(int64_t, const DeviceView&) { return ""; }

StillDue DispatchingDriver::ResumePayments(int64_t number, int64_t dueCents, int64_t paidCents) const {
    const std::vector<PayKind> order = PaymentOrder();
    return PaymentsStillDue(StoredPayments(number), order, paidCents, dueCents);
}

ReceiptVerdict DispatchingDriver::ClosedAnswer(int64_t number, const DeviceView&) {
    return ReceiptVerdict::Closed(number);
}

DispatchingDriver::Settlement DispatchingDriver::JudgeInterrupted(const ReceiptOpening& opening, const DeviceView& view,
                                                                 bool countsAmounts, std::optional<int64_t> storedCents,
                                                                 int64_t linesForSold) {
    using Kind = Settlement::Kind;
    if (!view.answered) return {};
    if (!view.open) {
        if (view.lastReceipt < 0 || opening.lastReceipt < 0) return {};
        if (view.lastReceipt > opening.lastReceipt) return {Kind::Closed};
        if (view.lastReceipt == opening.lastReceipt) {
            // A receipt of amount 0 moves a figure of amounts no more
            // than one never opened: the device cannot tell.
            if (countsAmounts && storedCents.value_or(0) == 0) return {};
            return {Kind::NotStarted};
        }
        return {};  // the device counts below the journal: another device
    }
    if (view.lastReceipt >= 0 && opening.lastReceipt >= 0 && view.lastReceipt != opening.lastReceipt)
        return {};  // the open receipt came after this one's
    return {Kind::Resume, view.lines >= 0 ? view.lines : linesForSold};
}

std::string DispatchingDriver::SettleOne(int64_t number, const ReceiptOpening& opening, DeviceView& view) {
    // Another device is not judged by the journal of the one the receipt
    // was opened on.
    if (view.answered && !opening.device.empty()) {
        const std::string now = DeviceIdentity();
        if (!now.empty() && now != opening.device) {
            LogLine("Ra\x9Fun " + std::to_string(number) + ": otvoren na drugom ure\xD0" "aju (" + opening.device + ")");
            return "";
        }
    }
    const std::optional<int64_t> storedCents = LastReceiptCountsAmounts() ? StoredAmount(number) : std::nullopt;
    const int64_t linesForSold =
        view.answered && view.open && view.lines < 0 ? LinesMakingAmount(number, view.soldCents) : -1;
    const Settlement judged = JudgeInterrupted(opening, view, LastReceiptCountsAmounts(), storedCents, linesForSold);
    switch (judged.kind) {
        case Settlement::Kind::Leave: return "";
        case Settlement::Kind::NotStarted: return ReceiptFailed(number, kReceiptNotStarted);
        case Settlement::Kind::Closed: {
            const std::string answer = ClosedAnswer(number, view).Text();
            FinishClosed(number, opening);
            return answer;
        }
        case Settlement::Kind::Resume: break;
    }
    const int64_t sold = judged.lines;
    if (sold >= 0) {
        std::string answer = ResumeReceipt(number, sold);
        if (!answer.empty()) return answer;
    } else {
        std::string answer = ResumeOtherwise(number, view);
        if (!answer.empty()) return answer;
    }
    // Closed in cash with what it holds, and answered with exactly that.
    int64_t paid = 0;
    if (SettleHeld(paid) != Held::Settled) return "";
    // Which of its lines it held is not known: it is to be checked, never T.
    if (sold < 0) {
        LogLine("Ra\x9Fun " + std::to_string(number) + ": " + kContentUnknown);
        return ReceiptVerdict::Unknown(number, kContentUnknown).Text();
    }
    const DeviceView after = View();
    const std::string missing = LinesAfter(number, sold);
    if (sold == 0) return ReceiptVerdict::NoneSold(number, missing).Text();
    // The receipt's number as the family answers it, without the notes of
    // a receipt paid as stored.
    ReceiptVerdict answer = ClosedAnswer(number, after);
    answer.notes.clear();
    return answer.CashPaid(paid).Refused(missing).Text();
}

void DispatchingDriver::SettleInterrupted() {
    SettleReceipts();
    receiptPending_ = !SettleLeftOpen(true);
    // A receipt left in flight again (the program is to end) is the next
    // start's; nothing else is judged now.
    if (receiptPending_ && StopRequested()) return;
    reportsPending_ = !SettleReports();
}

void DispatchingDriver::SettleReceipts() {
    const std::vector<int64_t> interrupted = DBINTERRUPTED();
    if (interrupted.empty()) return;
    const int64_t latest = DBLASTOPENING();
    for (const int64_t number : interrupted) {
        if (number == latest) continue;  // judged from the device (SettleLeftOpen)
        const std::string n = std::to_string(number);
        ReceiptOpening opening;
        if (DBOPENINGOF(number, opening)) {
            LogLine("Prekinuti ra\x9Fun " + n + ": ure\xD0" "aj ne govori ishod, ostaje nepoznat");
            continue;
        }
        const std::string answer = ReceiptFailed(number, kReceiptNotStarted);
        NoteReceipt(number, answer);
        LogLine("Prekinuti ra\x9Fun " + n + ": " + answer);
    }
}

bool DispatchingDriver::SettleLeftOpen() { return SettleLeftOpen(false); }

bool DispatchingDriver::SettleLeftOpen(bool await) {
    const std::optional<LeftOpen> left = DBLEFTOPEN();
    // One whose answer went out unknown is this family's to settle only
    // when it finishes such receipts.
    if (!left || (left->answered && !SettlesEveryLeftOpenReceipt())) return true;
    const int64_t number = left->number;
    const std::string n = std::to_string(number);
    const std::string which = left->answered ? "Ra\x9Fun " + n + " (ishod nije bio poznat): " : "Prekinuti ra\x9Fun " + n + ": ";
    ReceiptOpening opening;
    if (!DBOPENINGOF(number, opening)) return true;
    // The receipt is in hand: a stop holds its steps (StopHoldsStep).
    struct InHand {
        int64_t& settling;
        const int64_t before;
        InHand(int64_t& s, int64_t number) : settling(s), before(s) { settling = number; }
        ~InHand() { settling = before; }
    } inHand(settling_, number);
    // A device that has not answered since its port was opened is not held
    // for, but for one in flight at the start, which is waited for.
    DeviceView view = (await && !left->answered) || DevicePresent() ? View() : DeviceView{};
    std::string answer = SettleOne(number, opening, view);
    // The program is to end before the device told the outcome: left as
    // it was for the next start.
    if (StopRequested() && (answer.empty() || UnknownOf(answer, number))) {
        if (left->answered) return false;
        LeftInFlight(number, !answer.empty() ? answer.substr(answer.find(';', 6) + 1)
                             : view.answered ? std::string(kOutcomeUntold)
                                             : std::string(kDeviceSilent));
        return false;
    }
    // No answer went out for its request, and the device may still finish
    // it: at the start it is waited for as inside the request; otherwise
    // it is left in flight, without a note, for the next start.
    const bool unknown = answer.empty() ? !view.answered : AwaitsDevice(answer, number);
    if (!left->answered && unknown && await) {
        answer = AwaitReceipt(number, answer.empty() ? OutcomeUnknown(number) : answer);
        if (answer.empty()) return false;
    } else if (!left->answered && unknown && !answer.empty()) {
        NoteReceipt(number, "");
        LogLine(which + "ure\xD0" "aj ga jo\xE7 nije zavr\xE7io, zavr\xE7" "ava se pri slede\x86" "em pokretanju");
        return false;
    }
    if (answer.empty()) {
        LogLine(which + "ure\xD0" "aj ne govori ishod, ostaje nepoznat");
        // A device that did not answer is asked again at the next request.
        return view.answered;
    }
    // The answer of the request went out already: the receipt tells that
    // the device finished it later.
    if (left->answered && answer.rfind("PFI;T;", 0) == 0) answer += std::string(";") + kSettledLater;
    NoteReceipt(number, answer);
    LogLine(which + (left->answered ? "ishod utvr\xD0" "en naknadno: " : "") + answer);
    return !EndsWith(answer, kOutcomeUnknownEnd);
}

std::string DispatchingDriver::AwaitReceipt(int64_t number, std::string answer) {
    ReceiptOpening opening;
    if (!DBOPENINGOF(number, opening)) return answer;
    const std::string n = "Ra\x9Fun " + std::to_string(number);
    // No final note while it waits: should the program end, the receipt is
    // a run cut short, settled at the next start.
    NoteReceipt(number, "");
    struct Awaiting {
        DispatchingDriver& d;
        const int64_t opening;
        Awaiting(DispatchingDriver& d, int64_t number) : d(d), opening(d.opening_) {
            d.awaiting_ = true;
            d.opening_ = number;
        }
        ~Awaiting() {
            d.awaiting_ = false;
            d.opening_ = opening;
        }
    } awaiting(*this, number);
    std::string why = StaysOpenReason(answer, number);
    if (why.empty()) why = kDeviceSilent;
    std::string told;  // what the operator was last told it waits for
    const auto tell = [&](const std::string& reason) {
        if (reason == told) return;
        told = reason;
        LogLine(n + " \x9F" "eka: " + reason + "; odgovor na zahtev ide kada ga ure\xD0" "aj zavr\xE7i");
        stateNotice_.Show({BoxKind::Alert,
                           n + " \x9F" "eka: " + reason + "\r\nOdgovor na zahtev ide kada ure\xD0" "aj zavr\xE7i ra\x9Fun",
                           "Pa\xA7" "nja [" + ClassName() + "]"});
    };
    const auto done = [&](const std::string& verdict) {
        stateNotice_.End();
        NoteReceipt(number, verdict);
        if (!told.empty()) LogLine(n + " vi\xE7" "e ne \x9F" "eka: " + verdict);
        return verdict;
    };
    if (!StopRequested()) tell(why);
    for (bool first = true;; first = false) {
        if (!first) PauseWork(AwaitPoll());
        if (StopRequested()) {
            stateNotice_.End();
            return LeftInFlight(number, told.empty() ? why : told);
        }
        // A port that is away is waited for without asking anything.
        if (const SerialLine* line = PortLine();
            line && lConnected && (!line->IsOpen() || line->Gone()) && !line->Present()) {
            tell(kPortUnreachable);
            continue;
        }
        std::string reason;
        switch (PassingNow(reason)) {
            case DeviceShows::Silent:
                if (!StopRequested()) tell(kDeviceSilent);
                continue;
            case DeviceShows::Passing:
                tell(reason);
                continue;
            case DeviceShows::Cleared: break;
        }
        DeviceView view = View();
        if (!view.answered) {
            if (!StopRequested()) tell(kDeviceSilent);
            continue;
        }
        // Another device in its place: the receipt is away from the port.
        if (!opening.device.empty()) {
            const std::string now = DeviceIdentity();
            if (!now.empty() && now != opening.device) {
                LogLine(n + ": na portu je drugi ure\xD0" "aj, ishod nepoznat");
                return done(ReceiptVerdict::Unknown(number, kAnotherDevice).Text());
            }
        }
        std::string settled = SettleOne(number, opening, view);
        if (StopRequested() && (settled.empty() || UnknownOf(settled, number))) continue;
        // The device answered and its figures do not tell.
        if (settled.empty()) settled = Untold(number).Text();
        if (!AwaitsDevice(settled, number)) return done(settled);
        // The device fell silent again, or its state came back: waited for on.
        NoteReceipt(number, "");
        if (const std::string again = StaysOpenReason(settled, number); !again.empty()) tell(again);
    }
}

DispatchingDriver::ReportRan DispatchingDriver::DailyReportRan(const PendingReport& before, const DeviceView& now) {
    if (!now.answered) return ReportRan::Unknown;
    if (before.lastZ >= 0 && now.lastZ >= 0) {
        if (now.lastZ > before.lastZ) return ReportRan::Yes;
        if (now.lastZ == before.lastZ) return ReportRan::No;
        return ReportRan::Unknown;  // counts below the journal: another device
    }
    if (before.dayCents > 0 && now.dayCents >= 0) {
        if (now.dayCents == 0) return ReportRan::Yes;
        if (now.dayCents == before.dayCents) return ReportRan::No;
    }
    return ReportRan::Unknown;
}

int64_t DispatchingDriver::JournalReport(const Value& trsId, const Value& figures, const DeviceView& before,
                                         PendingReport& out) {
    out = PendingReport{};
    out.trsId = trsId.IsNumber() ? trsId.Int() : 0;
    out.word = "IZD";
    out.kind = "D";
    out.figures = figures;
    out.lastZ = before.answered ? before.lastZ : -1;
    out.dayCents = before.answered ? before.dayCents : -1;
    out.id = DBREPORTOPEN(out);
    if (out.id == 0) LogLine("Dnevni izvestaj nije moguce upisati u dnevnik");
    return out.id;
}

bool DispatchingDriver::StoreReport(const PendingReport& report, const Value& note) {
    return DBREPORTSTORE(report, note, ReportAnswer(report.word, report.figures)) != 0;
}

void DispatchingDriver::CloseReport(const PendingReport& report, bool unknown) {
    DBREPORTCLOSE(report.id,
                  report.word + (unknown ? std::string(";F;") + kOutcomeUnknown : std::string(kDailyFailed)));
}

std::optional<Figures> DispatchingDriver::RanReportFigures(const PendingReport& report) { return Figures(report.figures); }

bool DispatchingDriver::SettleReports() {
    const std::vector<PendingReport> open = DBREPORTSPENDING();
    if (open.empty()) return true;
    for (size_t i = 0; i + 1 < open.size(); ++i) {
        CloseReport(open[i], true);
        LogLine("Dnevni izvestaj " + std::to_string(open[i].id) + ": ishod ostaje nepoznat");
    }
    const PendingReport& latest = open.back();
    const std::string which = "Dnevni izvestaj " + std::to_string(latest.id) + " (zahtev " +
                              std::to_string(latest.trsId) + "): ";
    const DeviceView now = DevicePresent() ? View() : DeviceView{};
    if (!now.answered) {
        LogLine(which + "uredjaj se ne odaziva, ishod se utvrdjuje kasnije");
        return false;
    }
    switch (DailyReportRan(latest, now)) {
        case ReportRan::Yes: {
            // Stored and answered only with the figures the device gives for it.
            const std::optional<Figures> figures = RanReportFigures(latest);
            if (!figures) {
                LogLine(which + "izvrsen, uredjaj se ne odaziva, iznosi se utvrdjuju kasnije");
                return false;
            }
            if (figures->values.Len() == 0) {
                CloseReport(latest, true);
                LogLine(which + "izvrsen, iznosi izvestaja nisu poznati: ishod nepoznat");
                break;
            }
            PendingReport ran = latest;
            ran.figures = figures->values;
            if (!StoreReport(ran, Value("Izvestaj utvrdjen naknadno"))) {
                LogLine(which + "izvrsen, ali nije upisan");
                return false;
            }
            LogLine(which + "izvrsen, upisan naknadno");
            break;
        }
        case ReportRan::No:
            CloseReport(latest, false);
            LogLine(which + "nije izvrsen");
            break;
        case ReportRan::Unknown:
            CloseReport(latest, true);
            LogLine(which + "ishod nepoznat");
            break;
    }
    return true;
}

bool DispatchingDriver::MirrorFollowsDevice() {
    if (!MirrorNamesItsDevice() || (mirrorChecked_ && !doubt_)) return true;
    MirrorOwner device;
    // A device that does not tell who it is does not stop the till: it is
    // asked again at the next receipt.
    if (!AskIdentity(device)) return true;
    MirrorOwner mirror;
    const bool recorded = DBMIRROROWNER(mirror);
    if (recorded && mirror == device) {
        mirrorChecked_ = true;
        return true;
    }
    // Another device, or none recorded yet (a new database, or the first
    // start of a version that records it): its own table is read, from an
    // empty mirror when the mirror is known to be another device's.
    LogLine("Tabela artikala se \x9F" "ita iz ure\xD0" "aja " + device.model + " " + device.taxNumber + " " +
            device.fiscalMemory);
    if (!TableReadWhole(ReadTableFrom(recorded && ReadsAnotherTableFromEmpty() ? MirrorStart::Empty : MirrorStart::Kept))) {
        LogLine("Tabela artikala nije pro\x9Fitana iz ure\xD0" "aja");
        return false;
    }
    if (!DBSETMIRROROWNER(device)) return false;
    mirrorChecked_ = true;
    return true;
}

Value DispatchingDriver::ReadTableFrom(MirrorStart start) {
    mirrorStart_ = start;
    const Value all = PluGetAll();
    mirrorStart_ = MirrorStart::Kept;
    return all;
}

Value DispatchingDriver::ReadArticleTable() {
    if (!MirrorNamesItsDevice() || !ReadsAnotherTableFromEmpty() || (mirrorChecked_ && !doubt_)) return PluGetAll();
    MirrorOwner device, mirror;
    const bool known = KnownIdentity(device);
    const bool another = known && DBMIRROROWNER(mirror) && !(mirror == device);
    if (another)
        LogLine("Tabela artikala se \x9F" "ita iz ure\xD0" "aja " + device.model + " " + device.taxNumber + " " +
                device.fiscalMemory + ", bez artikala drugog ure\xD0" "aja");
    const Value all = ReadTableFrom(another ? MirrorStart::Empty : MirrorStart::Kept);
    // The mirror is this device's now; the first receipt still asks who is
    // on the port, as after every Open.
    if (known && TableReadWhole(all)) DBSETMIRROROWNER(device);
    return all;
}

}  // namespace tervan
