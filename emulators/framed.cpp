// The framed device: frame reception and checking, the dispatch of a
// request to the model's handler, the status bytes of the answer, the
// conditions armed by tests, and the state the tests inspect.
#include "emulators/framed.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tervan::emu::framed {

namespace {

constexpr std::size_t kAnswerOverhead = 17;  // 01 LEN SEQ CMD 04 st*6 05 BCC*4 03
// The ten bytes around the data of a request are 01 LEN SEQ CMD 05 BCC*4 03. Take adds this to
// find where a frame ends and Handle subtracts it to get the data back, so it must match what
// RequestFrame writes.
constexpr std::size_t kRequestOverhead = 10;

int64_t WallSeconds(const WallTime& w) {
    return w.date.DayNumber() * 86400LL + w.hour * 3600LL + w.minute * 60LL + w.second;
}

WallTime FromSeconds(int64_t s) {
    WallTime w;
    int64_t day = s / 86400;
    int64_t rest = s % 86400;
    // Division truncates towards zero, so a time before day 0 needs carrying: -1 gives day 0, rest
    // -1, which becomes day -1, rest 86399, or 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --day;
    }
    w.date = Date::FromDayNumber(day);
    w.hour = static_cast<int>(rest / 3600);
    w.minute = static_cast<int>(rest / 60 % 60);
    w.second = static_cast<int>(rest % 60);
    return w;
}

void SetBit(Status& st, Bit b) { st[b.byte] |= static_cast<uint8_t>(1u << b.bit); }

}  // namespace

// Adds the covered bytes and spreads the low 16 bits over four characters, highest digit first.
// For 25 20 4A 58 05 the sum is 00EC, sent as 30 30 3E 3C.
std::string Bcc(std::string_view covered) {
    unsigned sum = 0;
    // Unsigned, or the tax letters and other bytes from 80h up would be subtracted where char is
    // signed.
    for (unsigned char c : covered) sum += c;
    sum &= 0xFFFF;
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(0x30 + ((sum >> (12 - 4 * i)) & 0xF));
    return out;
}

// The size of the data is the caller's to keep within kMaxData: 219 bytes give a LEN of FFh, and
// one more would wrap it to 00.
std::string RequestFrame(uint8_t seq, uint8_t cmd, std::string_view data) {
    std::string body;
    body += static_cast<char>(data.size() + 0x24);
    body += static_cast<char>(seq);
    body += static_cast<char>(cmd);
    body += data;
    body += kEnd;
    // The checksum covers LEN up to and including 05; the start byte and the closing 03 stay
    // outside it.
    return std::string(1, kStart) + body + Bcc(body) + kEtx;
}

// LEN fits its byte up to 212 data bytes (212 + 2Bh = FFh); Handle cuts longer answers to that
// before it calls this.
std::string AnswerFrame(uint8_t seq, uint8_t cmd, std::string_view data, const Status& status) {
    std::string body;
    body += static_cast<char>((data.size() + 0x2B) & 0xFF);
    body += static_cast<char>(seq);
    body += static_cast<char>(cmd);
    body += data;
    body += kSep;
    for (uint8_t b : status) body += static_cast<char>(b);
    body += kEnd;
    return std::string(1, kStart) + body + Bcc(body) + kEtx;
}

std::optional<Profile> ProfileFor(std::string_view model) {
    // The table holds the functions, not the profiles, so only the model asked for is built.
    static const std::pair<const char*, Profile (*)()> kModels[] = {
        {"FP550", Fp550}, {"GP550", Gp550}, {"GP350", Gp350}, {"GP100", Gp100}, {"DP25", Dp25}, {"DP35", Dp35},
        {"FP600", Fp600}, {"FP200", Fp200},
    };
    std::string m;
    for (char c : model) m += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& [name, make] : kModels)
        if (m == name) return make();
    return std::nullopt;
}

// The place of the letter in kTaxLetters is its group: 196 gives 2. Check for -1 before using the
// result as an index.
int TaxGroup(uint8_t letter) {
    for (std::size_t i = 0; i < kTaxLetters.size(); ++i)
        if (kTaxLetters[i] == letter) return static_cast<int>(i);
    return -1;
}

// Voided lines carry negative amounts, so a plain sum already takes them off; a receipt without
// lines gives 0.
Cents Receipt::Total() const {
    Cents t = 0;
    for (const auto& l : lines) t += l.amount;
    return t;
}

Cents Receipt::Paid() const {
    Cents t = 0;
    for (const auto& p : payments) t += p.amount;
    return t;
}

Device::Device(Profile profile) : profile_(std::move(profile)), st_(std::make_unique<State>()) {}
Device::~Device() = default;

