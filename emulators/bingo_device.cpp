// Telefonia Bingo emulator: the commands and the device state behind them.
#include <algorithm>
#include <cstdlib>

#include "emulators/bingo.h"

namespace tervan::emu {

namespace {

using namespace bingo;

// Who may send a command. Either means that somebody is logged in, while Admin and Kasir exclude
// each other: the ADMIN operator is refused the Kasir commands too.
enum class Who { Anyone, Admin, Kasir, Either };

// One row per command. The length of shape is also the number of fields the command takes, so once
// Execute has compared the two, the handlers index f without bounds checks. Changing a shape means
// checking every index in its handler.
struct Command {
    const char* cmd;
    const char* shape;  // end bytes of the fields: '@' TAB, '*' LF, '^' FEh
    Who who;
    bool prints;
};

// A command missing here is answered with kUnknownCommand. A row added here also needs its own
// branch at the end of Execute, where whatever no branch takes goes to ArticleReport.
const Command kCommands[] = {
    {"*i", "*", Who::Anyone, false},
    {"*q", "", Who::Anyone, false},
    {"*p", "@", Who::Kasir, true},
    {"*d", "@", Who::Kasir, true},
    {"$c", "", Who::Admin, false},
    {"#y", "^^", Who::Admin, false},
    {"$v", "", Who::Admin, false},
    {"$s", "", Who::Admin, false},
    {"#i", "*******^^^^^^^", Who::Admin, false},
    {"*w", "", Who::Either, false},
    {"$p", "^^", Who::Admin, true},
    {"#r", "^^@**@^^^^^^^@@", Who::Admin, false},
    {"#d", "^@", Who::Admin, false},
    {"$b", "@", Who::Admin, false},
    {"*t", "", Who::Kasir, true},
    {"*l", "^@@@", Who::Kasir, true},
    {"*u", "", Who::Kasir, false},
    {"*x", "", Who::Kasir, true},
    {"*e", "@@@@@", Who::Kasir, true},
    {"$t", "", Who::Admin, false},
    {"#z", "^", Who::Admin, true},
    {"#o", "^^^^^^^", Who::Admin, true},
    {"#a", "^^", Who::Admin, true},
};

constexpr uint32_t kMaxPlu = 9999;
constexpr std::size_t kNameWidth = 16;
constexpr std::size_t kHeaderWidth = 20;
// Voids take a line of their own and count towards this limit as well.
constexpr std::size_t kMaxLines = 200;
constexpr int64_t kMaxAmount = 99999999;  // para, the widest number field
// Longest a day may stay open before OpenReceiptCmd asks for the daily report.
constexpr int64_t kDaySeconds = 86400;

char EndOf(char kind) { return kind == '@' ? kTab : kind == '*' ? kLf : kFe; }

// A whole decimal number, with an optional leading minus sign.
bool Number(const std::string& s, int64_t& v) {
    // The sign does not count towards the 12 digits allowed, a limit that keeps r far from
    // overflowing. An empty string, a lone "-", a "+" or a space anywhere fails, and v is then
    // left as it was.
    std::size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    if (s.size() == i || s.size() - i > 12) return false;
    int64_t r = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        r = r * 10 + (s[i] - '0');
    }
    v = s[0] == '-' ? -r : r;
    return true;
}

// Strips spaces only, at both ends; a string of nothing but spaces becomes empty, which
// ProgramArticle relies on to refuse blank names.
std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// price (para) x quantity (thousandths), rounded half away from zero
int64_t AmountOf(int64_t price, int64_t quantity) {
    // Rounding works on the absolute value so that a void mirrors its sale: 1999 x 1500 = 2998500,
    // plus 500 and divided by 1000 gives 2999, and quantity -1500 gives -2999. Sale keeps both
    // factors within kMaxAmount, so the product stays under 10^16 and fits.
    const int64_t p = price * quantity;
    const int64_t q = (std::llabs(p) + 500) / 1000;
    return p < 0 ? -q : q;
}

}  // namespace

