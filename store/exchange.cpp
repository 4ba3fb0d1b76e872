#include "store/exchange.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/clock.h"
#include "base/codepage.h"
#include "base/log.h"
#include "base/settings.h"
#include "core/files.h"
#include "core/process.h"
#include "sqlite/sqcall.h"
#include "sqlite/tsqlite.h"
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

// Loads a listed file once.  False when it is gone or cannot be read (an
// empty file is a file all the same).
bool LoadRequest(const std::string& path, std::string& content) {
    content = FILELOAD(path);
    if (!content.empty()) return true;
    std::error_code ec;
    std::filesystem::path p(NativePath(path));
    return std::filesystem::is_regular_file(p, ec) && std::filesystem::file_size(p, ec) == 0 && !ec;
}

bool MakeFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(NativePath(folder), ec);
    return std::filesystem::is_directory(NativePath(folder), ec);
}

// What the file log knows of a file from an earlier scan.
struct Earlier {
    bool queryFailed = false;
    bool seen = false;       // handed to the device (or answered) before
    int64_t trsId = 0;
    bool answered = false;   // its answer is in file_out
    std::string answer;
};

// The latest file_in row with the same logged name, write stamp and content,
// and its answer.
Earlier FindEarlier(const std::string& logName, const std::string& stamp, const std::string& content) {
    Earlier e;
    SqLiteRef db = oSq();
    if (!db) {
        e.queryFailed = true;
        return e;
    }
    SqStatement st(*db,
                   "select i.trs_id, i.file_content, o.trs_id, o.file_content\r\n"
                   "from file_in i left outer join file_out o on o.trs_id=i.trs_id\r\n"
                   "where i.file_name=" +
                       SQQUOTELITERAL(logName) + " and i.file_stamp=" + SQQUOTELITERAL(stamp) +
                       "\r\norder by i.trs_id desc;\r\n");
    if (!st.Ok()) {
        e.queryFailed = true;
        return e;
    }
    int rc;
    while ((rc = st.Step()) == SQ_ROW) {
        if (st.ColBytes(1) != content) continue;
        e.seen = true;
        e.trsId = std::stoll(st.ColText(0).Str());
        e.answered = st.ColType(2) != SQ_NULL;
        if (e.answered) e.answer = st.ColBytes(3);
        return e;
    }
    if (rc != SQ_DONE) e.queryFailed = true;
    return e;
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

std::string ConvertOr(const ExchangeFormat& format, const ExchangeItem& item, const std::string& path,
                      const std::string& text, std::string* error) {
    if (!format.convert) return text;
    try {
        return format.convert(item, path, text);
    } catch (const std::exception& ex) {
        if (error) *error = ex.what();
    } catch (...) {
        if (error) *error = "Nepoznata greska";
    }
    return text;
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
    std::string command = ConvertOr(format, item, path, text, &error);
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

// Writes the answer through "Temp", archives input and answer, hands the
// answer over and removes the input; each step only after the one before
// worked, so the input goes only when everything else is in place.  True
// when the input is gone.
bool Deliver(const ExchangeFormat& format, const ExchangeItem& item, const std::string& path,
             const std::string& answerName, const std::string& answer) {
    const std::string temp = item.root + "\\Temp\\" + answerName;
    if (!FILESAVE(temp, answer)) {
        Note(format, item.name, "odgovor nije upisan u " + temp);
        return false;
    }
    const std::string inName = format.archiveInName ? format.archiveInName(item) : item.name;
    const std::string outName = format.archiveOutName ? format.archiveOutName(item, answerName) : answerName;
    std::string step;
    std::string day = ArchiveFolder(item.root);
    if (!MakeFolder(day) || !FILECOPY(path, day + "\\" + inName)) {
        step = "arhiviranje u " + day;
    } else if (day = ArchiveFolder(item.root); !MakeFolder(day) || !FILECOPY(temp, day + "\\" + outName)) {
        step = "arhiviranje odgovora u " + day;
    } else if (const std::string out = format.answerFolder(item.root); !FILECOPY(temp, out + "\\" + answerName)) {
        step = "predaja odgovora u " + out;
    } else if (!FILEDELETE(path)) {
        step = "brisanje ulaza";
    }
    if (!step.empty()) Note(format, item.name, "nije uspelo: " + step + "; fajl ostaje za sledeci prolaz");
    FILEDELETE(temp);
    return step.empty();
}

void ProcessOne(FiscalDriver& device, const DirEntry& row, const ExchangeFormat& format) {
    ExchangeItem item;
    item.name = row.name;
    item.root = SysApp()->Get("PosPath").Str();
    format.classify(item);
    const std::string path = item.folder + "\\" + item.name;

    std::string raw;
    if (!LoadRequest(path, raw)) {
        Note(format, item.name, "fajl se ne moze procitati");
        return;
    }
    const bool ansi = AnsiFiles() && item.convertCodePage;
    const std::string text = ansi ? AnsiToOem(raw) : raw;

    const std::string stamp = row.writeDate.Iso() + " " + row.writeTime;
    Earlier earlier = FindEarlier(path, stamp, raw);
    if (earlier.queryFailed) {
        Note(format, item.name, "dnevnik fajlova nije dostupan; fajl ostaje");
        return;
    }
    int64_t trsId = earlier.trsId;
    std::string answer;
    bool logAnswer = true;
    if (earlier.seen && earlier.answered) {
        answer = earlier.answer;  // already as written
        logAnswer = false;
    } else if (auto kept = Unlogged().find(UnloggedKey(trsId, path, stamp));
               earlier.seen && kept != Unlogged().end() && kept->second.content == raw) {
        answer = kept->second.answer;
    } else if (earlier.seen) {
        // The device had it and no answer came back: it is not run again.
        std::string oem = Failure(format, item, ConvertOr(format, item, path, text, nullptr), kInterrupted);
        answer = ansi ? OemToAnsi(oem) : oem;
        Note(format, item.name, "ranija obrada prekinuta; odgovor: neuspeh");
    } else {
        trsId = DBFILEIN(format.word, item.logKind, item.folder, item.name, row.writeDate, row.writeTime, raw);
        if (trsId == 0) {
            Note(format, item.name, "upis u dnevnik nije uspeo; fajl ostaje");
            return;
        }
        std::string oem = Carry(device, format, item, trsId, path, text);
        answer = ansi ? OemToAnsi(oem) : oem;
    }
    const std::string answerName = format.answerName(item, answer);
    if (logAnswer) {
        const std::string key = UnloggedKey(trsId, path, stamp);
        if (DBFILEOUT(trsId, format.word, item.logKind, format.answerFolder(item.root), answerName, answer)) {
            Unlogged().erase(key);
        } else {
            Note(format, item.name, "upis odgovora u dnevnik nije uspeo");
            Unlogged()[key] = {raw, answer};
        }
    }
    // An answer held for a later scan is not needed once the input is gone.
    if (Deliver(format, item, path, answerName, answer)) Unlogged().erase(UnloggedKey(trsId, path, stamp));
}

}  // namespace

std::string FailureAnswer(const ExchangeItem& item, const std::string& text, const std::string& reason) {
    if (!item.known) return "Tip=" + item.logKind + ";Data=" + text + ";Nepoznata struktura";
    if (item.execKind == "F") return "PFI;F;" + AnswerField(reason);
    if (item.execKind == "K") return TrimBlanks(text.substr(0, text.find_first_of(";\r\n"))) + ";F;" + AnswerField(reason);
    return "F";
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

void ProcessExchange(FiscalDriver& device, const std::vector<DirEntry>& rows, const ExchangeFormat& format) {
    for (const DirEntry& row : ExchangeOrder(rows)) {
        try {
            ProcessOne(device, row, format);
        } catch (const std::exception& ex) {
            Note(format, row.name, std::string("greska: ") + ex.what());
        } catch (...) {
            Note(format, row.name, "nepoznata greska");
        }
    }
}

}  // namespace tervan
