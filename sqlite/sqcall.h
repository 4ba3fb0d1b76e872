// One-call database jobs on a connection: load and release a result set,
// read the first column of a query, insert / update / delete one row, and
// write values as SQL literals.  A query is an SQL text or an object whose
// member "RESULT" gives one (a TQuery).  The connection is passed in, so the
// document store writes SQGET(oSq(), query).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/value.h"
#include "sqlite/sqtable.h"
#include "sqlite/tsqlite.h"

namespace tervan {

// A new result set, loaded by Create (which shows its own boxes); always a
// result set, even when the query failed.
SqTableRef SQUSE(const SqLiteRef& db, const Value& query, const Value& table = Value());
// Destroys the result set; NIL.
Value SQCLOSE(const SqTableRef& table);

// The first column of the query's rows: the value itself for exactly one
// row, else an array (empty for no row or a query that cannot be prepared).
// Integer and real values (by the first row's type) are numbers, the rest
// code page 852 texts; a NULL is NIL, never a number.  Shows no message.
Value SQGET(const SqLiteRef& db, const Value& query);

// insert into "table" ("a","b")<CR LF>values (1,'x'); -> the new row id, 0 on failure.
int64_t SQAPPEND(const SqLiteRef& db, const std::string& table, const std::vector<std::string>& names,
                 const std::vector<Value>& values);
// update "table"<CR LF>  set "a"=1,"b"='x'<CR LF>where oid=7; -> true when it ran.
// Nothing runs (false) unless the row id is a number above 0.
bool SQUPDATE(const SqLiteRef& db, const std::string& table, const Value& rowId, const std::vector<std::string>& names,
              const std::vector<Value>& values);
// delete from "table" where oid=7; -> true when it ran.
bool SQDELETE(const SqLiteRef& db, const std::string& table, const Value& rowId);

// A value as an SQL literal: NIL "NULL"; text in single quotes with each
// "'" doubled; number in its default text form; date 'yyyy-mm-dd' ("NULL"
// when blank); logical 1 / 0; array '{...}'; anything else "".
std::string SQDATA(const Value& value);
// A double quote, the name, a double quote.
std::string SQQUOTEDOUBLE(const std::string& name);
// A single quote, the text with each "'" doubled, a single quote.
std::string SQQUOTELITERAL(const std::string& text);

}  // namespace tervan
