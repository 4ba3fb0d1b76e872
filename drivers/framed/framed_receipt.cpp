// The fiscal receipt of a framed-protocol driver: read the lines, check the
// display, store the receipt, bring its articles into the device, print it
// (header, lines, payment, closing check) and answer.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/log.h"
#include "base/stop.h"
#include "core/numconv.h"
#include "core/text.h"
#include "core/process.h"
#include "drivers/common/fit.h"
#include "drivers/framed/framed.h"
#include "drivers/framed/framed_text.h"
#include "drivers/common/receipt.h"
#include "sqlite/sqcall.h"
#include "sqlite/sqtable.h"
#include "store/dbutil.h"
#include "store/store.h"

namespace tervan {

std::string FramedDriver::StoreStep(const Value& trsId, const Value& lines, ReceiptLines& receipt, ReceiptRun& run) {
    ReceiptFit fit(FitLimits());
    std::string answer = ParseReceiptLines(
        lines, [this](const std::string& code, const std::string& name) { return ReceiptName(code, name); },
        receipt, fit.Rules(ReceiptRules{{}, RefusedLineText(lines), model_.headerTexts}));
    if (answer.empty()) answer = fit.Whole(receipt);
    if (answer.empty() && model_.displayCheck && ChkDsp() == Known::Yes) answer = "PFI;F;Displej nije povezan, prodaja nije moguca";
    if (!answer.empty()) return answer;

    run.number = DBRACUN(trsId, receipt.info, receipt.items, receipt.payments);
    if (run.number <= 0) return ReceiptFailed(0, kReceiptNotStored);
    return CheckStoredReceipt(run.number, model_.twoPricesText);
}

std::string FramedDriver::ArticleStep(ReceiptRun& run) {
    const std::string failed = "PFI;F;" + std::to_string(run.number) + ";";
    // The article mirror must be this device's before the receipt relies on
    // it.  A port or a device that failed is named as such, never as an
    // article the device refused.
    if (!MirrorFollowsDevice()) {
        const std::string fault = LinkFault();
        return failed + (fault.empty() ? std::string(kMirrorNotRead) : fault);
    }
    {
        const std::string refused = SyncReceiptArticles(run.number, ReceiptWriter());
        const std::string fault = LinkFault();
        if (!refused.empty()) return failed + (fault.empty() ? kArticleNotWritten + refused : fault);
    }
    if (const int64_t left = UnsyncedLines(run.number); left > 0) {
        const std::string fault = LinkFault();
        return failed + (fault.empty() ? UnsyncedText(left) : fault);
    }
    return "";
}

std::string FramedDriver::TrsAcnt(const Value& trsId, const Value& lines) {
    ReceiptLines receipt;
    ReceiptRun run;
    // The notes of the lines and the outcome land together at the end: one
    // write to the disk instead of one per line.
    std::optional<store::SqTransaction> notes;
    std::string answer = StoreStep(trsId, lines, receipt, run);
    if (run.number <= 0) return answer;  // refused before it was stored: nothing to note
    if (answer.empty()) answer = ArticleStep(run);
    if (answer.empty()) {
        notes.emplace(oSq());
        answer = PrintReceipt(run, trsId, receipt.info, PaymentsOf(receipt));
        // Once it closed, its header lines go blank: the next receipt,
        // another customer's, does not print them.
        if (headerLeft_ > 0 && answer.compare(0, 6, "PFI;T;") == 0) ClearHeader();
    }
    NoteReceipt(run.number, answer);
    if (notes) notes->Commit();
    return answer;
}

ReceiptLimits FramedDriver::FitLimits() const {
    ReceiptLimits l;
    l.quantityMilli = static_cast<int64_t>(model_.quantityLimit * 1000) - 1;
    l.priceCents = 99999999;
    l.lineCents = l.totalCents = l.paymentCents = 9999999999;
    return l;
}

std::function<std::string(const Value&)> FramedDriver::RefusedLineText(const Value& lines) const {
    if (!model_.refusalsAsWritten) return {};
    // The reading stops at the first line it refuses, so the first line
    // that splits into the refused fields is that line (or one that differs
    // from it only in blanks around its separators).
    return [lines](const Value& fields) {
        for (std::size_t i = 1; i <= lines.Len(); ++i) {
            const Value f = PARSESTRING(lines.At(i));
            bool same = f.Len() == fields.Len();
            for (std::size_t j = 1; same && j <= f.Len(); ++j) same = f.At(j).Str() == fields.At(j).Str();
            if (same) return EchoedText(lines.At(i).Str());
        }
        return std::string();
    };
}

std::function<std::string(const Value&)> FramedDriver::RefusedArticleText() const {
    if (!model_.refusalsAsWritten) return {};
    return RenderList;
}

std::string FramedDriver::TestArticleName() const {
    return model_.testArticleName ? model_.testArticleName : DispatchingDriver::TestArticleName();
}

ArticleWriter FramedDriver::ReceiptWriter() {
    return ArticleWriter{[this](const Value& plu, const Value& code, const Value& name, const Value& tax,
                                const Value& price) { return PluAdd(plu, code, name, tax, price); },
                         [this](const Value& plu, const Value& price) { return PluPrc(plu, price); }, true,
                         RefusedArticleText(),
                         [this](int64_t from, const ReceiptArticle& a) { return FirstFreePlu(from, &a); }};
}

bool FramedDriver::DeviceLacks(const Value& plu) {
    const std::optional<MirroredArticle> mirrored = MirrorArticle(plu);
    if (!mirrored) return false;
    const std::string shown = framed::PadCut(PrintText(mirrored->name.Str()), static_cast<std::size_t>(CpLen));
    const std::optional<bool> holds = HoldsArticle(plu, mirrored->tax, Round(mirrored->price, 2), shown);
    return holds && !*holds;
}

std::string FramedDriver::HeldStep(ReceiptRun& run) {
    const std::string failed = "PFI;F;" + std::to_string(run.number) + ";";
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
    return "";
}

std::string FramedDriver::OpenStep(ReceiptRun& run, const Value& trsId, const Value& info) {
    const std::string failed = "PFI;F;" + std::to_string(run.number) + ";";
    // The program is to end: nothing is opened.
    if (StopRequested()) return failed + kStoppedNotStarted;
    // The header lines are this receipt's: lines an earlier one left are
    // blanked first.
    const std::size_t header = std::min<std::size_t>(info.Len(), 4);
    if (headerLeft_ > header) ClearHeader(header);
    if (header > 0) {
        SetAdv(info);
        headerLeft_ = std::max(headerLeft_, header);
    }
    const Outcome opened = TrsHdr([&](int64_t mark) {
        DeviceView before;
        before.answered = true;
        before.lastReceipt = mark;
        return JournalOpening(run.number, trsId, before);
    });
    if (opened == Outcome::Unknown) return OutcomeUnknown(run.number);
    if (opened != Outcome::Done && passingTimedOut_) return failed + passingReason_ + ", fiskalni isecak nije zapocet";
    if (opened != Outcome::Done) return failed + kReceiptNotStarted;
    return "";
}

std::string FramedDriver::VerdictStep(ReceiptRun& run) {
    const int64_t number = run.number;
    // The subtotal answers that the receipt is open, with its amount and
    // its tax groups' amounts; nothing of it is paid yet.  The receipt's
    // state (76) is asked only when the subtotal does not tell (a receipt
    // the device no longer holds refuses it).
    TrsState& state = run.state;
    run.sub = paidKnown_ >= 0 ? AskSubtotal() : std::nullopt;
    if (run.sub) {
        state.answered = state.open = true;
        state.soldCents = run.sub->soldCents;
        state.paidCents = paidKnown_;
        state.dueCents = state.soldCents - state.paidCents;
    } else {
        // A device that stays silent is not asked again.
        if (paidKnown_ >= 0 && nError == 31) return OutcomeUnknown(number);
        state = DeviceReceipt();
        if (!state.answered) return OutcomeUnknown(number);
        if (!state.open) return SellingFailed(number, Selling::Vanished);
    }
    run.right = PutRightChanged(number, run.refused, state, run.sub ? &run.sub->groups : nullptr);
    if (!state.answered) return OutcomeUnknown(number);
    if (!state.open) return SellingFailed(number, Selling::Vanished);
    // The answer just read (the subtotal's, or the receipt's state after a
    // put-right) tells the paper; a payment that meets it gone waits it
    // out all the same.  No payment is sent while the paper stays out.
    if (PaperOut() && !WaitPaper()) return PaperStaysOut(number);
    return "";
}

std::string FramedDriver::PrintReceipt(ReceiptRun& run, const Value& trsId, const Value& info,
                                       const StoredPay& request) {
    const int64_t number = run.number;
    // Lines the driver refuses itself are never sent; a receipt of none
    // but those is not opened.
    std::string own;
    int64_t sendable = 0;
    const bool read = ForEachStoredLine(number, 0, [&](const StoredLine& l) {
        if (LineSendable(l.plu, l.quantity)) ++sendable;
        else own += (own.empty() ? "" : ",") + NTRIM(l.stav);
        return true;
    });
    if (!read) return "PFI;F;" + std::to_string(number) + ";" + kLinesUnreadable;
    if (sendable == 0) {
        NoteAllLines(number, false);
        return ReceiptVerdict::NoneSold(number, own).Text();
    }
    if (std::string answer = HeldStep(run); !answer.empty()) return answer;
    if (std::string answer = OpenStep(run, trsId, info); !answer.empty()) return answer;
    if (const Selling sold = SaleStep(run, 1); sold != Selling::Done) return SellingFailed(number, sold);
    if (std::string answer = VerdictStep(run); !answer.empty()) return answer;
    std::string answer = PayAndClose(run, request);
    // Closed with an article at the device's figures: no T for it.
    if (!run.right && answer.rfind("PFI;T;", 0) == 0) {
        LogLine("Ra\x9Fun " + std::to_string(number) + ": " + kContentUnknown);
        answer = ReceiptVerdict::Unknown(number, kContentUnknown).Text();
    }
    return answer;
}

bool FramedDriver::PutRightChanged(int64_t number, const std::string& refused, TrsState& state,
                                   const std::vector<int64_t>* told) {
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
            if (at->second >= 0 && at->second < 9)
                groups[static_cast<std::size_t>(at->second)] += SaleCents(ToScaled(l.quantity.Num(), 3), ToCents(l.price));
            return true;
        }))
        return true;
    // The device's amount differs when it sold an article at another price,
    // its groups' amounts when it sold one in another group.
    const int64_t want = soldKnown_;
    bool off = want >= 0 && state.soldCents != want;
    if (!off) {
        std::optional<Subtotal> asked;
        if (!told && (asked = AskSubtotal())) told = &asked->groups;
        off = told && *told != groups;
    }
    if (!off) return true;
    // The program is to end: the settle puts it right.
    if (StopHoldsStep("ispravka")) return false;
    LogLine(ClassName() + ": racun na uredjaju nije kako ga zahtev daje (" + NTRIM(Money(state.soldCents)) +
            "), artikli racuna se proveravaju");
    // Each article the device holds otherwise gets a spare PLU programmed
    // with the request's figures (the open receipt takes a new article, not
    // a change of one it holds); all are programmed before the first void.
    std::vector<int64_t> plus;
    for (const auto& entry : taxOf) plus.push_back(entry.first);
    bool allRead = true;
    changed_ = ChangedArticles(plus, allRead);
    bool ok = allRead && AssignSpares(changed_);
    for (ChangedArticle& c : changed_) {
        if (c.programmed) continue;  // a run cut short programmed it
        LogLine(ClassName() + ": artikal " + NTRIM(c.row.plu) + " je na uredjaju promenjen, prodaje se kao " +
                NTRIM(Value(c.spare)));
        c.programmed = c.spare > 0 && PluAdd(Value(c.spare), c.row.code, c.row.name, c.row.tax, Round(c.row.price, 2));
        if (!c.programmed) {
            c.spare = 0;
            ok = false;
        }
    }
    // The lines of those articles are voided and sold again under the spare
    // PLU, in line order (a void line of the request is undone by a sale),
    // once that is journalled: a run cut short is settled knowing whether
    // any was voided.
    std::vector<PutRightLine> journal;
    ForEachStoredLine(number, 0, [&](const StoredLine& l) {
        for (const ChangedArticle& c : changed_)
            if (sold(l) && c.spare > 0 && l.plu.Int() == c.row.plu.Int()) journal.push_back({l.stav.Int(), c.spare});
        return true;
    });
    if (!journal.empty() && !DBPUTRIGHT(number, journal)) {
        LogLine(ClassName() + ": ispravka racuna " + std::to_string(number) + " nije upisana u dnevnik");
        journal.clear();
        ok = false;
    }
    bool steps = true;
    if (!journal.empty())
        ForEachStoredLine(number, 0, [&](const StoredLine& l) {
            if (!sold(l)) return true;
            for (const ChangedArticle& c : changed_) {
                if (c.spare == 0 || l.plu.Int() != c.row.plu.Int()) continue;
                steps = TrsLine(l.plu, Value::Number(-l.quantity.Num(), 3), c.held.cents) == Outcome::Done &&
                        TrsLine(Value(c.spare), l.quantity, ToCents(l.price)) == Outcome::Done;
            }
            return steps;
        });
    soldKnown_ = want;
    state = DeviceReceipt();
    if (ok && steps && state.answered && state.open && (want < 0 || state.soldCents == want)) return true;
    LogLine(ClassName() + ": promenjeni artikli nisu ispravljeni na racunu");
    return false;
}

