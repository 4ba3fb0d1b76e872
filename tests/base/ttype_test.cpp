/*
 * Checks the record type whose members come into being by assignment: names are found without
 * regard to case, and the entries keep their order when read out as name and value pairs. SetData
 * and GetData carry the whole record in and out.
 */
#include <gtest/gtest.h>

#include "core/ttype.h"

using namespace tervan;

TEST(TType, MembersByAssignment) {
    auto r = TType::New();
    EXPECT_TRUE(r->Get("X").IsNil());
    EXPECT_EQ(r->GetData().Len(), 0u);
    r->Set("PosPath", Value("C:\\x"));
    EXPECT_EQ(r->Get("posPath").Str(), "C:\\x");
    EXPECT_EQ(r->Get("POSPATH").Str(), "C:\\x");
    EXPECT_EQ(r->Size(), 1u);
    r->Set("B", Value(1));
    r->Set("POSPATH", Value());  // keeps the entry and its place
    Value d = r->GetData();
    ASSERT_EQ(d.Len(), 2u);
    EXPECT_EQ(d.At(1).At(1).Str(), "POSPATH");
    EXPECT_TRUE(d.At(1).At(2).IsNil());
    r->Set("B ", Value(2));  // trailing blank: another member
    EXPECT_EQ(r->Size(), 3u);
}

TEST(TType, SetDataKeepsDuplicatesFirstWins) {
    auto r = TType::New();
    // "a" and "A" are one name to Get and Set, yet both entries stay; the first is read and
    // changed.
    r->SetData(Value::NewArray({Value::NewArray({"a", 1}), Value::NewArray({"A", 2})}));
    EXPECT_EQ(r->Size(), 2u);
    EXPECT_EQ(r->Get("a").Int(), 1);
    r->Set("A", Value(3));
    EXPECT_EQ(r->GetData().At(1).At(2).Int(), 3);
    EXPECT_EQ(r->GetData().At(2).At(2).Int(), 2);
    r->SetData(Value());
    EXPECT_EQ(r->Size(), 0u);
    r->Append(Value());
    EXPECT_EQ(r->Size(), 0u);
}

TEST(TType, GetDataNestsRecordsWithoutPrefix) {
    auto inner = TType::New();
    inner->Set("C", Value(7));
    auto outer = TType::New();
    outer->Set("B", Value(inner));
    // The prefix goes on the outer names only: "p_B", but the nested record keeps "C".
    Value d = outer->Call("GetData", {Value("p_")});
    EXPECT_EQ(d.At(1).At(1).Str(), "p_B");
    EXPECT_EQ(d.At(1).At(2).At(1).At(1).Str(), "C");
    EXPECT_EQ(d.At(1).At(2).At(1).At(2).Int(), 7);
}
