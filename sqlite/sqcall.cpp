/*
 * Builds the SQL text of single-row inserts, updates and deletes and runs it through the
 * connection, and reads a query's first column into a value or an array. Values enter the text as
 * literals made by SQDATA, names by SQQUOTEDOUBLE. The names decide the columns: a name without a
 * value gets NULL, and values beyond the names are left out. A null connection ends as SQ_MISUSE
 * in Run, so the writers report 0 or false.
 */
#include "sqlite/sqcall.h"

namespace tervan {

namespace {

std::string DoubleSingleQuotes(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    return out;
}

bool ValidRowId(const Value& rowId) { return rowId.IsNumber() && rowId.Num() > 0; }

int Run(const SqLiteRef& db, const std::string& sql) { return db ? db->Exec(Value(sql)) : SQ_MISUSE; }

}  // namespace

SqTableRef SQUSE(const SqLiteRef& db, const Value& query, const Value& table) {
    auto t = TSqTable::New(db, query, table);
    t->Create();
    return t;
}

Value SQCLOSE(const SqTableRef& table) {
    if (table) table->Destroy();
    return Value();
}

Value SQGET(const SqLiteRef& db, const Value& query) {
    Array list;
    if (db) {
        SqStatement st(*db, SqlText(query));
        if (st.Ok() && st.Step() == SQ_ROW) {
            // The first row's type fixes how every row is read: if it is NULL or text, later
            // numbers come back as texts.
            const int type = st.ColType(0);
            const bool number = type == SQ_INTEGER || type == SQ_FLOAT;
            do {
                list.push_back(number ? st.ColNumber(0) : st.ColString(0));
            } while (st.Step() == SQ_ROW);
        }
    }
    if (list.size() == 1) return list.front();
    return Value::NewArray(std::move(list));
}

int64_t SQAPPEND(const SqLiteRef& db, const std::string& table, const std::vector<std::string>& names,
                 const std::vector<Value>& values) {
    std::string sql = "insert into " + SQQUOTEDOUBLE(table) + " (";
    for (size_t i = 0; i < names.size(); ++i)
        sql += SQQUOTEDOUBLE(names[i]) + (i + 1 < names.size() ? "," : ")\r\nvalues (");
    for (size_t i = 0; i < names.size(); ++i)
        sql += SQDATA(i < values.size() ? values[i] : Value()) + (i + 1 < names.size() ? "," : ");");
    if (Run(db, sql) != SQ_OK) return 0;
    // Reached only after success: after a failed insert the connection could still report the id
    // of an earlier one.
    return db->LastRowId();
}

bool SQUPDATE(const SqLiteRef& db, const std::string& table, const Value& rowId, const std::vector<std::string>& names,
              const std::vector<Value>& values) {
    if (!ValidRowId(rowId)) return false;
    std::string sql = "update " + SQQUOTEDOUBLE(table) + "\r\n  set ";
    // The separator after the last name ends the list: names a and b with the one value 1 give
    // "a"=1,"b"=NULL and a line break.
    for (size_t i = 0; i < names.size(); ++i)
        sql += SQQUOTEDOUBLE(names[i]) + "=" + SQDATA(i < values.size() ? values[i] : Value()) +
               (i + 1 < names.size() ? "," : "\r\n");
    sql += "where oid=" + FormatNumber(rowId) + ";";
    return Run(db, sql) == SQ_OK;
}

bool SQDELETE(const SqLiteRef& db, const std::string& table, const Value& rowId) {
    if (!ValidRowId(rowId)) return false;
    return Run(db, "delete from " + SQQUOTEDOUBLE(table) + " where oid=" + FormatNumber(rowId) + ";") == SQ_OK;
}

std::string SQDATA(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Nil: return "NULL";
        case Value::Kind::Text: return SQQUOTELITERAL(v.Str());
        case Value::Kind::Number: return FormatNumber(v);
        case Value::Kind::Date: return v.Dt().Blank() ? "NULL" : "'" + v.Dt().Iso() + "'";
        case Value::Kind::Logical: return v.Log() ? "1" : "0";
        case Value::Kind::Array: {
            // Elements are written as literals first and the whole is quoted again, so inner
            // quotes double: an array of 1 and the text a joins to 1,'a' and becomes '{1,''a''}'.
            // At counts from 1.
            std::string joined;
            for (size_t i = 1; i <= v.Len(); ++i) joined += (i > 1 ? "," : "") + SQDATA(v.At(i));
            return SQQUOTELITERAL("{" + joined + "}");
        }
        default: return "";
    }
}

std::string SQQUOTEDOUBLE(const std::string& name) { return "\"" + name + "\""; }

std::string SQQUOTELITERAL(const std::string& text) { return "'" + DoubleSingleQuotes(text) + "'"; }

}  // namespace tervan
