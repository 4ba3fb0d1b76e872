// Single device commands as a shop's business program sends them, staged
// on a family's emulator: the device's article table also programmed from
// outside the program, one reply bent at a time.  Each case's answers are
// held against what the device did and holds, and against table artikli.
// A family's test gives the cases its device through a CommandDevice, one
// device of its own per case.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emulators/bench.h"
#include "sqlite/sqcall.h"
#include "core/process.h"

namespace tervan::test {

// What the cases need of a family's emulator and driver.
class CommandDevice {
public:
    virtual ~CommandDevice() = default;
    virtual std::string K(const std::string& line) = 0;
    // A receipt of these lines (each ended by CR LF by the caller).
    virtual std::string F(const std::string& text) = 0;
    // An article programmed on the device's keyboard (or by another
    // program), tax group 2, the price in hundredths.
    virtual void Outside(int plu, const std::string& name, int64_t cents) = 0;
    // The device's table as "plu;name;hundredths", by PLU.
    virtual std::vector<std::string> Held() = 0;
    // Requests that reached the device: paper feeds, period reports, cash
    // in or out, those of the article table (programming, reading,
    // deleting).
    enum class Kind { Feed, Period, Cash, Article };
    virtual int Sent(Kind kind) = 0;
    // The reply to the next delete goes astray (and to every resend of it).
    virtual void BendDelete(const emu::AnswerFault& fault) = 0;
    // The device refuses the next delete.
    virtual void RefuseDelete() = 0;
    // The next reading of the whole table breaks off (its replies garbled
    // or lost, however often asked).
    virtual void BreakRead() = 0;
    // The PLUs the device's last closed receipt sold, in order.
    virtual std::vector<int64_t> SoldPlus() = 0;
    // The cash the device moved, in hundredths (none where it takes none).
    virtual std::vector<int64_t> CashMoves() = 0;
    // The model feeds paper; takes cash in and out; answers an amount of 0
    // with its cash figures.
    virtual bool Feeds() const { return true; }
    virtual bool TakesCash() const { return true; }
    virtual bool TellsCashFigures() const { return false; }
};

// The mirror as "plu;name;price" rows, by PLU.
inline std::vector<std::string> MirrorRowsText() {
    std::vector<std::string> out;
    auto t = SQUSE(oSq(), Value("select plu||';'||trim(naziv)||';'||cena from artikli order by plu, rowid;"));
    for (; !t->Empty() && !t->Eof(); t->Skip()) out.push_back(t->Get(Value(1)).Str());
    SQCLOSE(t);
    return out;
}

// The lines of an "ACS" answer (each ended by CR LF).
inline size_t AnswerLines(const std::string& answer) {
    size_t n = 0;
    for (size_t at = answer.find("\r\n"); at != std::string::npos; at = answer.find("\r\n", at + 2)) ++n;
    return n;
}

struct CommandCase {
    const char* name;
    void (*run)(CommandDevice& d);
    bool oneNameTwice = false;  // staged on a device that may hold one name under two PLUs
};
inline void PrintTo(const CommandCase& m, std::ostream* os) { *os << m.name; }

using CaseRows = std::vector<std::string>;

// Every case; without `oneNameTwice`, those a device that keeps every name
// once (the Bingo) can stage.
inline std::vector<CommandCase> CommandCases(bool oneNameTwice = true) {
    static const std::vector<CommandCase> cases = {
        {"AFeedBeyondTheDevicesCountIsRefusedBeforeAnythingIsSent",
         [](CommandDevice& d) {
             for (const char* line : {"ROL;100;1", "ROL;5000;1"})
                 EXPECT_EQ(d.K(line), "ROL;F;Komanda neuspesno izvedena") << line;
             // Fed line by line, a count this large would empty the roll for hours.
             if (d.Sent(CommandDevice::Kind::Feed) == 0) {
                 EXPECT_EQ(d.K("ROL;99999999;1"), "ROL;F;Komanda neuspesno izvedena");
             }
             EXPECT_EQ(d.Sent(CommandDevice::Kind::Feed), 0);
             if (d.Feeds()) {
                 EXPECT_EQ(d.K("ROL;99;1"), "ROL;T");
             }
         }},
        {"APeriodTheDevicesYearCannotCarryIsRefusedBeforeAnythingIsSent",
         [](CommandDevice& d) {
             // A two-digit year would print March 2024 for 2124 or 1924.
             for (const char* line : {"IZR;21240301;21240331", "IZR;19240301;19240331", "IZR;20240301;99991231"})
                 EXPECT_EQ(d.K(line), "IZR;F;Periodicni izvestaj neuspeno izveden") << line;
             EXPECT_EQ(d.Sent(CommandDevice::Kind::Period), 0);
             EXPECT_EQ(SQGET(oSq(), Value("select count(*) from izv;")).Int(), 0);
             // The last days the year carries still go out.
             EXPECT_EQ(d.K("IZR;20991201;20991231"), "IZR;T");
             EXPECT_EQ(d.Sent(CommandDevice::Kind::Period), 1);
         }},
        {"OfTwoDeviceArticlesOfOneNameTheFirstIsMirroredAndNeitherOverwritten",
         [](CommandDevice& d) {
             d.Outside(2, "Kafa", 8000);
             d.Outside(3, "Kafa", 9500);
             // The mirror keeps one row per name: the second is not mirrored.
             const std::string all = d.K("ACS");
             EXPECT_EQ(AnswerLines(all), 1u) << all;
             EXPECT_EQ(all.rfind("ACS;T;2;;Kafa ", 0), 0u) << all;
             EXPECT_EQ(MirrorRowsText(), (CaseRows{"2;Kafa;80.0"}));
             // A line of the name is sold under the mirrored PLU, repriced to
             // the line's price; a new article goes under a PLU the device
             // does not hold, past the article the mirror left out.
             const std::string answer = d.F("PRO;K1;Kafa;2;1;95.00\r\nPRO;S1;Sok;2;1;30.00\r\nUPL;200;0;0\r\n");
             EXPECT_EQ(answer.rfind("PFI;T;", 0), 0u) << answer;
             EXPECT_EQ(d.Held(), (CaseRows{"2;Kafa;9500", "3;Kafa;9500", "4;Sok;3000"}));
             EXPECT_EQ(d.SoldPlus(), (std::vector<int64_t>{2, 4}));
             EXPECT_EQ(MirrorRowsText(), (CaseRows{"2;Kafa;95.0", "4;Sok;30.0"}));
         },
         true},
        {"ANewArticleNeverTakesAPluTheDeviceHolds",
         [](CommandDevice& d) {
             d.Outside(2, "Hleb", 4500);
             ASSERT_EQ(AnswerLines(d.K("ACS")), 1u);
             // Programmed after the mirror was read: the mirror does not know it.
             d.Outside(3, "Sok", 9900);
             const std::string answer = d.F("PRO;M1;Mleko;2;1;100.00\r\nUPL;100;0;0\r\n");
             EXPECT_EQ(answer.rfind("PFI;T;", 0), 0u) << answer;
             EXPECT_EQ(d.Held(), (CaseRows{"2;Hleb;4500", "3;Sok;9900", "4;Mleko;10000"}));
             EXPECT_EQ(MirrorRowsText(), (CaseRows{"2;Hleb;45.0", "3;Sok;99.0", "4;Mleko;100.0"}));
         }},
        {"ADeleteWhoseReplyWentAstrayIsSettledByReadingThePluBack",
         [](CommandDevice& d) {
             for (const emu::AnswerFault& fault : {emu::AnswerFault::Lost, emu::AnswerFault::Garbled}) {
                 SCOPED_TRACE(fault.kind == emu::AnswerFault::Kind::Lost ? "lost" : "garbled");
                 d.Outside(5, "Sok", 9900);
                 d.Outside(6, "Voda", 5000);
                 ASSERT_EQ(AnswerLines(d.K("ACS")), 2u);
                 d.BendDelete(fault);
                 EXPECT_EQ(d.K("ABR;#5"), "ABR;T");
                 EXPECT_EQ(d.Held(), (CaseRows{"6;Voda;5000"}));
                 EXPECT_EQ(MirrorRowsText(), (CaseRows{"6;Voda;50.0"}));
                 // The next delete finds the mirror as the device is.
                 EXPECT_EQ(d.K("ABS"), "ABS;T");
                 EXPECT_TRUE(d.Held().empty());
                 EXPECT_TRUE(MirrorRowsText().empty());
             }
         }},
        {"DeletingAllDeletesTheMirroredArticlesAndLeavesTheDevicesOwn",
         [](CommandDevice& d) {
             d.Outside(1, "TEST", 100);
             d.Outside(2, "Hleb", 4500);
             d.Outside(3, "Sok", 9900);
             ASSERT_EQ(AnswerLines(d.K("ACS")), 3u);
             // Programmed on the device's keyboard after the mirror was
             // read: the shop's own, without a row; and the reply to the
             // first delete garbled.
             d.Outside(7, "Voda", 5000);
             d.BendDelete(emu::AnswerFault::Garbled);
             EXPECT_EQ(d.K("ABS"), "ABS;T");
             EXPECT_EQ(d.Held(), (CaseRows{"1;TEST;100", "7;Voda;5000"}));
             EXPECT_EQ(MirrorRowsText(), (CaseRows{"1;TEST;1.0"}));
             // A delete the device refuses keeps its row; the others go.
             d.Outside(8, "Mleko", 12000);
             ASSERT_EQ(AnswerLines(d.K("ACS")), 3u);
             d.RefuseDelete();
             EXPECT_EQ(d.K("ABS"), "ABS;F;Brisanje svih artikala neuspesno izvedeno");
             EXPECT_EQ(d.Held(), (CaseRows{"1;TEST;100", "7;Voda;5000"}));
             EXPECT_EQ(MirrorRowsText(), (CaseRows{"1;TEST;1.0", "7;Voda;50.0"}));
         }},
        {"DeletingAllWithOnlyTheTestArticleMirroredSendsNothing",
         [](CommandDevice& d) {
             d.Outside(1, "TEST", 100);
             ASSERT_EQ(AnswerLines(d.K("ACS")), 1u);
             d.Outside(4, "Kafa", 8000);
             const int before = d.Sent(CommandDevice::Kind::Article);
             EXPECT_EQ(d.K("ABS"), "ABS;T");
             EXPECT_EQ(d.Sent(CommandDevice::Kind::Article), before);
             EXPECT_EQ(d.Held(), (CaseRows{"1;TEST;100", "4;Kafa;8000"}));
             EXPECT_EQ(MirrorRowsText(), (CaseRows{"1;TEST;1.0"}));
         }},
        {"AReadThatBreaksOffKeepsTheMirrorAndSaysSo",
         [](CommandDevice& d) {
             for (int plu = 2; plu <= 4; ++plu) d.Outside(plu, "A" + std::to_string(plu), 100 * plu);
             ASSERT_EQ(AnswerLines(d.K("ACS")), 3u);
             const CaseRows before = MirrorRowsText();
             d.BreakRead();
             EXPECT_EQ(d.K("ACS"), "ACS;F;Artikli uredjaja nisu procitani");
             EXPECT_EQ(MirrorRowsText(), before);
         }},
        {"CashOfNoNumberIsRefusedBeforeAnythingIsSentAndOfNothingMovesNothing",
         [](CommandDevice& d) {
             // Refused in the command's own shape, its three amounts.
             for (const char* field : {"", "abc", "45,50", "\t7", "7x"})
                 EXPECT_EQ(d.K(std::string("DEP;") + field), "DEP;F;0;0;0") << field;
             EXPECT_EQ(d.Sent(CommandDevice::Kind::Cash), 0);
             // A number with a line break after it is that number.
             const std::string seven = d.K("DEP;7\r\n");
             if (d.TakesCash()) {
                 EXPECT_EQ(seven.rfind("DEP;T;", 0), 0u) << seven;
             } else {
                 EXPECT_EQ(seven, "DEP;F;0;0;0");
             }
             // A number that is 0 goes as the family sends it: a device that
             // answers it with its cash figures tells the same as after 7.
             const int sent = d.Sent(CommandDevice::Kind::Cash);
             for (const char* line : {"DEP;0", "DEP;0.00", "DEP;-0.004"})
                 EXPECT_EQ(d.K(line), d.TellsCashFigures() ? seven : std::string("DEP;F;0;0;0")) << line;
             EXPECT_EQ(d.Sent(CommandDevice::Kind::Cash) - sent, d.TellsCashFigures() ? 3 : 0);
             EXPECT_EQ(d.CashMoves(), d.TakesCash() ? std::vector<int64_t>{700} : std::vector<int64_t>{});
         }},
    };
    if (oneNameTwice) return cases;
    std::vector<CommandCase> some;
    for (const CommandCase& c : cases)
        if (!c.oneNameTwice) some.push_back(c);
    return some;
}

}  // namespace tervan::test
