#include "base/clock.h"
#include "core/files.h"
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
    int64_t trsId = store::NextNumber(db, "select max(trs_id) from file_in;");
    if (trsId == 0) return 0;
    WallTime now = Clock::Get().Wall();
    int rc = db->ExecBound(InsertSql("file_in"), {SqParam(Value(static_cast<long long>(trsId))), format, kind,
                                                 folder + "\\" + name, SqParam::Blob(content),
                                                 date.Iso() + " " + time, now.Stamp()});
    return rc == SQ_OK ? trsId : 0;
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
                                                folder + "\\" + name, SqParam::Blob(answer), stamp, stamp}) ==
           SQ_OK;
}

}  // namespace tervan
