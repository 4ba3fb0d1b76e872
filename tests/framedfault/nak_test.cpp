// Every framed model against the emulator with a request the device refuses
// with a NAK (it took nothing of it): refused once, then taken; refused at
// each sending of its frame in one exchange; refused for as long as the
// case lasts.  The frame goes again as it was, a bounded number of times,
// and nothing is carried out twice.  Each answer is compared with what the
// device holds afterwards, and a normal receipt and a Z follow.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "drivers/common/answers.h"
#include "drivers/galeb/galeb.h"
#include "drivers/geneko/fp200.h"
#include "drivers/intraster/dp25.h"
#include "drivers/intraster/fp600.h"
#include "support/framed_emu.h"

namespace tervan::framedfault::nak {
namespace {

namespace fe = emu::framed;
using Kind = emu::Fault::Kind;

struct Model {
    const char* name;
    DriverFactory factory;
    int sale;             // command of a sale line
    bool deviceNumber;    // a closed receipt answers with the device's receipt number
};
void PrintTo(const Model& m, std::ostream* os) { *os << m.name; }

const Model kModels[] = {
    {"FP550", &FP550, 52, false}, {"GP550", &GP550, 52, false}, {"GP350", &GP350, 52, false},
    {"GP100", &GP100, 52, false}, {"DP25", &DP25, 52, false},   {"DP35", &DP35, 52, false},
    {"FP600", &FP600, 52, false}, {"FP200", &FP200, 58, true},
};

// 191.00, paid exactly in cash.
const std::vector<std::string> kReceipt = {"PRO;001;Hleb;2;2;45.50", "PRO;002;Mleko;1;1;100.00", "UPL;191;0;0"};
// The prices of its lines, in hundredths.
constexpr fe::Cents kFirst = 4550, kSecond = 10000;
// How often one exchange sends a frame the device refuses each time: once
// and two repeats.
constexpr int kSendings = 3;
// A device that refuses the frame for as long as the case lasts.
constexpr int kAlways = 100;
// The box of a NAK ("Poslata poruka ka FP-u nije ispravna", or "ka
// Fiskalnom Printeru").
const std::string kNakBox = "Poslata poruka ka ";

class Nak : public test::FramedEmulatorTest, public ::testing::WithParamInterface<Model> {
protected:
    void SetUp() override {
        // No case waits out a silence: the program clock runs at a pace any
        // machine keeps (the presence check's 5 s are half a second).
        Start(GetParam().name, GetParam().factory, 10);
        // The articles go into the device with the first receipt.
        ASSERT_EQ(F(kReceipt).rfind("PFI;T;", 0), 0u);
        ASSERT_EQ(K("IZD").rfind("IZD;T;", 0), 0u);
        zFrom_ = device_->Receipts().size();
    }
    // The request's number in the receipts table, and what a receipt the
    // device closed last answers with.
    std::string Stored() { return Rows("select max(broj) from racun;").at(0); }
    std::string Closed() {
        return GetParam().deviceNumber ? std::to_string(device_->Receipts().back().fiscalNumber) : Stored();
    }
    // The journal entries of `cmd` whose data begins with `data`.
    int Count(int cmd, fe::Executed::Outcome outcome, const std::string& data = "") {
        int n = 0;
        for (const auto& e : device_->Journal())
            n += e.cmd == cmd && e.outcome == outcome && e.data.rfind(data, 0) == 0;
        return n;
    }
    int Naks(int cmd, const std::string& data = "") { return Count(cmd, fe::Executed::Outcome::Nak, data); }
    // Whether the sendings of `cmd` whose data begins with `data` that the
    // device refused, and the one it carried out when `taken`, carried one
    // sequence number: the very frame went again.
    bool OneFrame(int cmd, const std::string& data, bool taken) {
        std::set<int> seqs;
        for (const auto& e : device_->Journal())
            if (e.cmd == cmd && e.data.rfind(data, 0) == 0 && (taken || e.outcome == fe::Executed::Outcome::Nak))
                seqs.insert(e.seq);
        return seqs.size() == 1;
    }
    int Carried(int cmd, const std::string& data = "") { return Count(cmd, fe::Executed::Outcome::Done, data); }
    // The data of the request of `cmd` after `skip` of them in the last
    // journal.
    std::string DataOf(int cmd, int skip) {
        for (const auto& e : device_->Journal())
            if (e.cmd == cmd && e.outcome == fe::Executed::Outcome::Done && skip-- == 0) return e.data;
        ADD_FAILURE() << "no request " << cmd;
        return "";
    }
    // The line prices of a closed receipt.
    static std::vector<fe::Cents> Prices(const fe::Receipt& r) {
        std::vector<fe::Cents> out;
        for (const auto& l : r.lines) out.push_back(l.price);
        return out;
    }
    bool NakBoxShown() {
        const auto boxes = boxes_->Boxes();
        return std::any_of(boxes.begin(), boxes.end(), [](const Box& b) { return b.text.find(kNakBox) != std::string::npos; });
    }
    // A normal receipt prints alone, and the Z then holds exactly the
    // receipts the device closed since the last one, and answers with them.
    void FollowUp() {
        device_->ClearArmed();
        const std::size_t closed = device_->Receipts().size();
        const std::string next = F(kReceipt);
        EXPECT_EQ(next, "PFI;T;" + Closed());
        ASSERT_EQ(device_->Receipts().size(), closed + 1) << next;
        EXPECT_EQ(Prices(device_->Receipts().back()), (std::vector<fe::Cents>{kFirst, kSecond}));
        EXPECT_FALSE(device_->OpenReceipt().has_value());
        const std::string z = K("IZD");
        fe::Cents total = 0;
        const auto receipts = device_->Receipts();
        for (std::size_t i = zFrom_; i < receipts.size(); ++i) total += receipts[i].Total();
        zFrom_ = receipts.size();
        ASSERT_FALSE(device_->Reports().empty());
        EXPECT_EQ(device_->Reports().back().kind, 'Z');
        EXPECT_EQ(device_->Reports().back().total, total);
        // IZD;T;date;time;number;total;...
        std::vector<std::string> f;
        for (std::size_t at = 0, semi; (semi = z.find(';', at)) != std::string::npos || at < z.size(); at = semi + 1) {
            f.push_back(z.substr(at, semi - at));
            if (semi == std::string::npos) break;
        }
        ASSERT_GE(f.size(), 6u) << z;
        EXPECT_EQ(f[0] + ";" + f[1], "IZD;T") << z;
        EXPECT_EQ(f[5], MoneyText(total)) << z;
    }
    std::size_t zFrom_ = 0;  // the first receipt the next Z holds
};

// A NAK on a receipt step: the step's frame goes again as it was.  Taken at
// a repeat, the receipt is the request's, answered T without a note;
// refused at every sending, a sale line is left out and named, the receipt
// closing without it; a payment is made in cash when the receipt is
// finished, the close is sent once more there; a receipt that did not open
// prints nothing.  A device that keeps refusing the payment or the close
// while it holds the receipt open is asked again until it takes it: the
// receipt is closed inside the request, the payment made in cash.
TEST_P(Nak, OnAReceiptStep) {
    const int sale = GetParam().sale;
    // The data of each step's frame, as the device took them.
    device_->ClearJournal();
    ASSERT_EQ(F(kReceipt).rfind("PFI;T;", 0), 0u);
    struct Step {
        const char* name;
        int command, skip;
        std::string data;
    };
    const std::vector<Step> steps = {
        {"open", 48, 0, DataOf(48, 0)},     {"first sale", sale, 0, DataOf(sale, 0)},
        {"second sale", sale, 1, DataOf(sale, 1)}, {"payment", 53, 0, DataOf(53, 0)},
        {"close", 56, 0, DataOf(56, 0)},
    };
    FollowUp();
    for (const Step& s : steps) {
        for (const int naks : {1, kSendings, kAlways}) {
            SCOPED_TRACE(std::string(s.name) + " refused " + std::to_string(naks) + " times");
            device_->ClearArmed();
            device_->ClearJournal();
            boxes_->Clear();
            const std::size_t closed = device_->Receipts().size();
            device_->ArmNak(s.command, naks, 0, s.data);
            const std::string answer = F(kReceipt);
            const std::string number = Stored();
            // Taken at a repeat: sent at most three times in all.
            const bool taken = naks < kSendings;
            const bool sold = s.command == sale;
            const bool opened = taken || s.command != 48;
            const bool held = naks == kAlways && (s.command == 53 || s.command == 56);
            // A payment and a close refused are sent again when the
            // receipt is finished, until the device takes them.
            EXPECT_EQ(Naks(s.command, s.data), held ? naks : std::min(naks, kSendings)) << answer;
            EXPECT_EQ(NakBoxShown(), !taken) << answer;
            // One exchange: the very frame each time.
            if (naks <= kSendings) {
                EXPECT_TRUE(OneFrame(s.command, s.data, taken)) << answer;
            }
            if (opened) {
                // Closed: with the request's lines, but a line refused at
                // every sending; each step carried out once.
                ASSERT_EQ(device_->Receipts().size(), closed + 1) << answer;
                const fe::Receipt r = device_->Receipts().back();
                std::vector<fe::Cents> lines{kFirst, kSecond};
                std::string tail;
                if (!taken && sold) {
                    lines.erase(lines.begin() + s.skip);
                    tail = ";Stavke koje uredjaj nije prihvatio: " + std::to_string(s.skip + 1);
                }
                if (!taken && s.command == 53) tail = ";Sa automatskim gotovinskim placanjem od 191.00 dinara";
                EXPECT_EQ(answer, "PFI;T;" + Closed() + tail);
                EXPECT_EQ(Prices(r), lines) << answer;
                EXPECT_EQ(Carried(sale), static_cast<int>(lines.size())) << answer;
                ASSERT_EQ(r.payments.size(), 1u) << answer;
                EXPECT_EQ(r.payments[0].kind, 'P');
                EXPECT_EQ(r.payments[0].amount, 19100);
                EXPECT_EQ(Carried(48), 1);
                EXPECT_EQ(Carried(53), 1);
                EXPECT_EQ(Carried(56), 1);
                EXPECT_FALSE(device_->OpenReceipt().has_value());
            } else {
                // Never opened: nothing printed, nothing held.
                EXPECT_EQ(answer, "PFI;F;" + number + ";Fiskalni isecak nije zapocet");
                EXPECT_EQ(device_->Receipts().size(), closed);
                EXPECT_FALSE(device_->OpenReceipt().has_value());
                EXPECT_EQ(Carried(sale), 0);
            }
            FollowUp();
        }
    }
}

// A NAK on a report or a command outside a receipt: the frame goes again
// the same way.  Taken at a repeat, it is carried out once and answered
// with its figures; refused at every sending it was not carried out and is
// answered so, and the next one is carried out.
TEST_P(Nak, OnAReportOrACommand) {
    struct Case {
        const char* line;
        int command;
        char report;          // the kind of report the device prints; 0 for none
        const char* refused;  // the answer when the device refused it
    };
    const Case cases[] = {
        {"IZP", 69, 'X', "IZP;F;Presek stanja neuspesno izveden"},
        {"IZD", 69, 'Z', "IZD;F;Dnevni izvestaj neuspesno izveden"},
        {"IZR;20240101;20240131", 79, 'R', "IZR;F;Periodicni izvestaj neuspeno izveden"},
        {"IZA", 111, 'A', "IZA;F;Izvestaj artikala neuspesno izveden"},
        {"DEP;100", 70, 0, "DEP;F;0;0;0"},
    };
    for (const Case& c : cases) {
        for (const int naks : {1, kSendings}) {
            SCOPED_TRACE(std::string(c.line) + " refused " + std::to_string(naks) + " times");
            const std::string word = std::string(c.line).substr(0, 3);
            device_->ClearArmed();
            device_->ClearJournal();
            const std::size_t reports = device_->Reports().size();
            const fe::Cents cash = device_->CashInDrawer();
            device_->ArmNak(c.command, naks);
            const std::string answer = K(c.line);
            const bool taken = naks < kSendings;
            EXPECT_EQ(Naks(c.command), std::min(naks, kSendings)) << answer;
            EXPECT_TRUE(OneFrame(c.command, "", taken)) << answer;
            EXPECT_EQ(Carried(c.command), taken ? 1 : 0) << answer;
            EXPECT_EQ(device_->CashInDrawer() - cash, taken && !c.report ? 10000 : 0) << answer;
            EXPECT_EQ(device_->Reports().size(), reports + (taken && c.report ? 1 : 0)) << answer;
            if (!taken) {
                EXPECT_EQ(answer, c.refused);
            } else if (!c.report) {
                EXPECT_EQ(answer.rfind("DEP;T;" + MoneyText(device_->CashInDrawer()) + ";", 0), 0u) << answer;
            } else {
                const fe::Report r = device_->Reports().back();
                EXPECT_EQ(r.kind, c.report);
                EXPECT_EQ(answer.rfind(word + ";T", 0), 0u) << answer;
                // The X and Z answer with the figures printed.
                if (c.report == 'X' || c.report == 'Z') {
                    EXPECT_NE(answer.find(";" + MoneyText(r.total) + ";"), std::string::npos) << answer;
                }
            }
            // The same once more, taken.
            device_->ClearArmed();
            device_->ClearJournal();
            const std::string again = K(c.line);
            EXPECT_EQ(again.rfind(word + ";T", 0), 0u) << again;
            EXPECT_EQ(Carried(c.command), 1) << again;
        }
    }
    zFrom_ = device_->Receipts().size();
    FollowUp();
}

// A NAK on the programming of an article a receipt brings: sent again as it
// was, the article is programmed once and the receipt prints; refused at
// every sending, the receipt is not opened and names the article.
TEST_P(Nak, OnAnArticle) {
    for (const int naks : {1, kSendings}) {
        SCOPED_TRACE(std::to_string(naks) + " times");
        device_->ClearArmed();
        device_->ClearJournal();
        const std::size_t closed = device_->Receipts().size();
        const std::string name = "Sok" + std::to_string(naks);
        device_->ArmNak(107, naks, 0, "P");
        const std::string answer =
            F({"PRO;00" + std::to_string(2 + naks) + ";" + name + ";2;1;30.00", "UPL;30;0;0"});
        const std::string number = Stored();
        EXPECT_EQ(Naks(107, "P"), std::min(naks, kSendings)) << answer;
        EXPECT_TRUE(OneFrame(107, "P", naks < kSendings)) << answer;
        if (naks < kSendings) {
            EXPECT_EQ(answer, "PFI;T;" + Closed());
            EXPECT_EQ(Carried(107, "P"), 1) << answer;
            ASSERT_EQ(device_->Receipts().size(), closed + 1);
            EXPECT_EQ(Prices(device_->Receipts().back()), std::vector<fe::Cents>{3000});
        } else {
            EXPECT_EQ(answer.rfind("PFI;F;" + number + ";" + kArticleNotWritten, 0), 0u) << answer;
            EXPECT_EQ(Carried(107, "P"), 0) << answer;
            EXPECT_EQ(Carried(48), 0) << answer;
            EXPECT_EQ(device_->Receipts().size(), closed);
        }
        EXPECT_FALSE(device_->OpenReceipt().has_value());
    }
    FollowUp();
}

// A NAK byte that comes ahead of the answer to a sale the device carried
// out (a bit spoiled on the line): the answer behind it tells the NAK was
// no refusal.  The line is sold once, on the models that carry out every
// frame too.
TEST_P(Nak, AheadOfAnAnswerSellsOnce) {
    // Where the first sale's answer stands among a receipt's answers.
    device_->ClearJournal();
    ASSERT_EQ(F(kReceipt).rfind("PFI;T;", 0), 0u);
    const auto journal = device_->Journal();
    const auto at = std::find_if(journal.begin(), journal.end(), [&](const fe::Executed& e) { return e.cmd == GetParam().sale; });
    ASSERT_NE(at, journal.end());
    device_->ClearJournal();
    const std::size_t closed = device_->Receipts().size();
    bench_->Arm(test::MakeFault(Kind::Filler, 0, 0, 1, "\x15"), 1, static_cast<int>(at - journal.begin()));
    const std::string answer = F(kReceipt);
    ASSERT_EQ(device_->Receipts().size(), closed + 1);
    EXPECT_EQ(answer, "PFI;T;" + Closed());
    EXPECT_EQ(Prices(device_->Receipts().back()), (std::vector<fe::Cents>{kFirst, kSecond}));
    EXPECT_EQ(Carried(GetParam().sale), 2) << answer;
    bench_->ClearFaults();
    FollowUp();
}

INSTANTIATE_TEST_SUITE_P(Framed, Nak, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervan::framedfault::nak
