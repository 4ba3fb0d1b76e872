// The bent cable of every emulated device: plug state, answer faults per
// command, held answers, babble, a device that freezes, and its power.
#include "emulators/line.h"

#include <algorithm>

#include "base/clock.h"

namespace tervan::emu {

namespace {
// A request's name may carry more than its command (the framed devices'
// data after the command byte): what was armed for the command, or for a
// command and the start of its data, matches it.
bool Matches(const std::string& armed, std::string_view command, bool any) {
    return armed.empty() ? any : command.substr(0, armed.size()) == armed;
}
}  // namespace

void Line::OnBytes(std::string_view in, std::vector<Unit>& out) {
    PowerUpIfDue();
    std::string woke;
    {
        std::lock_guard l(lineMutex_);
        WakeIfDue();
        if (!on_) return;  // a device that is off hears nothing
        if (frozen_) {
            if (Through()) frozenIn_.append(in);
            return;
        }
        woke.swap(frozenIn_);
    }
    if (woke.empty()) {
        Receive(in, out);
    } else {
        // The device woke with input in hand: that comes first.
        woke.append(in);
        Receive(woke, out);
    }
    // Switched off and on at a request: it restarts before anything more
    // arrives.
    PowerUpIfDue();
}

void Line::Freeze() {
    {
        std::lock_guard l(lineMutex_);
        frozen_ = true;
        thawAt_.reset();
    }
    Nudge();
}

void Line::FreezeFor(std::chrono::milliseconds d) {
    {
        std::lock_guard l(lineMutex_);
        frozen_ = true;
        thawAt_ = Clock::Get().Mono() + d;
    }
    Nudge();
}

void Line::Thaw() {
    {
        std::lock_guard l(lineMutex_);
        frozen_ = false;
        thawAt_.reset();
    }
    Nudge();
}

bool Line::Frozen() const {
    std::lock_guard l(lineMutex_);
    return frozen_ && !(thawAt_ && Clock::Get().Mono() >= *thawAt_);
}

void Line::WakeIfDue() {
    if (frozen_ && thawAt_ && Clock::Get().Mono() >= *thawAt_) {
        frozen_ = false;
        thawAt_.reset();
    }
    if (!adapterIn_ && adapterBackAt_ && Clock::Get().Mono() >= *adapterBackAt_) {
        adapterIn_ = true;
        adapterBackAt_.reset();
    }
}

void Line::Unplug() {
    {
        std::lock_guard l(lineMutex_);
        plugged_ = false;
        held_.clear();
        frozenIn_.clear();
    }
    Nudge();
}

void Line::Plug() {
    bool out;
    {
        std::lock_guard l(lineMutex_);
        out = !plugged_;
    }
    // What the driver wrote while the cable was out is lost, also where
    // the bench has not come to read it yet.
    if (out) DropUnheard();
    {
        std::lock_guard l(lineMutex_);
        plugged_ = true;
    }
    Nudge();
}

bool Line::Plugged() const {
    std::lock_guard l(lineMutex_);
    // A device whose time to come back on has come counts as on: it
    // restarts as the next bytes reach it.
    const bool on = on_ || (onAt_ && Clock::Get().Mono() >= *onAt_);
    return plugged_ && AdapterInLocked() && on;
}

bool Line::AdapterInLocked() const {
    return adapterIn_ || (adapterBackAt_ && Clock::Get().Mono() >= *adapterBackAt_);
}

void Line::PullAdapterLocked(std::optional<std::chrono::milliseconds> back) {
    adapterIn_ = false;
    adapterBackAt_.reset();
    if (back) adapterBackAt_ = Clock::Get().Mono() + *back;
    held_.clear();
    frozenIn_.clear();
}

void Line::PullAdapter() {
    {
        std::lock_guard l(lineMutex_);
        PullAdapterLocked(std::nullopt);
    }
    Nudge();
}

void Line::PullAdapterFor(std::chrono::milliseconds d) {
    {
        std::lock_guard l(lineMutex_);
        PullAdapterLocked(d);
    }
    Nudge();
}

void Line::PutAdapterBack() {
    {
        std::lock_guard l(lineMutex_);
        adapterIn_ = true;
        adapterBackAt_.reset();
    }
    Nudge();
}

bool Line::AdapterIn() const {
    std::lock_guard l(lineMutex_);
    return AdapterInLocked();
}

void Line::PowerOffLocked(std::optional<TimePoint> onAt) {
    on_ = false;
    onAt_ = onAt;
    held_.clear();
    frozenIn_.clear();
    frozen_ = false;
    thawAt_.reset();
}

bool Line::TakePowerUp() {
    std::lock_guard l(lineMutex_);
    if (on_ || !onAt_ || Clock::Get().Mono() < *onAt_) return false;
    on_ = true;
    onAt_.reset();
    return true;
}

void Line::PowerUpIfDue() {
    if (TakePowerUp()) Restart();
}

void Line::PowerCycle() {
    {
        std::lock_guard l(lineMutex_);
        PowerOffLocked(Clock::Get().Mono());
    }
    PowerUpIfDue();
    Nudge();
}

void Line::PowerCycleFor(std::chrono::milliseconds d) {
    {
        std::lock_guard l(lineMutex_);
        PowerOffLocked(Clock::Get().Mono() + d);
    }
    Nudge();
}

bool Line::Powered() {
    PowerUpIfDue();
    std::lock_guard l(lineMutex_);
    return on_;
}

void Line::EchoAnswers(int count) {
    std::lock_guard l(lineMutex_);
    echo_ = count;
}

std::unique_ptr<Protocol> Line::TakeSuccessor() {
    std::lock_guard l(lineMutex_);
    return std::move(successor_);
}

void Line::Babble(std::string bytes, std::chrono::milliseconds every) {
    {
        std::lock_guard l(lineMutex_);
        babble_ = std::move(bytes);
        every_ = std::max(every, std::chrono::milliseconds(1));
        nextBabble_ = std::chrono::steady_clock::now() + every_;
    }
    Nudge();
}

void Line::StopBabble() {
    std::lock_guard l(lineMutex_);
    nextBabble_.reset();
}

std::optional<TimePoint> Line::Due(TimePoint now, std::vector<Unit>& out) {
    PowerUpIfDue();
    std::string woke;
    bool frozen;
    {
        std::lock_guard l(lineMutex_);
        WakeIfDue();
        frozen = frozen_;
        if (!frozen && !frozenIn_.empty()) {
            // Answers held back from before the freeze go first.
            SendHeld(now, out);
            woke.swap(frozenIn_);
        }
    }
    // A device that just woke handles what it took in: its answers leave
    // back to back.
    if (!woke.empty()) {
        Receive(woke, out);
        PowerUpIfDue();
    }
    std::optional<TimePoint> own;
    if (!frozen && Powered()) own = Own(now, out);

    std::lock_guard l(lineMutex_);
    SendHeld(now, out);
    if (nextBabble_ && *nextBabble_ <= now) {
        // Babble is the line's: it goes on whether the device is on or not.
        if (plugged_ && adapterIn_ && !babble_.empty()) out.push_back(babble_);
        // A bench that fell behind sends one unit, not a burst.
        *nextBabble_ += every_;
        if (*nextBabble_ <= now) *nextBabble_ = now + every_;
    }
    std::optional<TimePoint> next = nextBabble_;
    auto sooner = [&next](TimePoint t) {
        if (!next || t < *next) next = t;
    };
    if (own) sooner(*own);
    if (!frozen_ && !held_.empty()) sooner(held_.front().at);
    // The program clock may be a test's, moving by leaps: look again soon
    // rather than sleep until the time of a wake-up or of the adapter's return.
    auto soonerOnProgramClock = [&](TimePoint at) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::Get().Mono());
        sooner(now + std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(20)));
    };
    if (frozen_ && thawAt_) soonerOnProgramClock(*thawAt_);
    if (!adapterIn_ && adapterBackAt_) soonerOnProgramClock(*adapterBackAt_);
    if (!on_ && onAt_) soonerOnProgramClock(*onAt_);
    return next;
}

