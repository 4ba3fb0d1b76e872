/*
 * Describes one exchange format as a set of callbacks and hands it to the shared ProcessExchange,
 * which does the work on the rows. The format object is built once, on first use, and shared by
 * reference afterwards.
 */
#include "store/exchange.h"

namespace tervan {

const ExchangeFormat& TervanFormat() {
    static const ExchangeFormat format = [] {
        ExchangeFormat f;
        f.word = "TERVAN";
        f.classify = [](ExchangeItem& item) {
            const std::string prefix = Upper(item.name.substr(0, 2));
            item.folder = item.root;
            // The size test keeps substr(1, 1) from throwing on an empty name; "PF1.DAT" gives
            // "F".
            item.logKind = item.name.size() >= 2 ? Upper(item.name.substr(1, 1)) : "";
            item.known = prefix == "PF" || prefix == "PK" || prefix == "PN";
            item.execKind = item.known ? item.logKind : "";
        };
        f.answerFolder = [](const std::string& root) { return root + "\\Odgovor"; };
        f.answerName = [](const ExchangeItem& item, const std::string&) {
            // "PF1.DAT" is answered by "VF1.DAT".
            return "V" + (item.name.empty() ? std::string() : item.name.substr(1));
        };
        return f;
    }();
    return format;
}

void TERVANOBRADA(ExchangeRoad& road, FiscalDriver& device, const std::vector<DirEntry>& rows) {
    ProcessExchange(road, device, rows, TervanFormat());
}

}  // namespace tervan
