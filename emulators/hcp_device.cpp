// HCP emulator: the device's commands and its state.
//
// Data of the commands (numbers little-endian; amounts in hundredths,
// quantities in thousandths, time stamps in ms since 2000-01-01):
//
//   02  clock            -> stamp 8
//   03  identity         -> number 8, fiscal module 8, tax number 9
//   0B  price            PLU 4, price 4
//   0C  program article  PLU 4, name n, tax group 1, price 4
//   0D  delete article   PLU 4
//   13  read articles    PLU 4 -> records {n, PLU 4, name n-9, tax 1, price 4}
//   16  header lines     11 x {7F + 42 letters | FF + 42 blanks}
//   1A  non-fiscal line  flag 1 (01 last line), FF, 32 letters
//   1C  line feed
//   21  display          2 x 20 letters
//   24  cash drawer
//   30  sale             PLU 4, quantity 4
//   33  payment          amount 8, kind 1 (0 cash, 1 card, 2 cheque)
//   38  receipt state    -> to pay 8, total 8, number 4 (FFFFFFFF: none open),
//                           paid cash 8, card 8, cheque 8, lines 4, stage 1
//   56  counters         -> last daily report 4, 9 x turnover 8, cash 8, card 8, cheque 8
//   58  daily report, 59 cross-section report
//   5A  period report    first day 8, last day 8
//   65  presence
//   6E  settings         speed 4, second word 4, option word 4; 6F reads them
#include <algorithm>

#include "emulators/hcp.h"

