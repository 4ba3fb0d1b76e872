#include "store/exchange.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "base/clock.h"
#include "base/codepage.h"
#include "base/log.h"
#include "base/settings.h"
#include "core/files.h"
#include "core/process.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
#include "store/dbutil.h"
#include "store/store.h"

namespace tervan {

namespace {

// Why a file that was handed to the device before gets no second run.
const char* const kInterrupted = "Obrada prekinuta, ishod nepoznat";

bool AnsiFiles() {
    Value set = SysApp()->Get("PosUCSet");
    return set.IsText() && set.Str() == "ANSI";
}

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

bool MakeFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(NativePath(folder), ec);
    return std::filesystem::is_directory(NativePath(folder), ec);
}

// Moves the input into the archive under `target`.  Where a rename cannot
// be done (another file system) the archive copy is written from the bytes
// loaded and the input deleted.
bool MoveInput(const std::string& path, const std::string& target, const std::string& raw) {
    if (::rename(NativePath(path).c_str(), NativePath(target).c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    return SaveReplacing(target, raw) && FILEDELETE(path);
}

// Runs a file step; when it fails and its folder is missing, the folder is
// made and the step tried once more.
template <class Step>
bool Making(const std::string& folder, Step step) {
    if (step()) return true;
    return MakeFolder(folder) && step();
}

// Conditions that repeat at every scan are logged once per change.
LogOnce& Troubles() {
    static LogOnce troubles;
    return troubles;
}

const char* const kLogSubject = "dnevnik";

// The log of the database condition shared by all files.
void LogTrouble(const ExchangeFormat& format, const std::string& what) {
    Troubles().Report(kLogSubject, format.word + ": " + what + "; fajlovi ostaju do oporavka baze");
}

// What the file log knows of the latest file logged under a name.
struct Earlier {
    bool queryFailed = false;
    bool pending = false;    // it is this same file, and its delivery did not finish
    int64_t trsId = 0;
    bool answered = false;   // its answer is in file_out
    std::string answer;
};

// The latest file_in row of the logged name, with its answer and finish.
// Only when that row is unfinished and holds the same write stamp and
// content is the file the one logged before; a file whose delivery finished
// is a new request when its name comes again, whatever its stamp and
// content.
Earlier FindEarlier(const std::string& logName, const std::string& stamp, const std::string& content) {
    Earlier e;
    SqLiteRef db = oSq();
    if (!db) {
        e.queryFailed = true;
        return e;
    }
    // The content is compared only when all else matches: a request's
    // content may be large.
    SqStatement st(*db,
                   "select i.trs_id, i.file_stamp, length(i.file_content), o.trs_id, o.file_content, d.trs_id\r\n"
                   "from file_in i left outer join file_out o on o.trs_id=i.trs_id\r\n"
                   "left outer join file_done d on d.trs_id=i.trs_id\r\n"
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
    const bool finished = st.ColType(5) != SQ_NULL;
    if (finished || st.ColBytes(1) != stamp || st.ColNumber(2).Int() != static_cast<int64_t>(content.size())) return e;
    const int64_t trsId = st.ColNumber(0).Int();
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

// Finishes that could not be recorded yet; tried again at each scan.
std::set<int64_t>& UnrecordedFinishes() {
    static std::set<int64_t> ids;
    return ids;
}

// The finish needs no sync of its own: the input's leaving is on the disk
// already, and a finish lost to a power cut is found again at the start
// (DBFILESETTLE) or the file answered again from the log.
void RecordFinish(int64_t trsId) {
    store::DeferredSync deferred(oSq());
    if (DBFILEDONE(trsId))
        UnrecordedFinishes().erase(trsId);
    else
        UnrecordedFinishes().insert(trsId);
}

// Answers delivered while the file log refused them, with what their row
// needs; logged as soon as the database takes writes again, before their
// finish, so that the log keeps every answer handed over.
struct HeldAnswer {
    std::string word, kind, folder, name, answer;
};

std::map<int64_t, HeldAnswer>& AnswersToLog() {
    static std::map<int64_t, HeldAnswer> held;
    return held;
}

// Logs the held answers once the database takes writes (asked without a
// box, so that a disk that stays full shows none at every scan).
void LogHeldAnswers() {
    if (AnswersToLog().empty() || !LogWritable()) return;
    for (auto it = AnswersToLog().begin(); it != AnswersToLog().end();) {
        const HeldAnswer& a = it->second;
        if (!DBFILEOUT(it->first, a.word, a.kind, a.folder, a.name, a.answer)) return;
        it = AnswersToLog().erase(it);
    }
}

// Answers the device gave that the file log refused, kept until the log
// takes them: a later scan that finds such a file logged without an answer
// delivers the device's answer instead of declaring the outcome unknown.
struct UnloggedAnswer {
    std::string content;  // the file as logged
    std::string answer;   // as written
};

std::map<std::string, UnloggedAnswer>& Unlogged() {
    static std::map<std::string, UnloggedAnswer> answers;
    return answers;
}

std::string UnloggedKey(int64_t trsId, const std::string& logName, const std::string& stamp) {
    return std::to_string(trsId) + '\n' + logName + '\n' + stamp;
}

// What the answer of a file its format does not know shows of it: its
// first bytes, converted as its text would be; the rest is neither
// converted nor copied.
std::string Shown(const std::string& raw, bool ansi) {
    const std::string shown = raw.substr(0, kUnknownDataShown);
    return ansi ? AnsiToOem(shown) : shown;
}

// The command text of a file: the format's conversion of its text; none
// where the text is handed on as it stands, or where the conversion failed
// (`error` then tells why).
std::optional<std::string> Converted(const ExchangeFormat& format, const ExchangeItem& item, const std::string& path,
                                     const std::string& text, std::string* error) {
    if (!format.convert) return std::nullopt;
    try {
        return format.convert(item, path, text);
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
// of its own when the file is unknown or an error is raised.
std::string Carry(FiscalDriver& device, const ExchangeFormat& format, const ExchangeItem& item, int64_t trsId,
                  const std::string& path, const std::string& text) {
    if (!item.known) return Failure(format, item, text, "");
    std::string error;
    const std::optional<std::string> converted = Converted(format, item, path, text, &error);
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

// Writes the answer through "Temp", archives it, hands it over, and moves
// the input into the archive; each step only after the one before worked,
// so the input leaves the exchange folder only when the answer and its
// archive copy are in place.  What a power cut must not take is on the disk
// before the next step: the answer's bytes before it is moved into the
// answer folder, the answer folder's entry before the input leaves, and the
// input's leaving before the caller records the finish.  The archive is not
// synced: the database keeps request and answer durably.  The input itself
// becomes its archive copy (a rename: no copy written, no file deleted);
// across file systems it is copied from the bytes the log holds (`raw`) and
// deleted.  The answer's archive copy is a second name of the answer file
// written in "Temp" (no second file made); on another disk it is written.
// A missing "Temp", archive or answer folder is made.  True when the input
// is gone.
bool Deliver(const ExchangeFormat& format, const ExchangeItem& item, const std::string& path, const std::string& raw,
             const std::string& answerName, const std::string& answer) {
    const std::string tempFolder = item.root + "\\Temp";
    const std::string temp = tempFolder + "\\" + answerName;
    const std::string subject = format.word + " " + item.name;
    // A new file under a fresh name, renamed into place: nothing another
    // program put in "Temp" (a symbolic link) is written through, and a
    // failed write leaves nothing behind.
    if (!Making(tempFolder, [&] { return SaveReplacing(temp, answer, true); })) {
        Troubles().Report(subject, format.word + " " + item.name + ": odgovor nije upisan u " + ShownPath(temp) +
                                       "; fajl ostaje za sledeci prolaz");
        return false;
    }
    const std::string inName = format.archiveInName ? format.archiveInName(item) : item.name;
    const std::string outName = format.archiveOutName ? format.archiveOutName(item, answerName) : answerName;
    const std::string out = format.answerFolder(item.root);
    std::string step;
    std::string day = ArchiveFolder(item.root);
    if (!Making(day, [&] { return LinkReplacing(temp, day + "\\" + outName, answer); })) {
        step = "arhiviranje odgovora u " + ShownPath(day);
    } else if (!Making(out, [&] { return MoveFile(temp, out + "\\" + answerName); })) {
        step = "predaja odgovora u " + ShownPath(out);
    } else {
        // A folder that cannot be synced (a network share) leaves the order
        // to its file system.
        SyncFolder(out);
        day = ArchiveFolder(item.root);
        if (!Making(day, [&] { return MoveInput(path, day + "\\" + inName, raw); }))
            step = "arhiviranje u " + ShownPath(day);
        else
            SyncFolder(item.folder);
    }
    if (!step.empty()) {
        FILEDELETE(temp);
        Troubles().Report(subject, format.word + " " + item.name + ": nije uspelo: " + step +
                                       "; fajl ostaje za sledeci prolaz");
        return false;
    }
    Troubles().Clear(subject, format.word + " " + item.name + ": predat posle ranijeg neuspeha");
    return true;
}

// The answer of a file whose earlier run did not finish; it is never handed
// to the device again.  `oem` tells whether the answer is still to be
// converted for the file.
std::string EarlierAnswer(const ExchangeFormat& format, const ExchangeItem& item, const Earlier& earlier,
                          const std::string& path, const std::string& stamp, const std::string& raw,
                          const std::string& text, bool ansi, bool& logAnswer) {
    logAnswer = true;
    if (earlier.answered) {
        logAnswer = false;
        return earlier.answer;  // already as written
    }
    if (auto kept = Unlogged().find(UnloggedKey(earlier.trsId, path, stamp));
        kept != Unlogged().end() && kept->second.content == raw)
        return kept->second.answer;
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
    return ansi ? OemToAnsi(oem) : oem;
}

// Whether the file is written whole: with no lease to ask, its size and
// stamp must stay unchanged over a quiet period.
bool Settled(const ExchangeFormat& format, const ExchangeItem& item, const std::string& path,
             const WrittenFile& file) {
    switch (file.state) {
        case Written::Complete:
            QuietFiles().Forget(path);
            return true;
        case Written::Unknown:
            return QuietFiles().Settled(path, file.size, file.stampNs);
        case Written::Writing:
            return false;
        case Written::Missing:
            QuietFiles().Forget(path);
            return false;
        case Written::Refused:
            // Left where it is, unread and unlogged (a symbolic link is not
            // followed, a pipe or a device not read).
            QuietFiles().Forget(path);
            Troubles().Report(format.word + " " + item.name,
                              format.word + " " + item.name + ": " + file.why + "; fajl se ne obradjuje");
            return false;
        case Written::Unreadable:
            break;
    }
    Troubles().Report(format.word + " " + item.name, format.word + " " + item.name + ": fajl se ne moze procitati");
    return false;
}

void ProcessOne(FiscalDriver& device, const DirEntry& row, const ExchangeFormat& format) {
    ExchangeItem item;
    item.name = row.name;
    item.root = SysApp()->Get("PosPath").Str();
    format.classify(item);
    const std::string path = item.folder + "\\" + item.name;

    // A file its writer still holds, or that changed a moment ago, is left
    // untouched and unlogged for a later scan.
    const WrittenFile file = LoadWritten(path);
    if (!Settled(format, item, path, file)) return;
    if (format.complete && !format.complete(item, file.content)) return;
    // The content is held once: the text handed on is the content itself,
    // or its conversion, made only once the content is logged.
    const std::string& raw = file.content;
    const bool ansi = AnsiFiles() && item.convertCodePage;
    std::string converted;
    auto text = [&]() -> const std::string& {
        if (ansi && converted.size() != raw.size()) converted = AnsiToOem(raw);
        return ansi ? converted : raw;
    };

    const std::string stamp = row.writeDate.Iso() + " " + row.writeTime;
    if (Troubles().Active(kLogSubject) && !LogWritable()) return;
    Earlier earlier = FindEarlier(path, stamp, raw);
    if (earlier.queryFailed) {
        LogTrouble(format, "dnevnik fajlova nije dostupan");
        return;
    }
    int64_t trsId = earlier.trsId;
    std::string answer;
    bool logAnswer = true;
    if (earlier.pending) {
        answer = EarlierAnswer(format, item, earlier, path, stamp, raw, text(), ansi, logAnswer);
    } else {
        trsId = DBFILEIN(format.word, item.logKind, item.folder, item.name, row.writeDate, row.writeTime, raw);
        if (trsId == 0) {
            LogTrouble(format, "upis u dnevnik fajlova nije uspeo");
            return;
        }
        std::string oem;
        {
            // The request is logged; what the device's work writes now is
            // carried to the disk by the next synced commit: a receipt's
            // opening journal, before the device opens it, or the answer's
            // commit below.
            store::DeferredSync deferred(oSq());
            const std::string shown = item.known ? std::string() : Shown(raw, ansi);
            oem = Carry(device, format, item, trsId, path, item.known ? text() : shown);
        }
        EndStray(format, item.name);
        answer = ansi ? OemToAnsi(oem) : oem;
    }
    Troubles().Clear(kLogSubject, format.word + ": dnevnik fajlova ponovo radi");
    const std::string answerName = format.answerName(item, answer);
    const std::string key = UnloggedKey(trsId, path, stamp);
    bool logged = !logAnswer;
    if (logAnswer) {
        if ((logged = DBFILEOUT(trsId, format.word, item.logKind, format.answerFolder(item.root), answerName, answer))) {
            Unlogged().erase(key);
        } else {
            Troubles().Report(format.word + " " + item.name + " odgovor",
                              format.word + " " + item.name + ": upis odgovora u dnevnik nije uspeo");
            Unlogged()[key] = {raw, answer};
        }
    }
    if (!Deliver(format, item, path, raw, answerName, answer)) return;
    // The input is gone: an answer held for a later scan of the file is not
    // needed, though its row still is; the finish is recorded, after it
    // left, so that a restart knows it.
    Unlogged().erase(key);
    if (!logged)
        AnswersToLog()[trsId] = {format.word, item.logKind, format.answerFolder(item.root), answerName, answer};
    RecordFinish(trsId);
}

}  // namespace

std::string FailureAnswer(const ExchangeItem& item, const std::string& text, const std::string& reason) {
    if (!item.known) return "Tip=" + item.logKind + ";Data=" + text.substr(0, kUnknownDataShown) + ";Nepoznata struktura";
    if (item.execKind == "F") return "PFI;F;" + AnswerField(reason);
    if (item.execKind == "K") return TrimBlanks(text.substr(0, text.find_first_of(";\r\n"))) + ";F;" + AnswerField(reason);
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

QuietPeriod& QuietFiles() {
    static QuietPeriod quiet;
    return quiet;
}

bool SettleFileLog() {
    const int64_t marked = DBFILESETTLE();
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

void RecordPendingFinishes() {
    LogHeldAnswers();
    for (int64_t trsId : std::set<int64_t>(UnrecordedFinishes())) RecordFinish(trsId);
}

void ProcessExchange(FiscalDriver& device, const std::vector<DirEntry>& rows, const ExchangeFormat& format) {
    EndStray(format, "");
    // An answer the process was writing when it ended (killed) is written
    // again; its temporary file goes.
    RemoveTemporaries(SysApp()->Get("PosPath").Str() + "\\Temp");
    RecordPendingFinishes();
    QuietFiles().Prune();
    for (const DirEntry& row : ExchangeOrder(rows)) {
        try {
            ProcessOne(device, row, format);
        } catch (const std::exception& ex) {
            Note(format, row.name, std::string("greska: ") + ex.what());
        } catch (...) {
            Note(format, row.name, "nepoznata greska");
        }
        EndStray(format, row.name);
    }
}

}  // namespace tervan
