// HCP emulator: frames, the link layer and the test-facing surface.  The
// commands themselves are in hcp_device.cpp.
#include "emulators/hcp.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include "base/clock.h"

namespace tervan::emu {

namespace hcp {

// The sum is kept modulo 65536. The loop variable is unsigned char so that bytes from 80h up count
// as 128 to 255 and not as negative numbers.
uint16_t Sum(std::string_view bytes) {
    unsigned s = 0;
    for (unsigned char c : bytes) s += c;
    return static_cast<uint16_t>(s & 0xFFFF);
}

namespace {
// Appends the BCC with its high byte first, unlike the length of a long frame, which goes low byte
// first. The leading 02 or 03 is not summed, so f must already hold that marker.
std::string Close(std::string f) {
    uint16_t s = Sum(std::string_view(f).substr(1));
    f += static_cast<char>(s >> 8);
    f += static_cast<char>(s & 0xFF);
    return f;
}
}  // namespace

// The length counts the command byte too: command 65h without data becomes 02 01 65 00 66. One
// length byte holds at most 254 bytes of data; with more it wraps, so Frame chooses the form for
// callers who don't know the size.
std::string ShortFrame(uint8_t cmd, std::string_view data) {
    std::string f;
    f += '\x02';
    f += static_cast<char>((data.size() + 1) & 0xFF);
    f += static_cast<char>(cmd);
    f.append(data);
    return Close(std::move(f));
}

// Same layout with a two-byte length, low byte first: 300 bytes of data give a length of 301,
// written 2D 01.
std::string LongFrame(uint8_t cmd, std::string_view data) {
    std::string f;
    f += '\x03';
    f += Le(data.size() + 1, 2);
    f += static_cast<char>(cmd);
    f.append(data);
    return Close(std::move(f));
}

// 254 bytes of data still fit the short form (length 255); 255 bytes go out in the long one.
std::string Frame(uint8_t cmd, std::string_view data) {
    return data.size() + 1 <= 255 ? ShortFrame(cmd, data) : LongFrame(cmd, data);
}

// Writes exactly width bytes; higher bytes of a value that does not fit are dropped without
// notice.
std::string Le(uint64_t value, int width) {
    std::string s;
    for (int i = 0; i < width; ++i) {
        s += static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return s;
}

// Reads from the last byte, the most significant, down to the first. Empty input gives 0, and
// beyond eight bytes the most significant ones are shifted out.
uint64_t FromLe(std::string_view bytes) {
    uint64_t v = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

namespace {
// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int y, int m, int d) {
    // January and February count as months of the year before, so a leap day falls at the end of
    // the counted year. For 2000-01-01, y becomes 1999, era 4, yoe 399, doy 306 and doe 146037: 4
    // * 146097 + 146037 - 719468 = 10957.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
constexpr int64_t kEpoch2000 = 10957;  // days from 1970-01-01 to 2000-01-01
}  // namespace

// Milliseconds since 2000-01-01 00:00, with no time zone applied and no check of the fields.
// 2000-01-02 00:00:01 gives 86401000. A date before 2000 would turn negative and wrap to a huge
// unsigned value. Because days is 64 bits wide, the whole product is computed without overflow.
uint64_t DeviceMs(int year, int month, int day, int hour, int minute, int second) {
    int64_t days = DaysFromCivil(year, month, day) - kEpoch2000;
    return static_cast<uint64_t>(((days * 24 + hour) * 60 + minute) * 60 + second) * 1000;
}

// The result can be longer than the input, since one device code may stand for two letters (141
// gives "Lj"), so column widths must be measured after the conversion. Codes from both sets may
// give the same text: 92 and 158 both give D0h.
std::string To852(std::string_view deviceText) {
    // Device letters of both sets; letters that are plain ASCII on the
    // device pass unchanged.
    struct Row {
        unsigned char code;
        const char* text;
    };
    static const Row rows[] = {
        // Cyrillic capitals
        {132, "B"}, {133, "V"}, {134, "G"}, {135, "D"}, {136, "\xD1"}, {137, "\xA6"}, {138, "Z"},
        {139, "I"}, {140, "L"}, {141, "Lj"}, {142, "N"}, {143, "Nj"}, {144, "P"}, {145, "R"},
        {146, "S"}, {147, "\x8F"}, {148, "U"}, {149, "F"}, {150, "H"}, {151, "C"}, {152, "\xAC"},
        {153, "D\xA7"}, {127, "\xE6"},
        // Cyrillic small letters
        {154, "b"}, {155, "v"}, {156, "g"}, {157, "d"}, {158, "\xD0"}, {159, "\xA7"}, {160, "z"},
        {161, "i"}, {162, "l"}, {163, "lj"}, {164, "n"}, {165, "nj"}, {166, "p"}, {167, "r"},
        {168, "s"}, {169, "\x86"}, {170, "u"}, {171, "f"}, {172, "h"}, {173, "c"}, {174, "\x9F"},
        {175, "d\xA7"}, {176, "\xE7"},
        // Latin national letters
        {126, "\xD1"}, {92, "\xD0"}, {131, "\xA6"}, {123, "\xA7"}, {128, "\x8F"}, {91, "\x86"},
        {129, "\xAC"}, {93, "\x9F"}, {130, "\xE6"}, {125, "\xE7"},
    };
    std::string r;
    for (unsigned char c : deviceText) {
        const Row* hit = nullptr;
        // The scan runs through the whole table, so with a duplicate code the last row would win;
        // keep the codes unique.
        for (const Row& row : rows)
            if (row.code == c) hit = &row;
        if (hit)
            r += hit->text;
        else
            r += static_cast<char>(c);
    }
    return r;
}

}  // namespace hcp

// ---------------------------------------------------------------- models

HcpModel HcpModel::P2DS() {
    // Fields a profile does not set keep the defaults of HcpModel; this holds for the other models
    // too.
    HcpModel m;
    m.name = "P2DS";
    m.maxPlu = 3000;
    m.nameWidth = 32;
    m.pageRecords = 4;
    m.fiscalModule = "PD100001";
    m.taxNumber = "101234567";
    return m;
}

HcpModel HcpModel::Flexi() {
    HcpModel m;
    m.name = "Flexi";
    m.maxPlu = 10000;
    m.nameWidth = 32;
    m.pageRecords = 8;
    m.padNames = true;
    m.fiscalModule = "FX200002";
    m.taxNumber = "102345678";
    return m;
}

HcpModel HcpModel::Secunda() {
    HcpModel m;
    m.name = "Secunda";
    m.maxPlu = 1000;
    m.nameWidth = 30;
    m.pageRecords = 3;
    // With this set, TakeFrame sends an error whose form is Auto as a two-byte status instead of a
    // 7Fh frame, whatever its code.
    m.statusErrors = true;
    m.fiscalModule = "SC300003";
    m.taxNumber = "103456789";
    m.speed = 19200;
    return m;
}

// Upper and lower case are treated alike. An unknown name is no error but yields the P2DS, so a
// misspelt model goes unnoticed here. The cast to unsigned char is needed because toupper is
// undefined for negative values.
HcpModel HcpModel::ByName(std::string_view name) {
    std::string n;
    for (char c : name) n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (n == "FLEXI") return Flexi();
    if (n == "SECUNDA") return Secunda();
    return P2DS();
}

// ---------------------------------------------------------------- emulator

namespace {
// Reads the program clock, which can be exchanged, so two readings may be subtracted only if they
// came from the same clock; clockOf_ keeps track of that.
int64_t MonoMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::Get().Mono().time_since_epoch()).count();
}
}  // namespace

HcpEmulator::HcpEmulator(HcpModel model) : model_(std::move(model)) {
    settings_.speed = model_.speed;
    taxDefined_.fill(true);
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The device clock starts at the computer's system time without a local offset, moved from the
    // 1970 epoch to the 2000 one. From then on only MonoMs moves it.
    clockBase_ = static_cast<uint64_t>(now) - 10957ULL * 86400000ULL;  // from 1970 to 2000
    clockMono_ = MonoMs();
    clockOf_ = &Clock::Get();
}

// Folds the time elapsed since the last reading into clockBase_, so even this const method changes
// the clock members and has to run under m_. With base 1000 and mono 50, a reading at mono 80
// returns 1030 and stores 1030 and 80. If the monotonic value steps back, device time stands
// still.
uint64_t HcpEmulator::NowMs() const {
    const int64_t mono = MonoMs();
    if (clockOf_ != &Clock::Get()) {
        // Another program clock was installed: the device time goes on from where it stood.
        clockOf_ = &Clock::Get();
        clockMono_ = mono;
    }
    if (mono > clockMono_) {
        clockBase_ += static_cast<uint64_t>(mono - clockMono_);
        clockMono_ = mono;
    }
    return clockBase_;
}

namespace {
// The name under which line faults are armed and looked up. Command 0 gives a string of one zero
// byte, which stays distinct from the empty string for kAnyCommand.
std::string Key(int cmd) { return cmd == HcpEmulator::kAnyCommand ? std::string() : std::string(1, static_cast<char>(cmd)); }

// One byte of a frame damaged so that its BCC fails: the first data byte,
// or with no data the BCC's low byte.
void Garble(Unit& frame) {
    // The head is the marker and the length. It is left intact, as is the command, so a receiver
    // still finds the end of the frame and only the sum is wrong.
    const std::size_t head = frame[0] == 0x03 ? 3 : 2;
    // Without data a frame is head + 3 bytes long: the command and two BCC bytes. For 02 01 65 00
    // 66 the test 5 > 5 fails and the last byte turns from 66 to 67.
    const std::size_t at = frame.size() > head + 3 ? head + 1 : frame.size() - 1;
    frame[at] = static_cast<char>(frame[at] ^ 0x01);
}
}  // namespace

// Input may come in pieces of any size: it collects in in_ and Take uses what is complete. While
// the cable is out, a half-received frame is dropped as well, so it cannot join up with later
// bytes.
void HcpEmulator::Receive(std::string_view in, std::vector<Unit>& out) {
    std::lock_guard lock(m_);
    if (!Plugged()) {
        in_.clear();
        return;
    }
    in_.append(in);
    Take(out);
}

// Needs m_ held by the caller, which is Receive or Own. The loop ends when the input is used up, a
// frame is incomplete or a command makes the device busy; whatever is not consumed stays in in_
// for the next call.
void HcpEmulator::Take(std::vector<Unit>& out) {
    std::size_t i = 0;
    while (i < in_.size() && !busy_) {
        const auto b = static_cast<unsigned char>(in_[i]);
        if (b == 0x06) {
            // Only the first 06 after a reply counts; further ones are swallowed without effect.
            if (awaitAck_) {
                journal_[lastExchange_].acknowledged = true;
                awaitAck_ = false;
            }
            ++i;
        } else if (b == 0x0F) {
            // The driver wants the reply again; a device gives it three more tries.
            if (awaitAck_ && resends_ < 3) {
                // awaitAck_ is still set here, so SendReply does not reset the counter and the
                // fourth 0Fh in a row gets no answer. Passing true to SendBent keeps a Late fault
                // from delaying the repeat too.
                ++resends_;
                std::vector<Unit> again;
                SendReply(lastReply_, again);
                SendBent(std::move(again), true, out);
            }
            ++i;
        } else if (b == 0x02 || b == 0x03) {
            const std::size_t head = b == 0x02 ? 2 : 3;
            // Not even the length has arrived yet; the bytes wait in in_ for the rest.
            if (in_.size() - i < head) break;
            std::size_t len = static_cast<unsigned char>(in_[i + 1]);
            if (b == 0x03) len |= static_cast<std::size_t>(static_cast<unsigned char>(in_[i + 2])) << 8;
            // Marker and length, then the counted bytes, then two of BCC: 02 01 65 00 66 gives 2 +
            // 1 + 2 = 5.
            const std::size_t total = head + len + 2;
            if (in_.size() - i < total) break;
            // The view points into in_, so in_ must not change until TakeFrame has finished;
            // consumed bytes are erased only after the loop.
            TakeFrame(std::string_view(in_).substr(i, total), b == 0x03, out);
            i += total;
            if (!Plugged()) {
                // The cable was pulled at this request: nothing after it arrives.
                in_.clear();
                return;
            }
        } else {
            // Bytes outside a frame are skipped one at a time until the next marker or control
            // byte.
            ++garbage_;
            ++i;
        }
    }
    in_.erase(0, i);
}

namespace {
// The commands that need paper: a passing stop refuses them, and with the paper out their reply is
// held back.
bool Prints(uint8_t cmd) {
    switch (cmd) {
    case 0x1A: case 0x1C: case 0x30: case 0x33: case 0x58: case 0x59: case 0x5A: return true;
    default: return false;
    }
}
}  // namespace

// Checks run in a fixed order: length, BCC, line faults, then the armed ignore, NAK and damage
// counts, then refusals; only a request that passes them all is executed. The answer is first
// gathered in after, so that one place can drop it, delay it or send it behind the 06.
void HcpEmulator::TakeFrame(std::string_view frame, bool longForm, std::vector<Unit>& out) {
    // A new request ends the wait for the previous reply's acknowledgement,
    // and a reply still waiting for the paper is given up.
    awaitAck_ = false;
    paperReply_.reset();
    const std::size_t head = longForm ? 3 : 2;
    const std::size_t len = frame.size() - head - 2;
    HcpExchange ex;
    ex.longForm = longForm;
    ex.cmd = len > 0 ? static_cast<uint8_t>(frame[head]) : 0;
    if (len > 0) ex.data = std::string(frame.substr(head + 1, len - 1));
    const uint16_t bcc = static_cast<uint16_t>((static_cast<unsigned char>(frame[frame.size() - 2]) << 8) |
                                               static_cast<unsigned char>(frame[frame.size() - 1]));
    // Stores a copy of ex, so fields must be set before the call; later changes go through
    // journal_[lastExchange_]. It must also run before SendReply, which counts the reply in that
    // entry.
    auto record = [&](HcpExchange::Outcome o) {
        ex.outcome = o;
        journal_.push_back(ex);
        lastExchange_ = journal_.size() - 1;
    };
    // The length is judged before the BCC, so a frame that is too long gets the damaged answer
    // even if its sum is wrong as well.
    if (len == 0 || len > model_.maxRequest) {
        record(HcpExchange::Outcome::Damaged);
        out.push_back(std::string(1, hcp::kDamaged));
        return;
    }
    // Leaves out the marker and the two BCC bytes, the same span Close sums: for 02 01 65 00 66
    // that is 01 + 65 = 66h.
    if (hcp::Sum(frame.substr(1, frame.size() - 3)) != bcc) {
        record(HcpExchange::Outcome::Nak);
        out.push_back(std::string(1, hcp::kNak));
        return;
    }
    // A request stopped here gets no answer and no journal entry.
    if (!Arrive(Key(ex.cmd))) return;
    // Each count uses up one request, and ignoring comes before NAK, NAK before damage. With one
    // of each armed, three requests in a row meet them in that order.
    if (ignore_ > 0) {
        --ignore_;
        record(HcpExchange::Outcome::Ignored);
        return;
    }
    if (nak_ > 0) {
        --nak_;
        record(HcpExchange::Outcome::Nak);
        out.push_back(std::string(1, hcp::kNak));
        return;
    }
    if (damage_ > 0) {
        --damage_;
        record(HcpExchange::Outcome::Damaged);
        out.push_back(std::string(1, hcp::kDamaged));
        return;
    }

    Answer a;
    bool refused = false;
    // Every matching entry passed on the way uses up one of its skips; the first with none left
    // starts its stop, and the entries behind it are not touched.
    for (auto it = passingArmed_.begin(); it != passingArmed_.end(); ++it) {
        if (it->cmd != kAnyCommand && it->cmd != ex.cmd) continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        // The time runs from the arrival of this command, not from the arming. A new stop replaces
        // one still running.
        stop_ = Stop{it->code, it->form, Clock::Get().Mono() + it->lasts};
        passingArmed_.erase(it);
        break;
    }
    if (stop_ && Clock::Get().Mono() >= stop_->until) stop_.reset();
    // Commands that do not print are carried out as usual during a stop.
    if (stop_ && Prints(ex.cmd)) {
        a.error = stop_->code;
        a.form = stop_->form;
        refused = true;
    }
    // A request already refused by a stop does not use up an armed refusal. The first match with a
    // nonzero count applies: a positive count drops by one and the entry goes at zero, while a
    // negative one stays until ClearConditions.
    for (auto it = refusals_.begin(); !refused && it != refusals_.end(); ++it) {
        if ((it->cmd != kAnyCommand && it->cmd != ex.cmd) || it->times == 0) continue;
        a.error = it->code;
        a.form = it->form;
        refused = true;
        if (it->times > 0 && --it->times == 0) refusals_.erase(it);
        break;
    }
    if (!refused) a = Execute(ex.cmd, ex.data);

    // Taken for refused requests too, and kept in replyFault_ because Own and a repeat after 0Fh
    // still need it once this call has returned.
    replyFault_ = TakeAnswerFault(Key(ex.cmd));
    if (replyFault_) ex.bent = replyFault_->kind;
    const bool twice = replyFault_ && replyFault_->kind == AnswerFault::Kind::Twice;
    std::vector<Unit> after;
    if (a.error != 0) {
        ex.error = a.error;
        record(HcpExchange::Outcome::Refused);
        Form form = a.form;
        // On a model without statusErrors, D8h goes out as a 7Fh frame, while D9h and above, and
        // 41h, go out as a status. A form given with the refusal overrides this.
        if (form == Form::Auto)
            form = (model_.statusErrors || a.error >= 0xD9 || a.error == 0x41) ? Form::Status07 : Form::Frame7F;
        if (form == Form::Status07)
            after.push_back(std::string{hcp::kStatus, static_cast<char>(a.error)});
        else
            SendReply(ReplyFrame(hcp::kErrorReply, std::string(1, static_cast<char>(a.error))), after);
    } else if (ex.cmd == 0x65 && model_.presence == HcpPresence::AckOnly) {
        // The presence request is answered by the 06 alone.
        record(HcpExchange::Outcome::Done);
    } else {
        // Only commands that succeeded count here; their statuses go out ahead of the reply.
        if (paperCommands_ > 0) {
            --paperCommands_;
            ex.paperStatuses = paperStatuses_;
            for (int k = 0; k < paperStatuses_; ++k) after.push_back(std::string{hcp::kStatus, '\0'});
        }
        // The command has already been executed; only its reply waits. The first status leaves at
        // once, and Own repeats it until the paper is back.
        const bool waitPaper = paperOut_ && Prints(ex.cmd);
        if (waitPaper) after.push_back(std::string{hcp::kStatus, '\0'});
        record(HcpExchange::Outcome::Done);
        if (waitPaper) {
            // The entry was copied by record just above, so the extra status is counted in the
            // journal itself.
            ++journal_[lastExchange_].paperStatuses;
            paperReply_ = ReplyFrame(model_.replyCommand.value_or(ex.cmd), a.data);
            nextPaperStatus_ = std::chrono::steady_clock::now() + paperEvery_;
        } else {
            SendReply(ReplyFrame(model_.replyCommand.value_or(ex.cmd), a.data), after);
        }
    }
    // The command stays executed and journalled as it was, but nothing of the answer leaves, not
    // even the 06.
    if (!Answering(Key(ex.cmd))) {
        paperReply_.reset();
        return;
    }
    // Comes after execution, so the effects of the command are already in place while the device
    // still looks busy. Skips are counted as for the passing stops.
    for (auto it = busyArmed_.begin(); it != busyArmed_.end(); ++it) {
        if (it->cmd != kAnyCommand && it->cmd != ex.cmd) continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        // Working: what the device has to say leaves when it is done.
        Busy b;
        b.until = Clock::Get().Mono() + it->lasts;
        if (it->ackFirst) {
            out.push_back(std::string(1, hcp::kAck));
            if (twice) out.push_back(std::string(1, hcp::kAck));
        } else {
            b.ack = true;
        }
        // While busy_ is set, Take leaves new input alone; Own sends these units when the time is
        // up.
        b.units = std::move(after);
        busyArmed_.erase(it);
        busy_ = std::move(b);
        Nudge();
        return;
    }
    // The 06 does not pass through SendBent, so a Lost or Garbled fault touches only what follows
    // it.
    out.push_back(std::string(1, hcp::kAck));
    if (twice) out.push_back(std::string(1, hcp::kAck));
    SendBent(std::move(after), false, out);
}

// Does the work that falls due without input: ending a busy spell and serving a reply that waits
// for paper. Returns when it wants to be called again, or nullopt if nothing is pending.
std::optional<TimePoint> HcpEmulator::Own(TimePoint now, std::vector<Unit>& out) {
    std::lock_guard lock(m_);
    if (busy_) {
        const MonoTime at = Clock::Get().Mono();
        if (at < busy_->until) {
            // The program clock may be a test's: look again soon.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(busy_->until - at);
            // The busy time is measured on the program clock but the return value on the caller's,
            // so the wait is cut to 20 ms: with 500 ms left it looks again after 20, with 5 ms
            // left after 5.
            return now + std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(20));
        }
        // busy_ must be empty before Take runs, since Take does nothing while it is set and may
        // itself set a new one.
        Busy done = std::move(*busy_);
        busy_.reset();
        if (done.ack) {
            out.push_back(std::string(1, hcp::kAck));
            if (replyFault_ && replyFault_->kind == AnswerFault::Kind::Twice) out.push_back(std::string(1, hcp::kAck));
        }
        SendBent(std::move(done.units), false, out);
        // What arrived meanwhile is taken now, in order.
        Take(out);
        // A request that had been waiting made the device busy again; its own end has to be
        // scheduled.
        if (busy_) return now;
    }
    if (paperReply_ && Plugged()) {
        std::vector<Unit> units;
        // The reply enters its wait for acknowledgement only now, when it really leaves.
        if (!paperOut_) {
            std::string reply = std::move(*paperReply_);
            paperReply_.reset();
            SendReply(std::move(reply), units);
        } else if (now >= nextPaperStatus_) {
            units.push_back(std::string{hcp::kStatus, '\0'});
            ++journal_[lastExchange_].paperStatuses;
            nextPaperStatus_ = now + paperEvery_;
        }
        SendBent(std::move(units), false, out);
    }
    // Read again because the reply may just have been sent, in which case nothing is left to time.
    if (paperReply_ && Plugged()) return nextPaperStatus_;
    return std::nullopt;
}

