// The receipt steps every driver shares: reading the receipt lines of the
// command text, checking the stored receipt, keeping the device's article
// table in step with the receipt's lines, and the receipt's final note.
//
// Receipt lines (fields separated by ";"):
//   INF;text[;text...]                 2 to 5 fields: header texts, each
//                                      kept to its first 256 characters
//   PRO;code;name;tax group;quantity;price   exactly 6 fields: one sale line
//   UPL;cash;cheque;card               exactly 4 fields: the payments
// Any other line is ignored (the log names the lines passed over by their
// first fields).  A line with a wrong field count ends the
// reading with "PFI;F;Nevalidan broj parametara:" and the line's fields; a
// quantity, price or payment that is no number ("45,50", "abc", or empty)
// with "PFI;F;Nevalidan broj:", a tax group that is not a whole number from
// 0 to 8 ("2.7", "9", or empty) with "PFI;F;Nevalidna tarifa:", a quantity,
// price or payment (or the lines'
// total) of 10^13 or more, whose hundredths the sums could not hold, with
// "PFI;F;Nevalidan iznos:", each followed by the line's fields.  Control
// characters in codes, names and header texts become blanks.
//
// Line notes kept in racun_stav.napomena, in order: "FpPluAdd = OK" (the
// article was programmed for this receipt), " FpPluPrice = OK" (its price
// was changed), " Prodaja = OK" (sold); "ERROR" in place of "OK" when the
// device refused.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "drivers/common/answers.h"
#include "store/receipt_lines.h"
#include "store/store.h"

