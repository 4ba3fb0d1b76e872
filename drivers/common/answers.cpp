/*
 * Builds the texts that drivers answer with. A verdict starts in Closed, Failed or Unknown,
 * gathers notes through chained calls that return the same object, and Text joins the parts with
 * semicolons, the notes last and in call order.
 */
#include "drivers/common/answers.h"

#include "core/numconv.h"

namespace tervan {

std::string UnsyncedText(int64_t left) {
    return "Racun nije moguce izdati, postoji " + std::to_string(left) + " ne sinhronizovan(ih) artikal(a)";
}

std::string WaitCutByStop(const std::string& className, const std::string& command) {
    // The bytes are code page 852, and the literals are split because a hex escape would otherwise
    // take the following e or a as another of its digits.
    return "[" + className + ":" + command + "] \xAC" "ekanje odgovora ure\xD0" "aja prekinuto: program se zatvara";
}

Value Money(int64_t cents) { return Value::Number(static_cast<double>(cents) / 100.0, 2); }

std::string MoneyText(int64_t cents) { return NTRIM(Money(cents)); }

ReceiptVerdict ReceiptVerdict::Closed(const std::string& number) {
    ReceiptVerdict v;
    v.kind = Kind::Closed;
    v.number = number;
    return v;
}

ReceiptVerdict ReceiptVerdict::Failed(int64_t number, const std::string& reason) {
    ReceiptVerdict v;
    v.kind = Kind::Failed;
    if (number > 0) v.number = std::to_string(number);
    v.reason = reason;
    return v;
}

ReceiptVerdict ReceiptVerdict::Unknown(int64_t number, const std::string& reason) {
    // Text writes F for an unknown outcome too, so in the finished answer only the reason tells it
    // from a failure.
    ReceiptVerdict v = Failed(number, reason);
    v.kind = Kind::Unknown;
    return v;
}

ReceiptVerdict& ReceiptVerdict::Note(const std::string& note) {
    notes.push_back(note);
    return *this;
}

ReceiptVerdict& ReceiptVerdict::CashAdded(int64_t cents) {
    return Note("Sa automatskim dodavanjem gotovine od " + MoneyText(cents) + " dinara");
}

ReceiptVerdict& ReceiptVerdict::CashPaid(int64_t cents) {
    return Note("Sa automatskim gotovinskim placanjem od " + MoneyText(cents) + " dinara");
}

ReceiptVerdict& ReceiptVerdict::Refused(const std::string& lines) {
    if (!lines.empty()) Note(kRefusedLines + lines);
    return *this;
}

ReceiptVerdict& ReceiptVerdict::FinishedInCash(int64_t cents) {
    if (cents <= 0) return *this;
    // This drops every earlier note, so Refused has to be called afterwards, as FinishInCash does.
    notes.clear();
    return CashPaid(cents);
}

std::string ReceiptVerdict::Text() const {
    // Closed("15") with the note x gives PFI;T;15;x, and Failed(0, "r") gives PFI;F;r.
    std::string out = IsClosed() ? "PFI;T" : "PFI;F";
    if (!number.empty()) out += ";" + number;
    if (!IsClosed()) out += ";" + reason;
    for (const std::string& note : notes) out += ";" + note;
    return out;
}

std::string ReceiptFailed(int64_t number, const std::string& reason) {
    return ReceiptVerdict::Failed(number, reason).Text();
}

}  // namespace tervan