void Line::SendHeld(TimePoint now, std::vector<Unit>& out) {
    while (!frozen_ && !held_.empty() && held_.front().at <= now) {
        if (Through()) out.push_back(std::move(held_.front().unit));
        held_.pop_front();
    }
}

bool Line::Holding() const {
    std::lock_guard l(lineMutex_);
    // Frozen until a test thaws it, or off, the device holds nothing back
    // that waiting would bring.
    if ((frozen_ && !thawAt_) || !on_) return false;
    return !held_.empty() || !frozenIn_.empty();
}

void Line::ArmAnswerOn(std::string command, AnswerFault f, int count, int skip) {
    std::lock_guard l(lineMutex_);
    armed_.push_back({std::move(command), f, count, skip});
}

void Line::UnplugOn(std::string command, int skip, bool after) {
    std::lock_guard l(lineMutex_);
    pulls_.push_back({std::move(command), skip, after, Pull::Act::Cable, {}, nullptr});
}

void Line::PullAdapterOn(std::string command, std::chrono::milliseconds back, int skip, bool after) {
    std::lock_guard l(lineMutex_);
    pulls_.push_back({std::move(command), skip, after, Pull::Act::Adapter, back, nullptr});
}

void Line::PowerCycleOn(std::string command, int skip, bool after, std::chrono::milliseconds down) {
    std::lock_guard l(lineMutex_);
    pulls_.push_back({std::move(command), skip, after, Pull::Act::Power, down, nullptr});
}

