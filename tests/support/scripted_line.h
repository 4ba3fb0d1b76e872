// A serial line played from a script, for byte-exact link-layer tests.
//
// Each step expects one Write() and queues the reads that follow it; a
// read chunk of "" is one read that returns nothing (an empty poll).  Every
// byte written is kept in `written` for comparison.  Writes past the end of
// the script are recorded and answered with nothing.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/common/tcomm.h"

namespace tervan::test {

class ScriptedLine : public SerialLine {
public:
    struct Step {
        std::string expect;              // bytes the driver must write ("" accepts any)
        std::vector<std::string> reads;  // what the following Read() calls return, in order
    };

    void Add(std::string expect, std::vector<std::string> reads) {
        steps_.push_back({std::move(expect), std::move(reads)});
    }
    // Reads available before any write (stale bytes on the line).
    void Pending(std::vector<std::string> reads) {
        for (auto& r : reads) reads_.push_back(std::move(r));
    }

    bool Connect() override {
        ++connects;
        open_ = connectOk;
        return connectOk;
    }
    bool DisConnect() override { open_ = false; return true; }
    bool IsOpen() const override { return open_; }

    bool Write(std::string_view bytes) override {
        written += bytes;
        writes.emplace_back(bytes);
        if (steps_.empty()) return true;
        Step s = std::move(steps_.front());
        steps_.pop_front();
        if (!s.expect.empty() && s.expect != bytes) mismatches.push_back(std::string(bytes));
        for (auto& r : s.reads) reads_.push_back(std::move(r));
        return true;
    }

    std::string Read() override {
        ++readCalls;
        if (reads_.empty()) return {};
        std::string r = std::move(reads_.front());
        reads_.pop_front();
        return r;
    }

    bool Done() const { return steps_.empty(); }

    bool connectOk = true;
    std::string written;
    std::vector<std::string> writes;
    std::vector<std::string> mismatches;  // writes that differed from the script
    int readCalls = 0;
    int connects = 0;  // Connect() calls

private:
    std::deque<Step> steps_;
    std::deque<std::string> reads_;
    bool open_ = false;
};

}  // namespace tervan::test
