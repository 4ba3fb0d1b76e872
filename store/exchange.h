// Exchange processing: the one road every exchange format takes from a
// listed request file to its answer file.
//
// ProcessExchange(road, device, rows, format) works on a sorted copy of the
// rows: ascending by the first two characters of the name, then the creation
// date (eight digits) and time, compared in the process-wide collation.  For
// each file, in turn:
//
//   1. The format classifies the name (ExchangeFormat::classify): input
//      folder, kind letters, whether the code-page conversion applies.
//   2. The file is opened once in its folder (folder + "\" + name) without
//      following a symbolic link, and read from that descriptor only when it
//      is an ordinary file with one name (not a hard link) of at most
//      kLargestRequest bytes (anything else is logged and left where it
//      is), and only when its writer is done: a file that another process
//      holds open for writing or locked, or (where that cannot be asked)
//      whose size or stamp changed within the last second, and a file the
//      format finds incomplete (`complete`), is left untouched and unlogged
//      for a later scan.
//   3. A file whose earlier run did not finish (the latest file_in row of
//      its logged name has no finish recorded and holds the same write
//      stamp and content) is never handed to the device again.  When its
//      answer went out already (file_sent: the input then had this very
//      write stamp, to the nanosecond), only step 9 runs: the answer reaches
//      the business program once.  Otherwise, when its answer is in
//      file_out (or, refused by the log, still held by this process), that
//      answer is delivered; else the final answer the driver noted on its
//      receipt (a receipt) or on its journalled daily report (a command);
//      only when nothing is known is it answered with a failure ("Obrada
//      prekinuta, ishod nepoznat"), and steps 8 to 11 run.  A file whose
//      latest run finished, or whose answer went out while it had another
//      write stamp, is a new request.
//   4. Otherwise the file is logged (DBFILEIN, the content exactly as
//      loaded).  When the log cannot be written the file is left where it
//      is, untouched, for a later scan.
//   5. A text that begins with the UTF-8 mark (EF BB BF) is UTF-8 whatever
//      the setting says: the mark is taken off and the text goes from UTF-8
//      to code page 852 (FileCodeOf); otherwise, with SysApp PosUCSet
//      exactly "ANSI", from Windows ANSI.  Both only where the format's
//      item has `convertCodePage`.  The format's `convert` makes
//      the command text; the device's Exec(trs_id, kind, text) answers.  A
//      name the format does not know is not executed: it gets the format's
//      failure answer.  An error raised by `convert` or Exec (`execute`) is
//      caught: the file gets the failure answer with the error's description.
//   6. The answer goes back to ANSI, or to UTF-8 (without the mark, so that
//      it begins with its answer's own first character), under the same
//      rule, and its name comes from the format (it may depend on the answer
//      text).
//   7. The answer is logged (DBFILEOUT) under the same trs_id; an answer
//      the log refuses is held and logged at a later scan, as soon as the
//      database takes writes again.
//   8. The answer is written to PosPath + "\Temp\" + answer name and synced
//      (to a new file under a fresh name, renamed into place, as every file
//      the road writes: nothing in the exchange folder is written through a
//      symbolic link), written into the archive of the day (PosPath +
//      "\Arhiva\yyyy-mm-dd", made when missing) under its archive name, and
//      moved from "Temp" into the answer folder, whose entry is then synced.
//      That it went out is recorded (DBFILESENT).
//   9. Only when the answer and its archive copy exist does the input leave
//      the exchange folder: it is moved into the archive of the day under
//      its archive name (it is its own archive copy); otherwise it stays for
//      the next scan, which finishes it without executing it again (step
//      3).  The inputs whose answers went out are moved together, up to
//      kArchiveBatch of them or once the first waited kArchiveDelay, and at
//      the end of the scan; then each folder that lost one is synced once.
//      A missing "Temp", archive or answer folder is made.  An archive name
//      too long for the archive's file system is shortened, and one a folder
//      has taken gives way to another (FittingName), so that neither keeps
//      an answer back.
//  10. A temporary answer left by a failed step is deleted.
//  11. After the inputs left and their folders were synced, their finishes
//      are recorded in file_done (DBFILEDONE), in one commit; one that could
//      not be recorded is tried again at the next scan.
//
// Every folder is opened once per scan through a descriptor (core/folder.h)
// and every file named relative to it: a symbolic link in the place of one
// of the program's folders is followed only when root or the program's user
// made it, and a folder that cannot be used is logged once with the reason.
//
// What a power cut must not take is on the disk before the road goes on:
// the request's log row before the device is called, the receipt before it
// is printed (its store syncs it), the answer's log row and the answer
// file's bytes before the answer is handed over, the answer folder's entry
// before the input leaves, and its leaving before the finish is recorded.
// The device's other writes ride with the answer's commit, and so does the
// record that the input is set aside (file_held); the setting aside itself
// needs no sync (a power cut that takes it leaves the input under its name,
// logged and answered: it is finished from the log, never run again).
//
// What the road knows that the file log does not hold yet, and what paces
// its log, is kept in the road object (ExchangeRoad) the caller owns and
// hands to each scan.
//
// Each failure is written to the log (base/log.h), a failure that repeats
// at every scan once per change.  An error raised while
// one file is processed stays with that file; the others go on.  Nothing is
// shown in a box here (the database layer shows its own boxes).
//
// Folder texts are the system's own: PosPath with "\" between the pieces.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/device.h"
#include "core/listing.h"