namespace {
// The key under which the line faults are armed and looked up: the command byte as a one-character
// string. kAnyCommand has no byte of its own and gives an empty key; casting its -1 would give
// FFh, a real byte value.
std::string Key(int command) { return command == kAnyCommand ? std::string() : std::string(1, static_cast<char>(command)); }
}  // namespace

// Holds the lock for the whole of Take, so the command handlers run under it and must use the
// methods meant for a held lock. The mutex is not recursive: calling Now() from a handler, for
// instance, would block for good.
void Device::Receive(std::string_view in, std::vector<Unit>& out) {
    std::lock_guard lock(m_);
    if (!Plugged()) {
        // A frame half received before the cable was pulled must not be joined to bytes that come
        // after it is back.
        in_.clear();
        return;
    }
    in_.append(in);
    Take(out);
}

// Called with the lock held, from Receive for new bytes and from Own once a busy spell is over.
// Whatever is not yet a whole frame stays in in_ for the next call.
void Device::Take(std::vector<Unit>& out) {
    // In a Queue spell the loop stops and leaves the frames waiting in in_; in a Nak spell it goes
    // on, so that each of them can be refused at once.
    while (!st_->busy || st_->busy->meanwhile == Meanwhile::Nak) {
        // Bytes before a start byte are line noise.
        std::size_t start = in_.find(kStart);
        if (start == std::string::npos) {
            in_.clear();
            return;
        }
        in_.erase(0, start);
        // LEN has not arrived yet; the start byte stays in front until more bytes come.
        if (in_.size() < 2) return;
        auto len = static_cast<unsigned char>(in_[1]);
        if (len < 0x24) {
            // A length no request can have: refuse and look for the next start.
            st_->journal.push_back({Executed::Outcome::Nak, 0, 0, {}, {}, {}, 0, {}});
            out.emplace_back(1, kNak);
            // Only the start byte goes, since the true start of a frame may be the very next byte.
            in_.erase(0, 1);
            continue;
        }
        // LEN 25h means one data byte, so the whole frame is 11 bytes long.
        std::size_t n = len - 0x24;
        std::size_t total = n + kRequestOverhead;
        if (in_.size() < total) return;
        std::string frame = in_.substr(0, total);
        bool framing = frame[4 + n] == kEnd && frame[total - 1] == kEtx;
        // The covered part is LEN, SEQ, CMD, the n data bytes and 05, which makes 4 + n bytes from
        // index 1; the four digits follow at 5 + n.
        bool sum = frame.compare(5 + n, 4, Bcc(std::string_view(frame).substr(1, 4 + n))) == 0;
        if (!framing || !sum) {
            JournalNak(frame);
            out.emplace_back(1, kNak);
            // With a good frame shape only the checksum failed: the whole
            // frame is spent.  Otherwise the frame ended elsewhere: resync.
            in_.erase(0, framing ? total : 1);
            continue;
        }
        // The frame leaves the buffer before it is handled, so if handling it starts a busy spell,
        // in_ holds just what came behind it.
        in_.erase(0, total);
        // On false the request is neither carried out nor journalled, and whatever followed it in
        // the buffer is lost too.
        if (!Arrive(Key(static_cast<uint8_t>(frame[3])))) {
            in_.clear();
            return;
        }
        // Only a Nak spell gets here, as the loop condition stops a Queue spell. Handle is
        // skipped, so the request uses up no armed condition and does not replace lastFrame_.
        if (st_->busy) {
            // Busy, and taking nothing meanwhile.
            JournalNak(frame);
            if (Answering(Key(static_cast<uint8_t>(frame[3])))) out.emplace_back(1, kNak);
            continue;
        }
        Handle(frame, out);
        // The line may have gone down while the request was handled; the frames behind it then
        // never reached the device.
        if (!Plugged()) {
            in_.clear();
            return;
        }
    }
}

