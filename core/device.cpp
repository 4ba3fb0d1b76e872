/*
 * Shared defaults for drivers: closing a receipt left open by asking the driver's own Exec, and
 * setting or dropping the light hooks.
 */
#include "core/device.h"

#include "base/log.h"
#include "base/message.h"
#include "core/text.h"

namespace tervan {

void FiscalDriver::CloseHeldReceipt() {
    Value fields = PARSESTRING(Value(Exec(Value(0), "K", "FTS")));
    // A reply such as "FTS;T;250.00" goes on with amount "250.00"; an "F" reply, even for a failed
    // query, ends here without a box or log line.
    if (fields.At(2).Str() != "T") return;
    const std::string amount = fields.At(3).Str();
    AnnounceHeldReceipt(amount);
    LogHeldReceiptClosed(Exec(Value(0), "K", "FTP;" + amount + ";0;0"));
}

void AnnounceHeldReceipt(const std::string& amount) {
    // The literal is split after \xE7 because the "e" of "en" would otherwise be read as another
    // hex digit.
    ShowBox({BoxKind::Alert,
             "Zadnji fiskalni ra\x9Fun nije regularno zavr\xE7" "en\r\n"
             "Ra\x9Fun ce biti automatski zatvoren gotovinom\r\n"
             "u iznosu od " + amount + " dinara.",
             "Pa\xA7nja", 1});
}

void LogHeldReceiptClosed(const std::string& outcome) { LogLine("Zatvaranje otvorenog ra\x9Funa: " + outcome); }

void FiscalDriver::SilentHooks() {
    SetRx = Value::Block([](const std::vector<Value>&) { return Value(); });
    SetTx = Value::Block([](const std::vector<Value>&) { return Value(); });
    lConnected = false;
}

void FiscalDriver::ReleaseHooks() {
    SetRx = Value();
    SetTx = Value();
    lConnected = false;
}

}  // namespace tervan
