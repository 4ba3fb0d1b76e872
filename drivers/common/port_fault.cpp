#include "drivers/common/port_fault.h"

#include <atomic>

#include "base/log.h"

namespace tervan {

namespace {
// The notice that may be up.  The program works one device at a time, and
// each panel operation makes a device object of its own: whichever opens
// the port again takes the notice down, and a new fault's notice takes the
// place of an old one.
std::atomic<uint64_t> g_notice{0};
}  // namespace

bool IsPortFault(int code) { return code == 12 || code == 13 || code == 21; }

void PortFault::Report(Box box, const std::string& reason) {
    if (!reason.empty()) box.text += "\r\n" + reason;
    if (++failures_ == 1) {
        // Told once; the work goes on and the request gets its answer.
        box.wait = false;
        box.notice = NewNoticeId();
        WithdrawNotice(g_notice.exchange(box.notice));
        ShowBox(box);
        return;
    }
    std::string text = box.text;
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, " / ");
    LogLine("[" + box.title + "] " + text + " (ponovljeno, " + std::to_string(failures_) + ". put)");
}

void PortFault::End() {
    const uint64_t notice = g_notice.exchange(0);
    const std::string closing = notice ? "; obave\xE7" "tenje o gre\xE7" "ci porta se zatvara" : "";
    if (failures_ > 0)
        LogLine("Serijski port ponovo otvoren; neuspelih poku\xE7" "aja: " + std::to_string(failures_) + closing);
    else if (notice)
        LogLine("Serijski port otvoren" + closing);
    WithdrawNotice(notice);
    failures_ = 0;
}

}  // namespace tervan
