// What a receipt asks must fit the device end to end before it opens: each
// sale line, the running total and each payment within the fields the
// family's device carries them in, no negative payment or price, a void only
// against what the same receipt sold before it of the same article, and no
// receipt the device could never close.  A receipt refused here is neither
// stored nor sent.
//
// Refusals, each followed by the fields of the line (as the receipt's reader
// renders them):
//   "PFI;F;Nevalidna kolicina:"            a quantity its field cannot hold,
//                                          or a void on a device without one
//   "PFI;F;Nevalidan iznos:"               a price, a line's amount, the total
//                                          or a payment that does not fit, a
//                                          negative price or payment
//   "PFI;F;Storno bez prodaje na isecku:"  a void of more than the receipt
//                                          sold of that article before it
// A total the device cannot close (0.00 where a receipt of nothing cannot be
// paid) is refused with "PFI;F;Nevalidan iznos:" and the fields {UKUPNO, 0}.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/value.h"
#include "drivers/common/receipt.h"

namespace tervan {

// The widths a device carries a receipt in, all as whole thousandths
// (quantities) or hundredths (amounts), each an inclusive upper bound.
struct ReceiptLimits {
    int64_t quantityMilli = 99999999;     // |quantity| of one line
    int64_t priceCents = 99999999;        // the price of one line
    int64_t lineCents = 9999999999;       // |quantity x price| of one line
    int64_t totalCents = 9999999999;      // the receipt's running total
    int64_t paymentCents = 9999999999;    // each payment (cash carries the whole total)
    bool voids = true;                    // a negative quantity takes back an earlier sale
    bool closesZero = true;               // a receipt of 0.00 can be closed
    // The programming of an article refuses a price below 0 before anything
    // is sold (its answer stands); without, such a price is refused here.
    bool articlesRefuseNegative = true;
};

// The amount of quantity x price as the devices count it: thousandths times
// hundredths, rounded half away from zero to the hundredth.  False when it
// does not fit an int64.
bool LineAmount(int64_t milli, int64_t cents, int64_t& amount);

// The name of a receipt's article as a device holds it under name mode
// "NAZIV" (`nameOnly`: the name alone) or "SIFRA NAZIV" (code and name),
// each first in the device's `letters` (its look-alikes for what its set
// lacks), in at most `width` characters.
ArticleNamer DeviceArticleName(bool nameOnly, int width, std::function<std::string(const std::string&)> letters);

// The reading of a request's receipt lines into `receipt` (named by
// `nameOf`, checked by `rules`), each line and the receipt as a whole
// fitted to `limits`: "" or the failure answer.  Nothing is stored.
std::string ReadFittingReceipt(const Value& lines, const ArticleNamer& nameOf, const ReceiptLimits& limits,
                               ReceiptLines& receipt, const ReceiptRules& rules);

// The check of receipt `number` once stored (CheckStoredReceipt, with the
// family's words for one article at two prices) and of what it can sell:
// a device sells no line of no quantity, and a receipt of none but those
// is answered with their numbers (its lines noted unsold), never opened.
// "" when it goes on.
std::string CheckSellableReceipt(int64_t number, const ReceiptItems& items, const std::string& twoPrices);

// Checks a receipt's lines as they are read and the receipt once read.
// Use:
//   ReceiptFit fit(limits);
//   answer = ParseReceiptLines(lines, namer, receipt, fit.Rules(rules));
//   if (answer.empty()) answer = fit.Whole(receipt);
// The object must outlive the reading (the rules it gives refer to it).
class ReceiptFit {
public:
    explicit ReceiptFit(const ReceiptLimits& limits) : limits_(limits) {}
    ReceiptFit(const ReceiptFit&) = delete;
    ReceiptFit& operator=(const ReceiptFit&) = delete;

    // `rules` with this check run after its own check of every line.
    ReceiptRules Rules(ReceiptRules rules = {});
    // "" when the receipt read fits as a whole, else the failure answer.
    std::string Whole(const ReceiptLines& receipt) const;

    // "" or the failure answer for one line's fields (INF, PRO, UPL).
    std::string Line(const Value& fields);

private:
    std::string Refused(const char* why, const Value& fields) const;

    ReceiptLimits limits_;
    std::function<std::string(const Value&)> render_;
    std::map<std::string, int64_t> sold_;  // thousandths sold by article, voids taken off
    int64_t total_ = 0;                    // the running total of the lines read
    bool sells_ = false;                   // a line of a quantity other than 0
    bool paid_ = false;                    // the first UPL line was looked at
};

// Card and cheque never pay more than is due: the device gives change in cash
// only.  The card is cut to `due`, the cheque to what the card leaves; cash
// stays as given.
void CapNonCash(int64_t due, int64_t& cheque, int64_t& card);

}  // namespace tervan