// Bends a finished answer on its way out. The answer is passed by value, so lastAnswer_ stays good
// and a resend can still get it undamaged.
void Device::Send(Unit answer, uint8_t seq, std::optional<AnswerFault> fault, std::vector<Unit>& out) {
    if (!fault) {
        out.push_back(std::move(answer));
        return;
    }
    switch (fault->kind) {
    case AnswerFault::Kind::Lost: return;
    case AnswerFault::Kind::Garbled: {
        // 01 LEN SEQ CMD data.. 04: damage the first data byte, else the
        // last checksum digit; either stays clear of the control bytes.
        const bool data = answer[4] != kSep;
        // Without data, index 4 holds the separator 04. Flipping the lowest bit moves a data byte
        // by one (58h to 59h), so the sum no longer agrees; size() - 2 is the checksum digit just
        // before the closing 03.
        const std::size_t at = data ? 4 : answer.size() - 2;
        answer[at] = static_cast<char>(answer[at] ^ 0x01);
        out.push_back(std::move(answer));
        return;
    }
    case AnswerFault::Kind::OtherSequence: {
        // One less than the request's number, wrapping at the bottom of the range: 21h gives 20h,
        // and 20h gives 7Fh.
        const uint8_t other = seq <= 0x20 ? 0x7F : static_cast<uint8_t>(seq - 1);
        // Data and status are cut out of the finished frame and framed anew, so that the checksum
        // is right for the changed number and only SEQ is wrong.
        const std::size_t n = answer.size() - kAnswerOverhead;
        Status st;
        for (std::size_t i = 0; i < st.size(); ++i) st[i] = static_cast<uint8_t>(answer[5 + n + i]);
        out.push_back(AnswerFrame(other, static_cast<uint8_t>(answer[3]), answer.substr(4, n), st));
        return;
    }
    case AnswerFault::Kind::Late: Hold(std::move(answer), fault->pause); return;
    case AnswerFault::Kind::Twice:
        // The copy has to come first: once moved from, the answer would have nothing left to send.
        out.push_back(answer);
        out.push_back(std::move(answer));
        return;
    }
}

namespace {
// The first armed entry that meets a request of `cmd`: entries still
// skipping count the request down instead, a spent entry is dropped.
template <class Entries>
std::optional<typename Entries::value_type> TakeEntry(Entries& entries, uint8_t cmd, std::string_view data = {}) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // A request that does not match leaves the entry's skip and count as they are.
        if (it->command != kAnyCommand && it->command != cmd) continue;
        // An entry armed for the requests whose data begins so.
        if constexpr (requires { it->data; })
            if (data.substr(0, it->data.size()) != it->data) continue;
        // With skip 1 and count 1 the first matching request passes and the second is met. A
        // request counted down here can still meet an entry armed later.
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        // Copied before the erase, which invalidates the iterator.
        auto taken = *it;
        // Just this entry is used up by the request; others that match wait for the next one.
        if (--it->count <= 0) entries.erase(it);
        return taken;
    }
    return std::nullopt;
}
}  // namespace

std::optional<Condition> Device::TakeArmed(uint8_t cmd, std::string_view data) {
    if (auto a = TakeEntry(st_->armed, cmd, data)) return a->c;
    return std::nullopt;
}

bool Device::TakeNak(uint8_t cmd, std::string_view data) { return TakeEntry(st_->naks, cmd, data).has_value(); }

// Needs a frame of the full length its LEN announces, as Take cuts it. After a failed check the
// journalled SEQ, CMD and data are the bytes as received, so they may be the damaged ones.
void Device::JournalNak(const std::string& frame) {
    Executed e;
    e.outcome = Executed::Outcome::Nak;
    e.seq = static_cast<uint8_t>(frame[2]);
    e.cmd = static_cast<uint8_t>(frame[3]);
    e.data = frame.substr(4, frame.size() - kRequestOverhead);
    st_->journal.push_back(std::move(e));
}

// Sends lastAnswer_, so callers must have stored it first. A repeated frame comes through here too
// and can therefore meet a busy spell.
void Device::Answer(uint8_t cmd, uint8_t seq, std::optional<AnswerFault> fault, std::vector<Unit>& out) {
    if (auto busy = TakeEntry(st_->busyArmed, cmd)) {
        // Working: the answer waits, SYN bytes tell that the device is at it.
        const MonoTime now = Clock::Get().Mono();
        // The answer and its fault are kept until Own finds the time up, and only then does Send
        // apply the fault. The first SYN is due after one interval, not at once.
        st_->busy = State::Busy{lastAnswer_, seq, fault, now + busy->lasts, now + busy->synEvery,
                                busy->synEvery, busy->meanwhile};
        Nudge();
        return;
    }
    Send(lastAnswer_, seq, fault, out);
}