std::vector<FramedDriver::ChangedArticle> FramedDriver::ChangedArticles(const std::vector<int64_t>& plus,
                                                                         bool& allRead) {
    std::vector<ChangedArticle> changed;
    allRead = true;
    for (const int64_t plu : plus) {
        const std::optional<MirrorRow> row = MirrorRowOf(Value(plu), false);
        const std::optional<DeviceArticle> held =
            row && row->tax.IsWhole() ? ReadDeviceArticle(Value(plu)) : std::nullopt;
        if (!held) {
            allRead = false;
            continue;
        }
        if (held->held && held->tax == row->tax.Int() && held->cents == ToCents(Round(row->price, 2))) continue;
        ChangedArticle c;
        c.row = *row;
        c.held = *held;
        changed.push_back(c);
    }
    return changed;
}

bool FramedDriver::AssignSpares(std::vector<ChangedArticle>& changed) {
    const Value top = MirrorTopPlu();
    const int64_t from = (top.IsWhole() && top.Int() > 0 ? top.Int() : 1) + 1;
    std::map<int64_t, DeviceArticle> seen;
    std::set<int64_t> given;
    for (ChangedArticle& c : changed) {
        const std::string shown = framed::PadCut(PrintText(c.row.name.Str()), static_cast<std::size_t>(CpLen));
        const Value price = Round(c.row.price, 2);
        const std::optional<int64_t> spare = FirstPluThat(
            from, kFreePluLook,
            [&](int64_t plu, const DeviceArticle& held) {
                if (given.count(plu)) return false;
                c.programmed = held.held && SameArticle(held, Value(plu), c.row.tax, price, shown);
                return !held.held || c.programmed;
            },
            &seen);
        if (!spare) {
            c.programmed = false;
            return false;
        }
        c.spare = *spare;
        given.insert(*spare);
    }
    return true;
}