// Runs one command through a fixed series of gates: known command, armed stops and refusals,
// operator, field count and field ends, printing state, then the handler. The first gate that
// objects decides the answer code, so their order is visible to the caller. ends holds the end
// byte of each field and must be at least as long as f.
BingoEmulator::Answer BingoEmulator::Execute(const std::string& cmd, const std::vector<std::string>& f,
                                             const std::string& ends) {
    const Command* c = nullptr;
    for (const Command& k : kCommands)
        if (cmd == k.cmd) c = &k;
    if (!c) return {kUnknownCommand, {}};

    // Arms a stop when its command comes up. An entry without a command matches all but the Anyone
    // commands. Each match first uses up skip, so skip 2 lets two matching commands by and fires
    // on the third. The loop ends after firing because erase invalidates the iterator. stop_ is
    // set before the printing check below, so it can already hit this same command.
    for (auto it = passingArmed_.begin(); it != passingArmed_.end(); ++it) {
        if ((it->cmd.empty() && c->who == Who::Anyone) || (!it->cmd.empty() && it->cmd != cmd)) continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        stop_ = Stop{it->code, Clock::Get().Mono() + it->lasts};
        passingArmed_.erase(it);
        break;
    }

    // Refusals come before the operator and field checks, so even a malformed command gets the
    // planned code. With times 2 the entry refuses two commands and is then removed; with times 0
    // it is never used up. The code is copied first because erase destroys the entry.
    for (auto r = refusals_.begin(); r != refusals_.end(); ++r) {
        const bool any = r->cmd.empty() && c->who != Who::Anyone;
        if (!any && r->cmd != cmd) continue;
        const int code = r->code;
        if (r->times > 0 && --r->times == 0) refusals_.erase(r);
        return {code, {}, true};
    }

    switch (c->who) {
    case Who::Anyone: break;
    case Who::Admin:
        if (user_ != "ADMIN") return {kNotAllowed, {}};
        break;
    case Who::Kasir:
        if (user_ != "KASIR") return {kNotAllowed, {}};
        break;
    case Who::Either:
        if (user_.empty()) return {kNotAllowed, {}};
        break;
    }

    const std::string shape = c->shape;
    if (f.size() != shape.size()) return {kFieldCount, {}};
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (ends[i] != EndOf(shape[i])) return {kBadField, {}};

    // Only printing commands are held up by a stop or a reported problem, and kBattery does not
    // hold up even those.
    if (const int stop = StopCode(); c->prints && stop != 0 && stop != kBattery) return {stop, {}};
    if (c->prints && problemStatuses_ > 0 && problemCode_ != kBattery) return {problemCode_, {}};

    if (cmd == "*i") return Login(f);
    if (cmd == "*q") {
        // Logged before user_ is cleared, so that the entry carries the operator's name; with
        // nobody logged in the name is empty.
        logins_.push_back({BingoLogin::Kind::Out, user_});
        user_.clear();
        return {};
    }
    if (cmd == "*p" || cmd == "*d") return CashMove(f, cmd == "*p");
    if (cmd == "$c") return ClockReply();
    if (cmd == "#y") {
        // The two values are only checked for being numbers and then dropped; no state changes.
        int64_t a, b;
        if (!Number(f[0], a) || !Number(f[1], b)) return {kBadField, {}};
        return {};
    }
    if (cmd == "$v") return VatInfo();
    if (cmd == "$s") return Identity();
    if (cmd == "#i") return SetHeader(f);
    if (cmd == "*w") {
        ++drawer_;
        return {};
    }
    if (cmd == "$p") return Feed(f);
    if (cmd == "#r") return ProgramArticle(f);
    if (cmd == "#d") return DeleteArticle(f);
    if (cmd == "$b") return ReadArticle(f);
    if (cmd == "*t") return OpenReceiptCmd();
    if (cmd == "*l") return Sale(f);
    if (cmd == "*u") return Subtotal();
    if (cmd == "*x") return Pay(f, true);
    if (cmd == "*e") return Pay(f, false);
    if (cmd == "$t") return TotalsReply();
    if (cmd == "#z") return Report(f);
    if (cmd == "#o") return PeriodReport(f);
    return ArticleReport(f);
}

// ---------------------------------------------------------------- operators, clock, identity

