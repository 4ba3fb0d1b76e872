#include "drivers/framed/framed_frame.h"

namespace tervan::framed {

namespace {

unsigned Sum(std::string_view bytes) {
    unsigned s = 0;
    for (unsigned char c : bytes) s += c;
    return s;
}

// Status conditions in the order they are tested.
constexpr StatusRule kConditions[] = {
    {0, 0, false, 10}, {0, 1, false, 11}, {0, 2, false, 12}, {0, 3, false, 13}, {0, 4, false, 14},
    {1, 0, false, 20}, {1, 1, false, 21}, {1, 2, false, 22}, {1, 4, false, 24}, {1, 5, false, 25},
    {2, 0, false, 30}, {2, 2, false, 32},
    {4, 0, false, 50}, {4, 2, false, 52}, {4, 4, false, 54},
    {5, 0, false, 60}, {5, 1, true, 61},  {5, 2, false, 62}, {5, 3, true, 63},  {5, 4, true, 64},  {5, 5, true, 65},
};

// Texts of the device status codes, code page 852.
constexpr CodeText kStatusTexts[] = {
    {10, "Sintaksana gre\xE7ka"},
    {11, "Neispravna komanda"},
    {12, "Datum i vreme nisu zadati"},
    {13, "Displej nije povezan"},
    {14, "Neispravan mehanizam \xE7tampa\x9F" "a"},
    {20, "Preveliki iznos"},
    {21, "Komanda nije dozvoljena u zadatom fiskalnom modu"},
    {22, "Operativna memorija nulirana"},
    {24, "Bitna promena na RAM memoriji"},
    {25, "Poklopac \xE7tampa\x9F" "a otvoren"},
    {30, "Nema papira"},
    {31, "Preostalo je malo papira"},
    {32, "Nema papira na kontrolnoj traci"},
    {33, "Otvoren fiskalni ise\x9F" "ak"},
    {34, "Preostalo je malo papira na kontrolnoj traci"},
    {35, "Otvoren nefiskalni ise\x9F" "ak"},
    {50, "Gre\xE7ka pri upisu podataka u FM"},
    {52, "Fiskalni modul ne postoji"},
    {53, "Preostalo je manje od 50 upisa u FM"},
    {54, "FM popunjena"},
    {60, "FM u re\xA7imu READONLY"},
    {61, "FM formatirana"},
    {62, "Poslednji dnevni izve\xE7taj nije uspe\xE7no izveden"},
    {63, "\xE6tampa\x9F nije u fiskalnom modu"},
    {64, "\xE6tampa\x9F nema zadate poreske stope"},
    {65, "Serijski broj i broj fiskalne memorije nisu programirani"},
};

}  // namespace

std::string CheckSum(std::string_view covered) {
    const unsigned s = Sum(covered) & 0xFFFF;
    std::string out(4, '0');
    for (int i = 0; i < 4; ++i) {
        const unsigned d = (s >> (12 - 4 * i)) & 0xF;
        out[static_cast<std::size_t>(i)] = static_cast<char>(0x30 + d);
    }
    return out;
}

std::string PackRequest(int seq, int cmd, std::string_view data) {
    std::string body;
    body += static_cast<char>(data.size() + 36);
    body += static_cast<char>(seq);
    body += static_cast<char>(cmd);
    body += data;
    body += static_cast<char>(kEnq);
    return std::string(1, static_cast<char>(kSoh)) + body + CheckSum(body) + static_cast<char>(kEtx);
}

int CheckAnswer(std::string_view f) {
    const std::size_t n = f.size();
    auto at = [&](std::size_t pos) -> int {  // byte at a 1-based position, -1 outside
        return pos >= 1 && pos <= n ? static_cast<unsigned char>(f[pos - 1]) : -1;
    };
    const bool framing = n >= 17 && at(1) == kSoh && at(n - 12) == kSep && at(n - 5) == kEnq && at(n) == kEtx;
    bool sum = false;
    if (n >= 17) sum = CheckSum(f.substr(1, n - 6)) == f.substr(n - 5, 4);
    if (framing) return sum ? 0 : 41;
    return sum ? 42 : 43;
}

Answer SplitAnswer(std::string_view f) {
    Answer a;
    if (f.size() < 17) return a;
    a.seq = static_cast<unsigned char>(f[2]);
    a.cmd = static_cast<unsigned char>(f[3]);
    a.data = std::string(f.substr(4, f.size() - 17));
    a.status = std::string(f.substr(f.size() - 12, kStatusBytes));
    return a;
}

void FrameReader::Reset() {
    state_ = State::Idle;
    frame_.clear();
    count_ = 0;
}

FrameReader::Result FrameReader::Take(unsigned char b, State next) {
    frame_ += static_cast<char>(b);
    state_ = next;
    return Result::NeedMore;
}

FrameReader::Result FrameReader::Push(unsigned char b) {
    const Result r = Step(b);
    if (r == Result::NeedMore && state_ != State::Idle && frame_.size() > kMaxAnswer) Reset();
    return r;
}

FrameReader::Result FrameReader::Step(unsigned char b) {
    switch (state_) {
    case State::Idle:
        if (b == kNak) return Result::Refused;
        if (b == kSoh) {
            frame_.clear();
            return Take(b, State::Len);
        }
        if (b == kSyn) ++syns_;
        return Result::NeedMore;  // filler or stray bytes before the frame
    case State::Len:
        if (b == kSyn) return Result::NeedMore;
        return Take(b, State::Seq);
    case State::Seq:
        if (b == kSyn) return Result::NeedMore;
        return Take(b, State::Cmd);
    case State::Cmd:
        if (b == kSyn) return Result::NeedMore;
        return Take(b, State::Data);
    case State::Data:
        if (b == kSyn) return Result::NeedMore;
        if (b == kSoh) {  // the frame broke off and a new one begins
            frame_.clear();
            return Take(b, State::Len);
        }
        if (b == kSep) {
            count_ = 0;
            return Take(b, State::Status);
        }
        if (b == kEtx) {
            frame_ += static_cast<char>(b);
            return Result::Frame;
        }
        if (b == kEnq || b == kNak) return Take(b, State::Broken);
        return Take(b, State::Data);
    case State::Status:
        frame_ += static_cast<char>(b);
        if (++count_ == kStatusBytes) state_ = State::WantEnq;
        return Result::NeedMore;
    case State::WantEnq:
        if (b == kSyn) return Result::NeedMore;
        if (b == kEnq) {
            count_ = 0;
            return Take(b, State::Bcc);
        }
        if (b == kEtx) {
            frame_ += static_cast<char>(b);
            return Result::Frame;
        }
        return Take(b, State::Broken);
    case State::Bcc:
        if (b == kSyn) return Result::NeedMore;
        if (b >= 0x30 && b <= 0x3F) {
            frame_ += static_cast<char>(b);
            if (++count_ == 4) state_ = State::WantEtx;
            return Result::NeedMore;
        }
        if (b == kEtx) {
            frame_ += static_cast<char>(b);
            return Result::Frame;
        }
        return Take(b, State::Broken);
    case State::WantEtx:
        if (b == kSyn) return Result::NeedMore;
        frame_ += static_cast<char>(b);
        if (b == kEtx) return Result::Frame;
        state_ = State::Broken;
        return Result::NeedMore;
    case State::Broken:
        if (b == kSyn) return Result::NeedMore;
        frame_ += static_cast<char>(b);
        return b == kEtx ? Result::Frame : Result::NeedMore;
    }
    return Result::NeedMore;
}

int DecodeStatus(std::string_view status, std::span<const StatusRule> table) {
    for (const StatusRule& c : table)
        if (StatusBit(status, c.byte, c.bit) != c.whenClear) return c.code;
    return 0;
}

int DecodeStatus(std::string_view status) { return DecodeStatus(status, kConditions); }

bool StatusBit(std::string_view status, int byte, int bit) {
    if (byte < 0 || static_cast<std::size_t>(byte) >= status.size() || bit < 0 || bit > 7) return false;
    return (static_cast<unsigned char>(status[static_cast<std::size_t>(byte)]) >> bit) & 1;
}

const char* StatusText(int code, std::span<const CodeText> texts) {
    for (const CodeText& t : texts)
        if (t.code == code) return t.text;
    return "";
}

const char* StatusText(int code) { return StatusText(code, kStatusTexts); }

}  // namespace tervan::framed
