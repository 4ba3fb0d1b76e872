// The engine bindings on a real database file.
#include "sqlite/bindings.h"

#include "sqlite/sqconv.h"
#include "tests/sqlite/support.h"

namespace tervan::test {

namespace {

// Fixture for the binding calls that go through an engine number; the code page tests further down
// need neither a database nor this class and use plain TEST.
class Bindings : public DbTest {
protected:
    // The engine calls take this number first. Any live connection is still refused when another
    // number stands here: Value(2) gives SQ_MISUSE in the failure test.
    const Value lib{static_cast<long long>(SQ_ENGINE)};
};

}  // namespace

// Walks one statement through its whole life in the order the engine needs: open, execute,
// prepare, step, read, finalize, close. Connection and statement come back through the last
// argument as plain numbers, and the return value carries only the result code.
TEST_F(Bindings, OpenPrepareStepReadFinalizeClose) {
    Value conn;
    ASSERT_EQ(APISQOPEN(lib, (dir_ / "b.db").string(), conn), SQ_OK);
    ASSERT_TRUE(conn.IsNumber());
    EXPECT_NE(conn.Int(), 0);
    // The 'č' goes in through Oem() and is read below as C4 8D, so the statement text is converted
    // on its way in while SQCOLTEXT hands the stored bytes out as they are.
    ASSERT_EQ(APISQEXEC(lib, conn, Oem("create table t (a integer, b text, c real, d blob, e); "
                                       "insert into t values (7, 'č', 1.5, x'00ff', null);")),
              SQ_OK);
    // A table without an integer key numbers its rows itself, so the first insert yields row id 1.
    EXPECT_EQ(SQOID(lib, conn).Int(), 1);

    Value st;
    ASSERT_EQ(SQPREPARE(lib, conn, "select a, b, c, d, e from t", st), SQ_OK);
    EXPECT_EQ(SQCOLCOUNT(lib, st), 5);
    ASSERT_EQ(SQSTEP(lib, st), SQ_ROW);
    // Listed in column order, with columns counted from 0. Column e has no declared type and gets
    // its SQ_NULL from the value in this row.
    const int types[] = {SQ_INTEGER, SQ_TEXT, SQ_FLOAT, SQ_BLOB, SQ_NULL};
    for (int c = 0; c < 5; ++c) EXPECT_EQ(SQCOLTYPE(lib, st, Value(c)), types[c]) << c;
    // Even an integer column is read as text here, while a NULL gives NIL instead of an empty
    // text, so callers can tell the two apart.
    EXPECT_EQ(SQCOLTEXT(lib, st, Value(0)).Str(), "7");
    EXPECT_EQ(SQCOLTEXT(lib, st, Value(1)).Str(), "\xC4\x8D");  // UTF-8, unconverted
    EXPECT_TRUE(SQCOLTEXT(lib, st, Value(4)).IsNil());
    EXPECT_EQ(SQCOLNAME(lib, st, Value(1)).Str(), "b");
    // The text reader answers for a text the engine handed out, while it is valid.
    const Value addr = SQLASTTEXTADDRESS();
    // Checked first because a zero address would make the two peeks below prove nothing.
    ASSERT_NE(addr.Int(), 0);
    // The last text handed out was the column's name from SQCOLNAME, hence "b" and not the row's
    // value "č".
    EXPECT_EQ(SQPEEKTEXT(addr).Str(), "b");
    EXPECT_EQ(SQSTEP(lib, st), SQ_DONE);
    // The step to SQ_DONE ended the life of that text, so the same address now gives NIL instead
    // of a read from stale memory.
    EXPECT_TRUE(SQPEEKTEXT(addr).IsNil());
    EXPECT_EQ(SQFINALIZE(lib, st), SQ_OK);
    EXPECT_EQ(APISQCLOSE(lib, conn), SQ_OK);
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(Bindings, FailuresAndHandlesThatNameNothing) {
    Value conn;
    // A folder that does not exist: no connection, no box.
    EXPECT_NE(APISQOPEN(lib, (dir_ / "none" / "x.db").string(), conn), SQ_OK);
    // A failed open leaves 0 in the variable, the value the first test rules out for a good
    // connection.
    EXPECT_EQ(conn.Int(), 0);
    ASSERT_EQ(APISQOPEN(lib, (dir_ / "b.db").string(), conn), SQ_OK);

    Value st;
    // The same bad statement is tried twice to show the difference: SQPREPARE reports through its
    // result alone, APISQEXEC also raises a box that quotes the statement.
    EXPECT_NE(SQPREPARE(lib, conn, "selec nothing", st), SQ_OK);
    EXPECT_TRUE(boxes->Boxes().empty());
    EXPECT_EQ(APISQEXEC(lib, conn, "selec nothing"), SQ_ERROR);
    ASSERT_EQ(boxes->Boxes().size(), 1u);
    EXPECT_NE(boxes->Boxes()[0].text.find("selec nothing"), std::string::npos);

    // Numbers that name no live handle never reach the engine.
    const Value bogus(123456789LL);
    EXPECT_EQ(SQSTEP(lib, bogus), SQ_MISUSE);
    EXPECT_EQ(SQFINALIZE(lib, bogus), SQ_MISUSE);
    EXPECT_EQ(SQCOLTYPE(lib, bogus, Value(0)), SQ_MISUSE);
    EXPECT_TRUE(SQCOLTEXT(lib, bogus, Value(0)).IsNil());
    EXPECT_EQ(APISQCLOSE(lib, bogus), SQ_MISUSE);
    EXPECT_EQ(SQPREPARE(Value(2), conn, "select 1", st), SQ_MISUSE);
    // The address of a local variable is readable memory, but the engine never handed it out, so
    // it must give NIL too.
    EXPECT_TRUE(SQPEEKTEXT(Value(static_cast<long long>(reinterpret_cast<uintptr_t>(&st)))).IsNil());

    ASSERT_EQ(SQPREPARE(lib, conn, "select 1", st), SQ_OK);
    EXPECT_TRUE(SQCOLTEXT(lib, st, Value(5)).IsNil());  // no such column
    EXPECT_EQ(SQFINALIZE(lib, st), SQ_OK);
    // The number stops naming a handle at the first finalize. Passing the old pointer on to the
    // engine a second time would touch freed memory, so the repeat has to end in SQ_MISUSE; the
    // second close below follows the same rule.
    EXPECT_EQ(SQFINALIZE(lib, st), SQ_MISUSE);  // finished already
    EXPECT_EQ(APISQCLOSE(lib, conn), SQ_OK);
    EXPECT_EQ(APISQCLOSE(lib, conn), SQ_MISUSE);
}

// A connection opened by the database object, not by APISQOPEN, must also count as live when its
// number is passed to the calls.
TEST_F(Bindings, TheConnectionOfTSqLiteByItsNumber) {
    const Value conn = db->GetNoIVar("connID");
    const Value handle = db->GetNoIVar("Handle");
    Sql("create table t (a); insert into t values (1);");
    Value st;
    ASSERT_EQ(SQPREPARE(handle, conn, "select count(*) from t", st), SQ_OK);
    ASSERT_EQ(SQSTEP(handle, st), SQ_ROW);
    EXPECT_EQ(SQCOLTEXT(handle, st, Value(0)).Str(), "1");
    EXPECT_EQ(SQFINALIZE(handle, st), SQ_OK);
    // The engine keeps the last row id per connection, so getting 1 for the row inserted through
    // Sql() shows that both mean the same connection.
    EXPECT_EQ(SQOID(handle, conn).Int(), 1);
}

// Converts each sample to wide text and back, both times in two passes: a call without a buffer
// asks for the size, a second one fills it.
TEST(CodePageCalls, WidenAndNarrowAgainstKnownBytes) {
    struct Case {
        int cp;
        std::string narrow;
        std::string wide;
    };
    // Wide text is UTF-16 with the low byte first: č is U+010D and appears as 0D 01. Strings with
    // zero bytes need their explicit length, or "A\0" would be cut to one byte.
    const Case cases[] = {
        {1, "\x9F\x86\xA7\xE7\xD0", std::string("\x0D\x01\x07\x01\x7E\x01\x61\x01\x11\x01", 10)},  // č ć ž š đ in 852
        {852, "A", std::string("A\0", 2)},
        {0, "\xE8\x9A", std::string("\x0D\x01\x61\x01", 4)},                                     // č š in 1250
        {1251, "\xC0", std::string("\x10\x04", 2)},                                               // А
        {65001, "\xE2\x80\xA0", std::string("\x20\x20", 2)},                                      // a dagger
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        const Value src(c.narrow);
        const Value n(static_cast<long long>(c.narrow.size()));
        // The result counts 16-bit units, not bytes: the dagger's three UTF-8 bytes give 1, the
        // five letters in 852 give 5.
        const int units = MULTIBYTETOWIDECHAR(Value(c.cp), Value(0), src, n, nullptr, Value(0));
        ASSERT_EQ(units, static_cast<int>(c.wide.size() / 2));
        // Two bytes per unit, so five units need a buffer of ten bytes.
        Value buf(std::string(2 * units, '\0'));
        EXPECT_EQ(MULTIBYTETOWIDECHAR(Value(c.cp), Value(0), src, n, &buf, Value(units)), units);
        EXPECT_EQ(buf.Str(), c.wide);

        const Value w(c.wide);
        // On the way back the source length is given in units and the result is in bytes, so the
        // dagger goes in as 1 and comes out as 3.
        const int bytes = WIDECHARTOMULTIBYTE(Value(c.cp), Value(0), w, Value(units), nullptr, Value(0));
        ASSERT_EQ(bytes, static_cast<int>(c.narrow.size()));
        // Starts as NIL, unlike the presized buffer above; the call sets the text itself.
        Value out;
        EXPECT_EQ(WIDECHARTOMULTIBYTE(Value(c.cp), Value(0), w, Value(units), &out, Value(bytes)), bytes);
        EXPECT_EQ(out.Str(), c.narrow);
    }
    // A buffer passed by value is left alone by the caller's side.
    EXPECT_EQ(MULTIBYTETOWIDECHAR(Value(1), Value(0), Value("AB"), Value(2), nullptr, Value(2)), 2);
    // -1: up to and with the terminating zero.
    EXPECT_EQ(MULTIBYTETOWIDECHAR(Value(1), Value(0), Value(std::string("AB\0C", 4)), Value(-1), nullptr, Value(0)), 3);
}

TEST(CodePageCalls, FailuresSetTheLastError) {
    struct Case {
        int result;
        int error;
    };
    // Declared ahead of the table because one of its calls passes the address while the array is
    // being built.
    Value buf;
    const Case cases[] = {
        {MULTIBYTETOWIDECHAR(Value(437), Value(0), Value("A"), Value(1), nullptr, Value(0)), 87},
        {MULTIBYTETOWIDECHAR(Value(1), Value(8), Value("A"), Value(1), nullptr, Value(0)), 1004},
        {MULTIBYTETOWIDECHAR(Value(1), Value(0), Value("A"), Value(5), nullptr, Value(0)), 87},  // past the end
        {MULTIBYTETOWIDECHAR(Value(1), Value(0), Value("AB"), Value(-1), nullptr, Value(0)), 87},  // no zero
        {MULTIBYTETOWIDECHAR(Value(1), Value(0), Value("ABC"), Value(3), &buf, Value(2)), 122},
        {WIDECHARTOMULTIBYTE(Value(65001), Value(0), Value(std::string("A\0", 2)), Value(1), nullptr, Value(0),
                             Value("?")), 87},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, 0);
    }
    // Each failure is read right after its call.
    EXPECT_EQ(MULTIBYTETOWIDECHAR(Value(437), Value(0), Value("A"), Value(1), nullptr, Value(0)), 0);
    // The error has to be read before another conversion runs, since a later failure puts its own
    // code there: 87 here, 122 two lines on.
    EXPECT_EQ(GETLASTERROR(), 87);
    EXPECT_EQ(MULTIBYTETOWIDECHAR(Value(1), Value(0), Value("ABC"), Value(3), &buf, Value(2)), 0);
    EXPECT_EQ(GETLASTERROR(), 122);
    // Three units did not fit the room for two, and nothing was written, not even the part that
    // would have fitted.
    EXPECT_TRUE(buf.IsNil());

    // A character the target lacks: the default character, and the flag says so.
    Value used(false), out;
    // U+20AC with the low byte first; code page 852 has no euro sign.
    const Value euro(std::string("\xAC\x20", 2));
    EXPECT_EQ(WIDECHARTOMULTIBYTE(Value(1), Value(0), euro, Value(1), &out, Value(1), Value("#"), &used), 1);
    EXPECT_EQ(out.Str(), "#");
    EXPECT_TRUE(used.Log());
    EXPECT_EQ(WIDECHARTOMULTIBYTE(Value(1), Value(0), Value(std::string("?\0", 2)), Value(1), &out, Value(1),
                                  Value(), &used),
              1);
    // A question mark that was really in the source is no substitution. The flag was true from the
    // call before, so the call must also clear it.
    EXPECT_FALSE(used.Log());
}

}  // namespace tervan::test
