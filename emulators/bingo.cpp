// Telefonia Bingo emulator: frames, the link layer, status bytes and the
// test-facing surface.  The commands themselves are in bingo_device.cpp.
#include "emulators/bingo.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "base/clock.h"

namespace tervan::emu {

namespace bingo {

// Starts at FFh and XORs in each byte. For "*q" that is FF ^ 2A = D5, then D5 ^ 71 = A4, so the
// text is "A4". The buffer holds the two digits and the closing zero.
std::string Check(std::string_view bytes) {
    unsigned v = 0xFF;
    for (unsigned char c : bytes) v ^= c;
    char b[3];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

std::string Frame(std::string_view cmd, std::string_view data) {
    std::string body;
    body.append(cmd);
    body.append(data);
    std::string f;
    f += kEsc;
    f += 'P';
    f += body;
    f += Check(body);
    f += kEsc;
    f += '\\';
    return f;
}

// The refused command and the code travel as data of "#Z" with no end byte after the code: "*i"
// refused with 104 gives the body "#Z*i104" and then its check.
std::string ErrorFrame(std::string_view cmd, int code) {
    return Frame("#Z", std::string(cmd) + std::to_string(code));
}

std::string Fields(std::string_view kinds, const std::vector<std::string>& texts) {
    std::string r;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        r += texts[i];
        // A text past the end of `kinds` gets FEh, so Fields("@*", {"24", "9", "5"}) gives "24"
        // TAB "9" LF "5" FEh. Letters left over in `kinds` are ignored.
        const char k = i < kinds.size() ? kinds[i] : '^';
        r += k == '@' ? kTab : k == '*' ? kLf : kFe;
    }
    return r;
}

}  // namespace bingo

namespace {

using namespace bingo;

// A frame longer than this is not taken: the device drops it and waits for
// the next start marker.
constexpr std::size_t kMaxFrame = 1024;

// TakeFrame splits the data at these bytes, and Send keeps its damage away from them so that a
// garbled reply still has the same fields.
bool IsEnd(char c) { return c == kTab || c == kLf || c == kFe; }

}  // namespace

BingoEmulator::BingoEmulator() {
    // The array's own initialiser leaves each group inactive, so a new device has to switch all
    // nine on here.
    taxActive_.fill(true);
    header_.assign(7, "");
}

// ---------------------------------------------------------------- link

void BingoEmulator::Receive(std::string_view in, std::vector<Unit>& out) {
    // Held for the whole chunk, so TakeFrame, TakeStatus, Send and StopCode run under it and must
    // not lock m_ themselves: the mutex is not recursive.
    std::lock_guard<std::mutex> l(m_);
    for (char c : in) {
        // Asked again for each byte, since a request earlier in the same chunk may have pulled the
        // cable. The rest of the chunk is then dropped and not counted as garbage.
        if (!Plugged()) {
            // The cable is out, or was pulled at the request just taken.
            in_.clear();
            inFrame_ = false;
            return;
        }
        if (!inFrame_) {
            // Outside a frame in_ is either empty or holds a single ESC waiting for its 'P'.
            if (!in_.empty()) {  // an ESC outside a frame
                in_.clear();
                if (c == 'P') {
                    inFrame_ = true;
                    continue;
                }
                // Counts the lone ESC; the byte after it is then judged afresh. In ESC ESC P the
                // first ESC is garbage and the second still starts a frame.
                ++garbage_;
            }
            if (c == kEsc)
                in_ = c;
            else if (c == kEnq || c == kDle)
                TakeStatus(c, out);
            else
                ++garbage_;
            continue;
        }
        in_ += c;
        const std::size_t n = in_.size();
        // Tested before the length limit, so a frame whose end marker falls just on the byte past
        // kMaxFrame is still taken.
        if (n >= 2 && in_[n - 2] == kEsc && in_[n - 1] == '\\') {
            // What stays is the command, the fields and the two check digits; the start marker was
            // never stored.
            in_.resize(n - 2);
            // A frame also queues while older ones wait, so that requests are carried out in the
            // order they came. Status bytes do not pass here and are answered meanwhile.
            if (slow_ || !waiting_.empty())
                waiting_.push_back(in_);  // taken once the slow reply has left
            else
                TakeFrame(in_, out);
            in_.clear();
            inFrame_ = false;
        } else if (n >= 2 && in_[n - 2] == kEsc && in_[n - 1] == 'P') {
            // A new start marker: the frame before it never ended.
            garbage_ += n;
            // inFrame_ stays set, because the marker just read opens the next frame. The n counted
            // above is exact: it includes the new marker's two bytes in place of the old one's,
            // which in_ does not hold. ESC P a b ESC P gives n = 4, the length of the broken
            // frame.
            in_.clear();
        } else if (n > kMaxFrame) {
            // The 2 is the start marker, which in_ does not hold. What follows of the long frame
            // is read as bytes outside a frame.
            garbage_ += n + 2;
            in_.clear();
            inFrame_ = false;
        }
    }
}

void BingoEmulator::TakeStatus(char request, std::vector<Unit>& out) {
    const char* name = request == kEnq ? "ENQ" : "DLE";
    // On false the request is neither journalled nor answered, and no answer fault is used up on
    // it.
    if (!Arrive(name, false)) return;
    uint8_t status = 0;
    if (request == kEnq) {
        if (open_) status |= kReceiptOpenBit;
    } else if (const int stop = StopCode(); stop != 0 || problemStatuses_ > 0 || batteryLow_) {
        if (batteryLow_) status |= kBatteryBit;
        // A passing stop goes before a counted problem, and the low battery is added to either:
        // battery low with no paper gives 08h | 02h = 0Ah.
        switch (stop != 0 ? stop : problemStatuses_ > 0 ? problemCode_ : 0) {
        case kBattery: status |= kBatteryBit; break;
        case kLeverUp: status |= kLeverBit; break;
        case kNoPaper: status |= kPaperBit; break;
        case kMechanism: status |= kMechanismBit; break;
        default: break;
        }
        // A DLE answered while a passing stop lasts does not use up the counted problem, nor does
        // an ENQ. After PrinterProblem(12, 2) two DLE answers show 02h and the third 00h, if
        // nothing else is wrong.
        if (stop == 0 && problemStatuses_ > 0 && --problemStatuses_ == 0) problemCode_ = 0;
    }
    BingoExchange e;
    e.cmd = name;
    e.user = user_;
    // Built with an explicit length so that status 0 is still sent as one zero byte and not as an
    // empty answer.
    e.answer = std::string(1, static_cast<char>(status));
    const std::optional<AnswerFault> fault = TakeAnswerFault(name, false);
    if (fault) e.bent = fault->kind;
    journal_.push_back(e);
    // Asked after the journal entry is made, so a request whose answer is cut off here still shows
    // in the journal.
    if (Answering(name, false)) Send(e.answer, fault, out);
}

void BingoEmulator::Send(Unit answer, std::optional<AnswerFault> fault, std::vector<Unit>& out) {
    if (!fault) {
        out.push_back(std::move(answer));
        return;
    }
    switch (fault->kind) {
    case AnswerFault::Kind::Lost: return;
    case AnswerFault::Kind::Late: Hold(std::move(answer), fault->pause); return;
    case AnswerFault::Kind::Garbled: {
        // ESC P C1 C2 data.. H1 H2 ESC \ .
        auto special = [](char c) { return c == kEsc || IsEnd(c) || c == static_cast<char>(0xFF); };
        const char first = answer.size() > 8 ? answer[4] : kEsc;
        // Flipping one bit must change the XOR, so the check is sure to fail: '2' becomes '3'.
        // Both the old and the new value are tested, since 08h, for one, would turn into a TAB.
        const char damaged = static_cast<char>(first ^ 0x01);
        if (!special(first) && !special(damaged)) {
            answer[4] = damaged;
        } else {
            // The second check digit, just before ESC \. It becomes '0', or '1' if it was '0', so
            // it changes whatever it held: "A4" turns into "A0".
            char& digit = answer[answer.size() - 3];
            digit = digit == '0' ? '1' : '0';
        }
        out.push_back(std::move(answer));
        return;
    }
    case AnswerFault::Kind::Twice:
        // The first of the two is a copy; the push after the switch moves the original out as the
        // second.
        out.push_back(answer);
        break;
    case AnswerFault::Kind::OtherSequence: break;
    }
    out.push_back(std::move(answer));
}

// Checks the frame, splits its fields, has Execute carry the command out, journals the exchange
// and then sends or holds the reply. The caller holds m_.
void BingoEmulator::TakeFrame(std::string_view body, std::vector<Unit>& out) {
    BingoExchange e;
    e.user = user_;
    e.cmd = std::string(body.substr(0, std::min<std::size_t>(2, body.size())));
    e.cmd.resize(2, '?');
    Answer a;
    std::optional<AnswerFault> fault;
    // Two command characters and two check digits are the least a frame can have; the size test
    // also keeps `body.size() - 2` from wrapping. The digits are compared as text, so a request
    // with a lower-case check is refused.
    const bool good = body.size() >= 4 && Check(body.substr(0, body.size() - 2)) == body.substr(body.size() - 2);
    if (!good) {
        // The command itself may be damaged here, so neither Arrive nor TakeAnswerFault is asked
        // and no fault armed for a command is used up.
        a.error = kBadCheck;
    } else if (!Arrive(e.cmd)) {
        return;
    } else {
        fault = TakeAnswerFault(e.cmd);
        if (fault) e.bent = fault->kind;
        std::string_view data = body.substr(2, body.size() - 4);
        std::string text;
        for (char c : data) {
            if (IsEnd(c)) {
                // An end byte closes a field even when its text is empty, so two end bytes in a
                // row give an empty field. "1" TAB "12" LF becomes the fields "1" and "12" with
                // the ends TAB LF.
                e.fields.push_back(text);
                e.ends += c;
                text.clear();
            } else {
                text += c;
            }
        }
        if (!text.empty()) {  // text after the last end byte: a field without its end
            e.fields.push_back(text);
            // The zero byte keeps `ends` as long as `fields`, and it matches none of the real end
            // bytes.
            e.ends += '\0';
        }
        a = Execute(e.cmd, e.fields, e.ends);
    }
    // `refused` is tested as well because a refusal may carry code 0, which must still go out as
    // an error frame.
    if (a.error || a.refused) {
        e.outcome = BingoExchange::Outcome::Refused;
        e.error = a.error;
        e.answer = ErrorFrame(replyCommand_.value_or(e.cmd), a.error);
    } else {
        e.answer = Reply(replyCommand_.value_or(e.cmd), a.data);
    }
    journal_.push_back(e);
    if (!good || Answering(e.cmd)) {
        // The command has been carried out by now; a slow arm delays the reply alone. A frame with
        // a bad check matches no arm and is answered at once.
        for (auto it = slowArmed_.begin(); good && it != slowArmed_.end(); ++it) {
            // An arm with an empty command matches any frame.
            if (!it->cmd.empty() && it->cmd != e.cmd) continue;
            if (it->skip > 0) {
                --it->skip;
                continue;
            }
            // The fault is kept with the answer, so Own can still lose, damage or double the reply
            // when the delay is over.
            slow_ = Slow{e.answer, fault, Clock::Get().Mono() + it->delay};
            // The erase invalidates `it`, so the loop has to be left after it.
            slowArmed_.erase(it);
            Nudge();
            return;
        }
        Send(e.answer, fault, out);
    }
}

// Releases a slow reply when its time has come and then works off the frames that queued behind
// it. The result is when to ask again, or none when no reply is held.
std::optional<TimePoint> BingoEmulator::Own(TimePoint now, std::vector<Unit>& out) {
    std::lock_guard<std::mutex> l(m_);
    if (!slow_) return std::nullopt;
    const MonoTime at = Clock::Get().Mono();
    if (at < slow_->until) {
        // The program clock may be a test's: look again soon.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(slow_->until - at);
        // Less than a millisecond left is cut to 0 and asks again at once; a long delay is looked
        // at in steps of at most 20 ms.
        return now + std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(20));
    }
    Slow done = std::move(*slow_);
    // Cleared before the queue is worked off, because TakeFrame may set slow_ anew and the loop
    // below stops on that.
    slow_.reset();
    Send(std::move(done.answer), done.fault, out);
    // Frames that came meanwhile, in order, until one of them is slow too.
    while (!slow_ && !waiting_.empty()) {
        // Moved out before the erase, since TakeFrame reads the frame through a view. With A, B
        // and C waiting and B armed as slow, A is answered, B is carried out and held, and C stays
        // queued.
        std::string f = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        TakeFrame(f, out);
    }
    return slow_ ? std::optional<TimePoint>(now) : std::nullopt;
}