namespace tervan::emu {

using namespace hcp;

namespace {
// The largest price is 999999.99 in whole units. Together with the quantity limit it keeps price
// times quantity near 10^16, well inside 64 bits.
constexpr uint32_t kMaxPrice = 99999999;     // hundredths
constexpr uint32_t kMaxQuantity = 99999999;  // thousandths
constexpr uint64_t kDayMs = 86400000;
constexpr std::size_t kHeaderLines = 11, kHeaderWidth = 42, kDocWidth = 32, kDisplayWidth = 20;

// Reads four bytes at a fixed offset. It does no length check that would report an error to the
// host, so Execute must have checked the size of the data first.
uint32_t U32(std::string_view d, std::size_t at) { return static_cast<uint32_t>(FromLe(d.substr(at, 4))); }

std::string RightTrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Only an exact match counts, so a speed between two listed ones is refused rather than rounded.
bool KnownSpeed(uint32_t s) {
    for (uint32_t k : {1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u})
        if (s == k) return true;
    return false;
}
}  // namespace

// Checks come in a fixed order: the data length first, then the receipt or document state, then
// the values in the handler. The handlers cut their fields out by offset without looking at the
// length again, so a new command needs its length check here.
HcpEmulator::Answer HcpEmulator::Execute(uint8_t cmd, std::string_view d) {
    auto fail = [](uint8_t code) {
        Answer a;
        a.error = code;
        return a;
    };
    auto ok = [](std::string data = {}) {
        Answer a;
        a.data = std::move(data);
        return a;
    };
    auto needs = [&](std::size_t n) { return d.size() == n; };
    // A document is open from its first non-fiscal line until a line with flag 1 closes it. Sales
    // and reports are refused meanwhile, and non-fiscal lines are refused while a receipt is open,
    // so the two are never open together.
    const bool docOpen = !documents_.empty() && !documents_.back().closed;

    switch (cmd) {
    case 0x02:
        if (!needs(0)) return fail(kBadLength);
        return ok(Le(NowMs(), 8));
    case 0x03: {
        if (!needs(0)) return fail(kBadLength);
        std::string fm = model_.fiscalModule, tn = model_.taxNumber;
        // Both texts are cut or padded with blanks to their fixed widths, which keeps the reply at
        // 25 bytes whatever the model holds.
        fm.resize(8, ' ');
        tn.resize(9, ' ');
        return ok(Le(receiptCounter_, 8) + fm + tn);
    }
    case 0x65:
        if (!needs(0)) return fail(kBadLength);
        return ok();
    case 0x6F:
        if (!needs(0)) return fail(kBadLength);
        return ok(Le(settings_.speed, 4) + Le(settings_.second, 4) + Le(settings_.options, 4));
    case 0x6E:
        if (!needs(12)) return fail(kBadLength);
        return WriteSettings(d);
    case 0x24:
        if (!needs(0)) return fail(kBadLength);
        ++drawer_;
        return ok();
    case 0x1C:
        if (!needs(0)) return fail(kBadLength);
        ++feeds_;
        return ok();
    case 0x21:
        if (!needs(2 * kDisplayWidth)) return fail(kBadLength);
        display_[0] = std::string(d.substr(0, kDisplayWidth));
        display_[1] = std::string(d.substr(kDisplayWidth));
        return ok();
    case 0x16:
        // 11 lines of one mark byte and 42 letters make exactly 473 bytes.
        if (!needs(kHeaderLines * (kHeaderWidth + 1))) return fail(kBadLength);
        if (open_) return fail(kReceiptOpen);
        return SetHeader(d);
    case 0x1A:
        if (!needs(kDocWidth + 2)) return fail(kBadLength);
        if (open_) return fail(kReceiptOpen);
        return NonFiscal(d);
    case 0x0C:
        // The shortest valid data is a name of one letter: 4 + 1 + 1 + 4 = 10 bytes. A smaller
        // size would make the offsets counted from the end run into the PLU.
        if (d.size() < 10) return fail(kBadLength);
        if (open_) return fail(kReceiptOpen);
        return ProgramArticle(d);
    case 0x0B:
        if (!needs(8)) return fail(kBadLength);
        if (open_) return fail(kReceiptOpen);
        return ChangePrice(d);
    case 0x0D:
        if (!needs(4)) return fail(kBadLength);
        if (open_) return fail(kReceiptOpen);
        return DeleteArticle(d);
    case 0x13:
        if (!needs(4)) return fail(kBadLength);
        return ReadArticles(d);
    case 0x30:
        if (!needs(8)) return fail(kBadLength);
        if (docOpen) return fail(kCannotDo);
        return Sale(d);
    case 0x33:
        if (!needs(9)) return fail(kBadLength);
        return Payment(d);
    case 0x38:
        if (!needs(0)) return fail(kBadLength);
        return ReceiptState();
    case 0x56:
        if (!needs(0)) return fail(kBadLength);
        return CountersReply();
    case 0x59: {
        if (!needs(0)) return fail(kBadLength);
        if (open_) return fail(kMustClose);
        if (docOpen) return fail(kCannotDo);
        HcpReport r;
        r.kind = 'X';
        r.at = NowMs();
        // The report takes a copy of the counters and leaves them running, so it can be repeated
        // during the day. Only the daily report clears them.
        r.counters = counters_;
        reports_.push_back(r);
        return ok();
    }
    case 0x58:
        if (!needs(0)) return fail(kBadLength);
        if (open_) return fail(kMustClose);
        if (docOpen) return fail(kCannotDo);
        return DailyReport();
    case 0x5A:
        if (!needs(16)) return fail(kBadLength);
        if (open_) return fail(kMustClose);
        if (docOpen) return fail(kCannotDo);
        return PeriodReport(d);
    default:
        return fail(kNoSuchCommand);
    }
}

HcpEmulator::Answer HcpEmulator::WriteSettings(std::string_view d) {
    Answer a;
    const uint32_t speed = U32(d, 0);
    if (!KnownSpeed(speed)) {
        a.error = kBadValue;
        return a;
    }
    // Reached only with a known speed, so a refused command leaves all three settings as they
    // were. The other two words are stored unchecked.
    settings_ = {speed, U32(d, 4), U32(d, 8)};
    return a;
}

HcpEmulator::Answer HcpEmulator::SetHeader(std::string_view d) {
    Answer a;
    // The lines are gathered here first and replace the header only once all 11 marks have proved
    // valid. A bad mark in the last line therefore leaves the old header whole.
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < kHeaderLines; ++i) {
        std::string_view e = d.substr(i * (kHeaderWidth + 1), kHeaderWidth + 1);
        const auto mark = static_cast<unsigned char>(e[0]);
        if (mark == 0x7F)
            lines.push_back(RightTrim(std::string(e.substr(1))));
        else if (mark != 0xFF) {
            a.error = kBadValue;
            return a;
        }
    }
    header_ = std::move(lines);
    return a;
}

