// The engine's C interface as the system's exported bindings.
//
// Handles cross these functions as numbers: the engine library (always
// SQ_ENGINE: the engine is linked into the program), a connection and a
// statement.  Connection and statement numbers are handed out here and
// looked up again on every call, so a number that names nothing (closed,
// finished, made up) is refused with SQ_MISUSE instead of reaching the
// engine as a pointer.
//
// SQL texts are the program's text and reach the engine as UTF-8 (by the
// character-set setting, read at every call); texts the engine gives back
// (column values, names) are handed on as its UTF-8, unconverted.
#pragma once

#include <cstdint>
#include <string>

#include "base/value.h"

struct sqlite3;

namespace tervan {

// The library handle of the linked engine.
constexpr int64_t SQ_ENGINE = 1;

// flags: read-write, create, serialized (65542).
int APISQOPEN(const Value& library, const std::string& fileUtf8, Value& connection);
int APISQCLOSE(const Value& library, const Value& connection);
// Runs every statement of the text; a failure shows the one box titled
// "Greška [SqWrap:Exec]" and yields the engine's code.
int APISQEXEC(const Value& library, const Value& connection, const std::string& sql);
// No message on failure.
int SQPREPARE(const Value& library, const Value& connection, const std::string& sql, Value& statement);
int SQCOLCOUNT(const Value& library, const Value& statement);
// The value as the engine's UTF-8 text; NIL for NULL (or a bad handle).
Value SQCOLTEXT(const Value& library, const Value& statement, const Value& column);
Value SQCOLNAME(const Value& library, const Value& statement, const Value& column);
// 1 integer, 2 float, 3 text, 4 blob, 5 NULL; SQ_MISUSE for a bad handle.
int SQCOLTYPE(const Value& library, const Value& statement, const Value& column);
int SQSTEP(const Value& library, const Value& statement);
int SQFINALIZE(const Value& library, const Value& statement);
Value SQOID(const Value& library, const Value& connection);

// The zero-terminated text at a native address given as a number.  Only
// addresses of texts the engine handed to SQCOLTEXT / SQCOLNAME and that
// are still valid (their statement not stepped or finished since) are
// read; any other number yields NIL, so no caller can make it read
// arbitrary memory.
Value SQPEEKTEXT(const Value& address);
// The address of the last text SQCOLTEXT / SQCOLNAME read, as a number
// (0 when none), for callers of SQPEEKTEXT.
Value SQLASTTEXTADDRESS();

// The number a connection of TSqLite is known by; 0 for none.
int64_t SqRegisterConnection(sqlite3* db);
void SqForgetConnection(sqlite3* db);

// The one box of a failed statement: the fixed first line, the engine's
// message and the SQL text as the caller passed it.
void SqShowExecError(const std::string& sql, const std::string& engineMessageUtf8);
// Runs a statement text on an open connection: the body of APISQEXEC.
int SqExecOn(sqlite3* db, const std::string& sql);

}  // namespace tervan