bool BingoEmulator::Holding() const {
    {
        std::lock_guard<std::mutex> l(m_);
        if (slow_) return true;
    }
    return Line::Holding();
}

// Needs m_ held by the caller. At the very moment `until` is reached the stop already counts as
// over.
int BingoEmulator::StopCode() {
    if (stop_ && Clock::Get().Mono() >= stop_->until) stop_.reset();
    return stop_ ? stop_->code : 0;
}

std::string BingoEmulator::Reply(std::string_view cmd, std::string_view data) {
    std::string f = Frame(cmd, data);
    // Error frames are built without Reply, so they keep their upper-case check and do not use up
    // the count.
    if (lowerCase_ > 0) {
        --lowerCase_;
        // These are the two check digits before ESC \: "A4" becomes "a4". A check such as "24" has
        // no letters and looks the same, but still uses up one of the count.
        for (std::size_t i = f.size() - 4; i < f.size() - 2; ++i)
            f[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(f[i])));
    }
    return f;
}

// ---------------------------------------------------------------- clock

namespace {
int64_t WallSeconds() {
    const WallTime w = Clock::Get().Wall();
    return w.date.DayNumber() * 86400 + w.hour * 3600 + w.minute * 60 + w.second;
}
}  // namespace

int64_t BingoEmulator::NowSeconds() const { return WallSeconds() + clockOffset_; }

