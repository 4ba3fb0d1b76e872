// The DRAVEL and QUENOR exchange formats: converters from an exchange
// file to the command text that a device object's Exec carries out.
//
// Texts are code page 852.  A converter that meets a file it cannot turn
// into a sound command text (a record too short for its fixed fields, a
// comma-separated record without the columns its key needs, a table that
// cannot be read) throws FormatError; the file is then answered with a
// failure and nothing of it reaches the device.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "base/stop.h"
#include "base/value.h"
#include "core/device.h"
#include "core/listing.h"
#include "store/exchange.h"

namespace tervan {

class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A conversion under way gives up once the program is asked to end: the
// file is answered with a failure before anything reached the device.
inline void StopConversionOnRequest() {
    if (StopRequested()) throw FormatError("Obrada prekinuta");
}

// ---- DRAVEL ----------------------------------------------------------------
// Receipts "*.BON" in PosPath + "\Bon" (kind "F"), commands "*.SYS" in
// PosPath + "\UKasu" (kind "K"; "FT.SYS" is a non-fiscal text, kind "N").
// The answer keeps the input's name and goes to PosPath + "\IzKase"; in the
// archive of the day every "." of the names becomes "_In." (input) and
// "_Out." (answer).  A name with another ending is answered with a failure.

const ExchangeFormat& DravelFormat();
void DRAVELOBRADA(ExchangeRoad& road, FiscalDriver& device, const std::vector<DirEntry>& rows);

// A receipt file of fixed-width records ("200" articles, "300" payments)
// -> "PRO" lines and one closing "UPL" line.  NIL counts as the empty text.
std::string DRAVELBON(const Value& text = Value());
// A command file, chosen by its bare name (trimmed, any case) -> one
// command line; NIL for a name that is no command.  The content is read
// for "pd1.sys", "pd2.sys" and "pi.sys" only.
Value DRAVELSYS(const Value& name, const Value& content = Value());

// ---- QUENOR ----------------------------------------------------------------
// Files in PosPath + "\Exch\Link\To_FP": the prefix "ABC" is a receipt
// (kind "F"), "CMD" a command file (kind "K"), "TXT" a non-fiscal text
// (kind "N"); the ending "TXT", "CSV", "DBF" or "XML" is the form.  Only the
// text forms go through the ANSI conversion.  A command file is carried out
// one command line after the other, its answer holding one answer line per
// command.  The answer is named after the input without its last three
// characters, followed by "OK" when every request succeeded, else "ERR", and
// goes to PosPath + "\Exch\Link\From_FP".  A name with another prefix or
// ending is answered with a failure.

const ExchangeFormat& QuenorFormat();
void QUENOROBRADA(ExchangeRoad& road, FiscalDriver& device, const std::vector<DirEntry>& rows);
// The form of a file is the last three characters of its path, upper-cased:
// "TXT" fixed width, "CSV" comma-separated, "DBF" a dBase table read from
// the path, "XML" recognised but not read.  The content is the file's text
// for TXT and CSV and is not used for DBF and XML.

// A receipt -> optional "INF" line, "PRO" lines, one closing "UPL" line.
std::string QUENORBON(const Value& path, const Value& content = Value());
// A non-fiscal text job -> the text to print.
std::string QUENORTXT(const Value& path, const Value& content = Value());
// A command file -> one device command line per command, joined by CR LF.
std::string QUENORCMD(const Value& path, const Value& content = Value());

}  // namespace tervan
