// The simulated device's article table is the article mirror itself: name,
// PLU, code, tax group and price, one article per name.  PLU 1 is the test
// article.
#include <cmath>

#include "core/numconv.h"
#include "core/process.h"
#include "drivers/sim/ttest.h"
#include "store/articles.h"

namespace tervan {

Value TTest::PluOf(const Value& ref) {
    std::string r = TrimBlanks(ref.IsNil() ? std::string("0") : FieldText(ref));
    if (!r.empty() && r[0] == '#') {
        // Digits beyond any number give no PLU (their text form would be 0).
        const Value plu = ParseNumber(r.substr(1));
        return std::isfinite(plu.Num()) ? plu : Value(0);
    }
    // A code: the PLU of the one article that has it; none or several give 0.
    const Value plu = MirrorPluOfCode(r);
    return plu.IsNumber() ? plu : Value(0);
}

bool TTest::PluAdd(const Value& plu, const Value& code, const Value& name, const Value& tax, const Value& price) {
    // Programming an article the table already holds under this PLU and
    // name (the test article, again) succeeds without a second row.
    if (MirrorHolds(plu, Value(name.Str()))) return true;
    // The simulated device keeps one article per name: a name another PLU
    // holds is refused.
    if (MirrorHoldsName(Value(name.Str()))) return false;
    return MirrorAppend(plu, code, name, tax, price) > 0;
}

bool TTest::PluPrc(const Value& plu, const Value& price) { return MirrorSetPrice(plu, price); }

Value TTest::PluGet(const Value& ref) {
    const Value plu = PluOf(ref);
    if (plu.Num() > 0)
        if (const auto row = MirrorRowOf(plu)) return row->AsArray();
    return Value::NewArray();
}

Value TTest::PluGetAll() { return MirrorRows(); }

bool TTest::PluDel(const Value& ref) {
    const Value plu = PluOf(ref);
    if (plu.Num() <= 0) return false;
    return MirrorDelete(plu);
}

bool TTest::PluDelAll() {
    // Every article but the test article, and rows left with PLU 0.
    return MirrorDeleteAllButTest();
}

}  // namespace tervan
