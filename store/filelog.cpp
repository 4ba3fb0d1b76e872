#include <vector>

#include "base/clock.h"
#include "core/files.h"
#include "core/folder.h"
#include "core/process.h"
#include "sqlite/tsqlite.h"
#include "store/dbutil.h"
#include "store/store.h"

namespace tervan {

namespace {

// The same columns for requests and answers; both tables have this layout.
std::string InsertSql(const char* table) {
    return std::string("insert into ") + table +
           " (trs_id,trs_driver,trs_type,file_name,file_content,file_stamp,sys_stamp)\r\n"
           "values (?,?,?,?,?,?,?);\r\n";
}

}  // namespace

int64_t DBFILEIN(const std::string& format, const std::string& kind, const std::string& folder,
                 const std::string& name, const Date& date, const std::string& time, const std::string& content) {
    SqLiteRef db = oSq();
    if (!db) return 0;
    // One commit: the request is on disk before its number is handed out,
    // whatever transactions a caller holds.
    int64_t trsId = 0;
    store::CommitInBetween(db, [&] {
        store::SqTransaction tx(db);
        if (!tx.Begun()) return false;
        const int64_t next = store::NextNumber(db, "select max(trs_id) from file_in;");
        if (next == 0) return false;
        WallTime now = Clock::Get().Wall();
        // A number given out again (its rows were deleted) must not inherit
        // the finish of its earlier use.
        for (const char* sql : {"delete from file_done where trs_id=?;\r\n", "delete from file_sent where trs_id=?;\r\n"}) {
            SqStatement stale(*db, sql);
            if (stale.Bind({Value(static_cast<long long>(next))}) != SQ_OK || stale.Step() != SQ_DONE) return false;
        }
        if (db->ExecBound(InsertSql("file_in"), {SqParam(Value(static_cast<long long>(next))), format, kind,
                                                 folder + "\\" + name, SqParam::BlobOf(content),
                                                 date.Iso() + " " + time, now.Stamp()}) != SQ_OK ||
            !tx.Commit())
            return false;
        trsId = next;
        return true;
    });
    return trsId;
}

int64_t DBFILEIN(const std::string& format, const std::string& kind, const std::string& folder,
                 const std::string& name, const Date& date, const std::string& time) {
    return DBFILEIN(format, kind, folder, name, date, time, FILELOAD(folder + "\\" + name));
}

bool DBFILEOUT(int64_t trsId, const std::string& format, const std::string& kind, const std::string& folder,
               const std::string& name, const std::string& answer) {
    SqLiteRef db = oSq();
    if (!db) return false;
    std::string stamp = Clock::Get().Wall().Stamp();
    return db->ExecBound(InsertSql("file_out"), {SqParam(Value(static_cast<long long>(trsId))), format, kind,
                                                folder + "\\" + name, SqParam::BlobOf(answer), stamp, stamp}) ==
           SQ_OK;
}

bool DBFILEDONE(int64_t trsId) {
    SqLiteRef db = oSq();
    if (!db) return false;
    // The finish and the held row's removal are one commit.
    store::SqTransaction tx(db);
    if (!tx.Begun()) return false;
    {
        SqStatement st(*db, "insert or replace into file_done (trs_id, sys_stamp) values (?, ?);\r\n");
        if (st.Bind({Value(static_cast<long long>(trsId)), Clock::Get().Wall().Stamp()}) != SQ_OK ||
            st.Step() != SQ_DONE)
            return false;
        // A held row left behind is passed over by the start (its finish is
        // there) and goes at the next finish.
        SqStatement held(*db, "delete from file_held where trs_id=?;\r\n");
        if (held.Bind({Value(static_cast<long long>(trsId))}) == SQ_OK) held.Step();
    }
    return tx.Commit();
}

bool DBFILEHELD(int64_t trsId) {
    SqLiteRef db = oSq();
    if (!db) return false;
    SqStatement st(*db, "insert or replace into file_held (trs_id, sys_stamp) values (?, ?);\r\n");
    return st.Bind({Value(static_cast<long long>(trsId)), Clock::Get().Wall().Stamp()}) == SQ_OK &&
           st.Step() == SQ_DONE;
}

bool DBFILESENT(int64_t trsId, int64_t stampNs) {
    SqLiteRef db = oSq();
    if (!db) return false;
    SqStatement st(*db, "insert or replace into file_sent (trs_id, file_stamp, sys_stamp) values (?, ?, ?);\r\n");
    return st.Bind({Value(static_cast<long long>(trsId)), std::to_string(stampNs), Clock::Get().Wall().Stamp()}) ==
               SQ_OK &&
           st.Step() == SQ_DONE;
}

std::string HeldInputName(int64_t trsId) { return ".Tervan." + std::to_string(trsId); }

int64_t DBFILESETTLE(std::vector<HeldInput>* held) {
    SqLiteRef db = oSq();
    if (!db) return -1;
    struct Open {
        int64_t trsId;
        std::string name, word;
        bool held;  // recorded as set aside
    };
    std::vector<Open> open;
    {
        SqStatement st(*db,
                       "select m.trs_id, i.file_name, i.trs_driver, max(m.held)\r\n"
                       "from (select max(trs_id) as trs_id, 0 as held from file_in group by file_name\r\n"
                       "union all select trs_id, 1 from file_held) m\r\n"
                       "join file_in i on i.trs_id=m.trs_id\r\n"
                       "where not exists (select 1 from file_done d where d.trs_id=m.trs_id)\r\n"
                       "group by m.trs_id;\r\n");
        if (!st.Ok()) return -1;
        int rc;
        while ((rc = st.Step()) == SQ_ROW)
            open.push_back({st.ColNumber(0).Int(), st.ColString(1).Str(), st.ColString(2).Str(),
                            st.ColNumber(3).Int() != 0});
        if (rc != SQ_DONE) return -1;
    }
    int64_t marked = 0;
    for (const auto& [trsId, name, word, recorded] : open) {
        const size_t cut = name.find_last_of("\\/");
        if (cut == std::string::npos) continue;
        // A folder that is not there (an unmounted share), or that cannot be
        // reached safely (a link another user made), tells nothing.
        const std::string folderText = name.substr(0, cut == 0 ? 1 : cut);
        const Folder folder = Folder::Open(folderText);
        if (!folder.Ok()) continue;
        if (!Absent(folder, HeldInputName(trsId))) {
            if (held) held->push_back({trsId, word, folderText, name.substr(cut + 1)});
            continue;
        }
        const std::string listed = name.substr(cut + 1);
        if (!Absent(folder, listed)) {
            // Never set aside: the input is still under its name.
            if (!recorded) continue;
            // Recorded as set aside, but the run ended before the rename:
            // the file under the name is still the logged input, which the
            // next scan answers from the log.
            WrittenFile file = LoadWritten(folder, listed);
            if (file.state == Written::Complete || file.state == Written::Unknown) {
                SqStatement logged(*db, "select file_content from file_in where trs_id=?;\r\n");
                if (logged.Bind({Value(static_cast<long long>(trsId))}) != SQ_OK || logged.Step() != SQ_ROW)
                    return -1;
                if (logged.ColBytes(0) == file.content) continue;
            }
        }
        // Recorded as set aside and no longer there: it was archived (or the
        // name holds another file).
        if (!DBFILEDONE(trsId)) return -1;
        ++marked;
    }
    return marked;
}

std::string DBRACUNANSWER(int64_t trsId) {
    SqLiteRef db = oSq();
    if (!db) return "";
    SqStatement st(*db, "select napomena from racun where trs_id=?"
                        " and napomena is not null and napomena<>'' order by broj desc limit 1;\r\n");
    if (st.Bind({Value(static_cast<long long>(trsId))}) != SQ_OK || st.Step() != SQ_ROW) return "";
    return "PFI;" + st.ColString(0).Str();
}

}  // namespace tervan