std::optional<FramedDriver::Subtotal> FramedDriver::AskSubtotal() {
    // An answer with a status condition (paper out) still holds its fields.
    if (!Ask("51", "1") && !AnsweredWithCondition()) return std::nullopt;
    const Value f = Extract(std::vector<std::string>(10, "N"));
    Subtotal sub;
    if (!f.At(1).IsNumber()) return std::nullopt;
    sub.soldCents = ToScaled(f.At(1).Num(), 0);
    for (std::size_t i = 2; i <= 10; ++i) {
        if (!f.At(i).IsNumber()) return std::nullopt;
        sub.groups.push_back(ToScaled(f.At(i).Num(), 0));
    }
    return sub;
}

void FramedDriver::PutRightAfterClose() {
    // Out of the receipt, each changed article takes the request's figures
    // again under its own PLU, and the spare one is let go.
    for (const ChangedArticle& c : changed_) {
        PluAdd(c.row.plu, c.row.code, c.row.name, c.row.tax, Round(c.row.price, 2));
        if (c.spare > 0 && c.programmed) PluDel(Value("#" + NTRIM(Value(c.spare))), false);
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
            return ReceiptEnded(number, ReceiptVerdict::Unknown(number, kOutcomeUntold), false, kReceiptNotStarted).Text();
        case Selling::Passing:
            // The device holds the receipt open until its state clears: the
            // next request finishes it.
            return StaysOpen(number, passingReason_).Text();
        case Selling::Silent:
        case Selling::Done: break;
    }
    return OutcomeUnknown(number);
}