// The order of the checks matters: an armed NAK comes first, so it meets resends as well; then a
// repeat of the last frame; only what is left is carried out as a new request.
void Device::Handle(const std::string& frame, std::vector<Unit>& out) {
    if (TakeNak(static_cast<uint8_t>(frame[3]), std::string_view(frame).substr(4, frame.size() - kRequestOverhead))) {
        // The device did not take the request: nothing is carried out or
        // remembered, and the answer is the NAK alone.
        JournalNak(frame);
        if (Answering(Key(static_cast<uint8_t>(frame[3])))) out.emplace_back(1, kNak);
        return;
    }
    // The whole frame is compared, SEQ included, so the same command and data under a new number
    // is a new request. Just the last frame is remembered.
    if (profile_.tellsRepeats && frame == lastFrame_) {
        // The driver sent the same frame again (same sequence number): the
        // device did the work already and only repeats its answer.
        Executed e;
        e.outcome = Executed::Outcome::Repeated;
        e.seq = static_cast<uint8_t>(frame[2]);
        e.cmd = static_cast<uint8_t>(frame[3]);
        e.data = frame.substr(4, frame.size() - kRequestOverhead);
        // Has to be read before e is moved into the journal; the answer below takes its bytes from
        // frame for the same reason.
        std::optional<AnswerFault> fault = TakeAnswerFault(Key(e.cmd) + e.data);
        if (fault) e.bent = fault->kind;
        st_->journal.push_back(std::move(e));
        if (Answering(Key(static_cast<uint8_t>(frame[3])))) Answer(static_cast<uint8_t>(frame[3]), static_cast<uint8_t>(frame[2]), fault, out);
        return;
    }
    Request req;
    req.seq = static_cast<uint8_t>(frame[2]);
    req.cmd = static_cast<uint8_t>(frame[3]);
    req.data = frame.substr(4, frame.size() - kRequestOverhead);

    Reply reply;
    // Taken before the handler runs. A stop that does not print first begins at once, so that the
    // handler can find it through StopBitsLocked; the other kind begins after the handler, in time
    // for the status of this answer.
    std::optional<State::PassingArm> stop = TakeEntry(st_->passingArmed, req.cmd);
    auto begin = [this](const State::PassingArm& a) {
        st_->stops.push_back({a.bits, Clock::Get().Mono() + a.lasts});
    };
    if (stop && !stop->printsFirst) begin(*stop);
    std::optional<Condition> cond = TakeArmed(req.cmd, req.data);
    // Armed conditions keep the handler from running, except raw bits marked to execute, which are
    // merely added to its answer.
    bool run = !cond || (cond->kind == Condition::Kind::Bits && cond->execute);
    // Noted before the handler, so that a command that closes the receipt is still journalled
    // under its number; the second look below catches a receipt the command has just opened.
    int receipt = st_->open ? st_->open->number : 0;
    if (run) {
        auto h = profile_.commands.find(req.cmd);
        if (h == profile_.commands.end())
            reply.Refuse(bits().badCommand);
        else
            h->second(*this, req, reply);
    }
    if (cond) {
        // When the handler did run, its own verdict stands: the added bits do not turn a success
        // into a refusal.
        if (!run) reply.executed = false;
        std::vector<Bit> b = BitsOf(*cond);
        reply.bits.insert(reply.bits.end(), b.begin(), b.end());
    }
    if (stop && stop->printsFirst) begin(*stop);
    // A daily report that completed clears the mark of one that did not.
    if (const auto& zs = profile_.zReport;
        reply.executed && req.cmd == 69 && std::find(zs.begin(), zs.end(), req.data) != zs.end())
        st_->lastZFailed = false;
    if (st_->open) receipt = st_->open->number;
    // Beyond 212 data bytes the LEN of the answer would no longer fit in one byte.
    if (reply.data.size() > 255 - 0x2B) reply.data.resize(255 - 0x2B);

    Executed e;
    e.outcome = reply.executed ? Executed::Outcome::Done : Executed::Outcome::Refused;
    e.seq = req.seq;
    e.cmd = req.cmd;
    e.data = req.data;
    e.answer = reply.data;
    // Worked out after the handler, so the answer shows the state the command left, such as a
    // receipt it opened.
    e.status = StatusFor(reply);
    e.receipt = receipt;
    // Remembered even if the answer never leaves, so that a resend is recognised and the work is
    // not done twice.
    lastFrame_ = frame;
    lastAnswer_ = AnswerFrame(profile_.answerSeq.value_or(req.seq), profile_.answerCmd.value_or(req.cmd), reply.data,
                              e.status);
    std::optional<AnswerFault> fault = TakeAnswerFault(Key(req.cmd) + req.data);
    if (fault) e.bent = fault->kind;
    // Journalled before the line is asked whether the answer may leave: tests then see that the
    // command was carried out although the driver heard nothing.
    st_->journal.push_back(std::move(e));
    if (!Answering(Key(req.cmd))) return;
    // Only a command that took effect sends these; they go out at once, ahead of the answer and of
    // any armed busy spell.
    if (auto syn = profile_.synBefore.find(req.cmd); syn != profile_.synBefore.end() && reply.executed)
        for (int i = 0; i < syn->second; ++i) out.emplace_back(1, kSyn);
    Answer(req.cmd, req.seq, fault, out);
}

