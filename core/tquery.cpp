/*
 * Fills the placeholders of an SQL text from an ordered list of {name, value} pairs. The setters
 * store names in upper case, and Result compares them with Query byte by byte, so a placeholder
 * must be written in upper case to match. Result walks Query once and takes each replacement from
 * PlainText, ConvertData or, for #OID, Param. GetData hands out the list itself, so changes made
 * through that value show in the next Result.
 */
#include "core/tquery.h"

#include "base/settings.h"
#include "core/numconv.h"
#include "sqlite/sqcall.h"

namespace tervan {

namespace {

Value Pair(const std::string& name, const Value& value) { return Value::NewArray({name, value}); }

// The plain text of a value for the "@" placeholders.
std::string PlainText(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Text: return v.Str();
        case Value::Kind::Number: return NTRIM(v);
        case Value::Kind::Date: return v.Dt().Iso();
        case Value::Kind::Logical: return v.Log() ? "true" : "false";
        default: return "";
    }
}

// A tail of the text shorter than `what` compares unequal, so a mark near the end needs no length
// check; `pos` must not lie past the end.
bool At(const std::string& text, size_t pos, const std::string& what) {
    return text.compare(pos, what.size(), what) == 0;
}

}  // namespace

void TQuery::Init() {
    Query.clear();
    Trimmed = false;
    ToSql = true;
    data_->clear();
    data_->push_back(Pair("OID", Value(0)));
}

Value TQuery::Param(const std::string& upperName) const {
    for (const Value& e : *data_)
        if (e.At(1).Str() == upperName) return e.At(2);
    return Value();
}

Value TQuery::GetNoIVar(const std::string& name) {
    const std::string key = Upper(name);
    if (key == "RESULT") return Value(Result());
    if (key == "QUERY") return Value(Query);
    if (key == "TRIMMED") return Value(Trimmed);
    if (key == "TOSQL") return Value(ToSql);
    if (key == "DATA") return GetData();
    return Param(key);
}

void TQuery::SetNoIVar(const std::string& name, const Value& value) {
    const std::string key = Upper(name);
    if (key == "QUERY") {
        Query = value.Str();
        return;
    }
    if (key == "TRIMMED") {
        Trimmed = value.Log();
        return;
    }
    if (key == "TOSQL") {
        ToSql = value.Log();
        return;
    }
    // The value is replaced inside the existing pair, so the parameter keeps its place in the list
    // and with it its turn in Result.
    for (Value& e : *data_)
        if (e.At(1).Str() == key) {
            (*e.Arr())[1] = value;
            return;
        }
    data_->push_back(Pair(key, value));
}

void TQuery::Append(const Value& pairs) {
    if (!pairs.IsArray()) return;
    for (const Value& p : *pairs.Arr()) SetNoIVar(p.At(1).Str(), p.At(2));
}

void TQuery::SetData(const Value& pairs) {
    data_->clear();
    data_->push_back(Pair("OID", Value(0)));
    if (!pairs.IsArray()) return;
    for (const Value& p : *pairs.Arr()) data_->push_back(Pair(Upper(p.At(1).Str()), p.At(2)));
}

Value TQuery::Call(const std::string& method, const std::vector<Value>& args) {
    const std::string m = Upper(method);
    const Value a1 = args.empty() ? Value() : args[0];
    if (m == "GETDATA") return GetData();
    if (m == "CONVERTDATA") return Value(ConvertData(a1));
    if (m == "SETDATA") SetData(a1);
    else if (m == "APPEND") Append(a1);
    else if (m == "INIT") Init();
    return Value();
}

// ToSql affects texts and dates only, and Trimmed only texts; a blank date is null in either mode.
// Array items go through the same method, so {1, "a", NIL} becomes array[1,'a',null] when ToSql is
// true.
std::string TQuery::ConvertData(const Value& v) const {
    switch (v.kind()) {
        case Value::Kind::Nil: return "null";
        case Value::Kind::Text: {
            const std::string s = Trimmed ? TrimBlanks(v.Str()) : v.Str();
            return ToSql ? SQQUOTELITERAL(s) : s;
        }
        case Value::Kind::Number: return NTRIM(v);
        case Value::Kind::Date: {
            const Date d = v.Dt();
            if (d.Blank()) return "null";
            return ToSql ? "'" + d.Iso() + "'" : DateToText(d);
        }
        case Value::Kind::Logical: return v.Log() ? "true" : "false";
        case Value::Kind::Array: {
            std::string out = "array[";
            bool first = true;
            for (const Value& e : *v.Arr()) {
                if (!first) out += ",";
                first = false;
                out += ConvertData(e);
            }
            return out + "]";
        }
        default: return "";
    }
}

std::string TQuery::Result() const {
    const std::string& q = Query;
    std::string out;
    out.reserve(q.size() + 32);
    size_t i = 0;
    while (i < q.size()) {
        const char c = q[i];
        if (c == '#' && At(q, i, "#OID")) {
            const Value oid = Param("OID");
            // With OID 7 this writes "and oid=7", so Query must already hold a condition before
            // #OID.
            if (oid.IsNumber() && oid.Num() > 0) out += "and oid=" + std::to_string(oid.Int());
            i += 4;
            continue;
        }
        if (c == '@' || c == '$') {
            const std::string mark(1, c);
            bool replaced = false;
            // The first entry that matches wins, even in front of a longer name: with A listed
            // before AB, $AB takes the value of A and leaves a B behind. A name that begins with
            // another must therefore come earlier in the list.
            for (const Value& e : *data_) {
                const std::string name = e.At(1).Str();
                const std::string open = mark + name;
                const std::string closed = open + mark;
                size_t len = 0;
                // Tried first because the open form would match here too and leave the closing
                // mark in the SQL.
                if (At(q, i, closed)) len = closed.size();
                else if (At(q, i, open)) len = open.size();
                if (len == 0) continue;
                out += c == '@' ? PlainText(e.At(2)) : ConvertData(e.At(2));
                i += len;
                replaced = true;
                break;
            }
            if (replaced) continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

}  // namespace tervan