BingoEmulator::Answer BingoEmulator::Login(const std::vector<std::string>& f) {
    // One operator at a time: a log-in while one is logged in is not
    // allowed, whoever it names, and changes nothing; or, on a device that
    // lets a log-in take over, the one logged in is logged out first.
    if (!user_.empty()) {
        if (!loginTakesOver_) return {kNotAllowed, {}};
        logins_.push_back({BingoLogin::Kind::Out, user_});
        user_.clear();
    }
    // The administrator's code is compared first, so it wins if both codes are the same.
    if (f[0] == adminCode_) {
        user_ = "ADMIN";
    } else if (f[0] == kasirCode_) {
        user_ = "KASIR";
    } else {
        user_.clear();
        logins_.push_back({BingoLogin::Kind::Failed, ""});
        return {kBadPassword, {}};
    }
    logins_.push_back({BingoLogin::Kind::In, user_});
    return {};
}

BingoEmulator::Answer BingoEmulator::ClockReply() {
    const BingoStamp t = StampOf(NowSeconds());
    // Only the year is padded to two digits: 5 March 2007, 9:04 gives "07", "3", "5", "9", "4".
    char yy[8];
    std::snprintf(yy, sizeof yy, "%02d", t.date.Year() % 100);
    Answer a;
    a.data = Fields("@@*@*", {yy, std::to_string(t.date.Month()), std::to_string(t.date.Day()),
                              std::to_string(t.hour), std::to_string(t.minute)});
    return a;
}

BingoEmulator::Answer BingoEmulator::VatInfo() {
    std::vector<std::string> v = {"1", "0", "0", "2000", "1000", "0", "0", "0", "0"};
    if (!vat_) v[3] = v[4] = "10100";
    return {0, Fields("@@@@@@@@*", v)};
}

BingoEmulator::Answer BingoEmulator::Identity() {
    // receiptCounter_ is the number of the receipt opened last, even if it is still open, and
    // dailyCounter_ that of the last Z report.
    return {0, Fields("*********", {"TELEFONIA", "BINGO", "1.02", serial_, std::to_string(receiptCounter_),
                                    std::to_string(dailyCounter_), taxNumber_, fiscalModule_, "0"})};
}

BingoEmulator::Answer BingoEmulator::SetHeader(const std::vector<std::string>& f) {
    // Everything is checked before header_ is touched, so a refused command leaves the old header
    // whole. The seven numbers after the lines are checked but not kept. A receipt copies the
    // header when it opens, so a new one shows from the next receipt on.
    int64_t n;
    for (std::size_t i = 0; i < 7; ++i)
        if (f[i].size() > kHeaderWidth) return {kBadField, {}};
    for (std::size_t i = 7; i < 14; ++i)
        if (!Number(f[i], n)) return {kBadField, {}};
    if (open_) return {kReceiptOpen, {}};
    header_.assign(f.begin(), f.begin() + 7);
    return {};
}

BingoEmulator::Answer BingoEmulator::Feed(const std::vector<std::string>& f) {
    int64_t a, b;
    if (!Number(f[0], a) || !Number(f[1], b) || a < 0 || b < 0 || a > 99 || b > 99) return {kBadField, {}};
    // Adds up over all feeds; nothing here resets the two counters.
    fed_[0] += static_cast<int>(a);
    fed_[1] += static_cast<int>(b);
    return {};
}

// ---------------------------------------------------------------- article table