bool HcpEmulator::Holding() const {
    std::lock_guard lock(m_);
    return paperReply_.has_value() || busy_.has_value() || Line::Holding();
}

// Applies the request's answer fault to each unit. Garbled changes only frames, since a status has
// no BCC, while Lost, Twice and Late affect statuses as well. The fault is not used up here, so a
// repeated reply is lost, garbled or doubled again.
void HcpEmulator::SendBent(std::vector<Unit> units, bool resend, std::vector<Unit>& out) {
    const auto kind = replyFault_ ? std::optional(replyFault_->kind) : std::nullopt;
    for (Unit& u : units) {
        const bool frame = u[0] == 0x02 || u[0] == 0x03;
        if (kind == AnswerFault::Kind::Lost) continue;
        if (kind == AnswerFault::Kind::Garbled && frame) Garble(u);
        if (kind == AnswerFault::Kind::Twice) out.push_back(u);
        if (kind == AnswerFault::Kind::Late && !resend)
            Hold(std::move(u), replyFault_->pause);
        else
            out.push_back(std::move(u));
    }
}

std::string HcpEmulator::ReplyFrame(uint8_t cmd, std::string_view data) const {
    return model_.longReplies ? hcp::LongFrame(cmd, data) : hcp::Frame(cmd, data);
}

