// Operator log-in and the small device commands: clock, identity, cash in
// and out, drawer, paper feed, header lines.
#include <cstdio>

#include "core/numconv.h"
#include "drivers/telefonia/bingo.h"

namespace tervan {

using bingo::Fields;

TBingo::Session::Session(TBingo& d, const std::string& user, bool login)
    : d_(d), login_(login), before_(d.operator_) {
    if (!login_) return;
    // Logged in as this operator already: the work goes on under that log-in.
    if (before_ == user) {
        login_ = false;
        return;
    }
    // The device takes one operator at a time: the one logged in logs out
    // first, and back in when this work is done.
    if (!before_.empty()) {
        back_ = true;
        d_.operator_.clear();
        if (!d_.LogOut() && d_.Unheard()) {
            ok_ = false;  // a device that does not answer is not asked on
            return;
        }
    }
    ok_ = d_.LogInAs(user);
    // Silence or a refusal: nobody is logged in.  A broken reply may hide
    // an accepted log-in (the presence check leaves it to the next
    // log-in, which logs out whoever is logged in).
    logout_ = ok_ || (d_.nError == 43 && !d_.CheckingPresence());
    if (ok_) d_.operator_ = user;
}

TBingo::Session::~Session() {
    if (!login_) return;
    if (logout_) d_.LogOut();
    d_.operator_.clear();
    if (back_ && !d_.Unheard() && d_.LogInAs(before_)) d_.operator_ = before_;
}

bool TBingo::LogInAs(const std::string& user) {
    if (LogIn(user)) return true;
    // Its reply broken, or lost while the device answers again: a log-in
    // changes nothing but who works, and is asked again.  The device may
    // have taken it, and takes no second one: it logs out first.  The
    // presence check asks once.
    if ((nError != 43 && !ReplyLost()) || CheckingPresence()) return false;
    return LogOut() && LogIn(user);
}

bool TBingo::LogIn(const std::string& user) {
    const std::string* code = user == "ADMIN" ? &settings.adminCode : user == "KASIR" ? &settings.kasirCode : nullptr;
    if (!code) return false;
    loggingIn_ = user;
    const bool ok = Message("*i", {{'*', *code}});
    loggingIn_.clear();
    return ok;
}

bool TBingo::LogOut() { return Message("*q"); }

namespace {

std::string TwoDigits(const Value& n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(n.Int()));
    return buf;
}

}  // namespace

DispatchingDriver::ClockReading TBingo::GetClk(bool login) {
    ClockReading r{false, Date(), "__:__:__"};
    Session s(*this, "ADMIN", login);
    if (!s.ok() || !Message("$c")) return r;
    const Value v = Extract({"N", "N", "N", "N", "N"});
    const int64_t year = v.At(1).Int();
    r.ok = true;
    // Two-digit years of this century; anything else is no date.
    if (year >= 0 && year <= 99)
        r.date = Date::FromYmd(2000 + static_cast<int>(year), static_cast<int>(v.At(2).Int()),
                               static_cast<int>(v.At(3).Int()));
    r.time = TwoDigits(v.At(4)) + ":" + TwoDigits(v.At(5)) + ":00";
    return r;
}

DispatchingDriver::Identity TBingo::ReadIdentity(bool whoOnly) {
    Identity r{false, Value(""), Value("")};
    Session s(*this, "ADMIN", true);
    if (!s.ok()) return r;
    // Asked only who the device is (the article mirror's owner): the status
    // query alone, nothing set and lObv as "FPI" left it.
    if (!whoOnly) {
        // A device that does not answer is not asked on.
        if (!Message("#y", {{'^', "1"}, {'^', "0"}}) && Uncertain()) return r;
        if (Message("$v")) {
            const Value v = Extract(std::vector<std::string>(9, "N"));
            lObv = v.At(4).Num() != 10100 && v.At(5).Num() != 10100;
        } else if (Uncertain()) {
            return r;
        }
    }
    if (Message("$s")) {
        const Value t = Extract(std::vector<std::string>(9, "C"));
        r = {true, t.At(7), Value(FormatTxt(t.At(8).Str(), "CP_FPR", "CP_852", "*"))};
    }
    return r;
}

DispatchingDriver::Identity TBingo::WhoIsIt(std::string& unit) {
    unit.clear();  // the fiscal-module number tells one unit from another
    return ReadIdentity(true);
}

DispatchingDriver::Treasury TBingo::Treasur(const Value& amount, bool login) {
    Treasury r{false, {Value(0), Value(0), Value(0)}};
    const double a = amount.Num();
    const auto para = bingo::ToPrice(Value::Number(a < 0 ? -a : a, 2));
    if (!para) return r;  // refused before anything is sent
    Session s(*this, "KASIR", login);
    // An amount that is 0 para moves nothing: nothing is sent.
    if (!s.ok() || *para == "0") return r;
    const Outcome moved = StepOutcome(a > 0 ? "*p" : "*d", {{'@', *para}});
    r.ok = moved == Outcome::Done;
    // No figure the device tells counts cash in or out: after a lost
    // answer whether it moved cannot be known.
    r.unknown = moved == Outcome::Unknown;
    return r;
}

bool TBingo::OpnDrw(bool login) {
    Session s(*this, "ADMIN", login);
    return s.ok() && Message("*w");
}

bool TBingo::LineFeed(const Value& count, const Value& station, bool login) {
    const Value n = count.IsNil() ? Value(1) : count;
    const Value where = station.IsNil() ? Value(3) : station;
    const auto lines = bingo::ToByte(n);
    if (!lines || n.Num() < 0 || !n.IsWhole() || !where.IsWhole()) return false;
    Fields f;
    switch (where.Int()) {
        case 1: f = {{'^', *lines}, {'^', "0"}}; break;
        case 2: f = {{'^', "0"}, {'^', *lines}}; break;
        case 3: f = {{'^', *lines}, {'^', *lines}}; break;
        default: return false;  // no such station: nothing is sent
    }
    Session s(*this, "ADMIN", login);
    return s.ok() && Step("$p", f);
}

bool TBingo::SetAdv(const std::vector<std::string>& lines, bool login) {
    Fields f;
    for (size_t i = 0; i < 7; ++i) {
        std::string text = i < lines.size() ? lines[i] : std::string();
        if (i < lines.size()) text.resize(20, ' ');
        f.push_back({'*', FormatTxt(text, "CP_852", "CP_FPR_CYR", "*")});
    }
    for (int i = 0; i < 7; ++i) f.push_back({'^', "0"});
    Session s(*this, "ADMIN", login);
    return s.ok() && Message("#i", f);
}

}  // namespace tervan
