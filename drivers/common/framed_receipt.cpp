// The fiscal receipt of a framed-protocol driver: read the lines, check the
// display, store the receipt, bring its articles into the device, print it
// (header, lines, payment, closing check) and answer.
#include <algorithm>
#include <optional>
#include <map>
#include <vector>

#include "base/log.h"
#include "base/stop.h"
#include "core/numconv.h"
#include "core/text.h"
#include "core/process.h"
#include "drivers/common/fit.h"
#include "drivers/common/framed.h"
#include "drivers/common/framed_text.h"
#include "drivers/common/receipt.h"
#include "sqlite/sqcall.h"
#include "sqlite/sqtable.h"
#include "store/dbutil.h"
#include "store/store.h"

namespace tervan {

std::string FramedDriver::TrsAcnt(const Value& trsId, const Value& lines) {
    ReceiptLines receipt;
    ReceiptFit fit(FitLimits());
    std::string answer = ParseReceiptLines(
        lines, [this](const std::string& code, const std::string& name) { return ReceiptName(code, name); },
        receipt, fit.Rules(ReceiptRules{{}, RefusedLineText(lines), ReceiptHeaderTexts()}));
    if (answer.empty()) answer = fit.Whole(receipt);
    if (answer.empty() && DisplayCheckBeforeReceipt() && ChkDsp() == Known::Yes) answer = "PFI;F;Displej nije povezan, prodaja nije moguca";
    if (!answer.empty()) return answer;

    const int64_t number = DBRACUN(trsId, receipt.info, receipt.items, receipt.payments);
    if (number <= 0) return ReceiptFailed(0, kReceiptNotStored);
    const std::string n = std::to_string(number);
    const std::string failed = "PFI;F;" + n + ";";

    answer = CheckStoredReceipt(number, TwoPricesText());
    // The article mirror must be this device's before the receipt relies on
    // it.  A port or a device that failed is named as such, never as an
    // article the device refused.
    if (answer.empty() && !MirrorFollowsDevice()) {
        const std::string fault = LinkFault();
        answer = failed + (fault.empty() ? std::string(kMirrorNotRead) : fault);
    }
    if (answer.empty()) {
        const std::string refused = SyncReceiptArticles(number, ReceiptWriter());
        const std::string fault = LinkFault();
        if (!refused.empty()) answer = failed + (fault.empty() ? kArticleNotWritten + refused : fault);
    }
    if (answer.empty()) {
        if (const int64_t left = UnsyncedLines(number); left > 0) {
            const std::string fault = LinkFault();
            answer = failed + (fault.empty() ? UnsyncedText(left) : fault);
        }
    }

    // The notes of the lines and the outcome land together at the end: one
    // write to the disk instead of one per line.
    std::optional<store::SqTransaction> notes;
    if (answer.empty()) {
        notes.emplace(oSq());
        answer = PrintReceipt(number, trsId, receipt.info, receipt.payments, receipt.paid);
    }
    NoteReceipt(number, answer);
    if (notes) notes->Commit();
    return answer;
}

ReceiptLimits FramedDriver::FitLimits() const {
    ReceiptLimits l;
    l.quantityMilli = static_cast<int64_t>(QuantityLimit() * 1000) - 1;
    l.priceCents = 99999999;
    l.lineCents = l.totalCents = l.paymentCents = 9999999999;
    return l;
}

ArticleWriter FramedDriver::ReceiptWriter() {
    return ArticleWriter{[this](const Value& plu, const Value& code, const Value& name, const Value& tax,
                                const Value& price) { return PluAdd(plu, code, name, tax, price); },
                         [this](const Value& plu, const Value& price) { return PluPrc(plu, price); }, true,
                         RefusedArticleText()};
}

bool FramedDriver::DeviceLacks(const Value& plu) {
    const std::optional<MirroredArticle> mirrored = MirrorArticle(plu);
    if (!mirrored) return false;
    const std::string shown = framed::PadCut(PrintText(mirrored->name.Str()), static_cast<std::size_t>(CpLen));
    const std::optional<bool> holds = HoldsArticle(plu, mirrored->tax, Round(mirrored->price, 2), shown);
    return holds && !*holds;
}

std::string FramedDriver::PrintReceipt(int64_t number, const Value& trsId, const Value& info, const Value& payments,
                                       bool paid) {
    const std::string n = std::to_string(number);
    const std::string failed = "PFI;F;" + n + ";";

    // Lines the driver refuses itself are never sent; a receipt of none
    // but those is not opened.
    std::string own;
    int64_t sendable = 0;
    const bool read = ForEachStoredLine(number, 0, [&](const StoredLine& l) {
        if (LineSendable(l.plu, l.quantity)) ++sendable;
        else own += (own.empty() ? "" : ",") + NTRIM(l.stav);
        return true;
    });
    if (!read) return failed + kLinesUnreadable;
    if (sendable == 0) {
        NoteAllLines(number, false);
        return ReceiptVerdict::NoneSold(number, own).Text();
    }

    if (!WaitPaper() || StopRequested())
        return failed + (StopRequested() ? "Obrada prekinuta" : "Nema papira") + ", fiskalni isecak nije zapocet";
    // A non-fiscal text left open (its paper ran out, a run cut short) is
    // closed first, as the status just read shows it.
    if (!CloseOpenText())
        return failed + (passingTimedOut_ ? passingReason_ : std::string(kTextStaysOpen)) + ", fiskalni isecak nije zapocet";
    // A receipt the device still holds from an earlier request is settled
    // first and never printed into.
    const TrsState held = DeviceReceipt();
    if (!held.answered)
        return failed + (IsPortFault(nError) ? kPortUnreachable : kDeviceSilent) + ", fiskalni isecak nije zapocet";
    if (held.open && SettleHeldReceipt() == Held::Stuck)
        return failed + "Uredjaj vec ima otvoren fiskalni isecak, novi nije zapocet";
    if (info.Len() > 0) SetAdv(info);
    const Outcome opened = TrsHdr([&](int64_t mark) {
        DeviceView before;
        before.answered = true;
        before.lastReceipt = mark;
        return JournalOpening(number, trsId, before);
    });
    if (opened == Outcome::Unknown) return OutcomeUnknown(number);
    if (opened != Outcome::Done && passingTimedOut_) return failed + passingReason_ + ", fiskalni isecak nije zapocet";
    if (opened != Outcome::Done) return failed + kReceiptNotStarted;

    std::string refused;
    int64_t accepted = 0;
    bool reread = false;
    if (const Selling sold = SellStored(number, 1, refused, accepted, reread); sold != Selling::Done)
        return SellingFailed(number, sold);
    TrsState state = DeviceReceipt();
    if (!state.answered) return OutcomeUnknown(number);
    if (!state.open) return SellingFailed(number, Selling::Vanished);
    PutRightChanged(number, refused, state);
    if (!state.answered) return OutcomeUnknown(number);
    if (!state.open) return SellingFailed(number, Selling::Vanished);
    // The answer just read (the subtotal's, or the receipt's state after a
    // put-right) tells the paper; a payment that meets it gone waits it
    // out all the same.
    if (PaperOut()) WaitPaper();
    StoredPay request;
    request.cash = ToCents(payments.At(1));
    request.cheque = ToCents(payments.At(2));
    request.card = ToCents(payments.At(3));
    request.given = paid;
    const std::string answer = PayAndClose(number, state.dueCents, state.paidCents, request, refused, accepted);
    PutRightAfterClose();
    return answer;
}

bool FramedDriver::PutRightChanged(int64_t number, const std::string& refused, TrsState& state) {
    changed_.clear();
    const std::string notSold = "," + refused + ",";
    const auto sold = [&](const StoredLine& l) {
        return LineSendable(l.plu, l.quantity) && notSold.find("," + NTRIM(l.stav) + ",") == std::string::npos;
    };
    // The sold lines' articles, and the amount of each tax group the
    // request's prices and groups make.
    std::map<int64_t, int64_t> taxOf;
    std::vector<int64_t> groups(9, 0);
    if (!ForEachStoredLine(number, 0, [&](const StoredLine& l) {
            if (!sold(l)) return true;
            auto [at, fresh] = taxOf.try_emplace(l.plu.Int(), -1);
            if (fresh) {
                const std::optional<MirrorRow> row = MirrorRowOf(l.plu, false);
                if (row && row->tax.IsWhole()) at->second = row->tax.Int();
            }
            const int64_t cents = ToScaled(l.quantity.Num(), 3) * ToCents(l.price);
            if (at->second >= 0 && at->second < 9) groups[static_cast<std::size_t>(at->second)] += (cents + (cents >= 0 ? 500 : -500)) / 1000;
            return true;
        }))
        return false;
    // The device's amount differs when it sold an article at another price,
    // its groups' amounts when it sold one in another group.
    const int64_t want = soldKnown_;
    bool off = want >= 0 && state.soldCents != want;
    if (!off) {
        const std::optional<std::vector<int64_t>> told = GroupAmounts();
        off = told && *told != groups;
    }
    if (!off) return true;
    LogLine(ClassName() + ": racun na uredjaju nije kako ga zahtev daje (" + NTRIM(Money(state.soldCents)) +
            "), artikli racuna se proveravaju");
    // Each article the device holds otherwise gets a spare PLU programmed
    // with the request's figures (the open receipt takes a new article, not
    // a change of one it holds).
    std::vector<int64_t> plus;
    for (const auto& entry : taxOf) plus.push_back(entry.first);
    bool allRead = true;
    changed_ = ChangedArticles(plus, allRead);
    for (ChangedArticle& c : changed_) {
        LogLine(ClassName() + ": artikal " + NTRIM(c.row.plu) + " je na uredjaju promenjen, prodaje se kao " +
                NTRIM(Value(c.spare)));
        if (!PluAdd(Value(c.spare), c.row.code, c.row.name, c.row.tax, Round(c.row.price, 2))) c.spare = 0;
    }
    // The lines of those articles are voided and sold again under the spare
    // PLU, in line order (a void line of the request is undone by a sale).
    bool ok = true;
    ForEachStoredLine(number, 0, [&](const StoredLine& l) {
        if (!sold(l)) return true;
        for (const ChangedArticle& c : changed_) {
            if (c.spare == 0 || l.plu.Int() != c.row.plu.Int()) continue;
            const int64_t price = ToCents(l.price);
            ok = TrsLine(l.plu, Value::Number(-l.quantity.Num(), 3), price) == Outcome::Done &&
                 TrsLine(Value(c.spare), l.quantity, price) == Outcome::Done;
        }
        return ok;
    });
    soldKnown_ = want;
    state = DeviceReceipt();
    if (state.answered && state.open && (want < 0 || state.soldCents == want)) return true;
    LogLine(ClassName() + ": promenjeni artikli nisu ispravljeni na racunu");
    return false;
}

std::vector<FramedDriver::ChangedArticle> FramedDriver::ChangedArticles(const std::vector<int64_t>& plus,
                                                                         bool& allRead) {
    std::vector<ChangedArticle> changed;
    allRead = true;
    const Value top = MirrorTopPlu();
    int64_t spare = top.IsWhole() && top.Int() > 0 ? top.Int() : 1;
    for (const int64_t plu : plus) {
        const std::optional<MirrorRow> row = MirrorRowOf(Value(plu), false);
        const std::optional<DeviceArticle> held =
            row && row->tax.IsWhole() ? ReadDeviceArticle(Value(plu)) : std::nullopt;
        if (!held) {
            allRead = false;
            continue;
        }
        const std::string shown = framed::PadCut(PrintText(row->name.Str()), static_cast<std::size_t>(CpLen));
        if (SameArticle(*held, Value(plu), row->tax, Round(row->price, 2), shown)) continue;
        changed.push_back(ChangedArticle{*row, ++spare, *held});
    }
    return changed;
}

std::optional<std::vector<int64_t>> FramedDriver::GroupAmounts() {
    if (!Ask("51", "1")) return std::nullopt;
    const Value f = Extract(std::vector<std::string>(10, "N"));
    std::vector<int64_t> groups;
    for (std::size_t i = 2; i <= 10; ++i) {
        if (!f.At(i).IsNumber()) return std::nullopt;
        groups.push_back(ToScaled(f.At(i).Num(), 0));
    }
    return groups;
}

void FramedDriver::PutRightAfterClose() {
    // Out of the receipt, each changed article takes the request's figures
    // again under its own PLU, and the spare one is let go.
    for (const ChangedArticle& c : changed_) {
        PluAdd(c.row.plu, c.row.code, c.row.name, c.row.tax, Round(c.row.price, 2));
        if (c.spare > 0) PluDel(Value("#" + NTRIM(Value(c.spare))), false);
    }
    changed_.clear();
}

std::string FramedDriver::SellingFailed(int64_t number, Selling how) {
    switch (how) {
        case Selling::StoreFault:
            // The device holds the receipt open: it is finished from the
            // device once the lines can be read (SettleLeftOpen).
            LogLine("Ra\x9Fun " + std::to_string(number) + ": " + kLinesNotRead);
            return ReceiptVerdict::Unknown(number, kLinesNotRead).Text();
        case Selling::Vanished:
            // Opened, and now neither open nor closed: dropped by the device
            // (a restart), unless its figures say otherwise.
            return ReceiptEnded(number, ReceiptVerdict::Unknown(number), false, kReceiptNotStarted).Text();
        case Selling::Passing:
            // The device holds the receipt open until its state clears: the
            // next request finishes it.
            return StaysOpen(number, passingReason_).Text();
        case Selling::Silent:
        case Selling::Done: break;
    }
    return OutcomeUnknown(number);
}

FramedDriver::Selling FramedDriver::SellStored(int64_t number, int64_t from, std::string& refused, int64_t& accepted,
                                               bool& reread) {
    SaleNotes notes;
    const auto note = [&](const Value& stav, bool sold) {
        notes.Note(number, stav.Int(), sold);
        if (sold) ++accepted;
        else refused += (refused.empty() ? "" : ",") + NTRIM(stav);
    };
    int64_t after = from - 1;
    for (;;) {
        Selling ended = Selling::Done;
        std::optional<StoredLine> stale;  // the line that found the mirror stale
        const bool read = ForEachStoredLine(number, after, [&](const StoredLine& r) {
            if (PaperWaitPerLine()) WaitPaper();
            const int64_t before = soldKnown_;
            const bool sendable = LineSendable(r.plu, r.quantity);
            // The boxes of a refusal are held back until it is known whether
            // the driver puts it right itself (an article the device lost).
            BoxHold hold(*this);
            const Outcome outcome = TrsLine(r.plu, r.quantity, ToCents(r.price));
            // A line the device may or may not have sold is not noted: the
            // device stopped answering, or answers without the receipt.
            if (outcome == Outcome::Unknown) {
                const bool gone = changeState_.answered && !changeState_.open;
                ended = gone ? Selling::Vanished : Selling::Silent;
                return false;
            }
            // Refused while paper or cover did not come back in time: the
            // line is not refused, the receipt waits open.
            if (outcome == Outcome::Refused && passingTimedOut_) {
                ended = Selling::Passing;
                return false;
            }
            if (outcome == Outcome::Refused && sendable && before >= 0 && soldKnown_ == before) {
                // A sale refused outright: the receipt may be gone (a device
                // that restarted, or another on the port, holds none).
                const TrsState now = DeviceReceipt();
                if (!now.answered) {
                    ended = Selling::Silent;
                    return false;
                }
                if (!now.open) {
                    ended = Selling::Vanished;
                    return false;
                }
                // Nothing of it taken, and the device lacks the article the
                // mirror gives it: the mirror is stale.
                if (!reread && DeviceLacks(r.plu)) {
                    stale = r;
                    hold.handled = true;
                    return false;
                }
            }
            note(r.stav, outcome == Outcome::Done);
            return true;
        });
        // Lines that could not be read are not left out of a receipt that
        // closes.
        if (ended != Selling::Done) return ended;
        if (!read) return Selling::StoreFault;
        if (!stale) return Selling::Done;
        // The device's table is read, what it lacks is programmed (the open
        // receipt takes new articles) and the lines from this one on are
        // sold as now linked.
        reread = true;
        std::string notWritten;
        after = stale->stav.Int() - 1;
        if (!RereadReceiptArticles(
                number, [this] { return PluGetAll(); },
                [&] { return SyncReceiptArticles(number, ReceiptWriter()); }, notWritten)) {
            // A reading the device's state or the link broke off refuses
            // no line: the receipt waits for the device, and is finished
            // with it once the state passed or the device answers again.
            if (!LinkFault().empty()) return Selling::Silent;
            if (ShowsPassing() || PassingShown()) {
                passingReason_ = StatusMessage(ShowsPassing() ? nErrSub : StatusCondition(cReg));
                return Selling::Passing;
            }
            note(stale->stav, false);
            ++after;
        }
        EndStateNotice();
    }
}

std::string FramedDriver::PayAndClose(int64_t number, int64_t due, int64_t paidBefore, const StoredPay& request,
                                      const std::string& refused, int64_t accepted) {
    paidKnown_ = paidBefore;
    closeAnswered_ = false;
    ReceiptVerdict answer = ClosedAnswer(number, DeviceView{});
    Outcome ended;
    if (accepted == 0) {
        // The device took no sale line: the empty receipt is closed, and the
        // request is a failure naming the lines.
        answer = ReceiptVerdict::NoneSold(number, refused);
        ended = EndReceipt(Money(due), Value(0), Value(0));
    } else if (request.given) {
        // Only what the device still shows due, in the request's kinds: a
        // kind the device took already is not paid again.  Card and cheque
        // never pay more than the receipt's amount (no change against them).
        StoredPay capped = request;
        CapNonCash(due + std::max<int64_t>(paidBefore, 0), capped.cheque, capped.card);
        const StillDue still = PaymentsStillDue(capped, PaymentOrder(), paidBefore, due);
        if (still.cashAdded > 0) answer.CashAdded(still.cashAdded);
        ended = EndReceipt(Money(still.pay.cash), Money(still.pay.cheque), Money(still.pay.card));
    } else {
        answer.CashPaid(due);
        ended = EndReceipt(Money(due), Value(0), Value(0));
    }
    if (ended == Outcome::Refused && passingTimedOut_) return StaysOpen(number, passingReason_).Text();
    if (ended == Outcome::Unknown) return OutcomeUnknown(number);

    // Closing check: a receipt the device still holds open is finished in
    // cash; one that stays open is no receipt, and none left open either.
    WaitPaper();
    const TrsState after = DeviceReceipt();
    if (!after.answered) return OutcomeUnknown(number);
    if (after.open) {
        paidKnown_ = after.paidCents;
        return FinishInCash(number, answer, accepted > 0 ? refused : "").Text();
    }
    if (accepted > 0) answer.Refused(refused);
    // Closed only when the device shows it closed it.
    return ReceiptEnded(number, answer, ended == Outcome::Done && closeAnswered_).Text();
}

std::string FramedDriver::ResumeReceipt(int64_t number, int64_t sold) {
    const TrsState now = DeviceReceipt();
    if (!now.answered || !now.open) return "";
    return ResumeHeld(number, sold, now, now.soldCents);
}

std::string FramedDriver::ResumeHeld(int64_t number, int64_t sold, const TrsState& now, int64_t knownCents) {
    // Lines that an article re-read cut short left without a PLU, or linked
    // to a mirror read since, are linked again and what the device lacks is
    // programmed (its open receipt takes new articles): every line of the
    // request is sold, or named.
    SyncReceiptArticles(number, ReceiptWriter());
    soldKnown_ = knownCents;
    paidKnown_ = now.paidCents;
    std::string refused;
    int64_t accepted = sold;
    bool reread = false;
    if (const Selling done = SellStored(number, sold + 1, refused, accepted, reread); done != Selling::Done)
        return SellingFailed(number, done);
    TrsState state = DeviceReceipt();
    if (!state.answered) return OutcomeUnknown(number);
    if (!state.open) return SellingFailed(number, Selling::Vanished);
    // What the request's prices make of the lines the device held, and of
    // the lines sold here: an article changed on the device shows as in a
    // receipt sold whole.
    PutRightChanged(number, refused, state);
    if (!state.answered) return OutcomeUnknown(number);
    if (!state.open) return SellingFailed(number, Selling::Vanished);
    WaitPaper();
    // What the device took already is not paid again.
    const std::string answer =
        PayAndClose(number, state.dueCents, state.paidCents, StoredPayments(number), refused, accepted);
    PutRightAfterClose();
    return answer;
}

std::string FramedDriver::ResumeOtherwise(int64_t number, const DeviceView& view) {
    const TrsState now = DeviceReceipt();
    if (!now.answered || !now.open || now.soldCents != view.soldCents) return "";
    struct Line {
        int64_t stav = 0, plu = 0, milli = 0, cents = 0;  // the request's quantity and price
        Value quantity;
        bool sent = false;  // the driver sends it (LineSendable)
    };
    std::vector<Line> lines;
    if (!ForEachStoredLine(number, 0, [&](const StoredLine& l) {
            Line x;
            x.stav = l.stav.Int();
            x.sent = LineSendable(l.plu, l.quantity);
            if (x.sent) {
                x.plu = l.plu.Int();
                x.quantity = l.quantity;
                x.milli = ToScaled(l.quantity.Num(), 3);
                x.cents = ToCents(l.price);
            }
            lines.push_back(x);
            return true;
        }))
        return "";

    // The articles the device holds otherwise, each with the spare PLU the
    // put-right gives it.
    std::map<int64_t, int64_t> taxOf;
    for (const Line& l : lines)
        if (l.sent) taxOf.emplace(l.plu, -1);
    std::vector<int64_t> plus;
    for (auto& [plu, tax] : taxOf) {
        plus.push_back(plu);
        if (const std::optional<MirrorRow> row = MirrorRowOf(Value(plu), false); row && row->tax.IsWhole())
            tax = row->tax.Int();
    }
    bool allRead = true;
    const std::vector<ChangedArticle> changed = ChangedArticles(plus, allRead);
    if (!allRead || changed.empty()) return "";
    std::map<int64_t, const ChangedArticle*> device;
    for (const ChangedArticle& c : changed) device[c.row.plu.Int()] = &c;

    // Every point the run may have reached: after each line sold (changed
    // articles at the device's figures), then after each void and each
    // sale again under the spare, line by line.  The device's amount, and
    // its tax groups' amounts where it tells them, must name one.
    struct Point {
        int64_t sold = 0, step = 0, cents = 0;
        std::vector<int64_t> groups;
    };
    std::vector<Point> points;
    std::vector<int64_t> groups(9, 0);
    int64_t amount = 0, last = 0, requested = 0;
    const auto add = [&](int64_t tax, int64_t milli, int64_t cents) {
        const int64_t c = LineCents(milli, cents).value_or(0);
        amount += c;
        if (tax >= 0 && tax < 9) groups[static_cast<std::size_t>(tax)] += c;
    };
    points.push_back(Point{0, 0, 0, groups});
    for (const Line& l : lines) {
        if (!l.sent) continue;
        const auto d = device.find(l.plu);
        if (d != device.end()) add(d->second->held.tax, l.milli, d->second->held.cents);
        else add(taxOf[l.plu], l.milli, l.cents);
        requested += LineCents(l.milli, l.cents).value_or(0);
        last = l.stav;
        points.push_back(Point{last, 0, amount, groups});
    }
    int64_t step = 0;
    for (const Line& l : lines) {
        const auto d = device.find(l.plu);
        if (!l.sent || d == device.end()) continue;
        add(d->second->held.tax, -l.milli, d->second->held.cents);
        points.push_back(Point{last, ++step, amount, groups});
        add(taxOf[l.plu], l.milli, l.cents);
        points.push_back(Point{last, ++step, amount, groups});
    }
    const std::optional<std::vector<int64_t>> told = GroupAmounts();
    const Point* at = nullptr;
    for (const Point& p : points) {
        if (p.cents != now.soldCents || (told && *told != p.groups)) continue;
        if (at) {
            LogLine(ClassName() + ": racun " + std::to_string(number) +
                    " sa promenjenim artiklima: iznos na uredjaju ne kaze dokle je stigao");
            return "";
        }
        at = &p;
    }
    if (!at) return "";
    LogLine(ClassName() + ": racun " + std::to_string(number) + " sadrzi artikle promenjene na uredjaju, zavrsava se po zahtevu");

    if (at->step == 0) {
        // The put-right had not begun: what the request's prices make of the
        // lines held tells the put-right after the rest are sold.
        int64_t known = 0;
        for (const Line& l : lines)
            if (l.sent && l.stav <= at->sold) known += LineCents(l.milli, l.cents).value_or(0);
        return ResumeHeld(number, at->sold, now, known);
    }

    // Inside the put-right: every line was sold, the spares programmed
    // before the first void (one the device lacks is programmed now), and
    // the steps after the point reached are sent.
    changed_ = changed;
    for (ChangedArticle& c : changed_) {
        const std::string shown = framed::PadCut(PrintText(c.row.name.Str()), static_cast<std::size_t>(CpLen));
        const std::optional<bool> holds = HoldsArticle(Value(c.spare), c.row.tax, Round(c.row.price, 2), shown);
        if (!holds || (!*holds && !PluAdd(Value(c.spare), c.row.code, c.row.name, c.row.tax, Round(c.row.price, 2)))) {
            changed_.clear();
            return "";
        }
    }
    soldKnown_ = now.soldCents;
    paidKnown_ = now.paidCents;
    int64_t accepted = 0, done = 0;
    bool ok = true;
    for (const Line& l : lines) {
        if (!l.sent) continue;
        ++accepted;
        const auto d = device.find(l.plu);
        if (!ok || d == device.end()) continue;
        if (++done > at->step)
            ok = TrsLine(Value(l.plu), Value::Number(-l.quantity.Num(), 3), d->second->held.cents) == Outcome::Done;
        if (ok && ++done > at->step) ok = TrsLine(Value(d->second->spare), l.quantity, l.cents) == Outcome::Done;
    }
    TrsState state = DeviceReceipt();
    if (!state.answered) return OutcomeUnknown(number);
    if (!state.open) return SellingFailed(number, Selling::Vanished);
    if (!ok || state.soldCents != requested) LogLine(ClassName() + ": promenjeni artikli nisu ispravljeni na racunu");
    soldKnown_ = requested;
    WaitPaper();
    const std::string answer = PayAndClose(number, state.dueCents, state.paidCents, StoredPayments(number), "", accepted);
    PutRightAfterClose();
    return answer;
}

}  // namespace tervan
