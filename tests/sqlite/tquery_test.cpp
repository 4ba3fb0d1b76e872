/*
 * Checks how a query template becomes SQL text and how its parameter list behaves. In the template
 * $NAME gives an SQL literal, @NAME the bare text, and #OID a condition that vanishes when the oid
 * is zero. Parameter names ignore case, but placeholders must be in capitals, and those without a
 * parameter stay as written.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/settings.h"
#include "core/tquery.h"

namespace tervan {
namespace {

struct RenderCase {
    const char* name;
    std::string query;
    std::function<void(TQuery&)> fill;
    std::string expected;
};

TEST(TQueryTest, RendersPlaceholders) {
    const Date xmas = Date::FromYmd(2019, 12, 24);
    // The order of the Set calls matters: the first parameter in the list whose name begins the
    // placeholder is taken. With Trs before Trs_Id, $TRS_ID becomes 1_ID; the closed form $TRS$
    // marks where the name ends.
    const std::vector<RenderCase> cases = {
        {"oid zero drops the marker", "where plu=$PLU #OID;", [](TQuery& q) { q.Set("Plu", 5); }, "where plu=5 ;"},
        {"oid above zero", "where plu=$PLU #OID;", [](TQuery& q) { q.Set("Plu", 5); q.Set("Oid", 12); },
         "where plu=5 and oid=12;"},
        {"missing parameter stays", "where broj=$BROJ;", [](TQuery&) {}, "where broj=$BROJ;"},
        {"untouched template", "@OID $OID $X @X #OID.", [](TQuery&) {}, "0 0 $X @X ."},
        {"lower-case placeholder is never replaced", "a=$plu", [](TQuery& q) { q.Set("plu", 1); }, "a=$plu"},
        {"closed and open at-sign forms", "@T@x @T y", [](TQuery& q) { q.Set("T", "ab'c"); }, "ab'cx ab'c y"},
        {"single quote doubled, backslash kept", "$N", [](TQuery& q) { q.Set("N", "O'Ne\\il"); }, "'O''Ne\\il'"},
        {"prefix text is ordinary text", "$N", [](TQuery& q) { q.Set("N", "*BLOB_DATA*x'y"); },
         "'*BLOB_DATA*x''y'"},
        {"trimmed", "$N", [](TQuery& q) { q.Trimmed = true; q.Set("N", "  a b  "); }, "'a b'"},
        {"nil, blank date, logicals", "$A,$B,$C,$D",
         [](TQuery& q) { q.Set("A", Value()); q.Set("B", Date()); q.Set("C", true); q.Set("D", false); },
         "null,null,true,false"},
        {"numbers keep their places", "$A $B", [&](TQuery& q) { q.Set("A", Value::Number(12.5, 2)); q.Set("B", -3); },
         "12.50 -3"},
        {"date as literal", "$D", [&](TQuery& q) { q.Set("D", xmas); }, "'2019-12-24'"},
        {"arrays", "$A|$E|$N",
         [](TQuery& q) {
             q.Set("A", Value::NewArray({1, "a"}));
             q.Set("E", Value::NewArray());
             q.Set("N", Value::NewArray({Value::NewArray({2}), Value()}));
         },
         "array[1,'a']|array[]|array[array[2],null]"},
        {"plain rendering", "$T $D $N $X $L",
         [&](TQuery& q) {
             // Outside SQL form text gets no quotes and no doubling, but nil and a blank date are
             // still written as null.
             q.ToSql = false;
             q.Set("T", "it's");
             q.Set("D", xmas);
             q.Set("N", Value());
             q.Set("X", Date());
             q.Set("L", true);
         },
         "it's 24.12.2019 null null true"},
        {"inserted text is not scanned again", "$A $BROJ",
         [](TQuery& q) { q.Set("A", "$BROJ"); q.Set("Broj", 7); }, "'$BROJ' 7"},
        {"earlier prefix parameter wins", "$TRS_ID",
         [](TQuery& q) { q.Set("Trs", 1); q.Set("Trs_Id", 2); }, "1_ID"},
        {"longer name listed first wins", "$TRS_ID $TRS$ $TRS_ID$",
         [](TQuery& q) { q.Set("Trs_Id", 2); q.Set("Trs", 1); }, "2 1 2"},
        {"objects render empty", "[$O]", [](TQuery& q) { q.Set("O", TQuery::New()); }, "[]"},
    };
    // Plain rendering follows this format, so it is set before the loop; the SQL literal stays
    // 2019-12-24 regardless.
    Settings().dateFormat = "dd.mm.yyyy";
    for (const auto& c : cases) {
        auto q = TQuery::New(c.query);
        c.fill(*q);
        EXPECT_EQ(q->Result(), c.expected) << c.name;
        EXPECT_EQ(q->Get("Result").Str(), c.expected) << c.name << " (member read)";
        EXPECT_EQ(q->Query, c.query) << c.name;
    }
}

TEST(TQueryTest, ParameterList) {
    auto q = TQuery::New("select 1 #OID;");
    q->Set("Oid", 3);
    q->Set("naziv", "a");
    q->Set("NAZIV", "b");
    Value list = q->GetData();
    // Two entries, not three: OID is in the list from the start, and NAZIV overwrites the value of
    // naziv.
    ASSERT_EQ(list.Len(), 2u);
    EXPECT_EQ(list.At(1).At(1), Value("OID"));
    EXPECT_EQ(list.At(2).At(2), Value("b"));

    // The list is the template's own: a change through it is seen.
    (*list.At(2).Arr())[1] = Value("c");
    // Arr() counts from 0 and At from 1, so index 1 was the value of the pair.
    EXPECT_EQ(q->Get("Naziv"), Value("c"));

    // SetData empties in place and does not merge names; lookups reach the first.
    q->SetData(Value::NewArray({Value::NewArray({"oid", 5}), Value::NewArray({"x", 1})}));
    // The OID entry comes back first with 0, then oid 5 and x 1 are added. Lookup stops at the
    // first match, so Oid reads 0 and the #OID marker disappears.
    EXPECT_EQ(list.Len(), 3u);
    EXPECT_EQ(q->Get("Oid"), Value(0));
    EXPECT_EQ(q->Result(), "select 1 ;");
    q->SetData(Value());
    EXPECT_EQ(list.Len(), 1u);

    // Declared members by name are members, not parameters.
    q->SetNoIVar("Query", "$X");
    q->SetNoIVar("x", "y");
    EXPECT_EQ(q->GetNoIVar("RESULT"), Value("'y'"));
    EXPECT_EQ(q->Call("ConvertData", {Value(true)}), Value("true"));
}

}  // namespace
}  // namespace tervan
