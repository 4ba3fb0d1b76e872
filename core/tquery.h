// TQuery: one SQL statement held as a text with named placeholders, and the
// values of its named parameters.
//
// Parameters are assigned like members (names held in upper case); the
// first one is always "OID" (0 after creation).  Reading the member
// "RESULT" builds the finished SQL text from `Query`:
//   "#OID"          -> "and oid=<n>" when OID > 0, else nothing
//   "@NAME@", "@NAME" -> the plain text of the value
//   "$NAME$", "$NAME" -> ConvertData of the value (an SQL literal)
// Parameters are tried in list order, the closed form before the open one;
// text inserted by a replacement is never scanned again.  A placeholder
// without a parameter stays as written.
//
// Texts rendered as literals have their single quotes doubled and nothing
// else: the engine knows no backslash escapes, so every text reaches the
// table exactly as given, whatever it begins with.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/value.h"

namespace tervan {

class TQuery : public Object {
public:
    TQuery() { Init(); }
    static std::shared_ptr<TQuery> New() { return std::make_shared<TQuery>(); }
    static std::shared_ptr<TQuery> New(std::string query) {
        auto q = New();
        q->Query = std::move(query);
        return q;
    }

    std::string ClassName() const override { return "TQuery"; }
    // "RESULT" gives the finished text; the declared members "QUERY",
    // "TRIMMED", "TOSQL" and "DATA" are reached by name too; any other name
    // is a parameter (NIL when absent).
    Value GetNoIVar(const std::string& name) override;
    // Sets a parameter (or one of the declared members by its name).
    void SetNoIVar(const std::string& name, const Value& value) override;
    // "Init", "Append", "SetData", "GetData" and "ConvertData" by name.
    Value Call(const std::string& method, const std::vector<Value>& args) override;

    // Empty query, Trimmed false, ToSql true, parameters {"OID", 0}.
    void Init();
    // SetNoIVar for each pair {name, value}; NIL means none.
    void Append(const Value& pairs);
    // Empties the parameter list in place, adds {"OID", 0}, then one entry
    // per pair without merging equal names.
    void SetData(const Value& pairs);
    // The parameter list itself (an array of {name, value} arrays), not a copy.
    Value GetData() const { return Value(data_); }
    // The SQL form of one value.
    std::string ConvertData(const Value& value) const;
    // The finished SQL text, built anew on every call.
    std::string Result() const;

    // Convenience for C++ callers.
    Value Get(const std::string& name) { return GetNoIVar(name); }
    void Set(const std::string& name, const Value& v) { SetNoIVar(name, v); }

    // When true, texts lose their leading and trailing blanks.
    bool Trimmed = false;
    // When true, texts and dates are written as SQL literals.
    bool ToSql = true;
    // The statement text with its placeholders.
    std::string Query;

private:
    Value Param(const std::string& upperName) const;
    ArrayRef data_ = std::make_shared<Array>();
};

using QueryRef = std::shared_ptr<TQuery>;

}  // namespace tervan
