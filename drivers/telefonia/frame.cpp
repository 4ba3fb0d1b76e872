/*
 * Turns commands and number fields into checked request frames, and cuts the incoming byte stream
 * back into replies. Pack builds a request around the check from CalcBCC, with number fields first
 * made into text by ToPrice, ToQuant and ToByte. On the way back Incoming only finds where frames
 * begin and end; Unpack verifies the check, so a frame from Next may still prove Broken.
 * SplitFields then relies on Unpack having made FEh the one separator.
 */
#include "drivers/telefonia/frame.h"

#include <cmath>
#include <cstdint>

#include "core/text.h"

namespace tervan::bingo {

std::string CalcBCC(std::string_view text) {
    // For "*q": FFh ^ 2Ah = D5h, then D5h ^ 71h = A4h, giving "A4".
    uint8_t x = 0xFF;
    for (char c : text) x ^= static_cast<uint8_t>(c);
    static const char digits[] = "0123456789ABCDEF";
    return {digits[x >> 4], digits[x & 0x0F]};
}

std::string Pack(std::string_view command, const Fields& fields) {
    std::string body(command);
    for (const Field& f : fields) {
        char end;
        switch (f.kind) {
            case '@': end = '\t'; break;
            case '*': end = '\n'; break;
            case '^': end = kFieldEnd; break;
            default: continue;
        }
        for (char c : f.text) {
            const auto b = static_cast<uint8_t>(c);
            body += (b < 0x20 || b == 0x7F || b == 0xFE) ? ' ' : c;
        }
        body += end;
    }
    std::string frame(kStart);
    frame += body;
    // The check covers the command, texts and terminators, but neither marker; Unpack checks the
    // same span.
    frame += CalcBCC(body);
    frame += kEnd;
    return frame;
}

Reply Unpack(std::string_view collected) {
    Reply r;
    const size_t end = collected.find(kEnd);
    // An end marker at offset 0 or 1 leaves no room for a start, and the subtraction below would
    // wrap.
    if (end == std::string_view::npos || end < kStart.size()) return r;
    const size_t start = collected.rfind(kStart, end - kStart.size());
    if (start == std::string_view::npos) return r;
    // From the command to the check, both included.
    const std::string_view frame = collected.substr(start + kStart.size(), end - start - kStart.size());
    // Two command bytes and two check digits at least, which also keeps the substr calls below in
    // range.
    if (frame.size() < 4) return r;
    const std::string_view body = frame.substr(0, frame.size() - 2);
    if (CalcBCC(body) != frame.substr(frame.size() - 2)) return r;

    if (body.substr(0, 2) == "#Z") {
        // The code is written from the seventh byte of the frame on.
        const std::string_view code = body.size() > 4 ? body.substr(4) : std::string_view();
        size_t digits = 0;
        while (digits < code.size() && digits < 9 && code[digits] >= '0' && code[digits] <= '9') ++digits;
        if (digits == 0) return r;
        r.code = std::stoi(std::string(code.substr(0, digits)));
        r.kind = r.code > 0 ? Reply::Refused : Reply::Data;
        return r;
    }
    r.kind = Reply::Data;
    r.data.assign(body.substr(2));
    for (char& c : r.data)
        if (c == '\t' || c == '\n') c = kFieldEnd;
    return r;
}

void Incoming::Add(std::string_view bytes) {
    // What was taken apart is let go of now and then.
    if (at_ > 4096 && at_ * 2 > got_.size()) {
        // Erasing only when over half is used up keeps the copying small; taken_ still counts the
        // erased bytes.
        got_.erase(0, at_);
        at_ = 0;
    }
    got_.append(bytes);
    taken_ += bytes.size();
}

std::optional<Incoming::Piece> Incoming::Next() {
    if (at_ >= got_.size()) return std::nullopt;
    Piece p;
    if (got_[at_] != kEsc) {
        p.byte = got_[at_++];
        return p;
    }
    // A lone ESC at the end waits: the next byte decides what it begins.
    if (at_ + 1 >= got_.size()) return std::nullopt;
    if (got_[at_ + 1] == '\\') {
        at_ += 2;
        p.kind = Piece::Stray;
        return p;
    }
    if (got_[at_ + 1] != 'P') {
        // Only the ESC is given out, so in ESC ESC "P" the second one can still begin a frame.
        p.byte = got_[at_++];
        return p;
    }
    const size_t end = got_.find(kEnd, at_ + kStart.size());
    if (end == std::string::npos) return std::nullopt;
    // A start marker inside is a frame begun anew: the bytes before it were noise.
    const size_t start = got_.rfind(kStart, end - kStart.size());
    p.kind = Piece::Frame;
    p.frame = got_.substr(start, end + kEnd.size() - start);
    at_ = end + kEnd.size();
    return p;
}

bool Incoming::InFrame() const {
    return at_ < got_.size() && got_[at_] == kEsc && (at_ + 1 == got_.size() || got_[at_ + 1] == 'P');
}

bool RepliesWithData(std::string_view command) {
    for (std::string_view c : {"$c", "$v", "$s", "$t", "*u", "$b"})
        if (command == c) return true;
    return false;
}

Value SplitFields(const std::string& data) { return PARSESTRING(Value(data), Value(std::string(1, kFieldEnd))); }

namespace {

std::optional<std::string> Scaled(const Value& v, int places, size_t width) {
    // Below 1e15 even thousandths stay within 1e18, which fits 64 bits.
    if (!v.IsNumber() || !std::isfinite(v.Num()) || std::fabs(v.Num()) >= 1e15) return std::nullopt;
    std::string text = std::to_string(ToScaled(v.Num(), places));
    // As a price, 999999.99 gives "99999999" and fits; 1000000 needs nine characters and is
    // refused, not cut.
    if (text.size() > width) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> ToPrice(const Value& amount) { return Scaled(amount, 2, 8); }
std::optional<std::string> ToQuant(const Value& quantity) { return Scaled(quantity, 3, 8); }
std::optional<std::string> ToByte(const Value& number) { return Scaled(number, 0, 3); }

}  // namespace tervan::bingo