// The reverse of the sum in WallSeconds, for s of 0 or more: a remainder of 3661 seconds gives
// 01:01:01.
BingoStamp BingoEmulator::StampOf(int64_t s) const {
    BingoStamp t;
    t.date = Date::FromDayNumber(s / 86400);
    const int64_t r = s % 86400;
    t.hour = static_cast<int>(r / 3600);
    t.minute = static_cast<int>(r / 60 % 60);
    t.second = static_cast<int>(r % 60);
    return t;
}

// ---------------------------------------------------------------- test surface

std::vector<BingoArticle> BingoEmulator::Articles() const {
    // Copied while the lock is held, so the caller can go through the result while the bench
    // thread goes on changing the device.
    std::lock_guard<std::mutex> l(m_);
    return articles_;
}

std::optional<BingoArticle> BingoEmulator::Article(uint32_t plu) const {
    std::lock_guard<std::mutex> l(m_);
    for (const auto& a : articles_)
        if (a.plu == plu) return a;
    return std::nullopt;
}

std::vector<BingoReceipt> BingoEmulator::Receipts() const {
    std::lock_guard<std::mutex> l(m_);
    return receipts_;
}

std::optional<BingoReceipt> BingoEmulator::OpenReceipt() const {
    std::lock_guard<std::mutex> l(m_);
    return open_;
}