void HcpEmulator::SendReply(std::string frame, std::vector<Unit>& out) {
    // A reply still awaiting its 06 is being repeated, so its count goes on; any other starts
    // afresh.
    if (!awaitAck_) resends_ = 0;
    // Stored before the corruption below, so with corrupt_ at 1 the first sending is bad and the
    // repeat carries the right BCC.
    lastReply_ = frame;
    awaitAck_ = true;
    if (corrupt_ > 0) {
        --corrupt_;
        frame.back() = static_cast<char>(frame.back() ^ 0x5A);
    }
    // Counts sendings, including those SendBent then drops.
    ++journal_[lastExchange_].replies;
    out.push_back(std::move(frame));
}

// ---------------------------------------------------------------- state

std::vector<HcpArticle> HcpEmulator::Articles() const {
    // Like the getters below, returns a copy taken under m_, which later requests do not change.
    std::lock_guard lock(m_);
    return articles_;
}

std::optional<HcpArticle> HcpEmulator::Article(uint32_t plu) const {
    std::lock_guard lock(m_);
    for (const auto& a : articles_)
        if (a.plu == plu) return a;
    return std::nullopt;
}

std::vector<HcpReceipt> HcpEmulator::Receipts() const {
    std::lock_guard lock(m_);
    return receipts_;
}