namespace tervan {

// The largest content a format converts, and the largest command text a
// conversion may make: a file beyond either is answered with a failure
// and nothing of it reaches the device.  Both are far beyond what a device
// can take in one request (a receipt of a few hundred lines, a command
// file of a few commands).
inline constexpr size_t kLargestConversionInput = size_t{16} << 20;
inline constexpr size_t kLargestCommandText = size_t{4} << 20;

// What a format makes of one listed file.
struct ExchangeItem {
    std::string name;             // the listed name
    std::string root;             // SysApp PosPath, read when the file is taken
    bool known = false;           // false: not executed, answered by `failure`
    std::string folder;           // folder text the file lies in
    std::string logKind;          // kind letter for the file log
    std::string execKind;         // kind letter for Exec
    bool convertCodePage = true;  // the ANSI rule applies to content and answer
};

// The pieces of the road that differ from format to format.  Only `word`,
// `classify`, `answerFolder` and `answerName` are needed; the others have
// defaults.
struct ExchangeFormat {
    // Format word of the file log: "TERVAN", "DRAVEL", "QUENOR".
    std::string word;
    // Fills folder, kinds, `known` and `convertCodePage` of an item whose
    // name and root are set.
    std::function<void(ExchangeItem& item)> classify;
    // The command text for Exec from the (converted) content; `path` is the
    // input file, folder + "\" + name.  None: the content as it stands
    // (handed on, not copied).  May throw: the file is then answered with a
    // failure.  Default: the content unchanged.
    std::function<std::optional<std::string>(const ExchangeItem& item, const std::string& path,
                                             const std::string& content)>
        convert;
    // Carries the command text out on the device and gives the answer (for a
    // format that sends one file as several requests).  May throw, like
    // `convert`.  Default: device.Exec(trsId, item.execKind, command).
    std::function<std::string(FiscalDriver& device, const ExchangeItem& item, const Value& trsId,
                              const std::string& command)>
        execute;
    // The answer folder text for a root.
    std::function<std::string(const std::string& root)> answerFolder;
    // The answer file name; `answer` is the final answer text.
    std::function<std::string(const ExchangeItem& item, const std::string& answer)> answerName;
    // Names in the archive of the day.  Default: the input's own name and the
    // answer name.
    std::function<std::string(const ExchangeItem& item)> archiveInName;
    std::function<std::string(const ExchangeItem& item, const std::string& answerName)> archiveOutName;
    // The answer of a file that was not (or not certainly) carried out.
    // Default: FailureAnswer.
    std::function<std::string(const ExchangeItem& item, const std::string& text, const std::string& reason)> failure;
    // False while the loaded content shows that its writer is not done (a
    // table with fewer records than its header counts): the file waits.
    // Default: complete.
    std::function<bool(const ExchangeItem& item, const std::string& content)> complete;
};

// How many inputs whose answers went out wait for the archive at most, and
// for how long (the monotonic clock): they are archived together, each
// folder that loses one synced once for all of them.
inline constexpr size_t kArchiveBatch = 32;
inline constexpr Millis kArchiveDelay{1000};

// Files whose writers cannot be asked (no lease on their file system) count
// as written once their size and stamp stayed the same over kQuietPeriod of
// the monotonic clock.
inline constexpr Millis kQuietPeriod{1000};
class QuietPeriod {
public:
    // True when the file showed this size and stamp already at least
    // kQuietPeriod ago; otherwise the observation starts (again) now.
    bool Settled(const std::string& path, int64_t size, int64_t stampNs);
    void Forget(const std::string& path);
    // Drops files not looked at for a long while (gone without a word).
    void Prune();

private:
    struct Seen {
        int64_t size;
        int64_t stampNs;
        MonoTime since;
        MonoTime last;
    };
    std::map<std::string, Seen> seen_;
};

// The road's memory.  Most of it stands for facts the file log does not
// hold yet: answers handed over whose record (file_sent) the database
// refused, finishes not recorded, answers handed over that the log
// refused, answers the device gave that the log refused (for a later scan
// of their file), and the inputs set aside whose delivery did not finish.
// Each is written as soon as the database takes it, and none may be lost
// while the program runs: the road lives as long as the program, shared by
// every supervision run.  The rest only paces: the conditions logged once
// per change, the files waited on for a quiet period, and the names a scan
// refused (ScanExchange); a supervision run starts them anew (BeginRun).
class ExchangeRoad {
public:
    ExchangeRoad();
    ~ExchangeRoad();
    ExchangeRoad(const ExchangeRoad&) = delete;
    ExchangeRoad& operator=(const ExchangeRoad&) = delete;

