// Commands of the framed device family.  Each handler reads the request's
// data, changes the device state and writes the answer's data field; a
// request the device cannot carry out is refused with a status bit and
// changes nothing:
//   syntax      the data cannot be read (or names an article the device lacks)
//   notAllowed  the command does not fit the device's present state
//   tooBig      an amount or a quantity beyond the device's limits
//   paperOut    a printing command while the paper is out
// Amounts travel in hundredths unless a field says otherwise.
#include <algorithm>
#include <cstdio>

#include "emulators/framed.h"

namespace tervan::emu::framed::cmd {

namespace {

// A decimal without sign and with at most `dec` decimals, scaled by 10^dec.
std::optional<int64_t> Fixed(std::string_view s, int dec) {
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    int frac = -1;
    int digits = 0;
    for (char c : s) {
        if (c == '.') {
            if (frac >= 0) return std::nullopt;
            frac = 0;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        if (frac >= 0 && ++frac > dec) return std::nullopt;
        if (++digits > 15) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (digits == 0) return std::nullopt;
    for (int i = frac < 0 ? 0 : frac; i < dec; ++i) v *= 10;
    return v;
}

std::optional<int> Int(std::string_view s) {
    if (s.empty() || s.size() > 9) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string Dec(int64_t v, int dec) {
    bool neg = v < 0;
    uint64_t a = neg ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
    uint64_t scale = 1;
    for (int i = 0; i < dec; ++i) scale *= 10;
    std::string s = std::to_string(a / scale);
    if (dec > 0) {
        std::string f = std::to_string(a % scale);
        s += '.' + std::string(dec - f.size(), '0') + f;
    }
    return neg ? "-" + s : s;
}

std::string Two(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v % 100);
    return b;
}

std::string DateText(const Date& d) { return Two(d.Day()) + "-" + Two(d.Month()) + "-" + Two(d.Year()); }

std::string N(int64_t v) { return std::to_string(v); }

// A printing command is refused while the paper is out.
// So is every one while a passing stop (paper, cover, mechanism) lasts.
bool NoPaper(Device& d, Reply& r) {
    if (d.PaperOutLocked()) {
        r.Refuse(d.bits().paperOut);
        return true;
    }
    std::vector<Bit> stop = d.StopBitsLocked();
    if (stop.empty()) return false;
    for (Bit b : stop) r.Refuse(b);
    return true;
}

bool ReceiptOpen(Device& d) { return d.state().open.has_value(); }
bool FiscalOpen(Device& d) { return d.state().open && d.state().open->fiscal; }
bool TextOpen(Device& d) { return d.state().open && !d.state().open->fiscal; }

// Cuts a printed text to the width of the paper.
std::string Printed(Device& d, std::string_view s) {
    return std::string(s.substr(0, std::min(s.size(), d.profile().limits.textWidth)));
}

// "P,PLU,tax letter,price,quantity sold[,amount sold],name".
std::string ArticleAnswer(Device& d, const Article& a) {
    std::string s = "P," + N(a.plu) + "," + std::string(1, static_cast<char>(a.tax)) + "," + Dec(a.price, 2) + "," +
                    Dec(a.soldQty, 3) + ",";
    if (d.profile().articleNumbers > 1) s += N(a.soldAmount) + ",";
    return s + a.name;
}

// The article is on the receipt that is open now.
bool InOpenReceipt(Device& d, int plu) {
    if (!FiscalOpen(d)) return false;
    const auto& lines = d.state().open->lines;
    return std::any_of(lines.begin(), lines.end(), [plu](const SaleLine& l) { return l.plu == plu; });
}

// The sign of a sale or a payment: +1, -1, or 0 for a form the model does not write.
int TakeSign(std::string_view& s, PlusSign plus) {
    if (!s.empty() && s[0] == '-') {
        s.remove_prefix(1);
        return -1;
    }
    if (!s.empty() && s[0] == '+') {
        if (plus == PlusSign::Absent) return 0;
        s.remove_prefix(1);
        return 1;
    }
    return plus == PlusSign::Present ? 0 : 1;
}

}  // namespace

void Status(Device& d, const Request& q, Reply& r) {
    if (!q.data.empty() && q.data != "X" && q.data != "N") r.Refuse(d.bits().syntax);
}

// 107: the article table, by its sub-command letter.
void Articles(Device& d, const Request& q, Reply& r) {
    auto& st = d.state();
    const Limits& lim = d.profile().limits;
    if (q.data.empty()) return r.Refuse(d.bits().syntax);
    char sub = q.data[0];
    std::string_view rest = std::string_view(q.data).substr(1);
    auto plu = [&](std::string_view s) -> std::optional<int> {
        auto v = Int(s);
        if (!v || *v < 1 || *v > lim.maxPlu) return std::nullopt;
        return v;
    };
    switch (sub) {
    case 'P': {  // tax letter, PLU, ",", price, ",", name
        if (rest.empty()) return r.Refuse(d.bits().syntax);
        auto tax = static_cast<uint8_t>(rest[0]);
        rest.remove_prefix(1);
        auto c1 = rest.find(',');
        auto c2 = c1 == std::string_view::npos ? c1 : rest.find(',', c1 + 1);
        if (c2 == std::string_view::npos) return r.Refuse(d.bits().syntax);
        auto p = plu(rest.substr(0, c1));
        auto price = Fixed(rest.substr(c1 + 1, c2 - c1 - 1), 2);
        std::string name(rest.substr(c2 + 1));
        bool blank = name.find_first_not_of(' ') == std::string::npos;
        if (TaxGroup(tax) < 0 || !p || !price || *price > lim.maxPrice || blank || name.size() > lim.nameWidth ||
            InOpenReceipt(d, *p)) {
            r.data = "F";
            r.executed = false;
            return;
        }
        Article& a = st.articles[*p];
        a.plu = *p;
        a.tax = tax;
        a.price = *price;
        a.name = name;
        r.data = "P";
        return;
    }
    case 'C': {  // PLU, ",", price
        auto c1 = rest.find(',');
        if (c1 == std::string_view::npos) return r.Refuse(d.bits().syntax);
        auto p = plu(rest.substr(0, c1));
        auto price = Fixed(rest.substr(c1 + 1), 2);
        if (!p || !price || *price > lim.maxPrice || !st.articles.count(*p) || InOpenReceipt(d, *p)) {
            r.data = "F";
            r.executed = false;
            return;
        }
        st.articles[*p].price = *price;
        r.data = "P";
        return;
    }
    case 'D': {
        auto p = plu(rest);
        if (!p || !st.articles.count(*p) || InOpenReceipt(d, *p)) {
            r.data = "F";
            r.executed = false;
            return;
        }
        st.articles.erase(*p);
        r.data = "P";
        return;
    }
    case 'R': {
        auto p = plu(rest);
        auto it = p ? st.articles.find(*p) : st.articles.end();
        r.data = it == st.articles.end() ? "F" : ArticleAnswer(d, it->second);
        return;
    }
    case 'I':
        if (!rest.empty()) return r.Refuse(d.bits().syntax);
        st.walk = 0;
        r.data = "P";
        return;
    case 'F':
    case 'N': {
        if (!rest.empty()) return r.Refuse(d.bits().syntax);
        auto it = sub == 'F' ? st.articles.begin() : st.articles.upper_bound(st.walk);
        if (it == st.articles.end()) {
            // End of the table: the walk stays at its end.
            st.walk = st.articles.empty() ? 0 : st.articles.rbegin()->first;
            r.data = "F";
            return;
        }
        st.walk = it->first;
        r.data = ArticleAnswer(d, it->second);
        return;
    }
    default:
        return r.Refuse(d.bits().syntax);
    }
}

// 48: "operator;password,till".
void OpenFiscal(Device& d, const Request& q, Reply& r) {
    auto& st = d.state();
    auto semi = q.data.find(';');
    auto comma = q.data.find(',', semi == std::string::npos ? 0 : semi);
    if (semi == std::string::npos || comma == std::string::npos) return r.Refuse(d.bits().syntax);
    auto op = Int(std::string_view(q.data).substr(0, semi));
    std::string password = q.data.substr(semi + 1, comma - semi - 1);
    auto till = Int(std::string_view(q.data).substr(comma + 1));
    if (!op || !till || *op < 1 || *op > 16) return r.Refuse(d.bits().syntax);
    if (ReceiptOpen(d) || *op != 1 || password != d.profile().operatorPassword) return r.Refuse(d.bits().notAllowed);
    if (NoPaper(d, r)) return;
    if (d.FmFullLocked()) return r.Refuse(d.bits().fmFull);
    Receipt rc;
    rc.number = ++st.receiptCounter;
    rc.fiscal = true;
    for (const auto& [n, text] : st.header) rc.header.push_back(text);
    st.open = std::move(rc);
    r.data = N(st.receiptCounter) + "," + N(st.fiscalCounter);
}

// 52: "S", sign, PLU, and "*" with the quantity when it is not 1.
void Sale(Device& d, const Request& q, Reply& r) {
    auto& st = d.state();
    const Limits& lim = d.profile().limits;
    std::string_view s = q.data;
    if (s.empty() || s[0] != 'S') return r.Refuse(d.bits().syntax);
    s.remove_prefix(1);
    int sign = TakeSign(s, d.profile().salePlus);
    if (sign == 0) return r.Refuse(d.bits().syntax);
    // PLU ["*" quantity] ["#" price of this sale]
    std::optional<Cents> value;
    if (auto hash = s.find('#'); hash != std::string_view::npos) {
        if (!d.profile().saleValue) return r.Refuse(d.bits().syntax);
        value = Fixed(s.substr(hash + 1), 2);
        if (!value || *value == 0) return r.Refuse(d.bits().syntax);
        s = s.substr(0, hash);
    }
    auto star = s.find('*');
    auto plu = Int(s.substr(0, star));
    std::optional<Milli> qty = star == std::string_view::npos ? std::optional<Milli>(1000) : Fixed(s.substr(star + 1), 3);
    if (!plu || !qty || *qty == 0) return r.Refuse(d.bits().syntax);
    if (!FiscalOpen(d) || !st.open->payments.empty()) return r.Refuse(d.bits().notAllowed);
    auto art = st.articles.find(*plu);
    if (art == st.articles.end()) return r.Refuse(d.bits().syntax);
    if (*qty > lim.maxQty || (value && *value > lim.maxPrice)) return r.Refuse(d.bits().tooBig);
    Cents price = value ? *value : art->second.price;
    // Rounded to the hundredth, half away from zero.
    Cents amount = (*qty * price + 500) / 1000;
    Receipt& rc = *st.open;
    if (sign < 0) {
        // A void takes back no more than the receipt holds of the article.
        Milli held = 0;
        Cents heldAmount = 0;
        for (const auto& l : rc.lines)
            if (l.plu == *plu) {
                held += l.qty;
                heldAmount += l.amount;
            }
        if (held < *qty || heldAmount < amount) return r.Refuse(d.bits().notAllowed);
    } else if (amount > lim.maxAmount || rc.Total() + amount > lim.maxAmount) {
        return r.Refuse(d.bits().tooBig);
    }
    if (NoPaper(d, r)) return;
    SaleLine line;
    line.plu = *plu;
    line.name = art->second.name;
    line.tax = art->second.tax;
    line.qty = sign * *qty;
    line.price = price;
    line.amount = sign * amount;
    rc.lines.push_back(line);
    ++st.salesPrinted[*plu];
    r.data = "P," + N(rc.Total());
}

// 51: subtotal and the amount of each tax group.
void Subtotal(Device& d, const Request& q, Reply& r) {
    if (q.data != "0" && q.data != "1") return r.Refuse(d.bits().syntax);
    if (!FiscalOpen(d)) return r.Refuse(d.bits().notAllowed);
    std::array<Cents, 9> g{};
    for (const auto& l : d.state().open->lines)
        if (int i = TaxGroup(l.tax); i >= 0) g[i] += l.amount;
    r.data = N(d.state().open->Total());
    for (Cents c : g) r.data += "," + N(c);
}

// 53: kind letter, sign, amount.
void Pay(Device& d, const Request& q, Reply& r) {
    auto& st = d.state();
    std::string_view s = q.data;
    if (s.empty() || (s[0] != 'P' && s[0] != 'C' && s[0] != 'D')) return r.Refuse(d.bits().syntax);
    char kind = s[0];
    s.remove_prefix(1);
    int sign = TakeSign(s, d.profile().paymentPlus);
    auto amount = Fixed(s, 2);
    if (sign == 0 || !amount || *amount == 0) return r.Refuse(d.bits().syntax);
    if (!FiscalOpen(d) || st.open->lines.empty()) return r.Refuse(d.bits().notAllowed);
    Receipt& rc = *st.open;
    Cents due = rc.Total() - rc.Paid();
    if (*amount > d.profile().limits.maxAmount) return r.Refuse(d.bits().tooBig);
    if (sign > 0) {
        // Nothing left to pay.  More than is due is accepted of every kind:
        // the change is given in cash.
        if (due <= 0) return r.Refuse(d.bits().notAllowed);
    } else {
        Cents ofKind = 0;
        for (const auto& p : rc.payments)
            if (p.kind == kind) ofKind += p.amount;
        if (ofKind < *amount) return r.Refuse(d.bits().notAllowed);
    }
    if (NoPaper(d, r)) return;
    rc.payments.push_back({kind, sign * *amount});
    r.data = "P," + N(rc.Total() - rc.Paid());
}

// 56: closes the paid fiscal receipt; the day's counters take it in.
void CloseFiscal(Device& d, const Request& q, Reply& r) {
    auto& st = d.state();
    if (!q.data.empty()) return r.Refuse(d.bits().syntax);
    if (!FiscalOpen(d) || st.open->Paid() < st.open->Total()) return r.Refuse(d.bits().notAllowed);
    if (NoPaper(d, r)) return;
    Receipt rc = std::move(*st.open);
    st.open.reset();
    rc.closed = true;
    rc.fiscalNumber = ++st.fiscalCounter;
    for (const auto& l : rc.lines) {
        if (int i = TaxGroup(l.tax); i >= 0) st.turnover[i] += l.amount;
        auto a = st.articles.find(l.plu);
        if (a != st.articles.end()) {
            a->second.soldQty += l.qty;
            a->second.soldAmount += l.amount;
        }
    }
    Cents change = rc.Paid() - rc.Total();
    for (const auto& p : rc.payments) {
        if (p.kind == 'P') st.payCash += p.amount;
        if (p.kind == 'C') st.payCheque += p.amount;
        if (p.kind == 'D') st.payCard += p.amount;
    }
    st.payCash -= change;
    Cents cash = 0;
    for (const auto& p : rc.payments)
        if (p.kind == 'P') cash += p.amount;
    st.cash += cash - change;
    st.receipts.push_back(std::move(rc));
    r.data = N(st.receiptCounter) + "," + N(st.fiscalCounter);
}

// 76: "open,lines,total,paid".
void ReceiptInfo(Device& d, const Request& q, Reply& r) {
    if (!q.data.empty() && q.data != "T") return r.Refuse(d.bits().syntax);
    if (!FiscalOpen(d)) {
        r.data = "0,0,0,0";
        return;
    }
    const Receipt& rc = *d.state().open;
    r.data = "1," + N(static_cast<int64_t>(rc.lines.size())) + "," + N(rc.Total()) + "," + N(rc.Paid());
}

void OpenText(Device& d, const Request& q, Reply& r) {
    auto& st = d.state();
    if (!q.data.empty()) return r.Refuse(d.bits().syntax);
    if (ReceiptOpen(d)) return r.Refuse(d.bits().notAllowed);
    if (NoPaper(d, r)) return;
    Receipt rc;
    rc.number = ++st.receiptCounter;
    rc.fiscal = false;
    st.open = std::move(rc);
    r.data = N(st.receiptCounter);
}

void TextLine(Device& d, const Request& q, Reply& r) {
    if (!TextOpen(d)) return r.Refuse(d.bits().notAllowed);
    if (NoPaper(d, r)) return;
    d.state().open->text.push_back(Printed(d, q.data));
}

void CloseText(Device& d, const Request& q, Reply& r) {
    auto& st = d.state();
    if (!q.data.empty()) return r.Refuse(d.bits().syntax);
    if (!TextOpen(d)) return r.Refuse(d.bits().notAllowed);
    if (NoPaper(d, r)) return;
    st.open->closed = true;
    st.receipts.push_back(std::move(*st.open));
    st.open.reset();
    r.data = N(st.receiptCounter);
}

// 43: line number 1..9 followed by its text.
void HeaderLine(Device& d, const Request& q, Reply& r) {
    if (q.data.empty() || q.data[0] < '1' || q.data[0] > '9') return r.Refuse(d.bits().syntax);
    if (ReceiptOpen(d)) return r.Refuse(d.bits().notAllowed);
    d.state().header[q.data[0] - '0'] = Printed(d, std::string_view(q.data).substr(1));
}

// 60: "1" summer time (clock one hour on), "0" winter time (one hour back).
void Dst(Device& d, const Request& q, Reply& r) {
    auto& st = d.state();
    if (q.data != "0" && q.data != "1") return r.Refuse(d.bits().syntax);
    if (ReceiptOpen(d)) return r.Refuse(d.bits().notAllowed);
    bool summer = q.data == "1";
    if (summer != st.dst) d.ShiftClock(summer ? 3600 : -3600);
    st.dst = summer;
}

void Drawer(Device& d, const Request& q, Reply& r) {
    if (!q.data.empty() && !Int(q.data)) return r.Refuse(d.bits().syntax);
    ++d.state().drawer;
}

namespace {
void DisplayLine(Device& d, int line, const std::string& text) {
    d.state().display[line] = text.substr(0, std::min<std::size_t>(text.size(), 20));
    d.state().displayClock = false;
}
}  // namespace

void DisplayTop(Device& d, const Request& q, Reply&) { DisplayLine(d, 0, q.data); }
void DisplayBottom(Device& d, const Request& q, Reply&) { DisplayLine(d, 1, q.data); }

void DisplayClear(Device& d, const Request& q, Reply& r) {
    if (!q.data.empty()) return r.Refuse(d.bits().syntax);
    d.state().display = {};
    d.state().displayClock = false;
}

void DisplayClock(Device& d, const Request& q, Reply& r) {
    if (!q.data.empty()) return r.Refuse(d.bits().syntax);
    d.state().displayClock = true;
}

// 44: "lines" or "lines,lines".
void Feed(Device& d, const Request& q, Reply& r) {
    auto comma = q.data.find(',');
    auto a = Int(std::string_view(q.data).substr(0, comma));
    std::optional<int> b = comma == std::string::npos ? std::optional<int>(0)
                                                      : Int(std::string_view(q.data).substr(comma + 1));
    if (!a || !b || *a > 99 || *b > 99) return r.Refuse(d.bits().syntax);
    if (NoPaper(d, r)) return;
    d.state().feeds.emplace_back(*a, *b);
}

// 70: "+amount" (or the bare amount, as the model writes it) puts cash in,
// "-amount" takes it out.  Answer: status
// letter, cash in the drawer, cash put in, cash taken out.
void CashInOut(Device& d, const Request& q, Reply& r) {
    auto& st = d.state();
    std::string_view s = q.data;
    int sign = TakeSign(s, d.profile().cashPlus);
    auto amount = Fixed(s, 2);
    if (sign == 0 || !amount) return r.Refuse(d.bits().syntax);
    if (ReceiptOpen(d)) return r.Refuse(d.bits().notAllowed);
    if (*amount > d.profile().limits.maxAmount) return r.Refuse(d.bits().tooBig);
    if (NoPaper(d, r)) return;
    bool in = sign > 0;
    bool ok = in || *amount <= st.cash;
    if (ok && in) {
        st.cash += *amount;
        st.cashIn += *amount;
    } else if (ok) {
        st.cash -= *amount;
        st.cashOut += *amount;
    }
    // 0.00 moves nothing: it only reads the cash figures.
    if (ok && *amount != 0) st.cashMoves.push_back(in ? *amount : -*amount);
    r.executed = ok;
    r.data = std::string(ok ? "P" : "F") + "," + N(st.cash) + "," + N(st.cashIn) + "," + N(st.cashOut);
}

// 62: "DD-MM-YY HH:MM:SS".
void Clock(Device& d, const Request& q, Reply& r) {
    if (!q.data.empty()) return r.Refuse(d.bits().syntax);
    if (!d.state().clockSet) return;  // an empty clock reads as nothing
    WallTime w = d.NowLocked();
    r.data = DateText(w.date) + " " + Two(w.hour) + ":" + Two(w.minute) + ":" + Two(w.second);
}

// 61: sets the clock from "DD-MM-YY HH:MM:SS".
void SetClock(Device& d, const Request& q, Reply& r) {
    const std::string& s = q.data;
    auto num = [&](std::size_t at) { return Int(std::string_view(s).substr(at, 2)); };
    bool shape = s.size() == 17 && s[2] == '-' && s[5] == '-' && s[8] == ' ' && s[11] == ':' && s[14] == ':';
    auto dd = shape ? num(0) : std::nullopt, mm = shape ? num(3) : std::nullopt, yy = shape ? num(6) : std::nullopt;
    auto h = shape ? num(9) : std::nullopt, mi = shape ? num(12) : std::nullopt, se = shape ? num(15) : std::nullopt;
    Date date = dd && mm && yy ? Date::FromYmd(2000 + *yy, *mm, *dd) : Date();
    if (date.Blank() || !h || !mi || !se || *h > 23 || *mi > 59 || *se > 59) return r.Refuse(d.bits().syntax);
    if (ReceiptOpen(d)) return r.Refuse(d.bits().notAllowed);
    WallTime w;
    w.date = date;
    w.hour = *h;
    w.minute = *mi;
    w.second = *se;
    d.SetClockLocked(w);
}

// 83: firmware version, the switch settings (switches 4 and 5 on: a VAT
// payer), then nine numbers.
void Diagnostic(Device& d, const Request& q, Reply& r) {
    if (!q.data.empty()) return r.Refuse(d.bits().syntax);
    r.data = std::string("1.20,") + (d.profile().vatPayer ? "00011000" : "00000000") + ",1,0,0,0,0,0,0,0," +
             N(d.state().fmUsed);
}

void TaxNumber(Device& d, const Request& q, Reply& r) {
    if (!q.data.empty()) return r.Refuse(d.bits().syntax);
    r.data = d.profile().taxNumber;
}

// 90: model, firmware, firmware date, serial number, identity, fiscal memory number.
void Identity(Device& d, const Request& q, Reply& r) {
    if (!q.data.empty() && q.data != "1") return r.Refuse(d.bits().syntax);
    r.data = d.profile().model + ",1.20,01-01-24," + d.profile().serial + "," + d.profile().identity + "," +
             d.profile().fiscalNumber;
}

// 110: payments of the day where the model gives them (the Galeb: cash,
// credit (never used here), card, cheque), the number the next fiscal
// receipt gets fifth, then zeros up to the model's field count.
void PayCounters(Device& d, const Request& q, Reply& r) {
    auto& st = d.state();
    if (!q.data.empty()) return r.Refuse(d.bits().syntax);
    std::vector<Cents> f(static_cast<std::size_t>(std::max(d.profile().counterFields, 5)), 0);
    const auto& at = d.profile().payFields;
    f[static_cast<std::size_t>(at.cash - 1)] = st.payCash;
    f[static_cast<std::size_t>(at.cheque - 1)] = st.payCheque;
    f[static_cast<std::size_t>(at.card - 1)] = st.payCard;
    f[4] = st.fiscalCounter + 1;
    r.data.clear();
    for (std::size_t i = 0; i < f.size(); ++i) r.data += (i ? "," : "") + N(f[i]);
}

namespace {
Report DayFigures(Device& d, char kind, int number) {
    auto& st = d.state();
    Report rp;
    rp.kind = kind;
    rp.number = number;
    rp.groups = st.turnover;
    for (Cents c : st.turnover) rp.total += c;
    rp.cash = st.payCash;
    rp.cheque = st.payCheque;
    rp.card = st.payCard;
    rp.at = d.NowLocked();
    return rp;
}
}  // namespace

// 69: cross-section (X) or daily report (Z), by the data the model gives
// each (Galeb: "2" X, "0" Z, optionally followed by "A" or "N").  Answer: the daily report number (for X the one the next
// Z will get), the total, and the turnover of the nine tax groups.
void DayReport(Device& d, const Request& q, Reply& r) {
    auto& st = d.state();
    const auto& xs = d.profile().xReport;
    const auto& zs = d.profile().zReport;
    bool z = std::find(zs.begin(), zs.end(), q.data) != zs.end();
    if (!z && std::find(xs.begin(), xs.end(), q.data) == xs.end()) return r.Refuse(d.bits().syntax);
    if (ReceiptOpen(d)) return r.Refuse(d.bits().notAllowed);
    if (NoPaper(d, r)) return;
    if (z && d.FmFullLocked()) return r.Refuse(d.bits().fmFull);
    Report rp = DayFigures(d, z ? 'Z' : 'X', st.zNumber + 1);
    if (z) {
        ++st.zNumber;
        ++st.fmUsed;
        st.turnover = {};
        st.payCash = st.payCheque = st.payCard = 0;
        st.cashIn = st.cashOut = 0;
        for (auto& [plu, a] : st.articles) a.soldQty = a.soldAmount = 0;
        st.lastZ = rp;
    } else {
        ++st.xCounter;
    }
    r.data = N(rp.number) + "," + N(rp.total);
    for (Cents c : rp.groups) r.data += "," + N(c);
    st.reports.push_back(rp);
}

// 64: the last daily report: its number, the turnover of the nine groups and its date.
void LastZ(Device& d, const Request& q, Reply& r) {
    auto& st = d.state();
    if (!q.data.empty()) return r.Refuse(d.bits().syntax);
    Report z = st.lastZ ? *st.lastZ : Report{};
    if (!st.lastZ) z.at = d.NowLocked();
    r.data = N(st.zNumber);
    for (Cents c : z.groups) r.data += "," + N(c);
    r.data += "," + DateText(z.at.date);
}

namespace {
std::optional<Date> Ddmmyy(std::string_view s) {
    if (s.size() != 6 || !Int(s)) return std::nullopt;
    int dd = *Int(s.substr(0, 2)), mm = *Int(s.substr(2, 2)), yy = *Int(s.substr(4, 2));
    Date dt = Date::FromYmd(2000 + yy, mm, dd);
    if (dt.Blank()) return std::nullopt;
    return dt;
}
}  // namespace

// 79: "ddmmyy,ddmmyy", the period's first and last day.
void PeriodReport(Device& d, const Request& q, Reply& r) {
    auto comma = q.data.find(',');
    if (comma == std::string::npos) return r.Refuse(d.bits().syntax);
    std::string from = q.data.substr(0, comma), to = q.data.substr(comma + 1);
    auto a = Ddmmyy(from), b = Ddmmyy(to);
    if (!a || !b || *b < *a) return r.Refuse(d.bits().syntax);
    if (ReceiptOpen(d)) return r.Refuse(d.bits().notAllowed);
    if (NoPaper(d, r)) return;
    Report rp;
    rp.kind = 'R';
    rp.from = from;
    rp.to = to;
    rp.at = d.NowLocked();
    d.state().reports.push_back(rp);
}

void ArticleReport(Device& d, const Request& q, Reply& r) {
    if (q.data != "0" && q.data != "1") return r.Refuse(d.bits().syntax);
    if (ReceiptOpen(d)) return r.Refuse(d.bits().notAllowed);
    if (NoPaper(d, r)) return;
    Report rp;
    rp.kind = 'A';
    rp.at = d.NowLocked();
    d.state().reports.push_back(rp);
}

}  // namespace tervan::emu::framed::cmd