std::optional<HcpReceipt> HcpEmulator::OpenReceipt() const {
    std::lock_guard lock(m_);
    return open_;
}

std::vector<HcpReceipt> HcpEmulator::Cancelled() const {
    std::lock_guard lock(m_);
    return cancelled_;
}

std::vector<HcpDocument> HcpEmulator::Documents() const {
    std::lock_guard lock(m_);
    return documents_;
}

std::vector<HcpReport> HcpEmulator::Reports() const {
    std::lock_guard lock(m_);
    return reports_;
}

HcpCounters HcpEmulator::Counters() const {
    std::lock_guard lock(m_);
    return counters_;
}

HcpSettings HcpEmulator::Settings() const {
    std::lock_guard lock(m_);
    return settings_;
}

std::vector<std::string> HcpEmulator::Header() const {
    std::lock_guard lock(m_);
    return header_;
}

std::array<std::string, 2> HcpEmulator::Display() const {
    std::lock_guard lock(m_);
    return display_;
}

int HcpEmulator::DrawerOpenings() const {
    std::lock_guard lock(m_);
    return drawer_;
}

int HcpEmulator::LineFeeds() const {
    std::lock_guard lock(m_);
    return feeds_;
}

// Not a pure read: NowMs moves the stored base forward, which is why the lock is needed here too.
uint64_t HcpEmulator::ClockMs() const {
    std::lock_guard lock(m_);
    return NowMs();
}