namespace tervan {

// Shapes an article name for the device from the line's code and name.
using ArticleNamer = std::function<std::string(const std::string& code, const std::string& name)>;

// What a device adds to the reading of the lines.
struct ReceiptRules {
    // Looks at the fields of every INF, PRO and UPL line whose field count
    // is right, before it is taken: "" takes it, anything else is the
    // failure answer and ends the reading.
    std::function<std::string(const Value& fields)> checkLine;
    // How the fields of a refused line follow the failure text; by default
    // joined by ",".
    std::function<std::string(const Value& fields)> render;
    // "INF" lines give header texts; without, they are ignored like any
    // other line.
    bool headerTexts = true;
};

// A receipt read in compact form: the sale lines as the store takes them
// (DBRACUN), without an array of values per line.
struct ReceiptLines {
    Value info = Value::NewArray();      // header texts
    ReceiptItems items;                  // the sale lines
    Value payments = Value::NewArray();  // cash, cheque, card (of every UPL line)
    bool paid = false;                   // an UPL line was given
};

// Reads the lines of the command text, one at a time as TEXTTOARRAY splits
// them, into `out`; "" when they are sound and sell something, else the
// failure answer.  Tax groups are whole numbers (cut towards zero),
// quantities are rounded to 3 places, prices and payments to 2.
std::string ParseReceiptText(std::string_view text, const ArticleNamer& nameOf, ReceiptLines& out,
                             const ReceiptRules& rules = {});
// The same for lines already split.
std::string ParseReceiptLines(const Value& lines, const ArticleNamer& nameOf, ReceiptLines& out,
                              const ReceiptRules& rules = {});

// Runs a family's receipt steps (DispatchingDriver::TrsAcnt names them) in
// order: each gives the answer where the run ends there, "" to go on.  The
// answer of the step that ended it, or "".
std::string RunSteps(std::initializer_list<std::function<std::string()>> steps);

// Values in the list form of an answer: "{", each value (a text as it is,
// a number by NTRIM) separated by ", ", "}"; control characters become
// blanks (EchoedText).
std::string RenderList(const Value& values);
// A text of the request (or of the device) echoed in an answer: each
// control character a blank, so that the answer stays one line of its own
// fields.
std::string EchoedText(std::string text);

// The one form of an article's name (or code) by which articles are told
// apart: blanks at both ends dropped, each run of blanks (or control
// characters) inside made one blank.  The check of a void against what the
// receipt sold and the name a family gives its device's article both take
// it, so that two lines are one article for both or for neither.
std::string ArticleNameForm(std::string_view name);

// Checks the lines of the stored receipt `number` before anything is
// programmed: "" when it may go on, else the failure answer
// "PFI;F;<number>;<reason>" (no lines; one name with two prices; one name
// with two codes or two tax groups).
std::string CheckStoredReceipt(int64_t number,
                               const std::string& twoPrices = "Fiskalni blok sadrzi iste artikle sa razlicitim cenama");

// The PLU a new article gets: the highest PLU of artikli plus 1, never
// below 2 (PLU 1 is the test article).
int64_t NextPlu();

// How a driver programs its device's article table.
struct ArticleWriter {
    // Programs a new article (PLU, code, name, tax group, price); true on success.
    std::function<bool(const Value&, const Value&, const Value&, const Value&, const Value&)> add;
    // Sets the price of a PLU; true on success.
    std::function<bool(const Value&, const Value&)> price;
    // Stop at the first article the device refused (no later article is
    // programmed and no price changed).
    bool stopAtRefusedAdd = false;
    // How the refused article {code, name, tax group, price} is written;
    // by default its values joined by ",".
    std::function<std::string(const Value&)> render = nullptr;
    // The first PLU from the one given on that the device holds no article
    // under, or holds this very article under (programmed by a run cut
    // short before the mirror knew it), as the device tells it; nothing
    // when the device does not tell.  Without it, the PLU NextPlu gives is
    // taken as free.
    std::function<std::optional<int64_t>(int64_t from, const ReceiptArticle& article)> freePlu = nullptr;
};

// Programs the articles of receipt `number` that the device table lacks
// (one per name, each under the first PLU from NextPlu() on that the
// device does not hold, writer.freePlu) and the prices that differ from it
// (once per article), noting each line.  A line whose article could not be programmed keeps
// fp_plu 0; one whose price could not be set keeps its old fp_cena.
// Returns "" or the first refused article as "code,name,tax group,price"
// (or in the writer's own form).
std::string SyncReceiptArticles(int64_t number, const ArticleWriter& writer);

// The article the mirror (artikli) says the device holds under `plu`.
struct MirroredArticle {
    Value plu, name, tax, price;
};
std::optional<MirroredArticle> MirrorArticle(const Value& plu);

// Whether `all`, the rows a driver's PluGetAll returned, is the device's
// whole table: rows, or none on a device that holds none (the mirror is
// empty then too); a walk that broke off leaves the mirror as it was and
// gives no array.
bool TableReadWhole(const Value& all);

// The device lacks an article the mirror says it holds (its article memory
// was emptied or replaced): the device's table is read into the mirror
// (`readAll`, the driver's PluGetAll), the lines of receipt `number` are
// linked to it again and `program` (when given; SyncReceiptArticles with
// the driver's writer) programs the articles the device lacks, its answer
// going to `refused`.  Each step lands on the disk at once, also inside a
// caller's transaction: the device holds what was programmed whatever
// becomes of the receipt.  False when the table could not be read (the
// mirror stays as it was).  A driver does this once per request.
bool RereadReceiptArticles(int64_t number, const std::function<Value()>& readAll,
                           const std::function<std::string()>& program, std::string& refused);

// The payments of the receipt as read from its lines.
StoredPay PaymentsOf(const ReceiptLines& receipt);

// How many of receipt `number`'s first lines (in line order) make exactly
// `soldCents` (the sum of their amounts, racun_stav.iznos); -1 when no
// count or more than one does (a line of amount 0 makes two counts).
int64_t LinesMakingAmount(int64_t number, int64_t soldCents);

// Writes the answer from its fifth character on ("T;..." / "F;...") as the
// receipt's note.
void NoteReceipt(int64_t number, const std::string& answer);

}  // namespace tervan