BingoEmulator::Answer BingoEmulator::ProgramArticle(const std::vector<std::string>& f) {
    // Programs an article or, with f[1] "1", changes the price of an existing one. All checks come
    // before the first write, and their order decides which code a command with several errors
    // gets. n only receives fields that must be numbers but are not used.
    int64_t plu, price, tax, n;
    if (f[0] != "5" || (f[1] != "0" && f[1] != "1")) return {kBadField, {}};
    if (!Number(f[2], plu) || !Number(f[5], price) || !Number(f[6], tax) || !Number(f[4], n)) return {kBadField, {}};
    for (std::size_t i = 7; i < 15; ++i)
        if (!Number(f[i], n)) return {kBadField, {}};
    if (plu < 1 || plu > kMaxPlu) return {kBadRecord, {}};
    if (f[3].size() > kNameWidth || tax < 1 || tax > 9 || price < 0) return {kBadField, {}};
    if (price == 0) return {kZeroPrice, {}};
    if (price > kMaxAmount) return {kTooLarge, {}};
    // Refused while a receipt is open, so prices and the table cannot change between the lines of
    // one receipt.
    if (open_) return {kReceiptOpen, {}};
    // articles_ is kept sorted by PLU. The position found here serves both for the lookup and as
    // the place to insert, and ReadArticle's binary searches depend on that order.
    auto at = std::lower_bound(articles_.begin(), articles_.end(), static_cast<uint32_t>(plu),
                               [](const BingoArticle& x, uint32_t p) { return x.plu < p; });
    const bool exists = at != articles_.end() && at->plu == plu;
    if (f[1] == "1") {  // price change of a programmed article
        if (!exists) return {kNoSuchArticle, {}};
        // Only the price is taken over; name and tax group in the command have passed the format
        // checks but are ignored.
        at->price = price;
        return {};
    }
    const std::string name = Trim(f[3]);
    if (name.empty()) return {kBadName, {}};
    // Tax groups run from 1 to 9 and the arrays from 0, hence the - 1 here, in Sale and in Pay.
    if (!taxActive_[static_cast<std::size_t>(tax - 1)]) return {kTaxInactive, {}};
    // Names are compared without their outer spaces, so "TEA" and "TEA  " clash. The article's own
    // PLU is left out, or it could not be reprogrammed under its present name.
    for (const auto& a : articles_)
        if (a.plu != plu && Trim(a.name) == name) return {kNameNotUnique, {}};
    // The name is stored as sent, with its padding.
    BingoArticle a{static_cast<uint32_t>(plu), f[3], static_cast<int>(tax), price};
    if (exists)
        *at = a;
    else
        articles_.insert(at, a);
    return {};
}

BingoEmulator::Answer BingoEmulator::DeleteArticle(const std::vector<std::string>& f) {
    int64_t plu;
    if (f[0] != "5" || !Number(f[1], plu)) return {kBadField, {}};
    if (open_) return {kReceiptOpen, {}};
    // No range check is needed for the PLU: one outside the table simply matches nothing and gives
    // kNoSuchArticle.
    auto at = std::find_if(articles_.begin(), articles_.end(), [&](const BingoArticle& a) { return a.plu == plu; });
    if (at == articles_.end()) return {kNoSuchArticle, {}};
    articles_.erase(at);
    return {};
}

BingoEmulator::Answer BingoEmulator::ReadArticle(const std::vector<std::string>& f) {
    int64_t plu;
    if (!Number(f[0], plu) || plu < 0) return {kBadField, {}};
    const BingoArticle* a = nullptr;
    // PLU 0 asks for the first article in every mode. With articles 10 and 20, reading 15 gives
    // 20, or an empty record in mode Zero; reading 21 gives kLastRecord in mode NextOrLast and an
    // empty record otherwise.
    if (plu == 0 || emptyRead_ != BingoEmptyRead::Zero) {
        // The article at the PLU or, on a device that reads on, the next one.
        auto at = std::lower_bound(articles_.begin(), articles_.end(), plu,
                                   [](const BingoArticle& x, int64_t p) { return x.plu < p; });
        if (at != articles_.end()) a = &*at;
        if (!a && emptyRead_ == BingoEmptyRead::NextOrLast) return {kLastRecord, {}};
    } else {
        for (const auto& x : articles_)
            if (x.plu == plu) a = &x;
    }
    // An article not in the table reads as an empty record with PLU 0.
    std::vector<std::string> v(14, "0");
    v[0] = v[1] = "";
    if (a) {
        v[0] = a->name;
        v[2] = std::to_string(a->price);
        v[3] = std::to_string(a->tax);
        v[12] = std::to_string(a->plu);
        // The last field holds the PLU that follows, or 0 after the last article, so the whole
        // table can be read by starting at 0 and following this field until it is 0.
        auto next = std::upper_bound(articles_.begin(), articles_.end(), a->plu,
                                     [](uint32_t p, const BingoArticle& x) { return p < x.plu; });
        if (next != articles_.end()) v[13] = std::to_string(next->plu);
    }
    return {0, Fields("**@@@@@@@@@@@*", v)};
}

// ---------------------------------------------------------------- receipt

