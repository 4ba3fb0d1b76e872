// The cable between a driver and an emulated device, as tests bend it: the
// same for every family.  A family's emulator derives from `Line` (instead
// of `Protocol`) and gets
//   - a pulled cable: `Unplug`, `Plug`, and a pull at the k-th request of a
//     command, before the device carries it out or right after it did
//     (nothing of its answer leaves);
//   - answers that go astray although the device carried the request out
//     (`AnswerFault`, armed per command by the family's `ArmAnswer`);
//   - answers held back for a while (`AnswerFault::Late`);
//   - a line that babbles: bytes sent unsolicited at a period;
//   - a device that freezes (`Freeze`, `FreezeFor`): it takes in what
//     arrives but carries out and answers nothing until it wakes (`Thaw`,
//     or by itself), then carries out everything it took in, in order, and
//     sends all the answers back to back;
//   - a USB adapter pulled (`PullAdapter`, `PullAdapterFor`, and at the
//     k-th request of a command): the port itself goes away, as the bench
//     shows it under Bench::PortPath, and comes back under the same path
//     (or, while the driver holds the old terminal, under another:
//     Bench::AdapterPath);
//   - a power cycle (`PowerCycle`, `PowerCycleFor`, and at the k-th request
//     of a command, before or after it is carried out): the device restarts
//     as the family's `Restart` says; devices that cancel a receipt held
//     open at power-up do so, and nothing of it enters the fiscal record;
//   - another unit, or a device of another model, put on the port in this
//     one's place at the k-th request of a command (`ReplaceOn`; the bench
//     follows, see Bench::Replace for the same at once);
//   - answers delivered twice (`EchoAnswers`, or per command
//     `AnswerFault::Twice`), as a faulty adapter delivers them.
// While the cable is out nothing the driver sends reaches the device, and
// nothing the device sends (answers on their way, held answers, babble)
// reaches the driver.  While the device is off the same holds, except for
// babble, which is the line's.
//
// Commands are named by a text of the family's choosing (the command byte,
// the two command letters); the empty text is any command.  A name armed
// meets every request whose name begins with it (the framed device names
// the answer of a request by its command byte and data, so that a fault
// can be armed for one sub-command).
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulators/bench.h"

namespace tervan::emu {

class Line : public Protocol {
public:
    // Bytes from the driver: handed to the family's reception (`Receive`),
    // or kept while the device is frozen.
    void OnBytes(std::string_view in, std::vector<Unit>& out) final;

    // Freezes the device: what arrives is taken in, but nothing is carried
    // out and nothing at all leaves the device (no answer, no status byte,
    // no acknowledgement, no held answer) until it wakes.  On waking it
    // handles everything it took in, in order, as if each request had just
    // arrived, and its answers leave together.  FreezeFor wakes it by itself
    // once `d` has passed on the program clock.  A pulled cable loses what
    // the frozen device took in; babble goes on, being the line's.
    void Freeze();
    void FreezeFor(std::chrono::milliseconds d);
    void Thaw();
    bool Frozen() const;

    // Pulls the cable out, puts it back.
    void Unplug();
    void Plug();
    // False while the cable or the adapter is out, or the device is off (or
    // was taken off the port).
    bool Plugged() const override;

    // Switches the device off and on again now: what was on its way to it
    // or from it is lost (held answers, what it took in while frozen; a
    // freeze ends), and it restarts (`Restart`).  PowerCycleFor leaves it
    // off for `d` on the program clock (it hears nothing and answers
    // nothing meanwhile) and then switches it on.
    void PowerCycle();
    void PowerCycleFor(std::chrono::milliseconds d);
    // False while the device is off or was taken off the port.  A device
    // whose time to come back on has come restarts here, if nothing has
    // restarted it yet.
    bool Powered();

    // Every answer of the next `count` requests (count < 0: of every request
    // until EchoAnswers(0)) is delivered twice, back to back, as a faulty
    // adapter delivers it: AnswerFault::Twice for requests that no other
    // answer fault meets, status requests included.
    void EchoAnswers(int count = -1);

    // Pulls the USB adapter the program's port lives on: the port itself
    // goes away (a driver's open port hangs up, its path names nothing) and
    // nothing reaches the device or leaves it, answers on their way
    // included, until the adapter is put back: the port is then there
    // again under the same path, as a new device file, and the device
    // behind it is the same.  PullAdapterFor puts it back by itself once
    // `d` has passed on the program clock.
    void PullAdapter();
    void PullAdapterFor(std::chrono::milliseconds d);
    void PutAdapterBack();
    bool AdapterIn() const override;

    // Sends `bytes` unsolicited every `every` from now on, whatever else goes
    // on (a byte every 50 ms, zero bytes every 120 ms), until StopBabble.
    void Babble(std::string bytes, std::chrono::milliseconds every);
    void StopBabble();