HcpEmulator::Answer HcpEmulator::NonFiscal(std::string_view d) {
    Answer a;
    const auto flag = static_cast<unsigned char>(d[0]);
    if (flag > 1 || static_cast<unsigned char>(d[1]) != 0xFF) {
        a.error = kBadValue;
        return a;
    }
    // A line goes to the last document while that is open. Otherwise it starts a new one, so the
    // first line needs no command of its own before it.
    if (documents_.empty() || documents_.back().closed) documents_.emplace_back();
    documents_.back().lines.emplace_back(d.substr(2));
    if (flag == 1) documents_.back().closed = true;
    return a;
}

// ---------------------------------------------------------------- articles

HcpEmulator::Answer HcpEmulator::ProgramArticle(std::string_view d) {
    Answer a;
    HcpArticle art;
    art.plu = U32(d, 0);
    // The name has no length of its own: it is what remains after the 4 bytes of PLU before it and
    // the 5 bytes of tax group and price behind it. With 15 bytes of data the name takes 6, the
    // tax group sits at offset 10 and the price at 11.
    art.name = std::string(d.substr(4, d.size() - 9));
    art.tax = static_cast<uint8_t>(d[d.size() - 5]);
    art.price = U32(d, d.size() - 4);
    // Finds the place that keeps the table sorted by PLU, and also shows whether the PLU is taken.
    // ReadArticles searches the same way and relies on this order.
    auto it = std::lower_bound(articles_.begin(), articles_.end(), art.plu,
                               [](const HcpArticle& x, uint32_t p) { return x.plu < p; });
    // The first failing check decides the error the host sees, so their order matters. A PLU
    // already in the table is reported as such even when the table is full.
    if (art.plu == 0 || art.plu > model_.maxPlu)
        a.error = kPluInvalid;
    else if (it != articles_.end() && it->plu == art.plu)
        a.error = kPluExists;
    else if (art.name.empty() || art.name.size() > model_.nameWidth)
        a.error = kBadValue;
    else if (art.tax >= taxDefined_.size())
        a.error = kTaxInvalid;
    else if (!taxDefined_[art.tax])
        a.error = kTaxUndefined;
    else if (art.price == 0)
        a.error = kPriceInvalid;
    else if (art.price > kMaxPrice)
        a.error = kPriceTooHigh;
    else if (articles_.size() >= model_.maxPlu)
        a.error = kTableFull;
    else
        articles_.insert(it, art);
    return a;
}

HcpEmulator::Answer HcpEmulator::ChangePrice(std::string_view d) {
    Answer a;
    const uint32_t plu = U32(d, 0), price = U32(d, 4);
    // The price is changed in place and the PLU stays, so the table remains sorted. Zero and too
    // high prices are refused as they are when an article is programmed.
    auto it = std::find_if(articles_.begin(), articles_.end(), [plu](const HcpArticle& x) { return x.plu == plu; });
    if (it == articles_.end())
        a.error = kNoSuchArticle;
    else if (price == 0)
        a.error = kPriceInvalid;
    else if (price > kMaxPrice)
        a.error = kPriceTooHigh;
    else
        it->price = price;
    return a;
}

HcpEmulator::Answer HcpEmulator::DeleteArticle(std::string_view d) {
    Answer a;
    const uint32_t plu = U32(d, 0);
    auto it = std::find_if(articles_.begin(), articles_.end(), [plu](const HcpArticle& x) { return x.plu == plu; });
    if (it == articles_.end())
        a.error = kNoSuchArticle;
    else
        articles_.erase(it);
    return a;
}