BingoEmulator::Answer BingoEmulator::OpenReceiptCmd() {
    if (open_) return {kReceiptOpen, {}};
    const int64_t now = NowSeconds();
    // The day starts with its first receipt, not at midnight, and only a Z report ends it. Exactly
    // 24 hours later a receipt can still be opened; a second after that it cannot.
    if (dayOpen_ && now - dayStart_ > kDaySeconds) return {kDailyReportDue, {}};
    // Taken before dayOpen_ is set below, as openStartedDay_ must tell whether this very receipt
    // began the day.
    const bool dayStarted = dayOpen_;
    if (!dayOpen_) {
        dayOpen_ = true;
        dayStart_ = now;
    }
    open_.emplace();
    // The number is used up on opening, not on closing.
    open_->number = ++receiptCounter_;
    open_->header = header_;
    openStartedDay_ = !dayStarted;
    return {};
}

BingoEmulator::Answer BingoEmulator::Sale(const std::vector<std::string>& f) {
    int64_t flag, plu, price, quantity;
    if (!Number(f[0], flag) || !Number(f[1], plu) || !Number(f[2], price) || !Number(f[3], quantity))
        return {kBadField, {}};
    if (!open_) return {kNoReceipt, {}};
    // The first payment, even a partial one, ends the sale part of the receipt.
    if (!open_->payments.empty()) return {kNotAllowed, {}};
    const BingoArticle* a = nullptr;
    for (const auto& x : articles_)
        if (x.plu == plu) a = &x;
    if (!a) return {kNoSuchArticle, {}};
    if (price == 0) return {kZeroPrice, {}};
    // The price in the command has to match the table exactly; it acts as a check and cannot
    // override the programmed price.
    if (price != a->price) return {kPriceDiffers, {}};
    if (quantity == 0 || std::llabs(quantity) > kMaxAmount) return {kBadQuantity, {}};
    if (!taxActive_[static_cast<std::size_t>(a->tax - 1)]) return {kTaxInactive, {}};
    if (open_->lines.size() >= kMaxLines) return {kTooManyLines, {}};
    const int64_t amount = AmountOf(price, quantity);
    if (std::llabs(amount) > kMaxAmount || open_->total + amount > kMaxAmount) return {kTooLarge, {}};
    // A negative quantity is a void. It may take back no more of the PLU than the receipt still
    // holds, earlier voids included: after 3000 sold and 1000 voided, -2000 passes and -2001 is
    // refused.
    if (quantity < 0) {
        int64_t sold = 0;
        for (const auto& s : open_->lines)
            if (s.plu == plu) sold += s.quantity;
        if (sold + quantity < 0) return {kVoidTooLarge, {}};
    }
    // The line copies name, tax group and price, so later changes to the article do not reach it.
    open_->lines.push_back({a->plu, a->name, a->tax, price, quantity, amount});
    open_->total += amount;
    return {};
}

BingoEmulator::Answer BingoEmulator::Subtotal() {
    if (!open_) return {kNoReceipt, {}};
    return {0, Fields("*", {std::to_string(std::max<int64_t>(open_->total - open_->paid, 0))})};
}

// Books one payment and closes the receipt once it is covered. With all set, the whole rest is
// paid in cash and f is empty; otherwise f gives the amounts. A payment below the rest is kept and
// the receipt stays open for the next one.
BingoEmulator::Answer BingoEmulator::Pay(const std::vector<std::string>& f, bool all) {
    BingoPayment p;
    p.all = all;
    if (!all) {
        int64_t v[5];
        // All five fields must be numbers of zero or more, though only the first three are used.
        for (std::size_t i = 0; i < 5; ++i)
            if (!Number(f[i], v[i]) || v[i] < 0) return {kBadField, {}};
        p.cash = v[0];
        p.cheque = v[1];
        p.card = v[2];
        if (p.cash > kMaxAmount || p.cheque > kMaxAmount || p.card > kMaxAmount) return {kTooLarge, {}};
    }
    if (!open_) return {kNoReceipt, {}};
    const int64_t rest = std::max<int64_t>(open_->total - open_->paid, 0);
    if (all) p.cash = rest;
    if (p.cheque + p.card > rest) return {kTooLarge, {}};  // only cash gives change
    open_->payments.push_back(p);
    open_->paid += p.cash + p.cheque + p.card;
    // For a total of 5000, card 2000 leaves a rest of 3000; cash 4000 then brings paid to 6000,
    // closes the receipt and gives 1000 change. A receipt without lines has a total of 0, so any
    // accepted payment closes it.
    if (open_->paid >= open_->total) {
        // Moved out before the reset, which would destroy it. From here on open_ is empty, and the
        // commands that a receipt blocks work again.
        BingoReceipt r = std::move(*open_);
        open_.reset();
        r.closed = true;
        r.change = r.paid - r.total;
        for (const auto& s : r.lines) totals_.turnover[static_cast<std::size_t>(s.tax - 1)] += s.amount;
        for (const auto& q : r.payments) {
            totals_.cash += q.cash;
            totals_.cheque += q.cheque;
            totals_.card += q.card;
        }
        // Payments were added in full, so the change comes off the cash: in the example above 4000
        // - 1000 = 3000 stays in the drawer.
        totals_.cash -= r.change;
        receipts_.push_back(std::move(r));
    }
    return {};
}

