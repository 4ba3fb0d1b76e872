#include "store/exchange.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/codepage.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/stop.h"
#include "core/files.h"
#include "core/folder.h"
#include "core/process.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/dbutil.h"
#include "store/store.h"

namespace tervan {

namespace {

// An answer delivered while the file log refused it, with what its row
// needs.
struct HeldAnswer {
    std::string word, kind, folder, name, answer;
};

// An input set aside in its folder (HeldInputName) whose delivery did not
// finish.
struct Held {
    std::string word, folder, name;  // the format, and the input as listed
    int64_t stampNs = 0;             // the input's write stamp
    bool kept = true;                // the held file is the input that was read
    bool known = false;              // the answer and its name are set
    std::string answer, answerName;
    bool logged = true;              // the answer is in file_out
    bool sent = false;               // the answer reached the answer folder: the input waits for the archive
    bool waiting = false;            // its hand-over is recorded; the answer waits in "Temp" to be moved
    MonoTime sentAt{};               // when the answer went out
};

}  // namespace

// What the road keeps from scan to scan.
struct ExchangeRoad::Memory {
    // Conditions that repeat at every scan are logged once per change.
    LogOnce troubles;
    // Answers handed over whose record (DBFILESENT) the database refused, by
    // transaction: the write stamp (nanoseconds) of the input they belong
    // to.  Recorded at a later scan.
    std::map<int64_t, int64_t> unrecordedSends;
    // Finishes that could not be recorded yet; tried again at each scan.
    std::set<int64_t> unrecordedFinishes;
    // Answers delivered while the file log refused them; logged as soon as
    // the database takes writes again, before their finish, so that the log
    // keeps every answer handed over.
    std::map<int64_t, HeldAnswer> answersToLog;
    // Answers the device gave that the file log refused (as written), kept
    // until the log takes them: a later scan that finds such a file logged
    // without an answer delivers the device's answer instead of declaring
    // the outcome unknown.  The key (UnloggedKey) names the transaction, and
    // an answer kept under it belongs to the content logged under that
    // number: the file is the logged one only when its content is
    // (FindEarlier), and an answer left from an earlier use of the number
    // goes when the number is logged again.
    std::map<std::string, std::string> unlogged;
    // Inputs set aside in their folder whose delivery did not finish, by
    // transaction.  An answer is handed over only once its input has left
    // its listed name, so that a business program that writes its next
    // request under that name the moment it has taken the answer never has
    // the next request taken for this one.  Each scan delivers them before
    // it takes any listed file, and a file listed under a held input's name
    // waits until that delivery finished.
    std::map<int64_t, Held> heldInputs;
    // Files whose writers cannot be asked, watched for a quiet period.
    QuietPeriod quietFiles;
};

ExchangeRoad::ExchangeRoad() : memory_(std::make_unique<Memory>()) {}
ExchangeRoad::~ExchangeRoad() = default;

void ExchangeRoad::BeginRun() {
    memory_->troubles = LogOnce();
    memory_->quietFiles = QuietPeriod();
    scans_ = Scans();
}

namespace {

using Road = ExchangeRoad::Memory;

// Why a file that was handed to the device before gets no second run.
const char* const kInterrupted = "Obrada prekinuta, ishod nepoznat";

bool AnsiFiles() {
    Value set = SysApp()->Get("PosUCSet");
    return set.IsText() && set.Str() == "ANSI";
}

// How an item's bytes are coded: a format that does not convert its item
// (a table) takes the bytes as they are.
FileCode CodeOf(const ExchangeItem& item, const std::string& raw) {
    return item.convertCodePage ? FileCodeOf(raw, AnsiFiles()) : FileCode::Oem;
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The reason as one field of an answer line.
std::string AnswerField(const std::string& reason) {
    std::string field = reason;
    for (char& c : field) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        if (c == ';') c = ',';
    }
    return field;
}

void Note(const ExchangeFormat& format, const std::string& name, const std::string& what) {
    LogLine(format.word + " " + name + ": " + what);
}

// The folders one scan works in, each opened once through a descriptor
// (core/folder.h): the exchange folder, and below it every folder a file
// lies in or is written to.  No link anyone but root or the program's user
// made is followed, and a folder swapped after it was opened redirects
// nothing.  A folder that cannot be used is named, with its reason, in the
// failure of the step that needed it (supervision and the listing log the
// folders themselves).
class ScanFolders {
public:
    explicit ScanFolders(std::string root) : root_(std::move(root)), top_(Folder::Open(root_)) {}
    const std::string& Root() const { return root_; }
    bool Ok() const { return top_.Ok(); }
    // The folder at a folder text (below the exchange folder where it is);
    // the missing parts made when `make`.
    const Folder& At(const std::string& folder, bool make) {
        Folder& held = open_[folder];
        if (held.Ok()) return held;
        const std::string below = root_ + "\\";
        if (folder == root_)
            held = top_.Below("");
        else if (folder.compare(0, below.size(), below) == 0)
            held = top_.Below(folder.substr(below.size()), make);
        else
            held = Folder::Open(folder, make);
        return held;
    }

private:
    std::string root_;
    Folder top_;
    std::map<std::string, Folder> open_;
};

// A file put into the archive of the day under its archive name; `put`
// puts it under the name it is given, errno telling why it could not.  A
// name the folder's file system cannot take is shortened, and a name a
// folder has taken (planted there) gives way to the next name FittingName
// makes, so that neither keeps an answer from its business program.
constexpr int kArchiveNames = 8;
template <class Put>
bool IntoArchive(const Folder& day, const std::string& wanted, Put&& put) {
    for (int attempt = 0; attempt < kArchiveNames; ++attempt) {
        if (put(FittingName(day, wanted, attempt))) return true;
        if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST && errno != ENAMETOOLONG) return false;
    }
    return false;
}

const char* const kLogSubject = "dnevnik";

// The log of the database condition shared by all files.
void LogTrouble(Road& road, const ExchangeFormat& format, const std::string& what) {
    road.troubles.Report(kLogSubject, format.word + ": " + what + "; fajlovi ostaju do oporavka baze");
}

// What the file log knows of the latest file logged under a name.
struct Earlier {
    bool queryFailed = false;
    bool pending = false;    // it is this same file, and its delivery did not finish
    int64_t trsId = 0;
    bool answered = false;   // its answer is in file_out
    std::string answer;
    bool sent = false;       // its answer reached the answer folder: only its input is left to archive
};

// The latest file_in row of the logged name, with its answer and finish.
// Only when that row is unfinished and holds the same write stamp and
// content is the file the one logged before; a file whose delivery finished
// is a new request when its name comes again, whatever its stamp and
// content.  Once its answer was handed over, the business program may send
// a new request under the name at once: the file is the one answered only
// while its write stamp is the very one (to the nanosecond) the input had
// when the answer went out, so that a new request with the same content,
// written within the same second, is not taken for it.
Earlier FindEarlier(Road& road, const std::string& logName, const std::string& stamp, const std::string& content,
                    int64_t stampNs) {
    Earlier e;
    SqLiteRef db = oSq();
    if (!db) {
        e.queryFailed = true;
        return e;
    }
    // The content is compared only when all else matches: a request's
    // content may be large.
    SqStatement st(*db,
                   "select i.trs_id, i.file_stamp, length(i.file_content), o.trs_id, o.file_content, d.trs_id,\r\n"
                   "s.file_stamp\r\n"
                   "from file_in i left outer join file_out o on o.trs_id=i.trs_id\r\n"
                   "left outer join file_done d on d.trs_id=i.trs_id\r\n"
                   "left outer join file_sent s on s.trs_id=i.trs_id\r\n"
                   "where i.file_name=?\r\norder by i.trs_id desc limit 1;\r\n");
    if (st.Bind({logName}) != SQ_OK) {
        e.queryFailed = true;
        return e;
    }
    const int rc = st.Step();
    if (rc == SQ_DONE) return e;
    if (rc != SQ_ROW) {
        e.queryFailed = true;
        return e;
    }
    const bool finished = st.ColType(5) != SQ_NULL || road.unrecordedFinishes.count(st.ColNumber(0).Int()) > 0;
    if (finished || st.ColBytes(1) != stamp || st.ColNumber(2).Int() != static_cast<int64_t>(content.size())) return e;
    const int64_t trsId = st.ColNumber(0).Int();
    const auto unrecorded = road.unrecordedSends.find(trsId);
    const bool sent = st.ColType(6) != SQ_NULL || unrecorded != road.unrecordedSends.end();
    const std::string sentStamp = st.ColType(6) != SQ_NULL ? st.ColBytes(6)
                                  : sent                   ? std::to_string(unrecorded->second)
                                                           : std::string();
    if (sent && sentStamp != std::to_string(stampNs)) return e;
    SqStatement same(*db, "select file_content from file_in where trs_id=?;\r\n");
    if (same.Bind({Value(static_cast<long long>(trsId))}) != SQ_OK || same.Step() != SQ_ROW) {
        e.queryFailed = true;
        return e;
    }
    if (same.ColBytes(0) != content) return e;
    e.pending = true;
    e.trsId = trsId;
    e.answered = st.ColType(3) != SQ_NULL;
    if (e.answered) e.answer = st.ColBytes(4);
    e.sent = sent;
    return e;
}

// After a failed write of the file log, whether the database takes writes
// again: a row written and deleted, each a commit of its own, so that the
// disk is asked; no box is shown.
bool LogWritable() {
    SqLiteRef db = oSq();
    if (!db || db->InTransaction()) return false;
    auto run = [&](const std::string& sql) {
        SqStatement st(*db, sql);
        return st.Ok() && st.Step() == SQ_DONE;
    };
    const bool ok = run("insert or replace into file_done (trs_id, sys_stamp) values (-1, '');") &&
                    run("delete from file_done where trs_id=-1;");
    db->LeaveTransaction();
    return ok;
}

// A transaction a device's work left open (a commit of its own that
// failed) is ended before the next file: left open, it would hold every
// later write of the road uncommitted and the database locked.
void EndStray(const ExchangeFormat& format, const std::string& name) {
    if (store::EndStrayTransaction(oSq()))
        LogLine(format.word + (name.empty() ? "" : " " + name) + ": transakcija baze ostala otvorena; ponistena");
}

// The finish needs no sync of its own: the input's leaving is on the disk
// already, and a finish lost to a power cut is found again at the start
// (DBFILESETTLE) or the file answered again from the log.
void RecordFinish(Road& road, int64_t trsId) {
    store::DeferredSync deferred(oSq());
    if (DBFILEDONE(trsId)) {
        road.unrecordedFinishes.erase(trsId);
        road.unrecordedSends.erase(trsId);
    } else {
        road.unrecordedFinishes.insert(trsId);
    }
}

// The finishes of several deliveries, in one commit; where that cannot be
// written, each is tried again at the next scan.
void RecordFinishes(Road& road, const std::vector<int64_t>& trsIds) {
    if (trsIds.empty()) return;
    if (trsIds.size() == 1) return RecordFinish(road, trsIds.front());
    SqLiteRef db = oSq();
    store::DeferredSync deferred(db);
    bool recorded = false;
    {
        store::SqTransaction tx(db);
        recorded = tx.Begun();
        for (int64_t trsId : trsIds) recorded = recorded && DBFILEDONE(trsId);
        recorded = recorded && tx.Commit();
    }
    for (int64_t trsId : trsIds) {
        if (recorded) {
            road.unrecordedFinishes.erase(trsId);
            road.unrecordedSends.erase(trsId);
        } else {
            road.unrecordedFinishes.insert(trsId);
        }
    }
}

// Logs the held answers once the database takes writes (asked without a
// box, so that a disk that stays full shows none at every scan).
void LogHeldAnswers(Road& road) {
    if (road.answersToLog.empty() || !LogWritable()) return;
    for (auto it = road.answersToLog.begin(); it != road.answersToLog.end();) {
        const HeldAnswer& a = it->second;
        if (!DBFILEOUT(it->first, a.word, a.kind, a.folder, a.name, a.answer)) return;
        it = road.answersToLog.erase(it);
    }
}

std::string UnloggedKey(int64_t trsId, const std::string& logName, const std::string& stamp) {
    return std::to_string(trsId) + '\n' + logName + '\n' + stamp;
}

// What the answer of a file its format does not know shows of it: its
// first bytes, converted as its text would be; the rest is neither
// converted nor copied.
std::string Shown(const std::string& raw, FileCode code) {
    const size_t mark = code == FileCode::Utf8 ? kUtf8Mark.size() : 0;
    return RequestText(raw.substr(0, mark + kUnknownDataShown), code);
}

// The command text of a file: the format's conversion of its text; none
// where the text is handed on as it stands, or where the conversion failed
// (`error` then tells why).
std::optional<std::string> Converted(const ExchangeFormat& format, const ExchangeItem& item, const std::string& path,
                                     const std::string& text, std::string* error) {
    if (!format.convert) return std::nullopt;
    try {
        if (text.size() > kLargestConversionInput)
            throw std::length_error("Zahtev je veci od " + std::to_string(kLargestConversionInput) + " bajtova");
        std::optional<std::string> command = format.convert(item, path, text);
        if (command && command->size() > kLargestCommandText)
            throw std::length_error("Komandni tekst je veci od " + std::to_string(kLargestCommandText) + " bajtova");
        return command;
    } catch (const std::exception& ex) {
        if (error) *error = ex.what();
    } catch (...) {
        if (error) *error = "Nepoznata greska";
    }
    return std::nullopt;
}

std::string ConvertOr(const ExchangeFormat& format, const ExchangeItem& item, const std::string& path,
                      const std::string& text, std::string* error) {
    return Converted(format, item, path, text, error).value_or(text);
}

std::string Failure(const ExchangeFormat& format, const ExchangeItem& item, const std::string& text,
                    const std::string& reason) {
    return format.failure ? format.failure(item, text, reason) : FailureAnswer(item, text, reason);
}

// The answer of a file seen for the first time: the device's, or a failure
// of its own when the file is unknown or an error is raised.  The text is
// let go once the command text is made of it, so that a large request is
// not held twice while the device works.
std::string Carry(FiscalDriver& device, const ExchangeFormat& format, const ExchangeItem& item, int64_t trsId,
                  const std::string& path, std::string text) {
    if (!item.known) return Failure(format, item, text, "");
    std::string error;
    const std::optional<std::string> converted = Converted(format, item, path, text, &error);
    if (converted) std::string().swap(text);
    const std::string& command = converted ? *converted : text;
    if (!error.empty()) return Failure(format, item, command, error);
    try {
        const Value trs(static_cast<long long>(trsId));
        if (format.execute) return format.execute(device, item, trs, command);
        return device.Exec(trs, item.execKind, command);
    } catch (const std::exception& ex) {
        error = ex.what();
    } catch (...) {
        error = "Nepoznata greska";
    }
    return Failure(format, item, command, error.empty() ? "Greska" : error);
}

// A step of the delivery that failed: logged once per file and step, the
// file staying for a later scan.
void StepFailed(Road& road, const ExchangeFormat& format, const ExchangeItem& item, const std::string& step) {
    road.troubles.Report(format.word + " " + item.name,
                         format.word + " " + item.name + ": nije uspelo: " + step +
                             "; fajl ostaje za sledeci prolaz");
}

// Why a step failed in a folder: the folder's own reason when it could not
// be used, else the system's.
std::string StepWhy(const std::string& what, const std::string& folder, const Folder& opened, int error) {
    return what + " " + ShownPath(folder) + " (" + (opened.Ok() ? Utf8ToCp852(std::strerror(error)) : opened.Why()) +
           ")";
}

// Hands the answer over: written to "Temp" and synced, its archive copy made
// in the archive of the day (a second name of the same file; written anew on
// another disk), then moved into the answer folder, whose entry is synced
// before the caller goes on.  Each step only after the one before worked, so
// the business program never sees an answer whose archive copy is missing.
// A missing "Temp", archive or answer folder is made.  A temporary answer
// left by a failed step is deleted.  `beforeMove`, when given, runs once the
// answer waits in "Temp" with its archive copy, and its false stops the hand-
// over there.  Handed::Out when the answer is in the answer folder; Handed::
// Waiting when it waits in "Temp" after `beforeMove` ran (MoveAnswer moves it
// later); Handed::No otherwise, nothing left in "Temp".
enum class Handed { No, Waiting, Out };

bool MoveAnswer(Road& road, const ExchangeFormat& format, const ExchangeItem& item, ScanFolders& folders,
                const std::string& answerName, bool report = true) {
    const std::string tempFolder = item.root + "\\Temp";
    const std::string outFolder = format.answerFolder(item.root);
    const Folder& temp = folders.At(tempFolder, true);
    const Folder& out = folders.At(outFolder, true);
    if (!MoveFile(temp, answerName, out, answerName)) {
        const int why = errno;
        if (report) StepFailed(road, format, item, StepWhy("predaja odgovora u", outFolder, out, why));
        return false;
    }
    // A folder that cannot be synced (a network share) leaves the order to
    // its file system.
    out.Sync();
    return true;
}

// Whether an answer waits in "Temp" under its name: a hand-over cut short
// after it was recorded, before the move.  While a hand-over of the name is
// recorded and not moved, no other answer of the name is written there (the
// next request of the name waits for it), and a failed hand-over leaves
// nothing there; so the file is the answer recorded as handed over, however
// the answer is made up again after a restart.
bool AnswerWaiting(const ExchangeItem& item, ScanFolders& folders, const std::string& answerName) {
    const Folder& temp = folders.At(item.root + "\\Temp", false);
    struct stat st {};
    return temp.Ok() && ::fstatat(temp.Fd(), NativePath(answerName).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

Handed HandOver(Road& road, const ExchangeFormat& format, const ExchangeItem& item, ScanFolders& folders,
                const std::string& answerName, const std::string& answer,
                const std::function<bool()>& beforeMove = nullptr) {
    const std::string tempFolder = item.root + "\\Temp";
    const Folder& temp = folders.At(tempFolder, true);
    // A new file under a fresh name, renamed into place: nothing another
    // program put in "Temp" (a symbolic link) is written through, and a
    // failed write leaves nothing behind.
    if (!SaveReplacing(temp, answerName, answer, true)) {
        const int why = errno;
        road.troubles.Report(format.word + " " + item.name,
                             format.word + " " + item.name + ": " +
                                 StepWhy("odgovor nije upisan u", tempFolder + "\\" + answerName, temp, why) +
                                 "; fajl ostaje za sledeci prolaz");
        return Handed::No;
    }
    const std::string outName = format.archiveOutName ? format.archiveOutName(item, answerName) : answerName;
    const std::string dayFolder = ArchiveFolder(item.root);
    const Folder& day = folders.At(dayFolder, true);
    if (!IntoArchive(day, outName, [&](const std::string& name) {
            return LinkReplacing(temp, answerName, day, name, answer);
        })) {
        const int why = errno;
        RemoveFile(temp, answerName);
        StepFailed(road, format, item, StepWhy("arhiviranje odgovora u", dayFolder, day, why));
        return Handed::No;
    }
    if (beforeMove && !beforeMove()) {
        RemoveFile(temp, answerName);
        return Handed::No;
    }
    if (MoveAnswer(road, format, item, folders, answerName)) return Handed::Out;
    if (beforeMove) return Handed::Waiting;
    RemoveFile(temp, answerName);
    return Handed::No;
}

// Moves the input, lying in its folder under `source` (its listed name, or
// the name it was set aside under), into the archive of the day under its
// archive name (it is its own archive copy: no copy written, no file
// deleted; across file systems it is copied, synced, and deleted), and
// syncs its folder (unless `sync` is false: the caller syncs it then,
// before the finish is recorded).  True when the input is gone.
bool ArchiveInput(Road& road, const ExchangeFormat& format, const ExchangeItem& item, ScanFolders& folders,
                  const Folder& input, const std::string& source, bool sync = true) {
    const std::string inName = format.archiveInName ? format.archiveInName(item) : item.name;
    const std::string dayFolder = ArchiveFolder(item.root);
    const Folder& day = folders.At(dayFolder, true);
    if (!IntoArchive(day, inName, [&](const std::string& name) { return MoveFile(input, source, day, name); })) {
        const int why = errno;
        StepFailed(road, format, item, StepWhy("arhiviranje u", dayFolder, day, why));
        return false;
    }
    if (sync) input.Sync();
    road.troubles.Clear(format.word + " " + item.name,
                        format.word + " " + item.name + ": predat posle ranijeg neuspeha");
    return true;
}

// The archive copy of an input that was replaced under its name before it
// could be set aside: written from the file log, which holds it as it was
// read.
bool ArchiveLogged(Road& road, const ExchangeFormat& format, const ExchangeItem& item, ScanFolders& folders,
                   int64_t trsId) {
    SqLiteRef db = oSq();
    std::string content;
    bool read = false;
    if (db) {
        SqStatement st(*db, "select file_content from file_in where trs_id=?;\r\n");
        read = st.Bind({Value(static_cast<long long>(trsId))}) == SQ_OK && st.Step() == SQ_ROW;
        if (read) content = st.ColBytes(0);
    }
    if (!read) {
        LogTrouble(road, format, "dnevnik fajlova nije dostupan");
        return false;
    }
    const std::string inName = format.archiveInName ? format.archiveInName(item) : item.name;
    const std::string dayFolder = ArchiveFolder(item.root);
    const Folder& day = folders.At(dayFolder, true);
    if (!IntoArchive(day, inName, [&](const std::string& name) { return SaveReplacing(day, name, content, true); })) {
        const int why = errno;
        StepFailed(road, format, item, StepWhy("arhiviranje u", dayFolder, day, why));
        return false;
    }
    day.Sync();
    return true;
}

// Records that the answer went out while this very input lay in its folder;
// one the database refuses is kept for a later scan.  Like the finish, it
// needs no sync of its own.
void RecordSent(Road& road, int64_t trsId, int64_t stampNs) {
    store::DeferredSync deferred(oSq());
    if (DBFILESENT(trsId, stampNs))
        road.unrecordedSends.erase(trsId);
    else
        road.unrecordedSends[trsId] = stampNs;
}

// The answer of a file whose earlier run did not finish; it is never handed
// to the device again.  `oem` tells whether the answer is still to be
// converted for the file.
std::string EarlierAnswer(Road& road, const ExchangeFormat& format, const ExchangeItem& item, const Earlier& earlier,
                          const std::string& path, const std::string& stamp, const std::string& text, FileCode code,
                          bool& logAnswer) {
    logAnswer = true;
    if (earlier.answered) {
        logAnswer = false;
        return earlier.answer;  // already as written
    }
    if (auto kept = road.unlogged.find(UnloggedKey(earlier.trsId, path, stamp)); kept != road.unlogged.end())
        return kept->second;
    // The run stopped after the device took the request: the driver's final
    // answer noted on the receipt (or on the journalled daily report), when
    // there is one, tells what happened.
    std::string oem;
    if (item.known && item.execKind == "F") oem = DBRACUNANSWER(earlier.trsId);
    if (item.known && item.execKind == "K") oem = DBREPORTANSWER(earlier.trsId);
    if (!oem.empty()) {
        Note(format, item.name, std::string("ranija obrada prekinuta; odgovor iz zapisa ") +
                                    (item.execKind == "F" ? "racuna" : "izvestaja"));
    } else {
        oem = Failure(format, item, ConvertOr(format, item, path, text, nullptr), kInterrupted);
        Note(format, item.name, "ranija obrada prekinuta; ishod nepoznat");
    }
    return AnswerBytes(oem, code);
}

// Whether a held input of the name still waits for its answer to go out.
// Once it went out, the business program may send its next request under
// the name, whatever becomes of the archive.
bool HeldUnder(Road& road, const std::string& folder, const std::string& name) {
    for (const auto& [trsId, h] : road.heldInputs)
        if (!h.sent && h.folder == folder && h.name == name) return true;
    return false;
}

// How setting the input aside went.
enum class Aside {
    Failed,   // it stays under its name for a later scan
    Kept,     // the input that was read lies under its held name
    Replaced  // the name held another file (or none): the input is only in the log
};

// Renames the listed input to its held name in the same folder.  A file
// found there that is not the one read (its size or write stamp changed:
// the name was taken again after the read) is a new request: it goes back
// under its name for a later scan, never into the archive as this one.
// The rename needs no sync of its own: should a power cut take it, the
// input lies under its name again, logged and answered, and is finished
// from the log without being run again, as after a run cut short before
// it; the sync of its folder before the finish carries it to the disk.
// `recorded`: the setting aside is in file_held already.
Aside SetAside(Road& road, const ExchangeFormat& format, const ExchangeItem& item, const Folder& input, int64_t trsId,
               int64_t stampNs, int64_t size, bool recorded) {
    const std::string held = HeldInputName(trsId);
    if (!recorded) {
        // Found at the start should the run end before the delivery
        // finished; a row the database refuses leaves that to the
        // latest row of the name.
        store::DeferredSync deferred(oSq());
        DBFILEHELD(trsId);
    }
    if (!MoveFile(input, item.name, input, held)) {
        const int why = errno;
        if (why == ENOENT) {
            Note(format, item.name, "ulazni fajl vise ne postoji; arhivira se iz dnevnika");
            return Aside::Replaced;
        }
        StepFailed(road, format, item, StepWhy("odvajanje ulaza u", item.folder, input, why));
        return Aside::Failed;
    }
    struct stat st {};
    const bool same = ::fstatat(input.Fd(), held.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                      static_cast<int64_t>(st.st_size) == size &&
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == stampNs;
    if (same) return Aside::Kept;
    const std::string native = NativePath(item.name);
    if (::renameat2(input.Fd(), held.c_str(), input.Fd(), native.c_str(), RENAME_NOREPLACE) == 0) {
        Note(format, item.name, "pod imenom je vec novi zahtev; ostaje za sledeci prolaz, ulaz se arhivira iz dnevnika");
    } else {
        // The name was taken a third time: the file goes to a name of its
        // own, kept for the operator, and is not archived as this request.
        const std::string apart = held + ".novi";
        ::renameat(input.Fd(), held.c_str(), input.Fd(), apart.c_str());
        Note(format, item.name, "pod imenom je vec novi zahtev; ostavljen kao " + apart);
    }
    input.Sync();
    return Aside::Replaced;
}

// Hands over the answer of a delivery whose input is set aside (once); the
// input then waits, held and marked sent, for ArchiveHandedOver.  True when
// the input is held no more: its answer could not be handed over and the
// input is back under its name; otherwise it stays held (for the archive,
// or for the next scan).
bool FinishHeld(Road& road, const ExchangeFormat& format, const ExchangeItem& item, ScanFolders& folders, int64_t trsId,
                Held& held) {
    if (!held.sent) {
        // The hand-over is recorded before the answer becomes visible, so
        // that a run cut short between the two never hands it over again
        // (the business program may already have taken it and written its
        // next request); one cut short before the move finds the answer
        // waiting in "Temp" and moves it.
        // One taken away from "Temp" meanwhile (by hand) is written anew.
        if (held.waiting && !AnswerWaiting(item, folders, held.answerName)) held.waiting = false;
        const Handed handed =
            held.waiting ? (MoveAnswer(road, format, item, folders, held.answerName) ? Handed::Out : Handed::Waiting)
                         : HandOver(road, format, item, folders, held.answerName, held.answer, [&] {
                               RecordSent(road, trsId, held.stampNs);
                               held.waiting = true;
                               return true;
                           });
        if (handed == Handed::Waiting) return false;
        if (handed == Handed::No) {
            // No answer went out: the input goes back under its name, where
            // the next scan finds it as logged and answered, unless a new
            // request took the name meanwhile.
            const Folder& input = folders.At(item.folder, false);
            const std::string native = NativePath(item.name);
            if (held.kept && ::renameat2(input.Fd(), HeldInputName(trsId).c_str(), input.Fd(), native.c_str(),
                                         RENAME_NOREPLACE) == 0) {
                input.Sync();
                return true;
            }
            return false;
        }
        held.waiting = false;
        // The answer is out: it is not handed over again, whatever becomes
        // of the input, and an answer held for a later scan of the file is
        // not needed, though its row still is.
        for (auto it = road.unlogged.lower_bound(std::to_string(trsId) + '\n');
             it != road.unlogged.end() && it->first.rfind(std::to_string(trsId) + '\n', 0) == 0;)
            it = road.unlogged.erase(it);
        if (!held.logged)
            road.answersToLog[trsId] = {format.word, item.logKind, format.answerFolder(item.root), held.answerName,
                                        held.answer};
        held.sent = true;
        held.sentAt = Clock::Get().Mono();
    }
    return false;
}


// Whether the inputs whose answers went out are to be archived now.
bool ArchiveDue(Road& road) {
    size_t due = 0;
    const MonoTime now = Clock::Get().Mono();
    for (const auto& [trsId, h] : road.heldInputs) {
        if (!h.sent) continue;
        if (++due >= kArchiveBatch || now - h.sentAt >= kArchiveDelay) return true;
    }
    return false;
}

// Runs `step` for each held input of the format (with `sentOnly`, each
// whose answer went out), oldest first, with the item it was listed as;
// an error raised stays with that file.  The inputs whose step gives true
// are held no more.
template <class Step>
void ForEachHeld(Road& road, const ExchangeFormat& format, ScanFolders& folders, bool sentOnly, Step&& step) {
    for (auto it = road.heldInputs.begin(); it != road.heldInputs.end();) {
        Held& held = it->second;
        if (held.word != format.word || (sentOnly && !held.sent)) {
            ++it;
            continue;
        }
        ExchangeItem item;
        item.name = held.name;
        item.root = folders.Root();
        format.classify(item);
        item.folder = held.folder;
        bool done = false;
        try {
            done = step(item, it->first, held);
        } catch (const std::exception& ex) {
            Note(format, item.name, std::string("greska: ") + ex.what());
        } catch (...) {
            Note(format, item.name, "nepoznata greska");
        }
        it = done ? road.heldInputs.erase(it) : std::next(it);
    }
}

// Moves the inputs of the format whose answers went out into the archive of
// the day (an input replaced under its name before it was set aside: its
// copy from the file log), syncs each input folder that lost one, and only
// then records their finishes, in one commit: a finish is never on the
// disk before its input's leaving, and the answer folder's entry of each
// was synced before (MoveAnswer).  An input that cannot be archived stays
// held for the next scan.
void ArchiveHandedOver(Road& road, const ExchangeFormat& format, ScanFolders& folders) {
    std::vector<int64_t> finished;
    std::set<std::string> left;  // the folders that lost an input
    ForEachHeld(road, format, folders, true, [&](const ExchangeItem& item, int64_t trsId, const Held& held) {
        const bool done = held.kept ? ArchiveInput(road, format, item, folders, folders.At(item.folder, false),
                                                   HeldInputName(trsId), false)
                                    : ArchiveLogged(road, format, item, folders, trsId);
        if (done && held.kept) left.insert(item.folder);
        if (done) finished.push_back(trsId);
        return done;
    });
    for (const std::string& folder : left) folders.At(folder, false).Sync();
    RecordFinishes(road, finished);
}

// A held input found at the start (its run was cut short after it was set
// aside): its answer as the log knows it, or as an interrupted run's, and
// whether it went out already.  False when the held file is not the logged
// input (it stays where it is, logged once) or the log cannot be read.
bool RecallHeld(Road& road, const ExchangeFormat& format, const ExchangeItem& item, ScanFolders& folders, int64_t trsId,
                Held& held) {
    SqLiteRef db = oSq();
    if (!db) return false;
    SqStatement st(*db,
                   "select i.file_content, i.file_stamp, o.trs_id, o.file_content, s.file_stamp\r\n"
                   "from file_in i left outer join file_out o on o.trs_id=i.trs_id\r\n"
                   "left outer join file_sent s on s.trs_id=i.trs_id\r\n"
                   "where i.trs_id=?;\r\n");
    if (st.Bind({Value(static_cast<long long>(trsId))}) != SQ_OK || st.Step() != SQ_ROW) {
        LogTrouble(road, format, "dnevnik fajlova nije dostupan");
        return false;
    }
    const Folder& input = folders.At(item.folder, false);
    WrittenFile file = LoadWritten(input, HeldInputName(trsId));
    const std::string content = st.ColBytes(0);
    if ((file.state != Written::Complete && file.state != Written::Unknown) || file.content != content) {
        road.troubles.Report(format.word + " " + item.name + " odvojen",
                             format.word + " " + item.name + ": odvojeni fajl " + HeldInputName(trsId) +
                                 " nije zapisani zahtev; ostaje gde jeste");
        return false;
    }
    held.stampNs = file.stampNs;
    held.sent = st.ColType(4) != SQ_NULL || road.unrecordedSends.count(trsId) > 0;
    const std::string stamp = st.ColBytes(1);
    const std::string path = item.folder + "\\" + item.name;
    const FileCode code = CodeOf(item, content);
    Earlier earlier;
    earlier.pending = true;
    earlier.trsId = trsId;
    earlier.answered = st.ColType(2) != SQ_NULL;
    if (earlier.answered) earlier.answer = st.ColBytes(3);
    bool logAnswer = false;
    held.answer = EarlierAnswer(road, format, item, earlier, path, stamp, RequestText(content, code), code, logAnswer);
    held.answerName = format.answerName(item, held.answer);
    // Recorded as handed over, but the run ended before the move.
    held.waiting = held.sent && AnswerWaiting(item, folders, held.answerName);
    if (held.waiting) held.sent = false;
    held.logged = !logAnswer ||
                  DBFILEOUT(trsId, format.word, item.logKind, format.answerFolder(item.root), held.answerName,
                            held.answer);
    held.known = true;
    return true;
}

// Delivers the held inputs of the format, oldest first.
void DeliverHeld(Road& road, const ExchangeFormat& format, ScanFolders& folders) {
    ForEachHeld(road, format, folders, false, [&](const ExchangeItem& item, int64_t trsId, Held& held) {
        return (held.known || RecallHeld(road, format, item, folders, trsId, held)) &&
               FinishHeld(road, format, item, folders, trsId, held);
    });
}

// Whether the file is written whole: with no lease to ask, its size and
// stamp must stay unchanged over a quiet period.
bool Settled(Road& road, const ExchangeFormat& format, const ExchangeItem& item, const std::string& path,
             const WrittenFile& file) {
    switch (file.state) {
        case Written::Complete:
            road.quietFiles.Forget(path);
            return true;
        case Written::Unknown:
            return road.quietFiles.Settled(path, file.size, file.stampNs);
        case Written::Writing:
            return false;
        case Written::Missing:
            road.quietFiles.Forget(path);
            return false;
        case Written::Refused:
            // Left where it is, unread and unlogged (a symbolic link is not
            // followed, a pipe or a device not read).
            road.quietFiles.Forget(path);
            road.troubles.Report(format.word + " " + item.name,
                                 format.word + " " + item.name + ": " + file.why + "; fajl se ne obradjuje");
            return false;
        case Written::Unreadable:
            break;
    }
    road.troubles.Report(format.word + " " + item.name,
                         format.word + " " + item.name + ": fajl se ne moze procitati");
    return false;
}

void ProcessOne(Road& road, FiscalDriver& device, const DirEntry& row, const ExchangeFormat& format,
                ScanFolders& folders) {
    ExchangeItem item;
    item.name = row.name;
    item.root = folders.Root();
    format.classify(item);
    const std::string path = item.folder + "\\" + item.name;
    const Folder& input = folders.At(item.folder, false);
    if (!input.Ok()) return;

    // A file its writer still holds, or that changed a moment ago, is left
    // untouched and unlogged for a later scan.
    // The earlier request under this name is still being delivered: this
    // one waits for it.
    if (HeldUnder(road, item.folder, item.name)) return;
    WrittenFile file = LoadWritten(input, item.name);
    if (!Settled(road, format, item, path, file)) return;
    if (format.complete && !format.complete(item, file.content)) return;
    // The content is held once: the text handed on is the content itself,
    // or its conversion, made only once the content is logged; once logged,
    // the text handed on is all that is held of it.
    const std::string& raw = file.content;
    const FileCode code = CodeOf(item, raw);
    std::optional<std::string> converted;
    auto text = [&]() -> const std::string& {
        if (code == FileCode::Oem) return raw;
        if (!converted) converted = RequestText(raw, code);
        return *converted;
    };

    const std::string stamp = row.writeDate.Iso() + " " + row.writeTime;
    if (road.troubles.Active(kLogSubject) && !LogWritable()) return;
    Earlier earlier = FindEarlier(road, path, stamp, raw, file.stampNs);
    if (earlier.queryFailed) {
        LogTrouble(road, format, "dnevnik fajlova nije dostupan");
        return;
    }
    int64_t trsId = earlier.trsId;
    if (earlier.sent) {
        // Its answer went out at an earlier scan: only the input is left to
        // archive, and the answer is not handed over again; one whose run
        // ended after the hand-over was recorded, before the move, is moved.
        if (earlier.answered) {
            const std::string waiting = format.answerName(item, earlier.answer);
            if (AnswerWaiting(item, folders, waiting) &&
                !MoveAnswer(road, format, item, folders, waiting))
                return;
        }
        if (ArchiveInput(road, format, item, folders, input, item.name)) RecordFinish(road, trsId);
        return;
    }
    std::string answer;
    bool logAnswer = true;
    if (earlier.pending) {
        answer = EarlierAnswer(road, format, item, earlier, path, stamp, text(), code, logAnswer);
    } else {
        trsId = DBFILEIN(format.word, item.logKind, item.folder, item.name, row.writeDate, row.writeTime, raw);
        if (trsId == 0) {
            LogTrouble(road, format, "upis u dnevnik fajlova nije uspeo");
            return;
        }
        // An answer kept from an earlier use of the number is not this file's.
        road.unlogged.erase(UnloggedKey(trsId, path, stamp));
        std::string request;
        if (!item.known)
            request = Shown(raw, code);
        else if (code != FileCode::Oem)
            request = RequestText(raw, code);
        else
            request.swap(file.content);
        std::string().swap(file.content);
        std::string oem;
        {
            // The request is logged; what the device's work writes now is
            // carried to the disk by the next synced commit: a receipt's
            // opening journal, before the device opens it, or the answer's
            // commit below.
            store::DeferredSync deferred(oSq());
            oem = Carry(device, format, item, trsId, path, std::move(request));
        }
        EndStray(format, item.name);
        // No answer: the device holds the receipt open, to be finished, and
        // the program is to end (or supervision was stopped) while it
        // waited.  The request stays in flight where it lies, logged and
        // unanswered: the next start settles its receipt from the device
        // and answers it (EarlierAnswer).
        if (oem.empty() && item.known && item.execKind == "F") {
            Note(format, item.name, "racun ceka uredjaj; odgovor posle sledeceg pokretanja");
            return;
        }
        answer = AnswerBytes(oem, code);
    }
    road.troubles.Clear(kLogSubject, format.word + ": dnevnik fajlova ponovo radi");
    const std::string answerName = format.answerName(item, answer);
    const std::string key = UnloggedKey(trsId, path, stamp);
    bool logged = !logAnswer;
    bool heldRecorded = false;
    if (logAnswer) {
        {
            // The answer's row and the record that the input is set aside
            // (file_held, which the start looks for) are one commit.
            store::SqTransaction tx(oSq());
            if (tx.Begun() &&
                DBFILEOUT(trsId, format.word, item.logKind, format.answerFolder(item.root), answerName, answer)) {
                heldRecorded = DBFILEHELD(trsId);
                logged = tx.Commit();
                heldRecorded = heldRecorded && logged;
            }
        }
        if (logged) {
            road.unlogged.erase(key);
        } else {
            road.troubles.Report(format.word + " " + item.name + " odgovor",
                                 format.word + " " + item.name + ": upis odgovora u dnevnik nije uspeo");
            road.unlogged[key] = answer;
        }
    }
    // The input leaves its name before its answer can be seen.
    const Aside aside = SetAside(road, format, item, input, trsId, file.stampNs, file.size, heldRecorded);
    if (aside == Aside::Failed) return;
    Held& held = road.heldInputs[trsId];
    held = Held{format.word, item.folder, item.name, file.stampNs, aside == Aside::Kept, true, answer, answerName,
                logged, false};
    if (FinishHeld(road, format, item, folders, trsId, held)) road.heldInputs.erase(trsId);
}

}  // namespace

FileCode FileCodeOf(const std::string& raw, bool ansiSetting) {
    if (raw.compare(0, kUtf8Mark.size(), kUtf8Mark) == 0) return FileCode::Utf8;
    return ansiSetting ? FileCode::Ansi : FileCode::Oem;
}

std::string RequestText(const std::string& raw, FileCode code) {
    switch (code) {
        case FileCode::Ansi: return AnsiToOem(raw);
        case FileCode::Utf8:
            return Utf8ToCp852(raw.compare(0, kUtf8Mark.size(), kUtf8Mark) == 0 ? raw.substr(kUtf8Mark.size()) : raw);
        case FileCode::Oem: break;
    }
    return raw;
}

std::string AnswerBytes(const std::string& oem, FileCode code) {
    switch (code) {
        case FileCode::Ansi: return OemToAnsi(oem);
        case FileCode::Utf8: return Cp852ToUtf8(oem);
        case FileCode::Oem: break;
    }
    return oem;
}

std::string FailureAnswer(const ExchangeItem& item, const std::string& text, const std::string& reason) {
    if (!item.known) {
        // The text is echoed on one line: its control characters (its line
        // breaks too) become blanks.
        std::string shown = text.substr(0, kUnknownDataShown);
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        return "Tip=" + item.logKind + ";Data=" + shown + ";Nepoznata struktura";
    }
    if (item.execKind == "F") return "PFI;F;" + AnswerField(reason);
    if (item.execKind == "K")
        return AnswerField(TrimBlanks(text.substr(0, text.find_first_of(";\r\n")))) + ";F;" + AnswerField(reason);
    return "F";
}

bool QuietPeriod::Settled(const std::string& path, int64_t size, int64_t stampNs) {
    const MonoTime now = Clock::Get().Mono();
    auto it = seen_.find(path);
    if (it == seen_.end() || it->second.size != size || it->second.stampNs != stampNs) {
        seen_[path] = {size, stampNs, now, now};
        return false;
    }
    it->second.last = now;
    if (now - it->second.since < kQuietPeriod) return false;
    seen_.erase(it);
    return true;
}

void QuietPeriod::Forget(const std::string& path) { seen_.erase(path); }

void QuietPeriod::Prune() {
    const MonoTime now = Clock::Get().Mono();
    std::erase_if(seen_, [&](const auto& e) { return now - e.second.last > std::chrono::minutes(10); });
}

bool InputsHeld(const ExchangeRoad& road) { return !road.Kept().heldInputs.empty(); }

bool SettleFileLog(ExchangeRoad& road) {
    std::vector<HeldInput> held;
    const int64_t marked = DBFILESETTLE(&held);
    for (const HeldInput& h : held) {
        Held& kept = road.Kept().heldInputs[h.trsId];
        kept.word = h.word;
        kept.folder = h.folder;
        kept.name = h.name;
        LogLine(h.word + " " + h.name + ": isporuka prekinuta posle odvajanja ulaza; zavrsava se");
    }
    if (marked < 0) {
        LogLine("Dnevnik fajlova: zavrsene isporuke nije moguce upisati");
        return false;
    }
    if (marked > 0) LogLine("Dnevnik fajlova: " + std::to_string(marked) + " ranije zavrsenih isporuka upisano");
    return true;
}

std::vector<DirEntry> ExchangeOrder(std::vector<DirEntry> rows) {
    auto key = [](const DirEntry& r) { return r.name.substr(0, 2) + r.creationDate.Dtos() + r.creationTime; };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const DirEntry& a, const DirEntry& b) { return CompareCollated(key(a), key(b)) < 0; });
    return rows;
}

std::string ArchiveFolder(const std::string& root) {
    return root + "\\Arhiva\\" + Clock::Get().Wall().date.Iso();
}

void RecordPendingFinishes(ExchangeRoad& road) {
    Road& kept = road.Kept();
    LogHeldAnswers(kept);
    for (auto [trsId, stampNs] : std::map<int64_t, int64_t>(kept.unrecordedSends)) RecordSent(kept, trsId, stampNs);
    for (int64_t trsId : std::set<int64_t>(kept.unrecordedFinishes)) RecordFinish(kept, trsId);
}

void ProcessExchange(ExchangeRoad& road, FiscalDriver& device, const std::vector<DirEntry>& rows,
                     const ExchangeFormat& format) {
    Road& kept = road.Kept();
    EndStray(format, "");
    ScanFolders folders(SysApp()->Get("PosPath").Str());
    // An answer the process was writing when it ended (killed) is written
    // again; its temporary file goes.
    RemoveTemporaries(folders.At(folders.Root() + "\\Temp", false));
    RecordPendingFinishes(road);
    kept.quietFiles.Prune();
    if (!folders.Ok()) return;
    DeliverHeld(kept, format, folders);
    ArchiveHandedOver(kept, format, folders);
    for (const DirEntry& row : ExchangeOrder(rows)) {
        // Once the program is asked to end, the files not yet taken wait
        // for its next start.
        if (StopRequested()) break;
        try {
            ProcessOne(kept, device, row, format, folders);
        } catch (const std::exception& ex) {
            Note(format, row.name, std::string("greska: ") + ex.what());
        } catch (...) {
            Note(format, row.name, "nepoznata greska");
        }
        EndStray(format, row.name);
        if (ArchiveDue(kept)) ArchiveHandedOver(kept, format, folders);
    }
    ArchiveHandedOver(kept, format, folders);
}

}  // namespace tervan
