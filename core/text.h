// Text helpers: quoting, article names, URL escaping, splitting into fields
// and lines, and fixed-width records.  All texts are code page 852 bytes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace tervan {

// "'" + text + "'"; nothing inside is doubled.
std::string QUOTELITERAL(const std::string& text);
// A double quote, the text, a double quote.
std::string QUOTEDOUBLE(const std::string& text);
// Trimmed, runs of blanks made single, filled or cut to `width` (NIL / <= 0: own length).
std::string FPNAZIV(const std::string& name, const Value& width = Value());
std::string URLESCAPE(const std::string& text);
std::string URLUNESCAPE(const std::string& text);

// Splits at the delimiter (";" when NIL): every item but the last trimmed of
// blanks; a delimiter at the end (optionally followed by white space) gives a
// last empty item.  In evaluate mode each item (but that last empty one)
// gives the value of the literal it holds: a number, a quoted text, a
// logical (.T. .F. .Y. .N.), a date (0dYYYYMMDD or {^YYYY-MM-DD}) or NIL;
// anything else gives NIL.  No text is ever run as code.  Never empty.
Value PARSESTRING(const Value& text = Value(), const Value& delimiter = Value(), const Value& evaluate = Value());
// The items PARSESTRING makes of a text (not in evaluate mode), where they
// lie in it: for reading fields without a copy of each.
std::vector<std::string_view> SplitItems(std::string_view text, std::string_view delimiter = ";");
// Splits into lines at CR or CR LF, TABs removed; empty for an empty text.
Value TEXTTOARRAY(const Value& text = Value());
// The same lines one at a time, without holding them all: `take` gets each
// line (its own to keep) and returns false to stop.
void ForEachLine(std::string_view text, const std::function<bool(std::string& line)>& take);
// Cuts a fixed-width record into {name, value} pairs by a table of
// {name, width[, type C/N/D/L]} entries.
Value EXTRACTSTRING(const Value& line = Value(), const Value& table = Value());

}  // namespace tervan