std::vector<HcpExchange> HcpEmulator::Journal() const {
    std::lock_guard lock(m_);
    return journal_;
}

// Counts requests carried out, even if their reply was lost; refused, ignored and damaged ones are
// left out.
int HcpEmulator::Executed(uint8_t cmd) const {
    std::lock_guard lock(m_);
    return static_cast<int>(std::count_if(journal_.begin(), journal_.end(), [cmd](const HcpExchange& e) {
        return e.cmd == cmd && e.outcome == HcpExchange::Outcome::Done;
    }));
}

std::size_t HcpEmulator::Garbage() const {
    std::lock_guard lock(m_);
    return garbage_;
}

uint32_t HcpEmulator::LastReceiptNumber() const {
    std::lock_guard lock(m_);
    return receiptCounter_;
}

uint32_t HcpEmulator::LastZNumber() const {
    std::lock_guard lock(m_);
    return counters_.dailyReports;
}

void HcpEmulator::ForgetArticles() {
    std::lock_guard lock(m_);
    articles_.clear();
}

// Keeps articles_ sorted by PLU, which the binary search relies on, and replaces an article with
// the same PLU. The model's limits are not checked.
void HcpEmulator::AddArticle(const HcpArticle& a) {
    std::lock_guard lock(m_);
    auto it = std::lower_bound(articles_.begin(), articles_.end(), a.plu,
                               [](const HcpArticle& x, uint32_t p) { return x.plu < p; });
    if (it != articles_.end() && it->plu == a.plu)
        *it = a;
    else
        articles_.insert(it, a);
}