    // A supervision run begins: what only paces starts anew; what the file
    // log does not hold yet is kept.
    void BeginRun();

    // What the scans of the listing keep (ScanExchange): the names refused,
    // logged once while they lie there, and the database's count of changes
    // when its log was last emptied.
    struct Scans {
        std::set<Refusal> told;
        int64_t emptiedAt = -1;
    };
    Scans& ScanPacing() { return scans_; }

    // The rest, as store/exchange.cpp keeps it.
    struct Memory;
    Memory& Kept() { return *memory_; }
    const Memory& Kept() const { return *memory_; }

private:
    std::unique_ptr<Memory> memory_;
    Scans scans_;
};

// Writes the answers and finishes the database refused before (also when
// a scan finds no file).
void RecordPendingFinishes(ExchangeRoad& road);

// Marks finished the deliveries that ended before their finish was recorded
// (DBFILESETTLE), for the start of the program, and takes up the inputs
// set aside whose delivery was cut short, for the next scan of their
// format; logs what it did and false when the file log cannot be used.
bool SettleFileLog(ExchangeRoad& road);
// Whether set-aside inputs wait for their delivery: a scan then runs the
// road even when its listing is empty.
bool InputsHeld(const ExchangeRoad& road);

// How the bytes of a request (and its answer) are coded: code page 852 as
// they stand, Windows ANSI (PosUCSet "ANSI"), or UTF-8 (the text begins
// with the UTF-8 mark, whatever the setting says).
enum class FileCode { Oem, Ansi, Utf8 };
FileCode FileCodeOf(const std::string& raw, bool ansiSetting);
// The request's text in code page 852 (the UTF-8 mark taken off), and the
// answer's bytes in the request's code.
std::string RequestText(const std::string& raw, FileCode code);
std::string AnswerBytes(const std::string& oem, FileCode code);

// The failure answer in the device's own forms: kind "F" "PFI;F;" + reason,
// kind "K" the command word of `text` + ";F;" + reason, kind "N" "F"; a file
// not known to its format "Tip=" + log kind + ";Data=" + the first
// kUnknownDataShown bytes of text, control characters made blanks, +
// ";Nepoznata struktura" (the file log keeps the whole request).  The
// reason loses control characters and ";".
inline constexpr size_t kUnknownDataShown = 256;
std::string FailureAnswer(const ExchangeItem& item, const std::string& text, const std::string& reason);

// Ascending by the first two characters of the name, the creation date and
// the creation time, in the process-wide collation (stable for equal keys).
std::vector<DirEntry> ExchangeOrder(std::vector<DirEntry> rows);

// The archive folder text of the current day, PosPath + "\Arhiva\yyyy-mm-dd".
std::string ArchiveFolder(const std::string& root);

// The road above for one listing.  The rows are not changed.
void ProcessExchange(ExchangeRoad& road, FiscalDriver& device, const std::vector<DirEntry>& rows,
                     const ExchangeFormat& format);

// The system's own format: "P*.DAT" in PosPath; "PF", "PK", "PN" give the
// kinds "F", "K", "N" (the log kind is the name's second letter, upper
// case); the content goes to Exec unchanged; answers "V" + the name without
// its first character in PosPath + "\Odgovor".
const ExchangeFormat& TervanFormat();
void TERVANOBRADA(ExchangeRoad& road, FiscalDriver& device, const std::vector<DirEntry>& rows);

}  // namespace tervan