// Runs the busy spell: sends what is due and returns when it wants to be looked at again, or
// nothing when the device is not busy.
std::optional<TimePoint> Device::Own(TimePoint now, std::vector<Unit>& out) {
    std::lock_guard lock(m_);
    if (!st_->busy) return std::nullopt;
    const MonoTime at = Clock::Get().Mono();
    State::Busy& b = *st_->busy;
    if (at >= b.until) {
        // Moved out and reset before anything else, because Take does not go on while a Queue
        // spell stands, and a request it handles may begin a spell of its own.
        State::Busy done = std::move(b);
        st_->busy.reset();
        Send(std::move(done.answer), done.seq, done.fault, out);
        // What arrived meanwhile is handled now, in order.
        Take(out);
        // Take may have started the next spell; asking for a look right now gets its times worked
        // out.
        return st_->busy ? std::optional<TimePoint>(now) : std::nullopt;
    }
    if (at >= b.nextSyn) {
        // One SYN per look: a program clock that leaps sends no burst.
        out.emplace_back(1, kSyn);
        b.nextSyn = at + b.synEvery;
    }
    // The program clock may be a test's: look again soon.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(b.until, b.nextSyn) - at);
    // Waits for the nearer of the two events but 20 ms at most: with a SYN due in 60 ms it looks
    // again after 20, with one due in 7 ms after 7.
    return now + std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(20));
}

// An answer kept back by a busy spell counts as held, besides what Line itself holds. The inner
// block releases the lock before Line is asked.
bool Device::Holding() const {
    {
        std::lock_guard lock(m_);
        if (st_->busy) return true;
    }
    return Line::Holding();
}

// A condition the model has no bit for gives an empty list, which ArmPassing rejects.
std::vector<Bit> Device::BitsOf(const Condition& c) const {
    const StatusBits& b = profile_.bits;
    auto opt = [](std::optional<Bit> x) { return x ? std::vector<Bit>{*x} : std::vector<Bit>{}; };
    switch (c.kind) {
    case Condition::Kind::PaperOut: return {b.paperOut};
    case Condition::Kind::ReceiptOpen: {
        std::vector<Bit> v{b.notAllowed};
        if (b.fiscalOpen) v.push_back(*b.fiscalOpen);
        return v;
    }
    case Condition::Kind::SyntaxError: return {b.syntax};
    case Condition::Kind::FmFull: return {b.fmFull};
    case Condition::Kind::Bits: return c.bits;
    case Condition::Kind::CoverOpen: return opt(b.coverOpen);
    case Condition::Kind::Mechanism: return opt(b.mechanism);
    case Condition::Kind::TapeOut: return opt(b.tapeOut);
    }
    return {};
}

// Drops the stops that are over and joins the bits of the rest. A bit may appear twice, which does
// no harm since SetBit only sets it.
std::vector<Bit> Device::StopBitsLocked() {
    const MonoTime now = Clock::Get().Mono();
    auto& s = st_->stops;
    s.erase(std::remove_if(s.begin(), s.end(), [now](const State::Stop& x) { return now >= x.until; }), s.end());
    std::vector<Bit> v;
    for (const auto& x : s) v.insert(v.end(), x.bits.begin(), x.bits.end());
    return v;
}

// Starts from the model's baseline and only adds bits, so nothing here can clear a baseline bit
// and the order of the steps does not change the result.
Status Device::StatusFor(const Reply& r) const {
    Status st = profile_.baseline;
    const StatusBits& b = profile_.bits;
    for (Bit x : st_->lasting) SetBit(st, x);
    if (st_->paperOut) SetBit(st, b.paperOut);
    const MonoTime now = Clock::Get().Mono();
    // This method is const and cannot drop stops that are over, so it checks the time of each one
    // itself.
    for (const auto& s : st_->stops)
        if (now < s.until)
            for (Bit x : s.bits) SetBit(st, x);
    if (st_->lastZFailed && b.lastZFailed) SetBit(st, *b.lastZFailed);
    if (!st_->clockSet) SetBit(st, b.clockUnset);
    if (st_->open && st_->open->fiscal && b.fiscalOpen) SetBit(st, *b.fiscalOpen);
    if (st_->open && !st_->open->fiscal && b.nonFiscalOpen) SetBit(st, *b.nonFiscalOpen);
    // Full and nearly full exclude each other. With a capacity of 2000, 1950 used entries leave 50
    // and set neither, 1951 set nearly full, 2000 set full.
    if (FmFullLocked()) SetBit(st, b.fmFull);
    else if (FmFreeLocked() < 50 && b.fmNearlyFull) SetBit(st, *b.fmNearlyFull);
    for (Bit x : r.bits) SetBit(st, x);
    return st;
}

// ---- conditions ----

void Device::Arm(int command, Condition c, int count, int skip, const std::string& data) {
    std::lock_guard lock(m_);
    st_->armed.push_back({command, std::move(c), count, skip, data});
}

