// A small read-only reader of dBase III tables (.DBF), enough for the
// exchange files that business programs write as tables: the header, the
// field descriptors and fixed-length records, each with its deletion mark.
//
// Layout of a table file (all numbers little-endian):
//   0      version byte (0x03; 0x83 when the table has a memo file)
//   1..3   date of the last change, YY MM DD
//   4..7   number of records
//   8..9   length of the header (32 + 32 per field + 1)
//   10..11 length of one record (1 + the sum of the field lengths)
//   32..   one 32-byte descriptor per field: name (11 bytes, NUL padded),
//          type letter, 4 unused bytes, length, decimal count, 14 unused
//          bytes; the descriptors end with 0x0D
//   header length ..  the records: a mark (" " live, "*" deleted), then the
//          fields as text, each exactly its length; an optional 0x1A ends
//          the file, and nothing else follows the records (a writer
//          that fills its last block may leave NULs)
//
// The whole table is read at once while the file is held under an
// exclusive advisory lock, so a table that another program keeps locked is
// refused rather than read half-written.  Its records are read where they
// lie in the file's bytes, not copied.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/value.h"

namespace tervan {

struct DbfField {
    std::string name;    // as stored, upper case by convention
    char type = 'C';     // C text, N/F number, D date, L logical, M memo, ...
    size_t length = 0;
    int decimals = 0;
    size_t offset = 0;   // position inside the record, after the deletion mark
};

class DbfTable {
public:
    DbfTable() = default;
    DbfTable(const DbfTable&) = delete;
    DbfTable& operator=(const DbfTable&) = delete;

    // Reads the table.  False when the file cannot be opened, is locked by
    // another program or is damaged (a header whose record count, header or
    // record length disagrees with the file's size among them); Error()
    // then tells why.
    bool Open(const std::filesystem::path& path);
    // Reads the table from the bytes of its file, loaded by the caller;
    // `name` names it in the error.  The records are read from these bytes,
    // which must stay unchanged while the table is used.
    bool Read(const std::string& bytes, const std::string& name);
    const std::string& Error() const { return error_; }

    const std::vector<DbfField>& Fields() const { return fields_; }
    // The field of that name, compared without regard to case; nullptr when missing.
    const DbfField* Find(const std::string& name) const;

    // Records not marked deleted, in file order.
    size_t Size() const { return records_.size(); }
    // The field's bytes exactly as stored, trailing blanks included.
    std::string Raw(size_t record, const DbfField& field) const;
    // The field's value by its type: text as stored for C (and any type not
    // listed here); N and F a number carrying the field's decimal count (a
    // blank field is 0); D a date (blank when empty); L a logical.  A number
    // field that holds no number, or more decimals than the field declares,
    // gives NIL.
    Value Get(size_t record, const DbfField& field) const;

private:
    std::string error_;
    std::vector<DbfField> fields_;
    std::string owned_;            // the file's bytes, when Open read them
    const char* data_ = nullptr;   // the bytes the records lie in
    std::vector<size_t> records_;  // where each live record's fields begin
};

}  // namespace tervan
