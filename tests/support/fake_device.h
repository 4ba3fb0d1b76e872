// A scripted device object for tests of the code that drives a device.
//
// It keeps every call it gets (Exec with its arguments, and the life-cycle
// calls by name) and answers Exec from a script: each scripted step either
// returns an answer text or throws.  When the script runs out it answers by
// the conventions of the device interface: "PFI;T;<n>" for kind "F" (n
// counting receipts), the command word + ";T" for kind "K", "T" for kind
// "N", and the unknown-kind text for anything else.
#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/device.h"

namespace tervan::testing {

class FakeDevice : public FiscalDriver {
public:
    struct Call {
        Value trsId;
        std::string kind;
        std::string text;
    };

    std::string ClassName() const override { return "TFake"; }

    void Init(const Value&, const Value&, const Value&, const Value&) override { life.push_back("Init"); }
    void Create() override { life.push_back("Create"); }
    void Destroy() override { life.push_back("Destroy"); }
    bool Open() override {
        life.push_back("Open");
        lConnected = openResult;
        return openResult;
    }
    bool Close() override {
        life.push_back("Close");
        lConnected = false;
        return true;
    }
    bool Hello() override {
        life.push_back("Hello");
        return helloResult;
    }

    std::string Exec(const Value& trsId, const std::string& kind, const std::string& text) override {
        calls.push_back({trsId, kind, text});
        if (!script.empty()) {
            auto step = std::move(script.front());
            script.pop_front();
            return step(trsId, kind, text);
        }
        return DefaultAnswer(kind, text);
    }

    // Next Exec answers with this text.
    void Answer(std::string answer) {
        script.push_back([a = std::move(answer)](const Value&, const std::string&, const std::string&) { return a; });
    }
    // Next Exec throws this error.
    void Throw(std::string what) {
        script.push_back([w = std::move(what)](const Value&, const std::string&, const std::string&) -> std::string {
            throw std::runtime_error(w);
        });
    }
    // Next Exec runs this step (it may look at the arguments, touch files, ...).
    void Step(std::function<std::string(const Value&, const std::string&, const std::string&)> step) {
        script.push_back(std::move(step));
    }

    std::string DefaultAnswer(const std::string& kind, const std::string& text) {
        if (kind == "F") return "PFI;T;" + std::to_string(++receipts);
        if (kind == "K") return text.substr(0, text.find(';')) + ";T";
        if (kind == "N") return "T";
        return "Tip=" + kind + ";Data=" + text + ";Nepoznata struktura";
    }

    std::vector<Call> calls;
    std::vector<std::string> life;
    std::deque<std::function<std::string(const Value&, const std::string&, const std::string&)>> script;
    bool openResult = true;
    bool helloResult = true;
    int receipts = 0;
};

}  // namespace tervan::testing