    std::optional<TimePoint> Due(TimePoint now, std::vector<Unit>& out) final;
    bool Holding() const override;
    std::unique_ptr<Protocol> TakeSuccessor() final;

protected:
    // The family's reception: the bytes as they reach the device.
    virtual void Receive(std::string_view in, std::vector<Unit>& out) = 0;
    // The family's power-up (called without the line's lock, never from
    // inside Receive or Own): the device's link forgets every frame in hand,
    // a receipt held open is cancelled as the family's devices do at
    // power-up, and the family journals the power-up.  Units the device
    // sends at power-up go out through Hold.
    virtual void Restart() = 0;
    // Units the family sends at a time of its own (not while frozen), as
    // Protocol::Due.
    virtual std::optional<TimePoint> Own(TimePoint now, std::vector<Unit>& out) {
        (void)now;
        (void)out;
        return std::nullopt;
    }
    // The next `count` requests of `command`, after `skip` of them, meet `f`.
    void ArmAnswerOn(std::string command, AnswerFault f, int count, int skip);
    // The cable is pulled when the request of `command` after `skip` of them
    // arrives, or (`after`) once the device has carried it out.
    void UnplugOn(std::string command, int skip, bool after = false);
    // The same for the USB adapter, put back by itself after `back` on the
    // program clock.
    void PullAdapterOn(std::string command, std::chrono::milliseconds back, int skip, bool after);
    // The device is switched off at the request of `command` after `skip` of
    // them, before it carries it out or (`after`) once it has, nothing of
    // its answer leaving; it comes back on after `down` on the program
    // clock (0: at once, restarted before the next byte arrives).
    void PowerCycleOn(std::string command, int skip, bool after, std::chrono::milliseconds down);
    // This device is taken off the port at that request, and `next` is put
    // on in its place (the bench follows: Protocol::TakeSuccessor).  Taken
    // off, it stays off, its state as it was for the tests to inspect.
    void ReplaceOn(std::string command, int skip, bool after, std::unique_ptr<Protocol> next);
    // A request of `command` has arrived whole: false when the cable is
    // pulled at it (the device then hears neither it nor what follows).
    // `any`: whether a pull armed for any command counts this request.
    bool Arrive(std::string_view command, bool any = true);
    // The device has carried out a request of `command`: false when the
    // cable is pulled now, before anything of its answer leaves.
    bool Answering(std::string_view command, bool any = true);
    // The fault armed for the answer to this request of `command`, if any.
    std::optional<AnswerFault> TakeAnswerFault(std::string_view command, bool any = true);
    // Sends `unit` once `pause` has passed (nothing while the cable is out).
    void Hold(Unit unit, std::chrono::milliseconds pause);
    // Forgets the armed answer faults and pulls, and what is held back.
    void ClearLineFaults();

private:
    struct Armed {
        std::string command;
        AnswerFault fault;
        int count;
        int skip;
    };
    // What happens at a request: the cable or the adapter pulled, the power
    // cycled, or the device replaced.
    struct Pull {
        enum class Act { Cable, Adapter, Power, Replace };
        std::string command;
        int skip;
        bool after;
        Act act = Act::Cable;
        std::chrono::milliseconds back{0};  // Adapter: put back after; Power: off for
        std::unique_ptr<Protocol> next;     // Replace
    };
    struct Held {
        TimePoint at;
        Unit unit;
    };

    bool PullAt(std::string_view command, bool any, bool after);
    // Wakes the device, and puts the adapter back, if its time has come
    // (with lineMutex_ held).
    void WakeIfDue();
    // Nothing is in the way between the program and the device (with
    // lineMutex_ held).
    bool Through() const { return plugged_ && adapterIn_ && on_; }
    // Switches the device off, to come back on at `onAt` (none: it stays
    // off), losing what was on its way (with lineMutex_ held).
    void PowerOffLocked(std::optional<TimePoint> onAt);
    // Switches the device on if its time has come (takes lineMutex_); true
    // when the caller must now restart it.
    bool TakePowerUp();
    // Restarts the device if its time to come back on has come.
    void PowerUpIfDue();
    // The adapter is in, or its time to come back has come (with
    // lineMutex_ held).
    bool AdapterInLocked() const;
    void PullAdapterLocked(std::optional<std::chrono::milliseconds> back);
    // Moves the held answers due by `now` to `out`, none while frozen (with
    // lineMutex_ held).
    void SendHeld(TimePoint now, std::vector<Unit>& out);

    mutable std::mutex lineMutex_;
    bool plugged_ = true;
    bool adapterIn_ = true;
    std::optional<TimePoint> adapterBackAt_;  // PullAdapterFor: on the program clock
    std::vector<Armed> armed_;
    std::vector<Pull> pulls_;
    std::deque<Held> held_;
    std::string babble_;
    std::chrono::milliseconds every_{0};
    std::optional<TimePoint> nextBabble_;
    bool frozen_ = false;
    std::optional<TimePoint> thawAt_;  // FreezeFor: on the program clock
    std::string frozenIn_;             // taken in while frozen, not yet handled
    bool on_ = true;
    std::optional<TimePoint> onAt_;     // off: when it comes back on (program clock)
    std::unique_ptr<Protocol> successor_;  // taken off the port: who took its place
    int echo_ = 0;                      // EchoAnswers: answers still to echo, < 0 all
};

// The next unit's number after `text` (a serial or fiscal memory number):
// its last run of digits counted up by one, as wide as before
// ("TV10000001" -> "TV10000002"; "99" -> "00").
std::string NextNumber(std::string text);

}  // namespace tervan::emu
