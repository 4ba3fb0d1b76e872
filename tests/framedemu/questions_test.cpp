// The questions a driver asks to settle a lost answer, on every framed
// model: each answers in its fields and moves nothing on the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "emulators/framed.h"
#include "framedemu/talk.h"

using namespace tervan::emu;
using namespace tervan::emu::framed;

namespace {

// Everything a question could move, as one text.
std::string Snapshot(const Device& d) {
    std::ostringstream s;
    s << d.Receipts().size() << ' ' << d.LastReceiptNumber() << ' ' << d.ZNumber() << ' ' << d.Reports().size() << ' '
      << d.CashInDrawer() << ' ' << d.CashMoves().size() << ' ' << d.SalesPrinted(2) << ' '
      << d.FindArticle(2)->soldQty << ' ' << d.DrawerOpened() << ' ' << d.Cancelled().size() << ' ';
    for (Cents c : d.DayTurnover()) s << c << ',';
    if (auto open = d.OpenReceipt()) s << " open " << open->number << ' ' << open->lines.size() << ' ' << open->Paid();
    return s.str();
}

std::size_t Fields(const std::string& data) {
    return data.empty() ? 0 : static_cast<std::size_t>(std::count(data.begin(), data.end(), ',')) + 1;
}

struct Question {
    uint8_t cmd;
    std::string data;
    std::size_t fields;  // 0: the answer carries no data
};

TEST(FramedQuestions, AnsweredInTheirFieldsAndMovingNothing) {
    struct Model {
        Profile p;
        uint8_t sale;
        const char* sell;
        const char* pay;
        const char* cash;  // the cash figures: a movement of 0.00
    };
    const Model models[] = {
        {Fp550(), 52, "S2", "P+10.00", "-0.00"}, {Gp350(), 52, "S+2", "P10.00", "-0.00"},
        {Fp600(), 52, "S+2", "P10.00", "-0.00"}, {Fp200(), 58, "S+2", "P+10.00", "-0.00"},
        {Dp25(), 52, "S+2", "P10.00", "0.00"},
    };
    for (const Model& m : models) {
        SCOPED_TRACE(m.p.model);
        Talk t(m.p);
        auto known = [&](uint8_t cmd) { return m.p.commands.count(cmd) > 0; };
        const std::vector<Question> questions = {
            {74, "X", 0}, {76, "T", 4}, {90, "1", 6}, {99, "", 1}, {83, "", 11}, {64, "", 11},
            {110, "", static_cast<std::size_t>(m.p.counterFields)}, {65, "4", 4}, {62, "", 1},
        };
        const std::string open = "1;" + m.p.operatorPassword + ",1";
        t.Article(2, 1, "10.00", "Hleb");
        for (int i = 0; i < 2; ++i) {
            t.Ask(48, open);
            t.Ask(m.sale, m.sell);
            t.Ask(53, m.pay);
            t.Ask(56);
            if (i == 0) t.Ask(69, m.p.zReport[0]);
        }
        t.Ask(70, m.p.cashPlus == PlusSign::Present ? "+25.00" : "25.00");
        auto ask = [&](const Question& q) {
            const Answer a = t.Ask(q.cmd, q.data);
            EXPECT_EQ(t.Last(), Executed::Outcome::Done) << int(q.cmd);
            EXPECT_EQ(Fields(a.data), q.fields) << int(q.cmd) << " " << a.data;
            return a.data;
        };

        // With no receipt open, the cash figures too.
        const std::string before = Snapshot(t.dev);
        for (const Question& q : questions)
            if (known(q.cmd)) ask(q);
        EXPECT_EQ(ask({70, m.cash, 4}), "P,4500,2500,0");  // drawer, put in, taken out
        EXPECT_EQ(ask({76, "T", 4}), "0,0,0,0");
        if (known(64)) {
            EXPECT_EQ(ask({64, "", 11}).substr(0, 14), "1,0,1000,0,0,0");  // the last Z: number, groups
        }
        if (known(110)) {
            EXPECT_EQ(ask({110, "", static_cast<std::size_t>(m.p.counterFields)}).substr(0, 12), "1000,0,0,0,3");
        }
        if (known(65)) {
            EXPECT_EQ(ask({65, "4", 4}), "P,1000,0,0");
        }
        EXPECT_EQ(Snapshot(t.dev), before);

        // Inside a receipt.
        t.Ask(48, open);
        t.Ask(m.sale, m.sell);
        const std::string inside = Snapshot(t.dev);
        for (const Question& q : questions)
            if (known(q.cmd)) ask(q);
        EXPECT_EQ(ask({76, "T", 4}), "1,1,1000,0");
        EXPECT_EQ(Snapshot(t.dev), inside);
        // The journal keeps every question as carried out.
        EXPECT_EQ(t.dev.Journal().back().cmd, 76);
    }
}

}  // namespace
