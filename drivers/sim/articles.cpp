// The simulated device's article table is table artikli itself: name
// (the key), PLU, code, tax group and price.  PLU 1 is the test article.
#include <cmath>

#include "core/numconv.h"
#include "core/process.h"
#include "drivers/sim/ttest.h"
#include "sqlite/sqcall.h"

namespace tervan {

namespace {

const char* const kArticleColumns = "select plu, sifra, naziv, tarifa, cena from artikli";

Value ArticleOf(TSqTable& t) {
    return Value::NewArray({t.Get(Value("plu")), t.Get(Value("sifra")), t.Get(Value("naziv")),
                            t.Get(Value("tarifa")), t.Get(Value("cena"))});
}

}  // namespace

Value TTest::PluOf(const Value& ref) {
    std::string r = TrimBlanks(ref.IsNil() ? std::string("0") : FieldText(ref));
    if (!r.empty() && r[0] == '#') {
        // Digits beyond any number give no PLU (their text form would be 0).
        const Value plu = ParseNumber(r.substr(1));
        return std::isfinite(plu.Num()) ? plu : Value(0);
    }
    // A code: the PLU of the one article that has it; none or several give 0.
    Value plu = SQGET(oSq(), Value("select plu from artikli where sifra=" + SQQUOTELITERAL(r) + ";"));
    return plu.IsNumber() ? plu : Value(0);
}

bool TTest::PluAdd(const Value& plu, const Value& code, const Value& name, const Value& tax, const Value& price) {
    // Programming an article the table already holds under this PLU and
    // name (the test article, again) succeeds without a second row.
    Value held = SQGET(oSq(), Value("select count(*) from artikli where plu=" + SQDATA(plu) +
                                    " and naziv=" + SQQUOTELITERAL(name.Str()) + ";"));
    if (held.IsNumber() && held.Int() > 0) return true;
    return SQAPPEND(oSq(), "artikli", {"plu", "sifra", "naziv", "tarifa", "cena"}, {plu, code, name, tax, price}) > 0;
}

bool TTest::PluPrc(const Value& plu, const Value& price) {
    return oSq()->Exec(Value("update artikli set cena=" + NTRIM(price) + " where plu=" + NTRIM(plu) + ";")) == SQ_OK;
}

Value TTest::PluGet(const Value& ref) {
    Value plu = PluOf(ref);
    Value article = Value::NewArray();
    if (plu.Num() > 0) {
        auto t = SQUSE(oSq(), Value(std::string(kArticleColumns) + " where plu=" + NTRIM(plu) + ";"));
        if (!t->Empty()) article = ArticleOf(*t);
        SQCLOSE(t);
    }
    return article;
}

Value TTest::PluGetAll() {
    Value all = Value::NewArray();
    auto t = SQUSE(oSq(), Value(std::string(kArticleColumns) + " order by plu;"));
    for (; !t->Empty() && !t->Eof(); t->Skip()) all.Arr()->push_back(ArticleOf(*t));
    SQCLOSE(t);
    return all;
}

bool TTest::PluDel(const Value& ref) {
    Value plu = PluOf(ref);
    if (plu.Num() <= 0) return false;
    return oSq()->Exec(Value("delete from artikli where plu=" + NTRIM(plu) + ";")) == SQ_OK;
}

bool TTest::PluDelAll() {
    // Every article but the test article, and rows left with PLU 0.
    return oSq()->Exec(Value("delete from artikli where plu>1 or plu=0;")) == SQ_OK;
}

}  // namespace tervan