std::vector<BingoReceipt> BingoEmulator::Cancelled() const {
    std::lock_guard<std::mutex> l(m_);
    return cancelled_;
}

std::vector<int64_t> BingoEmulator::CashMoves() const {
    std::lock_guard<std::mutex> l(m_);
    return cashMoves_;
}

std::vector<BingoReport> BingoEmulator::Reports() const {
    std::lock_guard<std::mutex> l(m_);
    return reports_;
}

BingoTotals BingoEmulator::Totals() const {
    std::lock_guard<std::mutex> l(m_);
    return totals_;
}

std::vector<std::string> BingoEmulator::Header() const {
    std::lock_guard<std::mutex> l(m_);
    return header_;
}

std::string BingoEmulator::LoggedIn() const {
    std::lock_guard<std::mutex> l(m_);
    return user_;
}

std::vector<BingoLogin> BingoEmulator::Logins() const {
    std::lock_guard<std::mutex> l(m_);
    return logins_;
}

int BingoEmulator::DrawerOpenings() const {
    std::lock_guard<std::mutex> l(m_);
    return drawer_;
}

std::array<int, 2> BingoEmulator::LinesFed() const {
    std::lock_guard<std::mutex> l(m_);
    return fed_;
}

BingoStamp BingoEmulator::Now() const {
    std::lock_guard<std::mutex> l(m_);
    return StampOf(NowSeconds());
}

