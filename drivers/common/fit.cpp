#include "drivers/common/fit.h"

#include <algorithm>
#include <cmath>

#include "core/numconv.h"
#include "core/text.h"

namespace tervan {

namespace {

// Beyond this a number is no amount or quantity of any device, and its
// scaled form could no longer be held exactly.
constexpr double kNumberLimit = 1e15;

// The number of a field in whole units of 10^-places; false when it is not
// a number (the reader refuses it); `huge` when it is out of all range.
bool Scaled(const Value& fields, size_t i, int places, int64_t& out, bool& huge) {
    const std::string text = fields.At(i).Str();
    // An empty field is no number either: the reader names it.
    if (text.find_first_not_of(" \t\r\n\x1A") == std::string::npos || !IsNumberOrBlank(text)) return false;
    const double v = ParseNumber(text).Num();
    if (!std::isfinite(v) || std::fabs(v) >= kNumberLimit) {
        huge = true;
        return true;
    }
    out = ToScaled(v, places);
    return true;
}

}  // namespace

bool LineAmount(int64_t milli, int64_t cents, int64_t& amount) {
    const std::optional<int64_t> a = LineCents(milli, cents);
    if (!a) return false;
    amount = *a;
    return true;
}

void CapNonCash(int64_t due, int64_t& cheque, int64_t& card) {
    const int64_t left = std::max<int64_t>(due, 0);
    card = std::min(card, left);
    cheque = std::min(cheque, left - std::max<int64_t>(card, 0));
}

ReceiptRules ReceiptFit::Rules(ReceiptRules rules) {
    render_ = rules.render;
    auto own = std::move(rules.checkLine);
    rules.checkLine = [this, own](const Value& fields) -> std::string {
        if (own)
            if (std::string answer = own(fields); !answer.empty()) return answer;
        return Line(fields);
    };
    return rules;
}

std::string ReceiptFit::Refused(const char* why, const Value& fields) const {
    if (render_) return why + render_(fields);
    std::string out;
    for (size_t i = 1; i <= fields.Len(); ++i) out += (i > 1 ? "," : "") + fields.At(i).Str();
    return why + EchoedText(std::move(out));
}

std::string ReceiptFit::Line(const Value& fields) {
    const std::string word = fields.At(1).Str();
    if (word == "PRO" && fields.Len() == 6) {
        int64_t milli = 0, cents = 0;
        bool huge = false;
        // A field that is no number is the reader's to refuse.
        if (!Scaled(fields, 5, 3, milli, huge) || !Scaled(fields, 6, 2, cents, huge)) return "";
        if (huge) return Refused("PFI;F;Nevalidan iznos:", fields);
        if (std::llabs(milli) > limits_.quantityMilli || (milli < 0 && !limits_.voids))
            return Refused("PFI;F;Nevalidna kolicina:", fields);
        // A price below 0 is no article's: the programming of its article
        // refuses it before anything is sold, or this check does.
        if (cents < 0) return limits_.articlesRefuseNegative ? "" : Refused("PFI;F;Nevalidan iznos:", fields);
        if (cents > limits_.priceCents) return Refused("PFI;F;Nevalidan iznos:", fields);
        int64_t amount = 0;
        if (!LineAmount(milli, cents, amount) || std::llabs(amount) > limits_.lineCents)
            return Refused("PFI;F;Nevalidan iznos:", fields);
        // A void takes back what this receipt sold of the same article (code,
        // name and price) before it, and no more: names in the form the
        // article's identity takes them.
        const std::string key = ArticleNameForm(fields.At(2).Str()) + '\x01' + ArticleNameForm(fields.At(3).Str()) +
                                '\x01' + std::to_string(cents);
        int64_t& held = sold_[key];
        if (milli < 0 && held + milli < 0) return Refused("PFI;F;Storno bez prodaje na isecku:", fields);
        held += milli;
        // Each step is bounded by the line's limit, the total by its own.
        total_ += amount;
        if (total_ < 0 || total_ > std::min(limits_.totalCents, limits_.paymentCents))
            return Refused("PFI;F;Nevalidan iznos:", fields);
        if (milli != 0) sells_ = true;
    } else if (word == "UPL" && fields.Len() == 4 && !paid_) {
        // Only the first payment line pays the receipt.
        int64_t cents[3] = {};
        bool huge = false;
        for (size_t i = 2; i <= 4; ++i)
            if (!Scaled(fields, i, 2, cents[i - 2], huge)) return "";
        paid_ = true;
        if (huge) return Refused("PFI;F;Nevalidan iznos:", fields);
        for (int64_t c : cents)
            if (c < 0 || c > limits_.paymentCents) return Refused("PFI;F;Nevalidan iznos:", fields);
    }
    return "";
}

std::string ReceiptFit::Whole(const ReceiptLines&) const {
    // A receipt of lines that all sell nothing is the receipt steps' to
    // answer (no line is sent); one that sells and totals 0.00 opens on the
    // device and must be closable there.
    if (sells_ && total_ == 0 && !limits_.closesZero)
        return Refused("PFI;F;Nevalidan iznos:", Value::NewArray({Value("UKUPNO"), Value(0)}));
    return "";
}

ArticleNamer DeviceArticleName(bool nameOnly, int width, std::function<std::string(const std::string&)> letters) {
    return [nameOnly, width, letters = std::move(letters)](const std::string& code, const std::string& name) {
        return nameOnly ? FPNAZIV(letters(name), Value(width)) : FPNAZIV(letters(code), letters(name), Value(width));
    };
}

std::string ReadFittingReceipt(const Value& lines, const ArticleNamer& nameOf, const ReceiptLimits& limits,
                               ReceiptLines& receipt, const ReceiptRules& rules) {
    ReceiptFit fit(limits);
    std::string answer = ParseReceiptLines(lines, nameOf, receipt, fit.Rules(rules));
    if (answer.empty()) answer = fit.Whole(receipt);
    return answer;
}

std::string CheckSellableReceipt(int64_t number, const ReceiptItems& items, const std::string& twoPrices) {
    std::string answer = CheckStoredReceipt(number, twoPrices);
    if (!answer.empty()) return answer;
    std::string none;  // the lines of no quantity, "1,3"
    bool sellable = false;
    for (size_t i = 1; i <= items.size(); ++i) {
        if (ToScaled(items.lines[i - 1].quantity, 3) != 0)
            sellable = true;
        else
            none += (none.empty() ? "" : ",") + std::to_string(i);
    }
    if (sellable) return "";
    NoteAllLines(number, false);
    return ReceiptVerdict::NoneSold(number, none).Text();
}

}  // namespace tervan
