// The article mirror: table artikli, the copy of the attached device's
// article table that every driver keeps (on the simulated device it is the
// article table itself).  The drivers reach it only through these
// functions; each one runs a fixed statement with its values bound, through
// the process-wide connection oSq() looked up at each call.
//
// Values read back are given as a loaded result set gives them: a column is
// numeric or text by its value in the first row read, a NULL, a blank text
// or a 0 reads as "" in a text column and as 0 in a numeric one.  A failed
// change shows the connection's box "Greška [SqWrap:Exec]"; a failed
// read shows nothing and reads as no row.
//
// While the device's whole table is read in, the rows not yet read again
// carry "#DEL#" in front of their name; while all articles are deleted, the
// rows whose article the device deleted carry PLU 0.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/value.h"
#include "sqlite/tsqlite.h"

namespace tervan {

// One row of the mirror.
struct MirrorRow {
    Value plu, code, name, tax, price;
    // {plu, sifra, naziv, tarifa, cena}, the form the drivers answer with.
    Value AsArray() const;
};

// The PLU of the one row whose code (sifra) is `code`; NIL when no row or
// several rows carry it, or its PLU is no number.
Value MirrorPluOfCode(const std::string& code);

// The first row the database yields for `plu`; nothing when there is none.
// A read that fails shows the box of a result set that cannot load unless
// `box` is false.
std::optional<MirrorRow> MirrorRowOf(const Value& plu, bool box = true);

// Every row in PLU order, each as MirrorRow::AsArray.
Value MirrorRows();

// The highest PLU; NIL for an empty mirror or a failed read.
Value MirrorTopPlu();

// The number of rows; -1 when it cannot be read.
int64_t MirrorCount();

// Whether a row carries the name `name` (under `plu`, in the second form).
bool MirrorHoldsName(const Value& name);
bool MirrorHolds(const Value& plu, const Value& name);

// Appends the row {plu, code, name, tax, price} with the values as given;
// its row id, 0 when it was not appended.  The table keeps one row per
// name: a name a row already carries is not appended (the log says so).
int64_t MirrorAppend(const Value& plu, const Value& code, const Value& name, const Value& tax, const Value& price);

// Sets the price of every row of `plu`; true when the statement ran.
bool MirrorSetPrice(const Value& plu, const Value& price);

// Deletes every row of `plu`; true when the statement ran.
bool MirrorDelete(const Value& plu);

// Deletes every row above PLU 1 (the test article) and every row with PLU 0;
// true when the statement ran.
bool MirrorDeleteAllButTest();

// The names of the rows that are not marked "#DEL#", by PLU (the first row
// read of a PLU).
std::map<int64_t, std::string> MirrorNamesByPlu();

// What becomes of an article whose name another row of the mirror carries
// (the table keeps one row per name; a device may hold one name under two
// PLUs): it is skipped, and the row its PLU had goes, since the mirror
// cannot say what the device holds there; the log says so, once per
// writer.  Or the statement runs and the table refuses it, with the
// connection's box (DBARTIKAL).
enum class NameHeld { Skipped, Refused };

// Stores articles read from the device, one at a time: the first row of the
// article's PLU gets its name, tax group and price (its code stays), or a
// row with an empty code is appended.  Its statements are prepared once,
// for a whole table.
class MirrorWriter {
public:
    explicit MirrorWriter(NameHeld held = NameHeld::Skipped);
    ~MirrorWriter();
    MirrorWriter(const MirrorWriter&) = delete;
    MirrorWriter& operator=(const MirrorWriter&) = delete;

    // False when it was not stored (another row carries the name, or the
    // table refused it).
    bool Store(const Value& plu, const Value& name, const Value& tax, const Value& price);

private:
    SqLiteRef db_;
    NameHeld held_;
    std::unique_ptr<SqStatement> find_, update_, insert_, holder_, drop_;
    std::set<int64_t> logged_;  // the PLUs skipped and told
};

// Where a reading of the device's whole table starts: from the mirror as
// it is (an article's code, which the device does not keep, stays with its
// PLU), or from an empty mirror (the table of another device than the one
// the mirror was read from: none of the other device's codes may stay with
// a PLU of this one).
enum class MirrorStart { Kept, Empty };

// Makes the mirror the device's table: every row is marked "#DEL#" (or,
// from an empty mirror, deleted), `read` stores the device's articles
// through the writer (a row it rewrites loses its mark) and tells whether
// it reached the end of the device's table.  Then the rows still marked
// are deleted and every row is returned in PLU order (MirrorRows), an
// empty array for a device that holds none.  All of it lands together:
// when `read` did not reach the end, or the run is cut short, the mirror
// stays as it was, and NIL is returned (no array: the table was not read).
Value ReloadMirror(const std::function<bool(MirrorWriter&)>& read, MirrorStart start = MirrorStart::Kept);

// What became of one article the device was asked to delete.
enum class DeviceDeletion {
    Deleted,
    Refused,
    Silent,  // the device stopped answering: no use asking on
};
// Which rows a deleted article takes PLU 0 from: every row of its PLU, or
// only the row it was read from.
enum class DeletedRows { OfPlu, ThatRow };

// Deletes every article above PLU 1 (the test article stays) from the
// device and then from the mirror: `remove` deletes one PLU from the device,
// in PLU order; the rows of the articles it deleted, and any row that had
// PLU 0 before, are deleted afterwards.  `begin`, when given, runs after the
// rows are read and before the first deletion; when it gives false nothing
// is deleted and the result is false.  True when every deletion was made.
bool DeleteMirroredArticles(const std::function<DeviceDeletion(const Value& plu)>& remove, DeletedRows rows,
                            const std::function<bool()>& begin = nullptr);

}  // namespace tervan