std::vector<BingoExchange> BingoEmulator::Journal() const {
    std::lock_guard<std::mutex> l(m_);
    return journal_;
}

int BingoEmulator::Executed(std::string_view cmd) const {
    std::lock_guard<std::mutex> l(m_);
    int n = 0;
    // Status requests are journalled as Done, so "ENQ" and "DLE" can be counted too. A request
    // whose answer was lost also counts, and ClearJournal starts the count again from 0.
    for (const auto& e : journal_)
        if (e.cmd == cmd && e.outcome == BingoExchange::Outcome::Done) ++n;
    return n;
}

std::size_t BingoEmulator::Garbage() const {
    std::lock_guard<std::mutex> l(m_);
    return garbage_;
}

uint32_t BingoEmulator::LastReceiptNumber() const {
    std::lock_guard<std::mutex> l(m_);
    return receiptCounter_;
}

uint32_t BingoEmulator::LastZNumber() const {
    std::lock_guard<std::mutex> l(m_);
    return dailyCounter_;
}

void BingoEmulator::ClearJournal() {
    std::lock_guard<std::mutex> l(m_);
    journal_.clear();
    logins_.clear();
}

void BingoEmulator::ForgetArticles() {
    std::lock_guard<std::mutex> l(m_);
    articles_.clear();
}

void BingoEmulator::AddArticle(const BingoArticle& a) {
    std::lock_guard<std::mutex> l(m_);
    // Finds the first article whose PLU is not below the new one, which keeps the table sorted and
    // each PLU in it once. The article is taken as given, without the checks of name, price or tax
    // group.
    auto at = std::lower_bound(articles_.begin(), articles_.end(), a.plu,
                               [](const BingoArticle& x, uint32_t plu) { return x.plu < plu; });
    if (at != articles_.end() && at->plu == a.plu)
        *at = a;
    else
        articles_.insert(at, a);
}

void BingoEmulator::SetOperatorCode(const std::string& user, const std::string& code) {
    std::lock_guard<std::mutex> l(m_);
    // Any other user name changes nothing.
    if (user == "ADMIN") adminCode_ = code;
    if (user == "KASIR") kasirCode_ = code;
}

void BingoEmulator::SetClock(Date date, int hour, int minute, int second) {
    std::lock_guard<std::mutex> l(m_);
    // Keeps the distance to the program's wall clock, not the time itself, so the device clock
    // runs on. Set to 12:30:00 when the wall shows 10:00:00 on the same day, the offset is 9000.
    clockOffset_ = date.DayNumber() * 86400 + hour * 3600 + minute * 60 + second - WallSeconds();
}

void BingoEmulator::SetVatPayer(bool vat) {
    std::lock_guard<std::mutex> l(m_);
    vat_ = vat;
}

void BingoEmulator::SetIdentity(const std::string& taxNumber, const std::string& fiscalModule,
                                std::optional<std::string> serial) {
    std::lock_guard<std::mutex> l(m_);
    taxNumber_ = taxNumber;
    fiscalModule_ = fiscalModule;
    if (serial) serial_ = std::move(*serial);
}

void BingoEmulator::SetCounters(uint32_t receipts, uint32_t dailyReports) {
    std::lock_guard<std::mutex> l(m_);
    receiptCounter_ = receipts;
    dailyCounter_ = dailyReports;
}