HcpEmulator::Answer HcpEmulator::ReadArticles(std::string_view d) {
    Answer a;
    const uint32_t plu = U32(d, 0);
    if (articles_.empty()) {
        a.error = kTableEmpty;
        return a;
    }
    // Starts at the first PLU not below the one asked for, which need not exist itself. With
    // articles 5, 9 and 20, asking for 6 begins at 9, and asking for 21 gives kLastArticle. A host
    // can thus page through the table by asking for the last PLU it got plus one.
    auto it = std::lower_bound(articles_.begin(), articles_.end(), plu,
                               [](const HcpArticle& x, uint32_t p) { return x.plu < p; });
    if (it == articles_.end()) {
        a.error = kLastArticle;
        return a;
    }
    for (int k = 0; k < model_.pageRecords && it != articles_.end(); ++k, ++it) {
        std::string name = it->name;
        // Models that pad fill short names with zero bytes, so the records all come out the same
        // length.
        if (model_.padNames && name.size() < model_.nameWidth) name.resize(model_.nameWidth, '\0');
        // The length byte counts the PLU, name, tax group and price but not itself: a name of 20
        // bytes gives 29, and the record takes 30.
        a.data += static_cast<char>(name.size() + 9);
        a.data += Le(it->plu, 4);
        a.data += name;
        a.data += static_cast<char>(it->tax);
        a.data += Le(it->price, 4);
    }
    return a;
}

// ---------------------------------------------------------------- receipt

HcpEmulator::Answer HcpEmulator::Sale(std::string_view d) {
    Answer a;
    const uint32_t plu = U32(d, 0), qty = U32(d, 4);
    auto it = std::find_if(articles_.begin(), articles_.end(), [plu](const HcpArticle& x) { return x.plu == plu; });
    if (it == articles_.end()) {
        a.error = kNoSuchArticle;
        return a;
    }
    // Price in hundredths times quantity in thousandths is divided by 1000, with 500 added to
    // round halves up: 199 x 1500 = 298500 gives 299. The product is widened first because it
    // would overflow 32 bits. A quantity so small that the amount rounds to 0 is refused below.
    const uint64_t amount = (static_cast<uint64_t>(it->price) * qty + 500) / 1000;
    if (qty == 0 || qty > kMaxQuantity || amount == 0) {
        a.error = kBadQuantity;
        return a;
    }
    if (it->tax >= taxDefined_.size() || !taxDefined_[it->tax]) {
        a.error = kTaxUndefined;
        return a;
    }
    const uint64_t now = NowMs();
    if (!open_) {
        // The day's age is checked only when a receipt would be opened, so one already open can
        // still be finished after 24 hours. Exactly 24 hours still passes.
        if (dayOpen_ && now - dayStart_ > kDayMs) {
            a.error = kDailyReportDue;
            return a;
        }
        // All checks that can refuse the first line are done by now, so a refused sale neither
        // opens a receipt nor uses up a number.
        open_.emplace();
        open_->number = ++receiptCounter_;
        open_->header = header_;
        open_->openedAt = now;
        // Must be taken before dayOpen_ is set below, or it would be false for each receipt.
        openStartedDay_ = !dayOpen_;
        if (!dayOpen_) {
            dayOpen_ = true;
            dayStart_ = now;
        }
    } else if (open_->paid > 0) {
        a.error = kCannotDo;  // paying has begun: no more sales
        return a;
    }
    // The line copies the article's name, tax group and price, so later changes to the table do
    // not alter a receipt already made.
    HcpSale s;
    s.plu = plu;
    s.name = it->name;
    s.tax = it->tax;
    s.price = it->price;
    s.quantity = qty;
    s.amount = amount;
    open_->lines.push_back(s);
    open_->total += amount;
    return a;
}