void Device::ArmPassing(int command, Condition c, std::chrono::milliseconds clearsAfter, int skip, bool printsFirst) {
    // Looked up when arming, so a stop the model cannot show throws here and leaves nothing armed.
    std::vector<Bit> bits = BitsOf(c);
    if (bits.empty()) throw std::invalid_argument("the " + profile_.model + " has no status bit for that stop");
    std::lock_guard lock(m_);
    st_->passingArmed.push_back({command, std::move(bits), clearsAfter, printsFirst, 1, skip});
}

bool Device::Stopped() const {
    std::lock_guard lock(m_);
    const MonoTime now = Clock::Get().Mono();
    return std::any_of(st_->stops.begin(), st_->stops.end(), [now](const State::Stop& s) { return now < s.until; });
}

void Device::ArmBusy(int command, std::chrono::milliseconds busy, int skip, std::chrono::milliseconds synEvery,
                     Meanwhile meanwhile) {
    std::lock_guard lock(m_);
    // An interval of zero would make a SYN due at every look, with Own asking to be called again
    // at once; hence at least 1 ms.
    st_->busyArmed.push_back({command, busy, std::max(synEvery, std::chrono::milliseconds(1)), 1, skip, meanwhile});
}

// Passing no value goes back to echoing the request's number. Only answers built from now on
// change: one already stored for a repeat keeps its old bytes.
void Device::SetAnswerSequence(std::optional<uint8_t> seq) {
    if (seq && *seq < 0x20) throw std::invalid_argument("an answer's sequence number below 20h");
    std::lock_guard lock(m_);
    profile_.answerSeq = seq;
}

void Device::SetAnswerCommand(std::optional<uint8_t> cmd) {
    if (cmd && *cmd < 0x20) throw std::invalid_argument("an answer's command byte below 20h");
    std::lock_guard lock(m_);
    profile_.answerCmd = cmd;
}

void Device::ArmAnswer(int command, AnswerFault f, int count, int skip, const std::string& data) {
    // The key starts with the command byte, so for kAnyCommand the data is left out: standing
    // alone, its first byte would pass for a command.
    ArmAnswerOn(Key(command) + (command == kAnyCommand ? std::string() : data), f, count, skip);
}

// Unlike in ArmAnswer, the data also narrows an entry for kAnyCommand, because TakeEntry checks
// command and data separately.
void Device::ArmNak(int command, int count, int skip, const std::string& data) {
    std::lock_guard lock(m_);
    st_->naks.push_back({command, count, skip, data});
}

void Device::UnplugAt(int command, int skip) { UnplugOn(Key(command), skip); }

// Here and in the pairs below, true picks the moment after the request was handled, and false the
// one before.
void Device::UnplugAfter(int command, int skip) { UnplugOn(Key(command), skip, true); }

void Device::PullAdapterAt(int command, std::chrono::milliseconds back, int skip) {
    PullAdapterOn(Key(command), back, skip, false);
}

void Device::PullAdapterAfter(int command, std::chrono::milliseconds back, int skip) {
    PullAdapterOn(Key(command), back, skip, true);
}

void Device::PowerCycleAt(int command, int skip, std::chrono::milliseconds down) {
    PowerCycleOn(Key(command), skip, false, down);
}

void Device::PowerCycleAfter(int command, int skip, std::chrono::milliseconds down) {
    PowerCycleOn(Key(command), skip, true, down);
}

void Device::ReplaceAt(int command, std::unique_ptr<Protocol> next, int skip) {
    ReplaceOn(Key(command), skip, false, std::move(next));
}

void Device::ReplaceAfter(int command, std::unique_ptr<Protocol> next, int skip) {
    ReplaceOn(Key(command), skip, true, std::move(next));
}

// Takes the lock itself, so it must not be called with the lock held. It ends a running stop and a
// running busy spell, but what is armed and not yet met stays armed.
void Device::Restart() {
    std::lock_guard lock(m_);
    State& st = *st_;
    in_.clear();
    lastFrame_.clear();
    lastAnswer_.clear();
    st.busy.reset();
    st.stops.clear();
    st.walk = 0;
    st.display = {};
    st.displayClock = false;
    Executed e;
    e.outcome = Executed::Outcome::PowerUp;
    if (st.open) {
        e.receipt = st.open->number;
        // Cancelled, the receipt used no number.
        if (st.open->number == st.receiptCounter) --st.receiptCounter;
        st.cancelled.push_back(std::move(*st.open));
        st.open.reset();
    }
    // Taken after the receipt is gone and the stops are cleared, so the entry shows the device as
    // it comes up.
    e.status = StatusFor(Reply{});
    st.journal.push_back(std::move(e));
}