std::unique_ptr<BingoEmulator> BingoEmulator::AnotherUnit() const {
    auto unit = std::make_unique<BingoEmulator>();
    // Locks this device alone; the new unit is not yet known to any other thread, so its members
    // are written without its lock.
    std::lock_guard<std::mutex> l(m_);
    unit->adminCode_ = adminCode_;
    unit->kasirCode_ = kasirCode_;
    unit->vat_ = vat_;
    unit->taxActive_ = taxActive_;
    unit->taxNumber_ = taxNumber_;
    unit->serial_ = NextNumber(serial_);
    unit->fiscalModule_ = NextNumber(fiscalModule_);
    unit->emptyRead_ = emptyRead_;
    unit->replyCommand_ = replyCommand_;
    unit->loginTakesOver_ = loginTakesOver_;
    return unit;
}

void BingoEmulator::SetEmptyRead(BingoEmptyRead r) {
    std::lock_guard<std::mutex> l(m_);
    emptyRead_ = r;
}

void BingoEmulator::SetReplyCommand(std::optional<std::string> cmd) {
    // Tested before anything changes. An ESC could be read as part of a marker, and "#Z" would
    // make a normal reply look like an error frame.
    if (cmd && (cmd->size() != 2 || cmd->find(kEsc) != std::string::npos || *cmd == "#Z"))
        throw std::invalid_argument("a reply's command is two characters, neither ESC nor \"#Z\"");
    std::lock_guard<std::mutex> l(m_);
    replyCommand_ = std::move(cmd);
}

void BingoEmulator::SetLoginTakesOver(bool on) {
    std::lock_guard<std::mutex> l(m_);
    loginTakesOver_ = on;
}

void BingoEmulator::Restart() {
    std::lock_guard<std::mutex> l(m_);
    // A half-read frame, a held reply and the queued frames are lost with the power. Armed
    // refusals, problems and slow replies stay armed for requests after the restart.
    in_.clear();
    inFrame_ = false;
    user_.clear();
    slow_.reset();
    waiting_.clear();
    stop_.reset();
    if (open_) {
        // Cancelled, the receipt used no number and opened no day.
        if (open_->number == receiptCounter_) --receiptCounter_;
        if (openStartedDay_) dayOpen_ = false;
        cancelled_.push_back(std::move(*open_));
        // Moving the receipt out leaves the optional engaged, so without the reset ENQ would still
        // report an open receipt.
        open_.reset();
    }
    BingoExchange e;
    e.outcome = BingoExchange::Outcome::PowerUp;
    journal_.push_back(e);
}

void BingoEmulator::SetTaxActive(int group, bool active) {
    std::lock_guard<std::mutex> l(m_);
    // Group 1 is index 0 and group 9 index 8; a group outside 1-9 is ignored.
    if (group >= 1 && group <= 9) taxActive_[static_cast<std::size_t>(group - 1)] = active;
}

void BingoEmulator::Refuse(std::string_view cmd, int code, int times) {
    std::lock_guard<std::mutex> l(m_);
    refusals_.push_back({std::string(cmd), code, times});
}

void BingoEmulator::PrinterProblem(int code, int statuses) {
    std::lock_guard<std::mutex> l(m_);
    // Replaces any earlier counted problem, and a count of 0 or less clears it. Code and count are
    // set together so that neither is left without the other.
    problemCode_ = statuses > 0 ? code : 0;
    problemStatuses_ = statuses > 0 ? statuses : 0;
}

void BingoEmulator::LowerCaseChecks(int n) {
    std::lock_guard<std::mutex> l(m_);
    lowerCase_ = n;
}

void BingoEmulator::ArmAnswer(std::string_view cmd, AnswerFault f, int count, int skip) {
    if (f.kind == AnswerFault::Kind::OtherSequence)
        throw std::invalid_argument("a Bingo frame carries no sequence number");
    // Send damages a byte counted from the end of a whole frame, which a one-byte status answer
    // does not have.
    if (f.kind == AnswerFault::Kind::Garbled && (cmd == "ENQ" || cmd == "DLE"))
        throw std::invalid_argument("a status byte has no check to fail");
    ArmAnswerOn(std::string(cmd), f, count, skip);
}

