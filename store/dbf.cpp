/*
 * Loads a dBase III table into memory and checks it whole before a single record can be used. Open
 * locks and reads the file, then hands the bytes to Read, which validates the header, the field
 * descriptors and the record area in that order and notes where each live record begins. Get
 * decodes what Raw cuts out of those bytes. Either the whole table is accepted or Read leaves no
 * fields and no records, so the byte access afterwards needs few checks of its own.
 */
#include "store/dbf.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tervan {

namespace {

constexpr size_t kHeaderSize = 32;
constexpr size_t kDescriptorSize = 32;
constexpr unsigned char kHeaderEnd = 0x0D;
constexpr unsigned char kFileEnd = 0x1A;

// Owns a file descriptor.
class Fd {
public:
    // Takes over the descriptor, a negative one from a failed open included; the destructor then
    // closes nothing.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The caller must have checked that at + 1 lies inside `b`. Each byte goes through unsigned char
// because a signed char of 0x80 or more would extend its sign over the higher bits. Bytes 0x61
// 0x00 give 97.
uint32_t Le16(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

uint32_t Le32At(const std::string& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

bool ReadWhole(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal has taken nothing, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

bool DbfTable::Open(const std::filesystem::path& path) {
    error_.clear();
    const std::string name = path.filename().string();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        error_ = "Tabela " + name + ": ne moze da se otvori (" + std::strerror(errno) + ")";
        return false;
    }
    // LOCK_NB makes a held lock fail at once instead of waiting. The lock lasts until `fd` closes
    // at the return, hence past the parsing.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        error_ = "Tabela " + name + ": zauzeta je od drugog programa";
        return false;
    }
    std::string b;
    if (!ReadWhole(fd.get(), b)) {
        error_ = "Tabela " + name + ": ne moze da se procita (" + std::strerror(errno) + ")";
        return false;
    }
    // The bytes move into the member before parsing, since data_ will point into them; a local
    // string would leave it dangling.
    owned_ = std::move(b);
    return Read(owned_, name);
}

bool DbfTable::Read(const std::string& b, const std::string& name) {
    error_.clear();
    fields_.clear();
    records_.clear();
    data_ = b.data();
    auto fail = [&](const std::string& why) {
        error_ = "Tabela " + name + ": " + why;
        fields_.clear();
        records_.clear();
        data_ = nullptr;
        return false;
    };

    if (b.empty()) return fail("prazna");
    unsigned char version = static_cast<unsigned char>(b[0]);
    // Only the low three bits count, so 0x03 and 0x83 both pass while 0x04 does not.
    if ((version & 0x07) != 0x03) return fail("nije dBase III tabela");
    if (b.size() < kHeaderSize + 1) return fail("ostecena (prekratko zaglavlje)");
    uint32_t count = Le32At(b, 4);
    size_t headerLen = Le16(b, 8);
    size_t recordLen = Le16(b, 10);
    if (headerLen < kHeaderSize + 1) return fail("ostecena (duzina zaglavlja)");
    if (headerLen > b.size()) return fail("ostecena (duzina zaglavlja)");

    size_t at = kHeaderSize;
    size_t offset = 0;
    bool ended = false;
    while (at < headerLen) {
        if (static_cast<unsigned char>(b[at]) == kHeaderEnd) {
            ended = true;
            break;
        }
        // A descriptor that would run past the header ends the loop with `ended` still false,
        // which is refused below.
        if (at + kDescriptorSize > headerLen) break;
        DbfField f;
        const char* fieldName = b.data() + at;
        // A name that fills all 11 bytes has no NUL, so the length is bounded.
        f.name.assign(fieldName, strnlen(fieldName, 11));
        f.type = b[at + 11];
        f.length = static_cast<unsigned char>(b[at + 16]);
        f.decimals = static_cast<unsigned char>(b[at + 17]);
        f.offset = offset;
        if (f.name.empty() || f.length == 0) return fail("ostecena (opis polja " + std::to_string(fields_.size() + 1) + ")");
        offset += f.length;
        fields_.push_back(std::move(f));
        at += kDescriptorSize;
    }
    if (!ended || fields_.empty()) return fail("ostecena (opis polja)");
    // The extra byte is the deletion mark: fields of 6 and 10 need records of 17.
    if (recordLen != offset + 1) return fail("ostecena (duzina sloga)");
    // The records end the file, with nothing but end-of-file marks (or the
    // NULs of a writer that fills its last block) after them: a header that
    // counts fewer records than the file holds would drop the rest (the
    // payments among them), one that counts more reads past the end.
    const uint64_t end = headerLen + static_cast<uint64_t>(count) * recordLen;
    // With a header of 97 bytes and 3 records of 17, `end` is 148. The 64-bit product cannot wrap,
    // and passing this test also bounds `count` by the file's size before memory is reserved for
    // it.
    if (end > b.size()) return fail("ostecena (nedostaju slogovi)");
    for (size_t i = static_cast<size_t>(end); i < b.size(); ++i)
        if (static_cast<unsigned char>(b[i]) != kFileEnd && b[i] != '\0')
            return fail("ostecena (broj slogova ne odgovara velicini)");

    records_.reserve(count);
    for (uint32_t r = 0; r < count; ++r) {
        size_t start = headerLen + static_cast<size_t>(r) * recordLen;
        char mark = b[start];
        if (mark == '*') continue;
        if (mark != ' ') return fail("ostecena (oznaka sloga " + std::to_string(r + 1) + ")");
        records_.push_back(start + 1);
    }
    return true;
}

// The first match wins among equal names. The pointer leads into fields_, so the next Read
// invalidates it.
const DbfField* DbfTable::Find(const std::string& name) const {
    std::string want = Upper(name);
    for (const DbfField& f : fields_)
        if (Upper(f.name) == want) return &f;
    return nullptr;
}

// `field` must come from this table: only the record number is checked, not the field's offset.
std::string DbfTable::Raw(size_t record, const DbfField& field) const {
    if (record >= records_.size() || !data_) return std::string();
    return std::string(data_ + records_[record] + field.offset, field.length);
}

Value DbfTable::Get(size_t record, const DbfField& field) const {
    std::string raw = Raw(record, field);
    switch (field.type) {
        case 'N':
        case 'F': {
            std::string t = TrimBlanks(raw);
            if (t.empty()) return Value::Number(0, field.decimals);
            if (!IsNumberText(t)) return Value();
            Value v = ParseNumber(t);
            // More decimals than the field declares: the table lies.
            if (v.Places() > field.decimals) return Value();
            // A number with fewer decimals is widened to the field's count: "12.5" in a field of 2
            // decimals carries 2.
            return v.Places() == field.decimals ? v : Value::Number(v.Num(), field.decimals);
        }
        case 'D':
            return Value(Stod(raw));
        case 'L':
            return Value(!raw.empty() && std::string("YyTt").find(raw[0]) != std::string::npos);
        default:
            return Value(raw);
    }
}

}  // namespace tervan