void HcpEmulator::SetClock(uint64_t deviceMs) {
    std::lock_guard lock(m_);
    // The three members belong together: a new base with an old monotonic reading would add the
    // time passed since then.
    clockBase_ = deviceMs;
    clockMono_ = MonoMs();
    clockOf_ = &Clock::Get();
}

void HcpEmulator::SetTaxDefined(int group, bool defined) {
    std::lock_guard lock(m_);
    // A group outside the table is ignored without an error.
    if (group >= 0 && group < static_cast<int>(taxDefined_.size())) taxDefined_[group] = defined;
}

void HcpEmulator::SetSettings(const HcpSettings& s) {
    std::lock_guard lock(m_);
    settings_ = s;
}

void HcpEmulator::SetIdentity(const std::string& taxNumber, const std::string& fiscalModule) {
    std::lock_guard lock(m_);
    model_.taxNumber = taxNumber;
    model_.fiscalModule = fiscalModule;
}

void HcpEmulator::SetCounters(uint32_t receipts, uint32_t dailyReports) {
    std::lock_guard lock(m_);
    receiptCounter_ = receipts;
    counters_.dailyReports = dailyReports;
}

// The new unit takes over the model, including changes made by SetIdentity, but none of the
// articles, receipts or counters. The lock covers only the copying of the model.
std::unique_ptr<HcpEmulator> HcpEmulator::AnotherUnit() const {
    HcpModel m;
    {
        std::lock_guard lock(m_);
        m = model_;
    }
    m.fiscalModule = NextNumber(m.fiscalModule);
    return std::make_unique<HcpEmulator>(std::move(m));
}