// A passing stop that is running ends at once, but a busy spell already begun runs to its end.
// Lasting settings such as paper out or raw status bits stay.
void Device::ClearArmed() {
    std::lock_guard lock(m_);
    st_->armed.clear();
    st_->naks.clear();
    st_->passingArmed.clear();
    st_->stops.clear();
    st_->busyArmed.clear();
    ClearLineFaults();
}

void Device::SetPaperOut(bool out) {
    std::lock_guard lock(m_);
    st_->paperOut = out;
}

void Device::SetFmFull(bool full) {
    std::lock_guard lock(m_);
    st_->fmFull = full;
}

void Device::SetFmUsed(int entries) {
    std::lock_guard lock(m_);
    st_->fmUsed = entries;
}

void Device::SetStatusBit(Bit b, bool on) {
    std::lock_guard lock(m_);
    auto& l = st_->lasting;
    // Removing the bit first keeps it in the list once at most, however often it is switched on.
    l.erase(std::remove(l.begin(), l.end(), b), l.end());
    if (on) l.push_back(b);
}

// Replaces all lasting bits of that byte: 03 leaves bits 0 and 1, and 0 clears them. Other bytes
// and the model's baseline are untouched.
void Device::SetStatusByte(int byte, uint8_t bits) {
    std::lock_guard lock(m_);
    auto& l = st_->lasting;
    l.erase(std::remove_if(l.begin(), l.end(), [byte](Bit b) { return b.byte == byte; }), l.end());
    for (int bit = 0; bit < 8; ++bit)
        if (bits & (1u << bit)) l.push_back({byte, bit});
}

// The bit reports a missing display, hence the negation.
void Device::SetDisplayConnected(bool on) { SetStatusBit(profile_.bits.displayOff, !on); }

void Device::SetClockUnset() {
    std::lock_guard lock(m_);
    st_->clockSet = false;
}

void Device::SetPaperLow(bool low) {
    // On a model without this bit the call has no effect.
    if (profile_.bits.paperLow) SetStatusBit(*profile_.bits.paperLow, low);
}

void Device::SetLastZFailed(bool failed) {
    std::lock_guard lock(m_);
    st_->lastZFailed = failed;
}

bool Device::LeaveTextOpen(std::vector<std::string> lines) {
    std::lock_guard lock(m_);
    // Command 38 opens a non-fiscal receipt, so a model without it in its table cannot have one
    // open.
    if (st_->open || !profile_.commands.count(38)) return false;
    Receipt rc;
    // Takes the next number from the receipt counter, which is what lets Restart give it back.
    rc.number = ++st_->receiptCounter;
    rc.fiscal = false;
    rc.text = std::move(lines);
    st_->open = std::move(rc);
    return true;
}

namespace {
// A PLU counts as on the receipt even if its sale was voided, since the voiding line carries the
// PLU as well.
bool OnOpenReceipt(const std::optional<Receipt>& open, int plu) {
    return open && open->fiscal &&
           std::any_of(open->lines.begin(), open->lines.end(), [plu](const SaleLine& l) { return l.plu == plu; });
}
}  // namespace

bool Device::RepriceOnKeyboard(int plu, Cents price) {
    std::lock_guard lock(m_);
    auto it = st_->articles.find(plu);
    if (it == st_->articles.end() || OnOpenReceipt(st_->open, plu)) return false;
    it->second.price = price;
    return true;
}

bool Device::RetaxOnKeyboard(int plu, int group) {
    std::lock_guard lock(m_);
    auto it = st_->articles.find(plu);
    // The range is checked before the group serves as an index into kTaxLetters below.
    if (group < 0 || group >= static_cast<int>(kTaxLetters.size()) || it == st_->articles.end() ||
        OnOpenReceipt(st_->open, plu))
        return false;
    it->second.tax = kTaxLetters[static_cast<std::size_t>(group)];
    return true;
}

bool Device::PaperOutLocked() const { return st_->paperOut; }
// Full either because a test said so or because the entries are used up. SetFmUsed may go past the
// capacity, so the free count can be negative.
bool Device::FmFullLocked() const { return st_->fmFull || FmFreeLocked() <= 0; }
int Device::FmFreeLocked() const { return profile_.limits.fmCapacity - st_->fmUsed; }

// ---- set-up ----

void Device::AddArticle(const Article& a) {
    std::lock_guard lock(m_);
    // Replaces the whole entry of a PLU already there, its sold quantity and amount included.
    st_->articles[a.plu] = a;
}

void Device::ForgetArticles() {
    std::lock_guard lock(m_);
    st_->articles.clear();
    // The walk remembers a PLU of the old table, so it starts over with it.
    st_->walk = 0;
}