HcpEmulator::Answer HcpEmulator::Payment(std::string_view d) {
    Answer a;
    const uint64_t amount = FromLe(d.substr(0, 8));
    const auto kind = static_cast<uint8_t>(d[8]);
    if (!open_) {
        a.error = kNoReceipt;
        return a;
    }
    // Change is given in cash only: card and cheque may not pay more than is due.
    const uint64_t due = open_->total - std::min(open_->total, open_->paid);
    // With a total of 1000 and 600 paid by card, 400 is due: a card payment of 500 is refused,
    // while 500 in cash is taken and gives 100 change.
    if (kind > 2 || amount == 0 || (kind != 0 && amount > due)) {
        a.error = kBadValue;
        return a;
    }
    open_->payments.push_back({kind, amount});
    open_->paid += amount;
    // A part payment leaves the receipt open for further payments, but from here on Sale refuses
    // more lines.
    if (open_->paid < open_->total) return a;

    HcpReceipt& r = *open_;
    r.change = r.paid - r.total;
    r.closed = true;
    r.closedAt = NowMs();
    // Turnover and payments are counted only when the receipt closes, so reports never include a
    // half-paid one. The indexes are in range because Sale checked the tax group and the test
    // above checked the kind.
    for (const auto& s : r.lines) counters_.turnover[s.tax] += s.amount;
    for (const auto& p : r.payments) counters_.payments[p.kind] += p.amount;
    // The change goes back out of the drawer, so cash is counted net: 500 given with 100 change
    // adds 400. Only a cash payment can exceed what is due, so the cash just added always covers
    // the change.
    counters_.payments[0] -= r.change;
    // The receipt is copied into the list before the reset, since r refers into open_ and is gone
    // after it.
    receipts_.push_back(r);
    open_.reset();
    return a;
}

HcpEmulator::Answer HcpEmulator::ReceiptState() {
    Answer a;
    if (!open_) {
        // With no receipt open the reply keeps the same 49 bytes, with FFFFFFFF as the number and
        // stage 0.
        a.data = Le(0, 8) + Le(0, 8) + Le(0xFFFFFFFF, 4) + Le(0, 8) + Le(0, 8) + Le(0, 8) + Le(0, 4) + Le(0, 1);
        return a;
    }
    uint64_t byKind[3] = {0, 0, 0};
    for (const auto& p : open_->payments) byKind[p.kind] += p.amount;
    // A receipt closes as soon as it is fully paid, so an open one has paid less than its total
    // and the difference cannot wrap. The stage is 1 while only sales were made and 2 once paying
    // has begun.
    a.data = Le(open_->total - open_->paid, 8) + Le(open_->total, 8) + Le(open_->number, 4) + Le(byKind[0], 8) +
             Le(byKind[1], 8) + Le(byKind[2], 8) + Le(open_->lines.size(), 4) + Le(open_->paid > 0 ? 2 : 1, 1);
    return a;
}

// ---------------------------------------------------------------- reports

HcpEmulator::Answer HcpEmulator::CountersReply() {
    Answer a;
    a.data = Le(counters_.dailyReports, 4);
    for (uint64_t t : counters_.turnover) a.data += Le(t, 8);
    for (uint64_t p : counters_.payments) a.data += Le(p, 8);
    return a;
}

HcpEmulator::Answer HcpEmulator::DailyReport() {
    HcpReport r;
    r.kind = 'Z';
    r.at = NowMs();
    r.counters = counters_;
    // The increment changes the live counter and the report's copy together, so the report carries
    // its own number and not the previous one.
    r.counters.dailyReports = ++counters_.dailyReports;
    reports_.push_back(r);
    // The clearing must follow the copy above, or the report would show zeros. The number of daily
    // reports is kept, as it runs on from day to day.
    counters_.turnover.fill(0);
    counters_.payments.fill(0);
    // No new day starts here: the next sale that opens a receipt starts it and sets its time.
    dayOpen_ = false;
    return {};
}

HcpEmulator::Answer HcpEmulator::PeriodReport(std::string_view d) {
    Answer a;
    HcpReport r;
    r.kind = 'P';
    r.at = NowMs();
    r.from = FromLe(d.substr(0, 8));
    r.to = FromLe(d.substr(8, 8));
    // Equal bounds are allowed and ask for a single day. A refused range leaves no report behind.
    if (r.from > r.to) {
        a.error = kBadValue;
        return a;
    }
    reports_.push_back(r);
    return a;
}

}  // namespace tervan::emu
