#include "drivers/common/port_fault.h"

#include "base/log.h"

namespace tervan {

bool IsPortFault(int code) { return code == 12 || code == 13 || code == 21; }

void PortFault::Report(Box box, const std::string& reason) {
    if (!reason.empty()) box.text += "\r\n" + reason;
    if (++failures_ == 1) {
        // Told once; the work goes on and the request gets its answer.
        box.wait = false;
        ShowBox(box);
        return;
    }
    std::string text = box.text;
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, " / ");
    LogLine("[" + box.title + "] " + text + " (ponovljeno, " + std::to_string(failures_) + ". put)");
}

void PortFault::End() {
    if (failures_ == 0) return;
    LogLine("Serijski port ponovo otvoren; neuspelih poku\xE7" "aja: " + std::to_string(failures_));
    failures_ = 0;
}

}  // namespace tervan
