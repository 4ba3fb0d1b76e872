// The window toolkit's side of the process-wide message interface
// (base/message.h).  Once the program has a window it installs WindowBoxes:
// every box the libraries ask for (the SQLite errors, the drivers' errors
// and questions) is shown as a window on the user-interface thread; a box
// asked for on another thread waits there for the user's answer.  Every
// box's title and text go to the log as well, as they do without a window;
// once the program is to end (base/stop.h) a box takes Esc's answer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/message.h"

namespace tervan {

class WindowBoxes : public MessageSink {
public:
    // The ordinary box (one "Ok"; the stop icon under an error's title, the
    // warning icon under a warning's, else the information icon), the question ("Ne",
    // "Da", question icon, answer 2 for "Da", 0 when closed) and the error
    // box (stop icon, one OK, answer 1).  A box that is not to wait
    // (Box::wait false) is put up as a notice (ShowNotice) and answered at
    // once with its default.  Lines break at CR LF, CR or LF; a
    // ";" is shown as it is, since these texts carry SQL and device answers.
    // A notice with a number (Box::notice) can be taken back; a notice of
    // a port whose device is not there (Box::awayPath) closes by itself
    // once the device is back.
    int Show(const Box& box) override;
    // Closes the notice of that number when it is still up.  Both go through
    // the user-interface thread's queue, so a notice taken back by the one
    // who put it up is closed after it was shown, never before.
    void Withdraw(uint64_t notice) override;
    void WithdrawAll() override;
};

// The lines of a box text: split at CR LF, CR or LF.
std::vector<std::string> BoxLines(const std::string& text);

// Installs WindowBoxes for its lifetime and puts the previous sink back.
class ScopedWindowBoxes {
public:
    ScopedWindowBoxes() : prev_(SetMessageSink(std::make_shared<WindowBoxes>())) {}
    ~ScopedWindowBoxes() { SetMessageSink(prev_); }
    ScopedWindowBoxes(const ScopedWindowBoxes&) = delete;
    ScopedWindowBoxes& operator=(const ScopedWindowBoxes&) = delete;

private:
    std::shared_ptr<MessageSink> prev_;
};

}  // namespace tervan
