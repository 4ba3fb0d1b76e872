/*
 * Checks the registry object TRegistry, the one-call functions REGREADENTRY, REGWRITEENTRY and
 * REGDELETEENTRY, the damage notices and ATNUM. A typical test opens a key under kSoft with
 * TRegistry::New, changes it and looks at the result through the same object, a second object or a
 * one-call function. RawValue goes past the object to the store file, reading or planting a
 * value's kind and bytes, so that writing and reading can be checked apart. The tests count on a
 * store in which kSoft does not exist yet. Clock, time zone and collation belong to the whole
 * process, so the tests that change them restore or clear them before they end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <ctime>

#include "base/clock.h"
#include "base/message.h"
#include "base/settings.h"
#include "core/collation.h"
#include "registry_fixture.h"

using namespace tervan;

namespace {

// Root() returns these numbers, and RawValue needs them to find the tree inside a store file.
constexpr long long kHKCU = 0x80000001LL;
constexpr long long kHKLM = 0x80000002LL;
// Has no leading backslash, whereas KeyName() answers with one, so expected names are built as
// "\\" + kSoft.
const std::string kSoft = "HKEY_CURRENT_USER\\Software\\TvTest";

// Value arrays count from 1. This suits flat lists such as KeyList; the rows of ValueList are
// arrays themselves and need At(i).At(1).
std::vector<std::string> Texts(const Value& arr) {
    std::vector<std::string> out;
    for (size_t i = 1; i <= arr.Len(); ++i) out.push_back(arr.At(i).Str());
    return out;
}

}  // namespace

// Every path is opened with the create flag, so Status can fail here just for want of a known
// root, which is why it is compared with root != 0.
TEST_F(RegistryTest, RootNamesAndKeyPaths) {
    struct Case {
        const char* path;
        // 0 means that no root name was recognised. The match respects case: "hkey_users" finds
        // none. When a path holds two root names, their place in the text does not decide:
        // HKEY_CURRENT_USER\Software\HKEY_LOCAL_MACHINE opens under kHKLM.
        long long root;
        // What follows the first component, with a leading backslash ignored. A second root name
        // further on stays part of it.
        const char* sub;
        // Put together from the root found and the sub-path, so it can name another root than the
        // path began with. Without a root a single backslash remains.
        const char* keyName;
    } cases[] = {
        {"HKEY_USERS\\.DEFAULT", 0x80000003LL, ".DEFAULT", "\\HKEY_USERS\\.DEFAULT"},
        {"\\HKEY_USERS\\.DEFAULT", 0x80000003LL, ".DEFAULT", "\\HKEY_USERS\\.DEFAULT"},
        {"hkey_users\\.DEFAULT", 0, "", "\\"},
        {"HKEY_CURRENT_USER", kHKCU, "", "\\HKEY_CURRENT_USER"},
        // The first root name found anywhere in the path wins.
        {"HKEY_CURRENT_USER\\Software\\HKEY_LOCAL_MACHINE", kHKLM, "Software\\HKEY_LOCAL_MACHINE",
         "\\HKEY_LOCAL_MACHINE\\Software\\HKEY_LOCAL_MACHINE"},
        {"HKEY_CLASSES_ROOT\\x", 0x80000000LL, "x", "\\HKEY_CLASSES_ROOT\\x"},
        {"HKEY_CURRENT_CONFIG\\x", 0x80000005LL, "x", "\\HKEY_CURRENT_CONFIG\\x"},
        {"HKEY_DYN_DATA\\x", 0x80000006LL, "x", "\\HKEY_DYN_DATA\\x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = TRegistry::New(c.path, true);
        EXPECT_EQ(r->Root(), c.root);
        EXPECT_EQ(r->SubPath(), c.sub);
        EXPECT_EQ(r->KeyName(), c.keyName);
        EXPECT_EQ(r->Status(), c.root != 0);
    }
    // A path without a known root fails everything and creates nothing.
    auto none = TRegistry::New("NOWHERE\\x", true);
    EXPECT_FALSE(none->Status());
    EXPECT_FALSE(none->SetValue("a", "b"));
    EXPECT_TRUE(none->GetValue("a").IsNil());
    EXPECT_EQ(none->KeyList().Len(), 0u);
    none->Create();
    EXPECT_FALSE(none->Status());

    // Root key: MoveUp fails and stays.
    auto top = TRegistry::New("HKEY_CURRENT_USER");
    EXPECT_FALSE(top->MoveUp());
    EXPECT_EQ(top->KeyName(), "\\HKEY_CURRENT_USER");
    EXPECT_TRUE(top->Status());

    // Empty components name no key.
    EXPECT_FALSE(TRegistry::New("HKEY_CURRENT_USER\\a\\\\b", true)->Status());
}

TEST_F(RegistryTest, MissingKeysWithAndWithoutCreate) {
    // Two levels below a key that is missing too, so creation has to make three keys in order.
    const std::string deep = kSoft + "\\A\\B";
    EXPECT_FALSE(TRegistry::New(deep)->Status());
    EXPECT_FALSE(TRegistry::New(deep)->Status()) << "opening must not create";
    // This object is opened while its key is missing and kept, to show that Create() can bring it
    // to life later.
    auto r = TRegistry::New(deep);
    EXPECT_FALSE(r->SetValue("v", "x"));
    EXPECT_EQ(r->CallSuccess(), TRegistry::kNotFound);
    EXPECT_FALSE(r->DelValue("v"));
    // The refused write and delete must not have left a parent key behind either.
    EXPECT_FALSE(TRegistry::New(kSoft)->Status());

    // Creation makes every missing key on the way.
    EXPECT_TRUE(TRegistry::New(deep, true)->Status());
    EXPECT_EQ(Texts(TRegistry::New(kSoft)->KeyList()), std::vector<std::string>{"A"});
    // The key exists by now, made through another object. Create() then opens it, and the write
    // that failed above with kNotFound goes through.
    r->Create();
    EXPECT_TRUE(r->Status());
    EXPECT_TRUE(r->SetValue("v", "x"));

    // One-call functions create a missing key, for reading and deleting too.
    const std::string other = kSoft + "\\Other";
    // An absent value comes back as "" here, where GetValue gives NIL.
    EXPECT_EQ(REGREADENTRY(other, "absent"), Value(""));
    EXPECT_TRUE(TRegistry::New(other)->Status()) << "left behind as a new, empty key";
    // False because there was no value to delete, although the key itself gets made.
    EXPECT_EQ(REGDELETEENTRY(kSoft + "\\Third", "absent"), Value(false));
    EXPECT_TRUE(TRegistry::New(kSoft + "\\Third")->Status());
    const std::string fourth = kSoft + "\\Fourth\\Deep";
    EXPECT_EQ(REGWRITEENTRY(fourth, "Name", "text"), Value(true));
    EXPECT_EQ(REGREADENTRY(fourth, "NAME"), Value("text"));
    EXPECT_EQ(REGDELETEENTRY(fourth, "name"), Value(true));
    EXPECT_EQ(REGREADENTRY(fourth, "Name"), Value(""));
}

// Stores one value of each sort and looks at the kind and bytes in the file. Text becomes kind 1
// with a closing NUL, or kind 3 without one in mode B; numbers become kind 4 in four bytes, lowest
// first; the rest becomes kind 0 with no bytes.
TEST_F(RegistryTest, WrittenKindsAndBytes) {
    auto r = TRegistry::New(kSoft, true);
    const std::string file = UserRegistryFile();
    const std::vector<std::string> parts{"Software", "TvTest"};
    struct Case {
        const char* name;
        // The first letter decides: "Cxyz" acts as "C". A letter other than C or B, here X, stores
        // a text as kind 0 and loses its content.
        const char* mode;
        Value value;
        int kind;
        // Numbers lose their fraction towards zero and keep their low 32 bits: -2.75 becomes -2,
        // FE FF FF FF, and 4294967296 + 7 becomes 7, 07 00 00 00. Both -1 and 4294967295 end as FF
        // FF FF FF.
        std::string bytes;
    } cases[] = {
        {"text", "C", Value("abc"), 1, std::string("abc\0", 4)},
        {"empty", "C", Value(""), 1, std::string("\0", 1)},
        {"cmode", "Cxyz", Value("abc"), 1, std::string("abc\0", 4)},
        {"bin", "B", Value(std::string("ab\0c", 4)), 3, std::string("ab\0c", 4)},
        {"other", "X", Value("abc"), 0, ""},
        {"five", "C", Value(5), 4, std::string("\x05\0\0\0", 4)},
        {"minus", "C", Value(-1), 4, "\xFF\xFF\xFF\xFF"},
        {"big", "C", Value(4294967295LL), 4, "\xFF\xFF\xFF\xFF"},
        {"wrap", "C", Value(4294967296LL + 7), 4, std::string("\x07\0\0\0", 4)},
        {"frac", "C", Value::Number(-2.75, 2), 4, "\xFE\xFF\xFF\xFF"},
        {"logical", "C", Value(true), 0, ""},
        {"date", "C", Value(Date::FromYmd(2024, 1, 2)), 0, ""},
        {"nil", "C", Value(), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r->SaveStringType(c.mode);
        // Reports success even when the value ends as kind 0 without data, so a true result does
        // not prove that the content was kept.
        EXPECT_TRUE(r->SetValue(c.name, c.value));
        Raw raw = RawValue(file, kHKCU, parts, c.name);
        EXPECT_EQ(raw.kind, c.kind);
        EXPECT_EQ(raw.data, c.bytes);
    }
    r->SaveStringType("C");
    EXPECT_EQ(r->GetValue("minus"), Value(-1));
    // Kind 4 is read back as a signed number, so 4294967295 does not survive the round trip.
    EXPECT_EQ(r->GetValue("big"), Value(-1));
    EXPECT_TRUE(r->GetValue("logical").IsNil());
    EXPECT_FALSE(r->SetValue("nan", Value::Number(std::nan(""), 2)));
    // Kind -1 is RawValue's answer for a value that does not exist: the refused NaN left nothing,
    // not even a kind 0 entry.
    EXPECT_EQ(RawValue(file, kHKCU, parts, "nan").kind, -1);
    EXPECT_TRUE(r->SetValue("obj", Value(r)));  // kind 0, like a logical
    EXPECT_EQ(RawValue(file, kHKCU, parts, "obj").kind, 0);
}

// Plants kinds and bytes straight in the file, among them ones the writing test never produces,
// such as kinds 6 and 7 or data without its closing NUL.
TEST_F(RegistryTest, ReadingEachKind) {
    auto r = TRegistry::New(kSoft, true);
    const std::string file = UserRegistryFile();
    const std::vector<std::string> parts{"Software", "TvTest"};
    struct Case {
        const char* name;
        int kind;
        // Short and long data must both be bearable. The single byte 01 of kind 4 reads as 1; in
        // "binN" the first four bytes 10 27 00 00 make 0x2710 = 10000 and the fifth is ignored. In
        // kind 7 "a", NUL, "b", NUL, NUL becomes two lines joined by CR LF, while a lone "x"
        // without a NUL gives "".
        std::string bytes;
        // For kind 3 the mode picks the reading: C gives the bytes as text, N a number, and A
        // expects a serialised value and gives NIL for other bytes. X gives NIL.
        const char* mode;
        Value expect;
    } cases[] = {
        {"t", 1, std::string("abc\0", 4), "A", Value("abc")},
        {"t0", 1, "", "A", Value("")},
        {"t1", 1, std::string("\0", 1), "A", Value("")},
        {"multi", 7, std::string("a\0b\0\0", 5), "A", Value("a\r\nb")},
        {"multi1", 7, "x", "A", Value("")},
        {"dword", 4, "\xFF\xFF\xFF\xFF", "A", Value(-1)},
        {"dwordShort", 4, "\x01", "A", Value(1)},
        {"binC", 3, std::string("\x01\0\x02", 3), "C", Value(std::string("\x01\0\x02", 3))},
        {"binN", 3, std::string("\x10\x27\0\0\x55", 5), "N", Value(10000)},
        {"binX", 3, "abcd", "X", Value()},
        {"binA", 3, "not serialised", "A", Value()},
        {"none", 0, "", "A", Value()},
        {"link", 6, "abc", "A", Value()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raw put{c.kind, c.bytes};
        // Passing the address of a Raw makes RawValue write it instead of just reading.
        RawValue(file, kHKCU, parts, c.name, &put);
        r->ReadBinType(c.mode);
        EXPECT_EQ(r->GetValue(c.name), c.expect);
    }
    r->ReadBinType("A");
    EXPECT_TRUE(r->GetValue("absent").IsNil());
    // NIL alone does not tell an absent value from an unreadable one; CallSuccess does.
    EXPECT_EQ(r->CallSuccess(), TRegistry::kNotFound);
    EXPECT_EQ(REGREADENTRY(kSoft, "absent"), Value(""));
    // The value exists but reads as NIL, which the one-call function turns into "" as it does for
    // an absent one.
    EXPECT_EQ(REGREADENTRY(kSoft, "none"), Value(""));
}

// Names between two percent signs are replaced from left to right in a single pass, and inserted
// text is not searched again. So %TV_LOOP% yields its own name once, and the percent sign that
// ends "50%" does not pair with the next one. A last sign without a partner stays; an empty name
// or an unset variable yields nothing.
TEST_F(RegistryTest, ExpandableTextTakesTheEnvironmentOnce) {
    setenv("TV_NAME", "C:\\dir", 1);
    setenv("TV_LOOP", "%TV_LOOP%", 1);
    setenv("TV_PCT", "50%", 1);
    // A value inherited from the surrounding environment would spoil the case that expects
    // nothing.
    unsetenv("TV_UNSET");
    auto r = TRegistry::New(kSoft, true);
    const std::string file = UserRegistryFile();
    struct Case {
        const char* stored;
        const char* expect;
    } cases[] = {
        {"%TV_NAME%\\x", "C:\\dir\\x"},
        {"100%", "100%"},
        {"%%", ""},
        {"a%%b", "ab"},
        {"%TV_UNSET%x", "x"},
        {"%TV_LOOP%", "%TV_LOOP%"},
        {"%TV_PCT%%TV_NAME%", "50%C:\\dir"},
        {"a%TV_NAME%b%TV_NAME%c%", "aC:\\dirbC:\\dirc%"},
        {"", ""},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string name = "e" + std::to_string(i++);
        // Kind 2 is text to be expanded. The NUL is added by hand because building a string from a
        // char pointer stops before it.
        Raw put{2, std::string(c.stored) + '\0'};
        RawValue(file, kHKCU, {"Software", "TvTest"}, name, &put);
        EXPECT_EQ(r->GetValue(name), Value(c.expect));
        // The list has to show the expanded text as well, not the stored one.
        Value list = r->ValueList();
        bool seen = false;
        for (size_t k = 1; k <= list.Len(); ++k)
            if (list.At(k).At(1).Str() == name) {
                EXPECT_EQ(list.At(k).At(2), Value(c.expect));
                seen = true;
            }
        // Without this a list that lacks the name would pass, as the loop would compare nothing.
        EXPECT_TRUE(seen);
    }
}

TEST_F(RegistryTest, NamesIgnoreCaseButKeepIt) {
    auto r = TRegistry::New(kSoft + "\\MixedCase", true);
    EXPECT_TRUE(r->SetValue("ValueName", "1"));
    EXPECT_TRUE(r->SetValue("VALUENAME", "2"));
    EXPECT_EQ(r->GetValue("valuename"), Value("2"));
    Value list = r->ValueList();
    ASSERT_EQ(list.Len(), 1u);
    // The second write replaced the data but left the spelling of the first.
    EXPECT_EQ(list.At(1).At(1), Value("ValueName"));

    EXPECT_TRUE(TRegistry::New(kSoft + "\\MIXEDCASE")->Status());
    EXPECT_TRUE(TRegistry::New(kSoft + "\\mixedcase\\Child", true)->Status());
    // Creating below "mixedcase" must enter the existing key; a second key differing just in case
    // would show up here.
    EXPECT_EQ(Texts(TRegistry::New(kSoft)->KeyList()), std::vector<std::string>{"MixedCase"});

    // Code page 852 letters fold as well: "Č" (0xAC) and "č" (0x9F), "Š" (0xE6) and "š" (0xE7).
    EXPECT_TRUE(r->SetValue(std::string("\xAC\xE6"), "x"));
    EXPECT_EQ(r->GetValue(std::string("\x9F\xE7")), Value("x"));
}

TEST_F(RegistryTest, SortedListsAndDefaultValue) {
    auto r = TRegistry::New(kSoft, true);
    EXPECT_EQ(r->KeyList().Len(), 0u);
    EXPECT_EQ(r->ValueList().Len(), 0u);
    for (const char* k : {"b", "A", "C", "  ", "D  "}) EXPECT_TRUE(r->NewKey(k));
    // Trailing blanks are cut from listed names, an all-blank name is left out.
    EXPECT_EQ(Texts(r->KeyList()), (std::vector<std::string>{"A", "b", "C", "D"}));
    // Blanks are cut for listing, not in the store: these keys are found under their exact names.
    // The all-blank key exists although KeyList left it out.
    ASSERT_TRUE(r->DelKey("  "));
    ASSERT_TRUE(r->DelKey("D  "));

    for (const char* v : {"zeta", "Alpha", "beta"}) EXPECT_TRUE(r->SetValue(v, v));
    // Without an argument Standard() reads the key's default value, NIL while there is none; with
    // one it writes the value and returns it.
    EXPECT_EQ(r->Standard(), Value());
    EXPECT_EQ(r->Standard("default"), Value("default"));
    Value list = r->ValueList();
    ASSERT_EQ(list.Len(), 4u);
    // The default value is listed under an empty name and so comes first, ahead of the three named
    // ones.
    const char* names[] = {"", "Alpha", "beta", "zeta"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(list.At(i + 1).At(1), Value(names[i]));
        EXPECT_EQ(list.At(i + 1).At(2), Value(i == 0 ? "default" : names[i]));
    }
    Value bare = r->ValueList(false);
    ASSERT_EQ(bare.Len(), 4u);
    // With false the names are still listed, but the second column stays NIL.
    for (size_t i = 1; i <= 4; ++i) EXPECT_TRUE(bare.At(i).At(2).IsNil());

    // Under the program's collation "č" (0x9F, folded to "Č") falls between C and D.
    auto sub = TRegistry::New(kSoft + "\\Letters", true);
    for (const char* k : {"D", "\x9F", "c"}) EXPECT_TRUE(sub->NewKey(k));
    // The keys were made before the collation was installed, so a list in the new order shows that
    // sorting happens at listing time and not when a key is stored.
    InstallCollation852();
    EXPECT_EQ(Texts(sub->KeyList()), (std::vector<std::string>{"c", "\x9F", "D"}));
    // Switches back to plain byte order, in which the folded letter 0xAC comes after "D" (0x44).
    // It also keeps the collation from reaching later tests.
    Settings().collationSet = false;
    EXPECT_EQ(Texts(sub->KeyList()), (std::vector<std::string>{"c", "D", "\x9F"}));
}

TEST_F(RegistryTest, Navigation) {
    auto r = TRegistry::New(kSoft, true);
    const std::string start = "\\" + kSoft;
    EXPECT_FALSE(r->NewKey(""));
    EXPECT_FALSE(r->MoveDown(""));
    EXPECT_EQ(r->KeyName(), start);

    EXPECT_TRUE(r->NewKey("X"));
    EXPECT_EQ(r->KeyName(), start) << "return flag true goes back";
    EXPECT_TRUE(r->NewKey("X"));  // exists already
    // With false as second argument the object stays in the new key, as the longer KeyName shows.
    EXPECT_TRUE(r->NewKey("Y", false));
    EXPECT_EQ(r->KeyName(), start + "\\Y");
    EXPECT_TRUE(r->Status());
    EXPECT_TRUE(r->MoveUp());
    EXPECT_EQ(r->KeyName(), start);

    // A failed move must leave the object usable where it was: same key, and Status still true.
    EXPECT_FALSE(r->MoveDown("Missing"));
    EXPECT_EQ(r->KeyName(), start);
    EXPECT_TRUE(r->Status());
    EXPECT_FALSE(TRegistry::New(kSoft + "\\Missing")->Status()) << "MoveDown creates nothing";
    EXPECT_TRUE(r->MoveDown("x"));
    // KeyName repeats the spelling given to MoveDown, not the stored "X".
    EXPECT_EQ(r->KeyName(), start + "\\x");

    // Moves keep the modes.
    r->ReadBinType("C");
    r->SaveStringType("B");
    EXPECT_TRUE(r->MoveUp());
    EXPECT_EQ(r->ReadBinType(), Value("C"));
    EXPECT_EQ(r->SaveStringType(), Value("B"));

    // Up to the root and no further.
    while (r->MoveUp()) {
    }
    EXPECT_EQ(r->KeyName(), "\\HKEY_CURRENT_USER");
}

TEST_F(RegistryTest, DeletingKeys) {
    auto r = TRegistry::New(kSoft, true);
    ASSERT_TRUE(r->NewKey("Parent\\Child"));
    // Opened before the deletions and kept through them, to see how an object behaves when its key
    // disappears beneath it.
    auto child = TRegistry::New(kSoft + "\\Parent\\Child");
    ASSERT_TRUE(child->SetValue("v", 1));

    EXPECT_FALSE(r->DelKey("Parent")) << "a key with subkeys stays";
    // A refusal because of subkeys is reported as kAccessDenied, not as kNotFound.
    EXPECT_EQ(r->CallSuccess(), TRegistry::kAccessDenied);
    EXPECT_FALSE(r->DelKey("Nothing"));
    EXPECT_FALSE(r->DelKey(""));
    // Removes the last key of the path and leaves its parent, which has no subkeys after this and
    // can go in turn below.
    EXPECT_TRUE(r->DelKey("parent\\CHILD"));
    EXPECT_TRUE(child->Status()) << "Status does not follow later changes";
    EXPECT_TRUE(child->GetValue("v").IsNil());
    EXPECT_FALSE(child->SetValue("v", 2)) << "a deleted key is not made again by a write";
    EXPECT_TRUE(r->DelKey("Parent"));
    EXPECT_EQ(r->KeyList().Len(), 0u);

    // A re-created key starts empty: its values went with it.
    ASSERT_TRUE(r->NewKey("Parent\\Child"));
    EXPECT_TRUE(child->GetValue("v").IsNil());
    // Direct subkeys count, deeper ones do not: "Parent" is counted, "Child" is not.
    EXPECT_EQ(r->SubKeys(), 1);
}

TEST_F(RegistryTest, KeyInformation) {
    // The expected times are worked out in UTC, so the fake wall clock must mean UTC too. tzset()
    // makes the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    auto fake = std::make_shared<FakeClock>();
    fake->SetWall(Date::FromYmd(2024, 3, 15), 10, 0, 0);
    // Keeps the real clock, which has to be put back at the end of the test.
    auto previous = Clock::Set(fake);

    auto r = TRegistry::New(kSoft, true);
    ASSERT_TRUE(r->NewKey("Short"));
    // From here on the key is written a day later than "Short" was made, so the two times can be
    // told apart.
    fake->SetWall(Date::FromYmd(2024, 3, 16), 12, 30, 0);
    ASSERT_TRUE(r->NewKey("LongerName"));
    ASSERT_TRUE(r->SetValue("n", "12345"));
    ASSERT_TRUE(r->SetValue("LongValueName", 7));

    auto info = TRegistry::New(kSoft);
    EXPECT_EQ(info->SubKeys(), 2);
    // Ten letters of "LongerName"; name lengths count no NUL, unlike the data length below.
    EXPECT_EQ(info->MaxSubKeyLen(), 10);
    EXPECT_EQ(info->Values(), 2);
    EXPECT_EQ(info->MaxValueNameLen(), 13);
    EXPECT_EQ(info->MaxValueLen(), 6);  // "12345" and its NUL

    const long long days = Date::FromYmd(2024, 3, 16).DayNumber() - Date::FromYmd(1970, 1, 1).DayNumber();
    // Counts steps of 100 ns from 1601; 11644473600 is the number of seconds from there to 1970.
    // For 16 March 2024, 12:30, that is 19798 days or 1710547200 s, plus 45000 s, plus the offset
    // = 13355065800 s, times 10000000.
    const long long expected = (days * 86400 + 12 * 3600 + 30 * 60 + 11644473600LL) * 10000000LL;
    EXPECT_EQ(info->LastWriteTime(), expected);
    std::string bytes;
    // Takes the number apart into eight bytes, lowest first, by shifting 8 bits further each
    // round.
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((static_cast<unsigned long long>(expected) >> (8 * i)) & 0xFF);
    EXPECT_EQ(info->LastWriteTimeBytes(), bytes);

    // The subkey enumerated last (index 0, the first in order) leaves its time.
    info->KeyList();
    const long long day15 = Date::FromYmd(2024, 3, 15).DayNumber() - Date::FromYmd(1970, 1, 1).DayNumber();
    // KeyList replaces the object's time with that of a subkey. "LongerName" was made at the same
    // clock time as the key's last write, so the number stays the same.
    EXPECT_EQ(info->LastWriteTime(), expected);  // "LongerName" sorts first
    auto shortKey = TRegistry::New(kSoft + "\\Short");
    // Later writes to the parent do not touch the time of "Short", which is still that of its
    // creation.
    EXPECT_EQ(shortKey->LastWriteTime(), (day15 * 86400 + 10 * 3600 + 11644473600LL) * 10000000LL);

    // Init resets everything before it looks again.
    info->Init("HKEY_CURRENT_USER\\Nowhere");
    EXPECT_EQ(info->SubKeys(), 0);
    // Without a key the bytes are empty, not eight zeros.
    EXPECT_EQ(info->LastWriteTimeBytes(), "");
    Clock::Set(previous);
    unsetenv("TZ");
    tzset();
}

TEST_F(RegistryTest, ModesAndProperties) {
    auto r = TRegistry::New(kSoft, true);
    ASSERT_TRUE(r->SetValue("arr", Value::NewArray({1, "x"})));
    EXPECT_EQ(r->ReadBinType(), Value("A"));
    EXPECT_EQ(r->SaveStringType(), Value("C"));
    EXPECT_EQ(r->ReadBinType(5), Value("A")) << "a number leaves the mode";
    EXPECT_EQ(r->ReadBinType("X"), Value("X"));
    EXPECT_TRUE(r->GetValue("arr").IsNil());

    // A new object that keeps modes has none: binaries read as NIL, texts write kind 0.
    auto bare = std::make_shared<TRegistry>();
    bare->Init(kSoft, Value(), true);
    // The array is in the store, but without a read mode it comes back as NIL.
    EXPECT_TRUE(bare->GetValue("arr").IsNil());
    EXPECT_TRUE(bare->SetValue("t", "text"));
    EXPECT_EQ(RawValue(UserRegistryFile(), kHKCU, {"Software", "TvTest"}, "t").kind, 0);
    EXPECT_TRUE(bare->GetValue("t").IsNil());

    // By name, as other components reach it.
    Object& o = *r;
    // Names are looked up without regard to case, for properties read and set alike.
    EXPECT_EQ(o.GetNoIVar("status"), Value(true));
    EXPECT_EQ(o.GetNoIVar("KeyName"), Value("\\" + kSoft));
    // Assigning the property writes the key's default value to the store.
    o.SetNoIVar("Standard", Value("std"));
    EXPECT_EQ(o.GetNoIVar("STANDARD"), Value("std"));
    o.SetNoIVar("ReadBinType", Value("A"));
    EXPECT_EQ(o.Call("SetValue", {Value("n"), Value(3)}), Value(true));
    EXPECT_EQ(o.Call("GetValue", {Value("n")}), Value(3));
    // Four values: "arr", "t" written through the other object, the default value and "n". The
    // kind 0 value "t" is listed like the others.
    EXPECT_EQ(o.Call("ValueList", {}).Len(), 4u);
    Value self = o.Call("Init", {Value(kSoft + "\\Sub"), Value(true)});
    // Init returns the object itself, so a caller going by name can chain on it.
    EXPECT_EQ(self.Obj().get(), &o);
    EXPECT_EQ(o.Call("KeyName", {}), Value("\\" + kSoft + "\\Sub"));
    EXPECT_TRUE(o.Call("Destroy", {}).IsNil());
}

TEST_F(RegistryTest, DestroyEndsUseUntilInit) {
    auto r = TRegistry::New(kSoft, true);
    ASSERT_TRUE(r->SetValue("v", "x"));
    // Called twice because a second Destroy must do no harm. Afterwards reads give NIL, writes
    // fail and lists are empty.
    r->Destroy();
    r->Destroy();
    EXPECT_TRUE(r->GetValue("v").IsNil());
    EXPECT_FALSE(r->SetValue("v", "y"));
    EXPECT_EQ(r->ValueList().Len(), 0u);
    // Opens without the create flag and still finds the value: Destroy ended the object's use of
    // the key and left the store alone.
    r->Init(kSoft);
    EXPECT_EQ(r->GetValue("v"), Value("x"));
}

// Two objects share one key, and neither may answer from what it saw earlier.
TEST_F(RegistryTest, ChangesOfOtherObjectsAreSeen) {
    auto a = TRegistry::New(kSoft, true);
    auto b = TRegistry::New(kSoft);
    ASSERT_TRUE(a->SetValue("v", "1"));
    EXPECT_EQ(b->GetValue("v"), Value("1"));
    // A longer text than the first, so a length remembered from the earlier read would cut it
    // short.
    ASSERT_TRUE(a->SetValue("v", "a longer text than before"));
    EXPECT_EQ(b->GetValue("v"), Value("a longer text than before"));
    // The key holds a value but no subkeys, so it can be deleted.
    ASSERT_TRUE(TRegistry::New("HKEY_CURRENT_USER\\Software")->DelKey("TvTest"));
    EXPECT_TRUE(b->GetValue("v").IsNil());
    EXPECT_FALSE(b->SetValue("v", "2"));
}

TEST_F(RegistryTest, RootsLiveInTheirFiles) {
    ASSERT_EQ(REGWRITEENTRY("HKEY_LOCAL_MACHINE\\SOFTWARE\\TvTest", "m", "machine"), Value(true));
    ASSERT_EQ(REGWRITEENTRY("HKEY_CURRENT_USER\\SOFTWARE\\TvTest", "m", "user"), Value(true));
    EXPECT_EQ(UserRegistryFile(), places_.configHome + "/Tervan/Registry.db");
    EXPECT_EQ(MachineRegistryFile(), places_.programFolder + "/Registry.db");
    // The same path under two roots must not mix: each file holds its own data, here "machine"
    // with its NUL, 8 bytes.
    EXPECT_EQ(RawValue(MachineRegistryFile(), kHKLM, {"SOFTWARE", "TvTest"}, "m").data, std::string("machine\0", 8));
    EXPECT_EQ(RawValue(UserRegistryFile(), kHKCU, {"SOFTWARE", "TvTest"}, "m").data, std::string("user\0", 5));
    // HKEY_USERS is a separate root and does not show what was written under the current user.
    EXPECT_EQ(REGREADENTRY("HKEY_USERS\\SOFTWARE\\TvTest", "m"), Value(""));
}

TEST_F(RegistryTest, DamagedOrMissingStore) {
    // A file that is no store: every operation fails, the file is left as it was.
    const std::string garbage(4096, 'g');
    WriteFile(MachineRegistryFile(), garbage);
    auto r = TRegistry::New("HKEY_LOCAL_MACHINE\\SOFTWARE\\TvTest", true);
    EXPECT_FALSE(r->Status());
    // An unreadable file gives kBadStore, whereas a folder where no store can be made gives
    // kAccessDenied further down.
    EXPECT_EQ(r->CallSuccess(), TRegistry::kBadStore);
    EXPECT_EQ(REGWRITEENTRY("HKEY_LOCAL_MACHINE\\SOFTWARE\\TvTest", "v", "x"), Value(false));
    EXPECT_EQ(ReadFile(MachineRegistryFile()), garbage);
    // The user's store is another file and works.
    EXPECT_EQ(REGWRITEENTRY(kSoft, "v", "x"), Value(true));

    // A program folder where no store can be made: reads see an empty
    // store, writes fail, the system keys still answer.
    RegistryPlaces p = places_;
    p.programFolder = root_ + "/no/such/folder";
    // Keys opened from here on look for the machine's store in the new folder.
    SetRegistryPlaces(p);
    EXPECT_FALSE(TRegistry::New("HKEY_LOCAL_MACHINE\\SOFTWARE\\TvTest")->Status());
    // The root itself opens even though there is no store behind it.
    EXPECT_TRUE(TRegistry::New("HKEY_LOCAL_MACHINE")->Status());
    auto fail = TRegistry::New("HKEY_LOCAL_MACHINE\\SOFTWARE\\TvTest", true);
    EXPECT_FALSE(fail->Status());
    EXPECT_EQ(fail->CallSuccess(), TRegistry::kAccessDenied);
    EXPECT_TRUE(TRegistry::New("HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM")->Status());
    // A failed creation must not make the missing folders on the way.
    EXPECT_FALSE(std::filesystem::exists(p.programFolder));
}

// A damaged store is told in a notice (nobody waits for it) that names the
// file and says that its settings fell back, once, at the start's read or
// at the first operation that meets it; a sound store tells nothing.
TEST_F(RegistryTest, ADamagedStoreIsToldOnceWithItsFile) {
    // Collects the message boxes raised while it lives, so the test can count and inspect them.
    ScopedRecorder boxes;
    CheckRegistryStores();  // no store files yet: nothing to tell, nothing made
    EXPECT_TRUE(boxes->Boxes().empty());
    EXPECT_FALSE(std::filesystem::exists(MachineRegistryFile()));

    // The machine's store with its pages after the first overwritten (the
    // header still reads), the user's a file of garbage.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(REGWRITEENTRY("HKEY_LOCAL_MACHINE\\SOFTWARE\\TvTest", Value("v" + std::to_string(i)),
                                Value(std::string(100, 'x'))),
                  Value(true));
    std::string machine = ReadFile(MachineRegistryFile());
    // 200 values of 100 letters are at least 20000 bytes, more than three pages of 4096. The check
    // guards the overwrite below, which needs three whole pages.
    ASSERT_GT(machine.size(), 3u * 4096);
    // Bytes 4096 up to 12288 are the second and third page; the first one with the header stays
    // intact.
    std::fill(machine.begin() + 4096, machine.begin() + 3 * 4096, 'z');
    WriteFile(MachineRegistryFile(), machine);
    const std::string user(4096, 'g');
    WriteFile(UserRegistryFile(), user);

    CheckRegistryStores();
    // Reading from a damaged store gives "" and must not raise another notice.
    EXPECT_EQ(REGREADENTRY("HKEY_CURRENT_USER\\Control Panel\\International", "sDate"), Value(""));
    EXPECT_EQ(REGREADENTRY("HKEY_LOCAL_MACHINE\\SOFTWARE\\TvTest", "v1"), Value(""));
    CheckRegistryStores();
    const std::vector<Box> told = boxes->Boxes();
    // Two checks and two reads met damage, yet there is one notice per file, the user's first and
    // the machine's second.
    ASSERT_EQ(told.size(), 2u);
    for (const auto& [box, file] : {std::pair{told[0], UserRegistryFile()}, std::pair{told[1], MachineRegistryFile()}}) {
        EXPECT_FALSE(box.wait);
        EXPECT_EQ(box.title, "Upozorenje");
        // rfind with position 0 returns 0 just when the text begins with this. The literals are
        // split after the escapes because a following "a" or "e" would be read as a further hex
        // digit.
        EXPECT_EQ(box.text.rfind("Registar pode\xE7" "avanja " + file + " je o\xE7te\x86" "en (", 0), 0u) << box.text;
        EXPECT_NE(box.text.find("va\xA7" "e ugra\xD0" "ene vrednosti"), std::string::npos) << box.text;
    }
    EXPECT_EQ(ReadFile(UserRegistryFile()), user);
    // Reporting the damage must not repair, replace or empty the files.
    EXPECT_EQ(ReadFile(MachineRegistryFile()), machine);
}

// README's statements that set a driver setting, run as written on the
// store the program made: the drivers read the value set, the second run
// changes it without making the keys again, and README's look-up shows it.
TEST_F(RegistryTest, TheReadmeStatementsSetAndShowADriverSetting) {
    const std::string readme = ReadFile(std::string(TERVAN_SOURCE_DIR) + "/README.md");
    // README is searched for this exact text, so changing the command there means changing it here
    // too.
    const std::string opening = "sqlite3 /srv/tervan/Registry.db <<'SQL'\n";
    const size_t from = readme.find(opening);
    ASSERT_NE(from, std::string::npos);
    const size_t to = readme.find("\n    SQL\n", from);
    ASSERT_NE(to, std::string::npos);
    std::string sql;
    // to is the newline that ends the last statement line, so the loop stops before the closing
    // SQL line.
    for (size_t at = from + opening.size(); at < to + 1;) {
        const size_t end = readme.find('\n', at);
        // Drops four characters of indent and puts the newline back. Each line of the block must
        // have at least those four characters.
        sql += readme.substr(at + 4, end - at - 4) + "\n";  // the block's indent
        at = end + 1;
    }
    const size_t show = readme.find("sqlite3 /srv/tervan/Registry.db \"SELECT");
    ASSERT_NE(show, std::string::npos);
    const size_t begin = readme.find('"', show) + 1;
    // Takes what stands between the first pair of double quotes, so the query must not contain any
    // itself.
    const std::string look = readme.substr(begin, readme.find('"', begin) - begin);

    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tervan\\Galeb";
    EXPECT_EQ(REGREADENTRY(key, "Lozinka"), Value(""));  // the program's read makes the store
    const std::string file = MachineRegistryFile();
    ASSERT_TRUE(std::filesystem::exists(file));
    // The first round sets the value on a store without the key, the second meets the key and
    // value already there.
    for (const char* value : {"1234", "7351"}) {
        SCOPED_TRACE(value);
        std::string run = sql;
        const size_t at = run.find("CAST('1234' AS BLOB)");
        ASSERT_NE(at, std::string::npos);
        // Skips the six characters of CAST(' and replaces the four digits after them.
        run.replace(at + 6, 4, value);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, run.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << "\n" << run;
        sqlite3_free(error);
        std::string shown;
        sqlite3_exec(
            db, look.c_str(),
            [](void* out, int n, char** cols, char**) {
                // Joins the columns of a row, each followed by "|", with a null column as empty
                // text. Returning 0 lets sqlite3_exec go on.
                for (int i = 0; i < n; ++i) *static_cast<std::string*>(out) += std::string(cols[i] ? cols[i] : "") + "|";
                return 0;
            },
            &shown, nullptr);
        sqlite3_close(db);
        // The program must see a value that was changed in the file from outside.
        EXPECT_EQ(REGREADENTRY(key, "Lozinka"), Value(value));
        EXPECT_EQ(REGREADENTRY(key, "LOZINKA"), Value(value));
        // The fold column holds the name in capitals. A count of 1 after the second round shows
        // that the key was not added again.
        EXPECT_EQ(Sql(file, "SELECT CAST(count(*) AS BLOB) FROM regkey WHERE fold = CAST('GALEB' AS BLOB)"), "1");
        EXPECT_EQ(shown, std::string("Lozinka|") + value + "|") << look;
    }
}

// ATNUM gives the position, counted from 1, of the requested occurrence, and 0 when there are
// fewer.
TEST(RegistryAtnum, Occurrences) {
    struct Case {
        const char* search;
        const char* text;
        long long occurrence;
        // "%" in "a%b%c" is found second at 4 and has no third. Matches may overlap: the second
        // "aa" in "aaa" starts at 2. An empty search text gives 0, and so does occurrence 0, while
        // occurrence -1 gives -1.
        long long expect;
    } cases[] = {
        {"%", "a%b%c", 2, 4}, {"%", "a%b%c", 1, 2}, {"%", "a%b%c", 3, 0}, {"x", "abc", 1, 0},
        {"a", "abc", 0, 0},   {"a", "abc", -1, -1}, {"aa", "aaa", 2, 2},  {"", "abc", 1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ATNUM(c.search, c.text, c.occurrence), c.expect) << c.text << " " << c.occurrence;
}
