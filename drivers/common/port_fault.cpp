/*
 * Faults that last over many requests are counted here per device object, while the id of the
 * notice on show is shared by the objects of the same fault kind. Report shows a box for the first
 * failure and logs the later ones; End closes the fault and resets the count.
 */
#include "drivers/common/port_fault.h"

#include "base/log.h"

namespace tervan {

namespace {
std::atomic<uint64_t> g_portNotice{0};
std::atomic<uint64_t> g_silentNotice{0};
}  // namespace

bool IsPortFault(int code) { return code == 12 || code == 13 || code == 21; }

void LastingFault::Report(Box box, const std::string& reason) {
    if (!reason.empty()) box.text += "\r\n" + reason;
    if (++failures_ == 1) {
        // Told once; the work goes on and the request gets its answer.
        box.wait = false;
        box.notice = NewNoticeId();
        WithdrawNotice(notice_.exchange(box.notice));
        ShowBox(box);
        return;
    }
    std::string text = box.text;
    // The log entry stays on one line. The replacement holds no line break itself, so the search
    // comes to an end.
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, " / ");
    LogLine("[" + box.title + "] " + text + " (ponovljeno, " + std::to_string(failures_) + ". put)");
}

void LastingFault::End() {
    // The exchange hands the id to one caller only, so two objects ending the fault do not both
    // take the notice down. With no failures and no notice, nothing is logged.
    const uint64_t notice = notice_.exchange(0);
    const std::string closing = notice ? std::string("; ") + words_.closing : std::string();
    if (failures_ > 0)
        LogLine(words_.ended + ("; neuspelih poku\xE7" "aja: " + std::to_string(failures_)) + closing);
    else if (notice)
        LogLine(words_.endedElsewhere + closing);
    WithdrawNotice(notice);
    failures_ = 0;
}

PortFault::PortFault()
    : LastingFault({"Serijski port ponovo otvoren", "Serijski port otvoren",
                    "obave\xE7" "tenje o gre\xE7" "ci porta se zatvara"},
                   g_portNotice) {}

SilentFault::SilentFault()
    : LastingFault({"Ure\xD0" "aj se ponovo odaziva", "Ure\xD0" "aj se odaziva",
                    "obave\xE7" "tenje da se ure\xD0" "aj ne odaziva se zatvara"},
                   g_silentNotice) {}

}  // namespace tervan