FramedDriver::Selling FramedDriver::SaleStep(ReceiptRun& run, int64_t from) {
    const int64_t number = run.number;
    SaleNotes notes;
    const auto note = [&](const Value& stav, bool sold) {
        notes.Note(number, stav.Int(), sold);
        if (sold) ++run.accepted;
        else run.refused += (run.refused.empty() ? "" : ",") + NTRIM(stav);
    };
    int64_t after = from - 1;
    for (;;) {
        Selling ended = Selling::Done;
        std::optional<StoredLine> stale;  // the line that found the mirror stale
        const bool read = ForEachStoredLine(number, after, [&](const StoredLine& r) {
            // No line is sent while the paper stays out: the receipt waits
            // open with the lines sold so far.
            if (model_.paperWaitPerLine && !WaitPaper()) {
                ended = Selling::Passing;
                return false;
            }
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
                if (!run.reread && DeviceLacks(r.plu)) {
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
        run.reread = true;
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

std::string FramedDriver::PayStep(ReceiptRun& run, const StoredPay& request) {
    const int64_t number = run.number, due = run.state.dueCents, paidBefore = run.state.paidCents;
    paidKnown_ = paidBefore;
    closeAnswered_ = false;
    run.answer = ClosedAnswer(number, DeviceView{});
    if (run.accepted == 0) {
        // The device took no sale line: the empty receipt is closed, and the
        // request is a failure naming the lines.
        run.answer = ReceiptVerdict::NoneSold(number, run.refused);
        run.ended = EndReceipt(Money(due), Value(0), Value(0));
    } else if (request.given) {
        // Only what the device still shows due, in the request's kinds: a
        // kind the device took already is not paid again.  Card and cheque
        // never pay more than the receipt's amount (no change against them).
        StoredPay capped = request;
        CapNonCash(due + std::max<int64_t>(paidBefore, 0), capped.cheque, capped.card);
        const StillDue still = PaymentsStillDue(capped, PaymentOrder(), paidBefore, due);
        if (still.cashAdded > 0) run.answer.CashAdded(still.cashAdded);
        run.ended = EndReceipt(Money(still.pay.cash), Money(still.pay.cheque), Money(still.pay.card));
    } else {
        run.answer.CashPaid(due);
        run.ended = EndReceipt(Money(due), Value(0), Value(0));
    }
    if (run.ended == Outcome::Refused && passingTimedOut_) return StaysOpen(number, passingReason_).Text();
    if (run.ended == Outcome::Unknown) return OutcomeUnknown(number);
    return "";
}

std::string FramedDriver::CloseStep(ReceiptRun& run) {
    const int64_t number = run.number;
    // Closing check: a receipt the device still holds open is finished in
    // cash; one that stays open is no receipt, and none left open either.
    // Nothing is sent to it while the paper stays out.
    const bool paper = WaitPaper();
    const TrsState after = DeviceReceipt();
    if (!after.answered) return OutcomeUnknown(number);
    if (after.open) {
        if (!paper) return PaperStaysOut(number);
        paidKnown_ = after.paidCents;
        return FinishInCash(number, run.answer, run.accepted > 0 ? run.refused : "").Text();
    }
    if (run.accepted > 0) run.answer.Refused(run.refused);
    // Closed only when the device shows it closed it.
    return ReceiptEnded(number, run.answer, run.ended == Outcome::Done && closeAnswered_).Text();
}

std::string FramedDriver::PayAndClose(ReceiptRun& run, const StoredPay& request) {
    std::string answer = PayStep(run, request);
    if (answer.empty()) answer = CloseStep(run);
    PutRightAfterClose();
    return answer;
}

std::string FramedDriver::ResumeReceipt(int64_t number, int64_t sold) {
    const TrsState now = DeviceReceipt();
    if (!now.answered || !now.open) return "";
    return ResumeFromDevice(number, sold, now);
}

std::string FramedDriver::ResumeHeld(int64_t number, int64_t sold, const TrsState& now, int64_t knownCents) {
    // Lines that an article re-read cut short left without a PLU, or linked
    // to a mirror read since, are linked again and what the device lacks is
    // programmed (its open receipt takes new articles): every line of the
    // request is sold, or named.
    SyncReceiptArticles(number, ReceiptWriter());
    soldKnown_ = knownCents;
    paidKnown_ = now.paidCents;
    ReceiptRun run;
    run.number = number;
    run.accepted = sold;
    if (const Selling done = SaleStep(run, sold + 1); done != Selling::Done) return SellingFailed(number, done);
    TrsState& state = run.state;
    state = DeviceReceipt();
    if (!state.answered) return OutcomeUnknown(number);
    if (!state.open) return SellingFailed(number, Selling::Vanished);
    // What the request's prices make of the lines the device held, and of
    // the lines sold here: an article changed on the device shows as in a
    // receipt sold whole.
    PutRightChanged(number, run.refused, state);
    if (!state.answered) return OutcomeUnknown(number);
    if (!state.open) return SellingFailed(number, Selling::Vanished);
    if (!WaitPaper()) return PaperStaysOut(number);
    // What the device took already is not paid again.
    return PayAndClose(run, StoredPayments(number));
}

std::string FramedDriver::ResumeOtherwise(int64_t number, const DeviceView& view) {
    const TrsState now = DeviceReceipt();
    if (!now.answered || !now.open || now.soldCents != view.soldCents) return "";
    return ResumeFromDevice(number, -1, now);
}

// One step that finishes a receipt: a line sold under its own PLU, voided
// at the device's figures, or sold again under its spare at the request's.
struct FramedDriver::Move {
    enum class Step { Sell, Void, Resell } step;
    std::size_t line;
    bool operator==(const Move&) const = default;
};

// A receipt line the driver sends: the request's quantity and price.
struct FramedDriver::ResumeLine {
    int64_t stav = 0, plu = 0, milli = 0, cents = 0;
    Value quantity;
};

struct FramedDriver::Resume {
    int64_t number = 0;
    TrsState now;                     // the device's open receipt
    std::vector<ResumeLine> lines;    // those the driver sends, in line order
    std::map<int64_t, int64_t> taxOf;  // PLU -> its group as the request gives it (the mirror's)
    std::vector<ChangedArticle> changed;  // the articles the device holds otherwise
    std::map<int64_t, std::size_t> which;  // PLU -> its changed article
    // The lines the run began to put right, when it got that far, in the
    // order of the put-right.
    bool began = false;
    ReceiptOpening opening;
    std::vector<std::size_t> begun;
    // The tax groups' amounts the device tells, where it tells them.
    std::optional<std::vector<int64_t>> told;

    ChangedArticle* ChangedOf(std::size_t i) {
        const auto at = which.find(lines[i].plu);
        return at == which.end() ? nullptr : &changed[at->second];
    }
};

std::string FramedDriver::ResumeArticleStep(Resume& r) {
    // Lines that an article re-read cut short left without a PLU are linked
    // and what the device lacks is programmed first (its open receipt takes
    // new articles).
    SyncReceiptArticles(r.number, ReceiptWriter());
    if (!ForEachStoredLine(r.number, 0, [&](const StoredLine& l) {
            if (LineSendable(l.plu, l.quantity))
                r.lines.push_back(ResumeLine{l.stav.Int(), l.plu.Int(), ToScaled(l.quantity.Num(), 3),
                                             ToCents(l.price), l.quantity});
            return true;
        }))
        return SellingFailed(r.number, Selling::StoreFault);

    // Each article as the request gives it (its group the mirror's), and as
    // the device holds it now.
    for (const ResumeLine& l : r.lines) r.taxOf.emplace(l.plu, -1);
    std::vector<int64_t> plus;
    for (auto& [plu, tax] : r.taxOf) {
        plus.push_back(plu);
        if (const std::optional<MirrorRow> row = MirrorRowOf(Value(plu), false); row && row->tax.IsWhole())
            tax = row->tax.Int();
    }
    bool allRead = true;
    r.changed = ChangedArticles(plus, allRead);
    // Articles the device does not tell (nor the mirror): which figures its
    // lines took is not known.
    if (!allRead) return CloseContentUnknown(r.number, std::move(r.changed));
    // One the device does not hold is in none of the states (the open
    // receipt keeps its articles): its sale finds it missing and reads the
    // table (SaleStep).
    std::erase_if(r.changed, [](const ChangedArticle& c) { return !c.held.held; });
    r.began = DBOPENINGOF(r.number, r.opening) && !r.opening.putRight.empty();
    return "";
}

bool FramedDriver::ResumeSpares(Resume& r) {
    for (std::size_t j = 0; j < r.changed.size(); ++j) r.which[r.changed[j].row.plu.Int()] = j;
    if (!r.began) return AssignSpares(r.changed);
    // A put-right begun voids its lines, in its order, each at the device's
    // figures, and sells each again under the spare it journalled.
    std::map<int64_t, std::size_t> lineOf;
    for (std::size_t i = 0; i < r.lines.size(); ++i) lineOf[r.lines[i].stav] = i;
    for (const PutRightLine& p : r.opening.putRight) {
        const auto at = lineOf.find(p.stav);
        ChangedArticle* c = at == lineOf.end() ? nullptr : r.ChangedOf(at->second);
        // Its article no longer at other figures: what its void took is not known.
        if (!c) return false;
        c->spare = p.spare;
        r.begun.push_back(at->second);
    }
    for (ChangedArticle& c : r.changed) {
        if (c.spare <= 0) continue;
        const std::string shown = framed::PadCut(PrintText(c.row.name.Str()), static_cast<std::size_t>(CpLen));
        c.programmed = HoldsArticle(Value(c.spare), c.row.tax, Round(c.row.price, 2), shown).value_or(false);
    }
    return true;
}

std::vector<std::vector<FramedDriver::Move>> FramedDriver::ResumeStates(Resume& r) {
    // Every state the device can be in, with what it still needs (its
    // continuation); a state agrees when it makes the device's amount and
    // tax groups.
    struct Tally {
        int64_t amount = 0;
        std::vector<int64_t> groups = std::vector<int64_t>(9, 0);
    };
    const auto add = [&](Tally& t, std::size_t i, bool device, int64_t sign) {
        const ChangedArticle* c = device ? r.ChangedOf(i) : nullptr;
        const int64_t cents = sign * SaleCents(r.lines[i].milli, c ? c->held.cents : r.lines[i].cents);
        const int64_t tax = c ? c->held.tax : r.taxOf[r.lines[i].plu];
        t.amount += cents;
        if (tax >= 0 && tax < 9) t.groups[static_cast<std::size_t>(tax)] += cents;
    };
    const auto agrees = [&](const Tally& t) { return t.amount == r.now.soldCents && (!r.told || *r.told == t.groups); };
    const std::size_t all = r.lines.size();
    std::vector<std::vector<Move>> agreeing;
    if (r.began) {
        // Every line sold, those put right at the device's figures; then
        // each step of the put-right.
        const auto rest = [&](std::size_t s) {
            std::vector<Move> moves;
            for (std::size_t j = 0; j < r.begun.size(); ++j) {
                if (2 * j >= s) moves.push_back({Move::Step::Void, r.begun[j]});
                if (2 * j + 1 >= s) moves.push_back({Move::Step::Resell, r.begun[j]});
            }
            return moves;
        };
        Tally t;
        for (std::size_t i = 0; i < all; ++i)
            add(t, i, std::find(r.begun.begin(), r.begun.end(), i) != r.begun.end(), 1);
        if (agrees(t)) agreeing.push_back(rest(0));
        std::size_t s = 0;
        for (const std::size_t i : r.begun) {
            add(t, i, true, -1);
            if (++s, agrees(t)) agreeing.push_back(rest(s));
            add(t, i, false, 1);
            if (++s, agrees(t)) agreeing.push_back(rest(s));
        }
        return agreeing;
    }
    // For each set of the changed articles taken as changed before the
    // receipt (their lines at the device's figures; the others at the
    // request's, as changed after their lines were sold), each run of first
    // lines.
    const std::size_t count = r.changed.size();
    std::vector<uint32_t> sets;
    if (count <= 4)
        for (uint32_t set = 0; set < (1u << count); ++set) sets.push_back(set);
    else
        sets = {0, ~0u};
    for (const uint32_t set : sets) {
        const auto before = [&](std::size_t i) {
            const auto at = r.which.find(r.lines[i].plu);
            return at != r.which.end() && ((set >> at->second) & 1u);
        };
        // The lines left, then each line at the device's figures put right.
        const auto continuation = [&](std::size_t k) {
            std::vector<Move> moves;
            for (std::size_t i = k; i < all; ++i) moves.push_back({Move::Step::Sell, i});
            for (std::size_t i = 0; i < all; ++i)
                if (i < k ? before(i) : r.ChangedOf(i) != nullptr) {
                    moves.push_back({Move::Step::Void, i});
                    moves.push_back({Move::Step::Resell, i});
                }
            return moves;
        };
        Tally t;
        for (std::size_t k = 0; k <= all; ++k) {
            if (k > 0) add(t, k - 1, before(k - 1), 1);
            if (agrees(t)) agreeing.push_back(continuation(k));
        }
    }
    return agreeing;
}

std::string FramedDriver::ResumeSaleStep(Resume& r, const std::vector<Move>& moves, bool& ok) {
    // Before the first void the spares hold the request's figures and the
    // put-right is journalled.
    bool voiding = false;
    for (const Move& m : moves) {
        const ResumeLine& l = r.lines[m.line];
        ChangedArticle* c = r.ChangedOf(m.line);
        if (m.step != Move::Step::Sell && !voiding) {
            voiding = true;
            std::vector<PutRightLine> journal;
            for (const Move& step : moves) {
                if (step.step != Move::Step::Resell) continue;
                ChangedArticle& a = *r.ChangedOf(step.line);
                if (!a.programmed && a.spare > 0)
                    a.programmed = PluAdd(Value(a.spare), a.row.code, a.row.name, a.row.tax, Round(a.row.price, 2));
                ok = ok && a.programmed;
                journal.push_back(PutRightLine{r.lines[step.line].stav, a.spare});
            }
            if (ok && !r.began) ok = DBPUTRIGHT(r.number, journal);
            if (!ok) break;
        }
        Outcome done = Outcome::Refused;
        switch (m.step) {
            case Move::Step::Sell: done = TrsLine(Value(l.plu), l.quantity, c ? c->held.cents : l.cents); break;
            case Move::Step::Void:
                done = TrsLine(Value(l.plu), Value::Number(-l.quantity.Num(), 3), c->held.cents);
                break;
            case Move::Step::Resell: done = TrsLine(Value(c->spare), l.quantity, l.cents); break;
        }
        // The device stopped answering: it is settled again later.
        if (done == Outcome::Unknown) return OutcomeUnknown(r.number);
        if (done != Outcome::Done) {
            ok = false;
            break;
        }
    }
    return "";
}

std::string FramedDriver::ResumeVerdictStep(Resume& r, const std::vector<Move>& moves, bool ok, ReceiptRun& run) {
    run.state = moves.empty() ? r.now : DeviceReceipt();
    const TrsState& state = run.state;
    if (!state.answered) return OutcomeUnknown(r.number);
    if (!state.open) return SellingFailed(r.number, Selling::Vanished);
    // Finished only as the request gives it: its amount, and its groups'
    // amounts where the device tells them.
    int64_t requested = 0;
    std::vector<int64_t> want(9, 0);
    for (const ResumeLine& l : r.lines) {
        const int64_t cents = SaleCents(l.milli, l.cents);
        requested += cents;
        if (const int64_t tax = r.taxOf[l.plu]; tax >= 0 && tax < 9) want[static_cast<std::size_t>(tax)] += cents;
    }
    if (!moves.empty()) {
        const std::optional<Subtotal> after = AskSubtotal();
        r.told = after ? std::optional<std::vector<int64_t>>(after->groups) : std::nullopt;
    }
    if (!ok || state.soldCents != requested || (r.told && *r.told != want)) {
        LogLine(ClassName() + ": promenjeni artikli nisu ispravljeni na racunu");
        return CloseContentUnknown(r.number, std::move(r.changed));
    }
    return "";
}

std::string FramedDriver::ResumeFromDevice(int64_t number, int64_t sold, const TrsState& now) {
    const std::string n = std::to_string(number);
    Resume r;
    r.number = number;
    r.now = now;
    if (std::string answer = ResumeArticleStep(r); !answer.empty()) return answer;
    if (!r.began && r.changed.empty() && sold >= 0) return ResumeHeld(number, sold, now, now.soldCents);

    LogLine(ClassName() + ": racun " + n + (r.changed.empty() ? ": iznos na uredjaju ne daju prve stavke zahteva"
                                                               : " sadrzi artikle promenjene na uredjaju") +
            ", stanja racuna se proveravaju");
    paidKnown_ = now.paidCents;
    if (!ResumeSpares(r)) return CloseContentUnknown(number, std::move(r.changed));
    if (const std::optional<Subtotal> sub = AskSubtotal(); sub && sub->soldCents == now.soldCents) r.told = sub->groups;

    const std::vector<std::vector<Move>> agreeing = ResumeStates(r);
    const bool one = !agreeing.empty() && std::all_of(agreeing.begin(), agreeing.end(),
                                                      [&](const std::vector<Move>& m) { return m == agreeing.front(); });
    if (!one) {
        LogLine(ClassName() + ": racun " + n + ": iznos na uredjaju (" + NTRIM(Money(now.soldCents)) + ") daje " +
                std::to_string(agreeing.size()) + " stanja koja se nastavljaju razlicito");
        return CloseContentUnknown(number, std::move(r.changed));
    }
    LogLine(ClassName() + ": racun " + n + " se zavrsava po zahtevu");

    // The steps left.
    const std::vector<Move> moves = agreeing.front();
    soldKnown_ = now.soldCents;
    bool ok = true;
    if (std::string answer = ResumeSaleStep(r, moves, ok); !answer.empty()) return answer;
    ReceiptRun run;
    run.number = number;
    run.accepted = static_cast<int64_t>(r.lines.size());
    if (std::string answer = ResumeVerdictStep(r, moves, ok, run); !answer.empty()) return answer;
    if (!WaitPaper()) return PaperStaysOut(number);
    changed_ = std::move(r.changed);
    return PayAndClose(run, StoredPayments(number));
}

void FramedDriver::FinishClosed(int64_t number, const ReceiptOpening& opening) {
    // A run cut short after the close of a receipt it put right: the
    // articles take the request's figures again, and the spares are let go.
    if (opening.putRight.empty()) return;
    std::map<int64_t, int64_t> spareOf;  // PLU -> its spare
    ForEachStoredLine(number, 0, [&](const StoredLine& l) {
        for (const PutRightLine& p : opening.putRight)
            if (p.stav == l.stav.Int() && l.plu.IsWhole()) spareOf[l.plu.Int()] = p.spare;
        return true;
    });
    changed_.clear();
    for (const auto& [plu, spare] : spareOf) {
        const std::optional<MirrorRow> row = MirrorRowOf(Value(plu), false);
        if (!row || !row->tax.IsWhole()) continue;
        ChangedArticle c;
        c.row = *row;
        c.spare = spare;
        const std::string shown = framed::PadCut(PrintText(row->name.Str()), static_cast<std::size_t>(CpLen));
        c.programmed = HoldsArticle(Value(spare), row->tax, Round(row->price, 2), shown).value_or(false);
        changed_.push_back(c);
    }
    PutRightAfterClose();
}

std::string FramedDriver::CloseContentUnknown(int64_t number, std::vector<ChangedArticle> changed) {
    LogLine("Ra\x9Fun " + std::to_string(number) + ": " + kContentUnknown);
    if (SettleHeldReceipt() != Held::Settled) return NotClosed(number).Text();
    changed_ = std::move(changed);
    PutRightAfterClose();
    return ReceiptVerdict::Unknown(number, kContentUnknown).Text();
}

}  // namespace tervan