// Drops what lives on the link: partial input, the pending reply, busy time and a running stop.
// Articles, finished receipts, the journal and armed conditions survive, as does a paper-out
// state.
void HcpEmulator::Restart() {
    std::lock_guard lock(m_);
    in_.clear();
    awaitAck_ = false;
    lastReply_.clear();
    resends_ = 0;
    paperReply_.reset();
    replyFault_.reset();
    busy_.reset();
    stop_.reset();
    if (!documents_.empty() && !documents_.back().closed) documents_.back().abandoned = true;
    HcpExchange e;
    e.outcome = HcpExchange::Outcome::PowerUp;
    if (open_) {
        // Cancelled, the receipt used no number and opened no day.
        if (open_->number == receiptCounter_) --receiptCounter_;
        if (openStartedDay_) dayOpen_ = false;
        cancelled_.push_back(std::move(*open_));
        open_.reset();
    }
    display_ = {};
    journal_.push_back(e);
}

// ---------------------------------------------------------------- conditions

void HcpEmulator::PaperProblem(int commands, int statuses) {
    std::lock_guard lock(m_);
    paperCommands_ = commands;
    paperStatuses_ = std::max(1, statuses);
}

void HcpEmulator::SetPaperOut(bool out, std::chrono::milliseconds every) {
    {
        std::lock_guard lock(m_);
        paperOut_ = out;
        // At least 1 ms, since with zero the next status would be due at once and Own would keep
        // asking to be called without a pause.
        paperEvery_ = std::max(every, std::chrono::milliseconds(1));
    }
    // Called after m_ is released, because Own takes the same lock.
    Nudge();
}

// Entries are tried in the order they were added, so an earlier one for any command hides a later
// one for a specific command until it is used up.
void HcpEmulator::Refuse(int cmd, uint8_t code, int times, Form form) {
    std::lock_guard lock(m_);
    refusals_.push_back({cmd, code, times, form});
}

void HcpEmulator::NakRequests(int n) {
    std::lock_guard lock(m_);
    nak_ = n;
}

void HcpEmulator::DamageRequests(int n) {
    std::lock_guard lock(m_);
    damage_ = n;
}

void HcpEmulator::IgnoreRequests(int n) {
    std::lock_guard lock(m_);
    ignore_ = n;
}

void HcpEmulator::CorruptReplies(int n) {
    std::lock_guard lock(m_);
    corrupt_ = n;
}

void HcpEmulator::ArmAnswer(int cmd, AnswerFault f, int count, int skip) {
    if (f.kind == AnswerFault::Kind::OtherSequence)
        throw std::invalid_argument("an HCP frame carries no sequence number");
    ArmAnswerOn(Key(cmd), f, count, skip);
}

// Key turns the command into the same string that TakeFrame hands to Arrive and Answering; the
// functions below do likewise.
void HcpEmulator::UnplugAt(int cmd, int skip) { UnplugOn(Key(cmd), skip); }