void BingoEmulator::UnplugAt(std::string_view cmd, int skip) { UnplugOn(std::string(cmd), skip); }

// The `true` puts the pull after the request is carried out; UnplugAt leaves it at the default.
void BingoEmulator::UnplugAfter(std::string_view cmd, int skip) { UnplugOn(std::string(cmd), skip, true); }

void BingoEmulator::PullAdapterAfter(std::string_view cmd, std::chrono::milliseconds back, int skip) {
    PullAdapterOn(std::string(cmd), back, skip, true);
}

void BingoEmulator::PowerCycleAt(std::string_view cmd, int skip, std::chrono::milliseconds down) {
    PowerCycleOn(std::string(cmd), skip, false, down);
}

void BingoEmulator::PowerCycleAfter(std::string_view cmd, int skip, std::chrono::milliseconds down) {
    PowerCycleOn(std::string(cmd), skip, true, down);
}

void BingoEmulator::ReplaceAt(std::string_view cmd, std::unique_ptr<Protocol> next, int skip) {
    ReplaceOn(std::string(cmd), skip, false, std::move(next));
}

void BingoEmulator::ReplaceAfter(std::string_view cmd, std::unique_ptr<Protocol> next, int skip) {
    ReplaceOn(std::string(cmd), skip, true, std::move(next));
}

// Leaves the low battery and the readings as they are. A reply already being held, and the frames
// behind it, also stay and go out in their turn.
void BingoEmulator::ClearConditions() {
    std::lock_guard<std::mutex> l(m_);
    ClearLineFaults();
    refusals_.clear();
    problemCode_ = problemStatuses_ = 0;
    lowerCase_ = 0;
    passingArmed_.clear();
    stop_.reset();
    slowArmed_.clear();
}

void BingoEmulator::ArmPassing(std::string_view cmd, int code, std::chrono::milliseconds clearsAfter, int skip) {
    std::lock_guard<std::mutex> l(m_);
    passingArmed_.push_back({std::string(cmd), code, clearsAfter, skip});
}

bool BingoEmulator::Stopped() const {
    std::lock_guard<std::mutex> l(m_);
    // Compares the time itself and does not use StopCode, which drops a stop that has passed and
    // so cannot be called from a const method.
    return stop_ && Clock::Get().Mono() < stop_->until;
}

void BingoEmulator::SetBatteryLow(bool low) {
    std::lock_guard<std::mutex> l(m_);
    batteryLow_ = low;
}

void BingoEmulator::ArmSlowReply(std::string_view cmd, std::chrono::milliseconds delay, int skip) {
    std::lock_guard<std::mutex> l(m_);
    // The delay is stored as a length; its end is worked out in TakeFrame once the matching
    // request has been carried out.
    slowArmed_.push_back({std::string(cmd), delay, skip});
}

bool BingoEmulator::RepriceOnKeyboard(uint32_t plu, int64_t price) {
    std::lock_guard<std::mutex> l(m_);
    auto it = std::find_if(articles_.begin(), articles_.end(), [plu](const BingoArticle& a) { return a.plu == plu; });
    if (it == articles_.end() || price <= 0) return false;
    // Any line of the open receipt with this PLU blocks the change, a void included, so the lines
    // of one receipt keep to one price for the article.
    if (open_ && std::any_of(open_->lines.begin(), open_->lines.end(), [plu](const BingoSale& s) { return s.plu == plu; }))
        return false;
    it->price = price;
    return true;
}

bool BingoEmulator::RetaxOnKeyboard(uint32_t plu, int tax) {
    std::lock_guard<std::mutex> l(m_);
    auto it = std::find_if(articles_.begin(), articles_.end(), [plu](const BingoArticle& a) { return a.plu == plu; });
    // Checks the range of the group but not whether it is active, so an article can be moved to a
    // group that SetTaxActive has switched off.
    if (it == articles_.end() || tax < 1 || tax > 9) return false;
    if (open_ && std::any_of(open_->lines.begin(), open_->lines.end(), [plu](const BingoSale& s) { return s.plu == plu; }))
        return false;
    it->tax = tax;
    return true;
}

}  // namespace tervan::emu
