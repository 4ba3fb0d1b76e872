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
//     shows it under Bench::PortPath, and comes back under the same path.
// While the cable is out nothing the driver sends reaches the device, and
// nothing the device sends (answers on their way, held answers, babble)
// reaches the driver.
//
// Commands are named by a text of the family's choosing (the command byte,
// the two command letters); the empty text is any command.
#pragma once

#include <chrono>
#include <deque>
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
    // False while the cable or the adapter is out.
    bool Plugged() const override;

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

protected:
    // The family's reception: the bytes as they reach the device.
    virtual void Receive(std::string_view in, std::vector<Unit>& out) = 0;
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
    struct Pull {
        std::string command;
        int skip;
        bool after;
        std::optional<std::chrono::milliseconds> adapterBack;  // the adapter, not the cable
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
    bool Through() const { return plugged_ && adapterIn_; }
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
};

}  // namespace tervan::emu