void Line::ReplaceOn(std::string command, int skip, bool after, std::unique_ptr<Protocol> next) {
    std::lock_guard l(lineMutex_);
    pulls_.push_back({std::move(command), skip, after, Pull::Act::Replace, {}, std::move(next)});
}

bool Line::Arrive(std::string_view command, bool any) { return !PullAt(command, any, false); }

bool Line::Answering(std::string_view command, bool any) { return !PullAt(command, any, true); }

// True when the cable or the adapter is out, or the device is off, or one
// of these happens now by a pull armed for this moment of a request of
// `command`.
bool Line::PullAt(std::string_view command, bool any, bool after) {
    {
        std::lock_guard l(lineMutex_);
        WakeIfDue();
        if (!Through()) return true;
        auto it = std::find_if(pulls_.begin(), pulls_.end(), [&](const Pull& p) {
            return p.after == after && Matches(p.command, command, any);
        });
        if (it == pulls_.end()) return false;
        if (it->skip > 0) {
            --it->skip;
            return false;
        }
        Pull p = std::move(*it);
        pulls_.erase(it);
        switch (p.act) {
        case Pull::Act::Cable:
            plugged_ = false;
            held_.clear();
            break;
        case Pull::Act::Adapter: PullAdapterLocked(p.back); break;
        case Pull::Act::Power: PowerOffLocked(Clock::Get().Mono() + p.back); break;
        case Pull::Act::Replace:
            PowerOffLocked(std::nullopt);
            successor_ = std::move(p.next);
            break;
        }
    }
    Nudge();
    return true;
}

std::optional<AnswerFault> Line::TakeAnswerFault(std::string_view command, bool any) {
    std::lock_guard l(lineMutex_);
    for (auto it = armed_.begin(); it != armed_.end(); ++it) {
        if (!Matches(it->command, command, any)) continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        AnswerFault f = it->fault;
        if (--it->count <= 0) armed_.erase(it);
        return f;
    }
    // The adapter's echo meets every request, status requests included.
    if (echo_ != 0) {
        if (echo_ > 0) --echo_;
        return AnswerFault::Twice;
    }
    return std::nullopt;
}

void Line::Hold(Unit unit, std::chrono::milliseconds pause) {
    {
        std::lock_guard l(lineMutex_);
        if (!Through()) return;
        const TimePoint at = std::chrono::steady_clock::now() + pause;
        auto it = std::upper_bound(held_.begin(), held_.end(), at, [](TimePoint t, const Held& h) { return t < h.at; });
        held_.insert(it, {at, std::move(unit)});
    }
    Nudge();
}

std::string NextNumber(std::string text) {
    std::size_t i = text.size();
    while (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') {
        char& c = text[--i];
        if (c != '9') {
            ++c;
            return text;
        }
        c = '0';
    }
    return text;
}

void Line::ClearLineFaults() {
    std::lock_guard l(lineMutex_);
    armed_.clear();
    pulls_.clear();
    held_.clear();
}

}  // namespace tervan::emu
