// Clock, identity and settings; header lines, customer display, drawer,
// paper feed and the non-fiscal text.
//
//   02h  read the clock          reply: 8-byte time stamp
//   03h  read the identity       reply: 8 number, 8 fiscal module, 9 tax number
//   6Fh  read the settings       reply: speed, second word, option word (4 bytes each)
//   6Eh  write the settings      data as 6Fh's reply
//   16h  header lines (long)     11 entries of 43 bytes: 7Fh + 42 chars, or FFh + 42 blanks
//   21h  display (long)          two lines of 20 Latin characters
//   24h  open the drawer
//   1Ch  feed one line
//   1Ah  non-fiscal line (long)  flag (00h more follow, 01h last), FFh, 32 chars
#include <algorithm>

#include "base/codepage.h"
#include "base/message.h"
#include "core/numconv.h"
#include "drivers/hcp/tables.h"
#include "drivers/hcp/tp2ds.h"

namespace tervan {

using namespace hcp;

namespace {

// Text bytes as the device sends them, without the 00h padding.
std::string Unpadded(const Value& v) {
    std::string s = v.Str();
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    return s;
}

constexpr size_t kHeaderLines = 11;

}  // namespace

DispatchingDriver::ClockReading TP2DS::GetClk() {
    if (Message(0x02) && link_.cBuffer.size() >= 8) {
        Value stamp = Extract(link_.cBuffer, {{8, 'D'}})[0];
        // A clock value that is no date is no reading.
        if (!stamp.At(1).Dt().Blank()) return {true, stamp.At(1).Dt(), stamp.At(2).Str()};
    }
    return {false, Date(), "__:__:__"};
}

DispatchingDriver::Identity TP2DS::GetSts() {
    if (!Message(0x03)) return {false, Value(""), Value("")};
    std::vector<Value> f = Extract(link_.cBuffer, {{8, 'N'}, {8, 'C'}, {9, 'C'}});
    return {true, Value(Unpadded(f[2])), Value(Unpadded(f[1]))};
}

std::optional<TP2DS::Options> TP2DS::GetOpt() {
    if (!Message(0x6F) || link_.cBuffer.size() < 12) return std::nullopt;
    Options o;
    o.speed = static_cast<uint32_t>(UnpackUnsigned(link_.cBuffer.substr(0, 4)));
    o.second = static_cast<uint32_t>(UnpackUnsigned(link_.cBuffer.substr(4, 4)));
    o.fields = SplitOptions(static_cast<uint32_t>(UnpackUnsigned(link_.cBuffer.substr(8, 4))));
    return o;
}

bool TP2DS::SetOpt(std::optional<uint32_t> speed, std::optional<uint32_t> second,
                   const std::vector<std::pair<int, uint32_t>>& changes) {
    std::optional<Options> now = GetOpt();
    if (!now) return false;
    const uint32_t newSpeed = speed.value_or(now->speed);
    OptionList fields = now->fields;
    for (int p = 1; p <= 11; ++p) {
        auto it = std::find_if(changes.begin(), changes.end(), [p](const auto& c) { return c.first == p; });
        if (it != changes.end()) fields[static_cast<size_t>(p - 1)] = it->second;
    }
    std::optional<uint32_t> word = JoinOptions(fields);
    if (!word) return false;  // a value wider than its field is refused, not cut
    // The program goes on at the new speed (the port follows the device), so
    // the warning tells the operator only to switch the device off and on.
    if (newSpeed != now->speed)
        Alert("Trenutna brzina FP-a je postavljena na " + std::to_string(now->speed) + "\r\n" +
                  Utf8ToCp852("FP će biti postavljen na novu brzinu komunikacije ") + std::to_string(newSpeed) +
                  "Posle klika na OK, ugasite i upalite FP.",
              "Upozorenje [" + ClassName() + ":SetOpt]");
    if (!Message(0x6E, {*PackUnsigned(newSpeed, 4), *PackUnsigned(second.value_or(now->second), 4),
                        *PackUnsigned(*word, 4)}))
        return false;
    if (newSpeed != now->speed && oComm) {
        // The device speaks the new speed from now on: the port follows it.
        oComm->Baud = static_cast<int>(newSpeed);
        if (lConnected) {
            oComm->DisConnect();
            lConnected = oComm->Connect();
        }
    }
    return true;
}

bool TP2DS::SetAdv(const Value& lines) {
    std::string block;
    const size_t used = std::min(lines.Len(), kHeaderLines);
    for (size_t i = 1; i <= used; ++i) block += '\x7F' + DeviceText(DispatchingDriver::FieldText(lines.At(i)), 42);
    for (size_t i = used; i < kHeaderLines; ++i) block += '\xFF' + std::string(42, ' ');
    return Message(0x16, {block}, Form::Long);
}

bool TP2DS::DspOut(const std::string& line1, const std::string& line2) {
    return Message(0x21, {ToDevice(line1, false, 20), ToDevice(line2, false, 20)}, Form::Long);
}

bool TP2DS::OpnDrw() { return Message(0x24); }

bool TP2DS::LineFeed(const Value& count, const Value&) {
    const int64_t n = count.IsNil() ? 1 : count.Int();
    for (int64_t i = 1; i <= n; ++i)
        // Paper out or the head lifted is waited out and the line fed again;
        // a feed that did not happen is not reported as done.
        if (!SendPassing(0x1C, {}).Ok()) return false;
    return true;
}

DispatchingDriver::Treasury TP2DS::Treasur(const Value&) {
    // The device takes no cash in or out through this driver.
    return {false, {Value(0), Value(0), Value(0)}};
}

bool TP2DS::CloseText() {
    const hcp::Reply r = SendPassing(0x1A, {std::string("\x01\xFF") + std::string(32, ' ')}, Form::Long);
    if (r.Ok()) textOpen_ = false;
    return r.Ok();
}

std::string TP2DS::DocText(const Value& lines) {
    const size_t n = lines.Len();
    if (n == 0) return "F";
    // A text left open would take these lines as its own.
    if (textOpen_ && !CloseText()) return "F";
    for (size_t i = 1; i <= n; ++i) {
        const std::string data = std::string(1, i == n ? '\x01' : '\x00') + '\xFF' +
                                 DeviceText(DispatchingDriver::FieldText(lines.At(i)), 32);
        // A printer problem that passes is waited out and the line sent again.
        const hcp::Reply r = SendPassing(0x1A, {data}, Form::Long);
        if (!r.Ok()) {
            // The text is open once a line was taken (or may have been).
            if (i > 1 || r.Result() == Outcome::Unknown) textOpen_ = true;
            return "F";
        }
    }
    textOpen_ = false;
    return "T";
}

}  // namespace tervan