void HcpEmulator::UnplugAfter(int cmd, int skip) { UnplugOn(Key(cmd), skip, true); }

void HcpEmulator::PullAdapterAfter(int cmd, std::chrono::milliseconds back, int skip) {
    PullAdapterOn(Key(cmd), back, skip, true);
}

void HcpEmulator::PowerCycleAt(int cmd, int skip, std::chrono::milliseconds down) {
    PowerCycleOn(Key(cmd), skip, false, down);
}

void HcpEmulator::PowerCycleAfter(int cmd, int skip, std::chrono::milliseconds down) {
    PowerCycleOn(Key(cmd), skip, true, down);
}

void HcpEmulator::ReplaceAt(int cmd, std::unique_ptr<Protocol> next, int skip) {
    ReplaceOn(Key(cmd), skip, false, std::move(next));
}

void HcpEmulator::ReplaceAfter(int cmd, std::unique_ptr<Protocol> next, int skip) {
    ReplaceOn(Key(cmd), skip, true, std::move(next));
}

void HcpEmulator::SetPresence(HcpPresence p) {
    std::lock_guard lock(m_);
    model_.presence = p;
}

void HcpEmulator::SetLongReplies(bool on) {
    std::lock_guard lock(m_);
    model_.longReplies = on;
}

void HcpEmulator::SetReplyCommand(std::optional<uint8_t> cmd) {
    // With 7Fh as its command byte, a normal reply could not be told from an error. An empty value
    // makes replies carry the request's own command again.
    if (cmd == hcp::kErrorReply) throw std::invalid_argument("7Fh is the error reply's command byte");
    std::lock_guard lock(m_);
    model_.replyCommand = cmd;
}

// Removes what is armed and ends a running stop, but leaves a busy spell in progress, the
// paper-out state and a reply waiting for paper as they are.
void HcpEmulator::ClearConditions() {
    std::lock_guard lock(m_);
    ClearLineFaults();
    paperCommands_ = 0;
    paperStatuses_ = 1;
    refusals_.clear();
    nak_ = damage_ = ignore_ = corrupt_ = 0;
    passingArmed_.clear();
    stop_.reset();
    busyArmed_.clear();
}

void HcpEmulator::ArmPassing(int cmd, uint8_t code, std::chrono::milliseconds clearsAfter, int skip, Form form) {
    std::lock_guard lock(m_);
    passingArmed_.push_back({cmd, code, clearsAfter, form, skip});
}

bool HcpEmulator::Stopped() const {
    std::lock_guard lock(m_);
    // Compares the time itself, because an expired stop_ is cleared only when the next request
    // arrives.
    return stop_ && Clock::Get().Mono() < stop_->until;
}

void HcpEmulator::ArmBusy(int cmd, std::chrono::milliseconds busy, int skip, bool ackFirst) {
    std::lock_guard lock(m_);
    busyArmed_.push_back({cmd, busy, ackFirst, skip});
}

bool HcpEmulator::LeaveTextOpen(std::vector<std::string> lines) {
    std::lock_guard lock(m_);
    // Only one document can be open at a time, so an open receipt or an unclosed text makes this
    // fail.
    if (open_ || (!documents_.empty() && !documents_.back().closed)) return false;
    HcpDocument doc;
    doc.lines = std::move(lines);
    documents_.push_back(std::move(doc));
    return true;
}

bool HcpEmulator::RepriceOnKeyboard(uint32_t plu, uint32_t price) {
    std::lock_guard lock(m_);
    auto it = std::find_if(articles_.begin(), articles_.end(), [plu](const HcpArticle& x) { return x.plu == plu; });
    // Fails for an unknown PLU, a price of 0 or an article already sold on the open receipt, so
    // all lines of one article there keep the same price.
    if (it == articles_.end() || price == 0) return false;
    if (open_ && std::any_of(open_->lines.begin(), open_->lines.end(), [plu](const HcpSale& l) { return l.plu == plu; }))
        return false;
    it->price = price;
    return true;
}

bool HcpEmulator::RetaxOnKeyboard(uint32_t plu, uint8_t tax) {
    std::lock_guard lock(m_);
    auto it = std::find_if(articles_.begin(), articles_.end(), [plu](const HcpArticle& x) { return x.plu == plu; });
    // The group must lie within the table, but whether it is defined is not checked.
    if (it == articles_.end() || tax >= taxDefined_.size()) return false;
    if (open_ && std::any_of(open_->lines.begin(), open_->lines.end(), [plu](const HcpSale& l) { return l.plu == plu; }))
        return false;
    it->tax = tax;
    return true;
}

}  // namespace tervan::emu