BingoEmulator::Answer BingoEmulator::CashMove(const std::vector<std::string>& f, bool in) {
    // The amount is always sent as positive; the command gives the direction. cashMoves_ keeps it
    // signed, while cashIn and cashOut both grow upwards.
    int64_t v;
    if (!Number(f[0], v) || v <= 0) return {kBadField, {}};
    if (v > kMaxAmount) return {kTooLarge, {}};
    if (open_) return {kReceiptOpen, {}};
    (in ? totals_.cashIn : totals_.cashOut) += v;
    cashMoves_.push_back(in ? v : -v);
    return {};
}

// ---------------------------------------------------------------- totals and reports

BingoEmulator::Answer BingoEmulator::TotalsReply() {
    // One field per tax group. Turnover is booked when a receipt closes, so the lines of an open
    // one are not in it yet.
    std::vector<std::string> v;
    for (int64_t t : totals_.turnover) v.push_back(std::to_string(t));
    return {0, Fields("@@@@@@@@*", v)};
}

BingoEmulator::Answer BingoEmulator::Report(const std::vector<std::string>& f) {
    if (f[0] != "0" && f[0] != "1") return {kBadField, {}};
    if (open_) return {kReceiptOpen, {}};
    BingoReport r;
    r.kind = f[0] == "1" ? 'X' : 'Z';
    r.at = StampOf(NowSeconds());
    // Copied before the Z branch clears totals_, or the report would show zeros.
    r.totals = totals_;
    // Only a Z report takes a number, clears the totals and ends the day, after which the next
    // receipt starts a new one. An X report just records the present totals and can be repeated
    // freely.
    if (r.kind == 'Z') {
        r.number = ++dailyCounter_;
        totals_ = BingoTotals{};
        dayOpen_ = false;
    }
    reports_.push_back(r);
    return {};
}

BingoEmulator::Answer BingoEmulator::PeriodReport(const std::vector<std::string>& f) {
    if (f[0] != "1") return {kBadField, {}};
    int64_t v[6];
    // Each part has exactly two characters, in the order year, month, day. The sign test is still
    // needed because "-5" is two characters long and a valid number.
    for (std::size_t i = 0; i < 6; ++i)
        if (f[i + 1].size() != 2 || !Number(f[i + 1], v[i]) || v[i] < 0) return {kBadDate, {}};
    const Date from = Date::FromYmd(2000 + static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]));
    const Date to = Date::FromYmd(2000 + static_cast<int>(v[3]), static_cast<int>(v[4]), static_cast<int>(v[5]));
    // Both ends may be the same day.
    if (from.Blank() || to.Blank() || to < from) return {kBadDate, {}};
    if (open_) return {kReceiptOpen, {}};
    // Only the time and the period asked for are recorded; no totals are worked out for it.
    BingoReport r;
    r.kind = 'P';
    r.at = StampOf(NowSeconds());
    r.from = from;
    r.to = to;
    reports_.push_back(r);
    return {};
}

BingoEmulator::Answer BingoEmulator::ArticleReport(const std::vector<std::string>& f) {
    // Only this one combination of the two fields is accepted; the report records just its kind
    // and time, not the articles.
    if (f[0] != "5" || f[1] != "1") return {kBadField, {}};
    if (open_) return {kReceiptOpen, {}};
    BingoReport r;
    r.kind = 'A';
    r.at = StampOf(NowSeconds());
    reports_.push_back(r);
    return {};
}

}  // namespace tervan::emu