void Device::SetIdentity(const std::string& taxNumber, const std::string& identity,
                         std::optional<std::string> fiscalNumber) {
    std::lock_guard lock(m_);
    profile_.taxNumber = taxNumber;
    profile_.identity = identity;
    if (fiscalNumber) profile_.fiscalNumber = std::move(*fiscalNumber);
}

WallTime Device::NowLocked() const { return FromSeconds(WallSeconds(Clock::Get().Wall()) + st_->clockOffset); }

// Has no lock of its own: the caller must hold it. Whether the clock counts as set does not
// change.
void Device::ShiftClock(int64_t seconds) { st_->clockOffset += seconds; }

void Device::SetClockLocked(const WallTime& w) {
    // Only the distance to the wall clock is stored, so the device's clock keeps running. Set to
    // 10:05:00 when the wall clock says 10:00:00, the offset is 300, and a minute later it reads
    // 10:06:00.
    st_->clockOffset = WallSeconds(w) - WallSeconds(Clock::Get().Wall());
    st_->clockSet = true;
}

void Device::SetCounters(int receipts, int fiscalReceipts, int zNumber) {
    std::lock_guard lock(m_);
    st_->receiptCounter = receipts;
    st_->fiscalCounter = fiscalReceipts;
    st_->zNumber = zNumber;
}

std::unique_ptr<Device> Device::AnotherUnit() const {
    Profile p;
    {
        // Setters such as SetIdentity change the profile under the lock, so it is copied under it.
        // The new unit gets those changes, an answer sequence or command set by a test among them,
        // but starts with a fresh State.
        std::lock_guard lock(m_);
        p = profile_;
    }
    p.serial = NextNumber(p.serial);
    p.fiscalNumber = NextNumber(p.fiscalNumber);
    return std::make_unique<Device>(std::move(p));
}

void Device::SetClock(Date date, int hour, int minute, int second) {
    std::lock_guard lock(m_);
    WallTime w;
    w.date = date;
    w.hour = hour;
    w.minute = minute;
    w.second = second;
    SetClockLocked(w);
}

// ---- inspection ----

std::vector<Executed> Device::Journal() const {
    std::lock_guard lock(m_);
    return st_->journal;
}

void Device::ClearJournal() {
    std::lock_guard lock(m_);
    st_->journal.clear();
}

std::vector<Article> Device::Articles() const {
    std::lock_guard lock(m_);
    std::vector<Article> v;
    // The map is sorted by its key, which gives the order by PLU.
    for (const auto& [plu, a] : st_->articles) v.push_back(a);
    return v;
}

std::optional<Article> Device::FindArticle(int plu) const {
    std::lock_guard lock(m_);
    auto it = st_->articles.find(plu);
    if (it == st_->articles.end()) return std::nullopt;
    return it->second;
}

std::vector<Receipt> Device::Receipts() const {
    std::lock_guard lock(m_);
    return st_->receipts;
}

std::optional<Receipt> Device::OpenReceipt() const {
    std::lock_guard lock(m_);
    return st_->open;
}

std::vector<Receipt> Device::Cancelled() const {
    std::lock_guard lock(m_);
    return st_->cancelled;
}

std::vector<Cents> Device::CashMoves() const {
    std::lock_guard lock(m_);
    return st_->cashMoves;
}

std::vector<Report> Device::Reports() const {
    std::lock_guard lock(m_);
    return st_->reports;
}

int Device::SalesPrinted(int plu) const {
    std::lock_guard lock(m_);
    auto it = st_->salesPrinted.find(plu);
    return it == st_->salesPrinted.end() ? 0 : it->second;
}

std::array<Cents, 9> Device::DayTurnover() const {
    std::lock_guard lock(m_);
    return st_->turnover;
}

Cents Device::CashInDrawer() const {
    std::lock_guard lock(m_);
    return st_->cash;
}

int Device::DrawerOpened() const {
    std::lock_guard lock(m_);
    return st_->drawer;
}

int Device::ZNumber() const {
    std::lock_guard lock(m_);
    return st_->zNumber;
}

int Device::LastReceiptNumber() const {
    std::lock_guard lock(m_);
    return st_->receiptCounter;
}

std::map<int, std::string> Device::HeaderLines() const {
    std::lock_guard lock(m_);
    return st_->header;
}

std::array<std::string, 2> Device::Display() const {
    std::lock_guard lock(m_);
    return st_->display;
}

WallTime Device::Now() const {
    std::lock_guard lock(m_);
    return NowLocked();
}

bool Device::DaylightSaving() const {
    std::lock_guard lock(m_);
    return st_->dst;
}

}  // namespace tervan::emu::framed
