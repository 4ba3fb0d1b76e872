// Helpers for a request that waits for the device: something done on
// another thread while it runs (the cable put back, the program asked to
// end), after a while or once the request tells that its receipt waits.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/message.h"

namespace tervan::test {

// `run` with `meanwhile` run on another thread after `after` (real time).
inline std::string RunThen(const std::function<std::string()>& run, std::chrono::milliseconds after,
                           const std::function<void()>& meanwhile) {
    std::thread t([&] {
        std::this_thread::sleep_for(after);
        meanwhile();
    });
    const std::string answer = run();
    t.join();
    return answer;
}

// Whether a box of `boxes` tells that a receipt waits (" čeka: ").
inline bool ToldWaiting(const Recorder& boxes) {
    for (const Box& b : boxes.Boxes())
        if (b.text.find(" \x9F" "eka: ") != std::string::npos) return true;
    return false;
}

// `run` with `meanwhile` run on another thread once a box of `boxes` tells
// that the receipt waits.
inline std::string RunOnceWaiting(const Recorder& boxes, const std::function<std::string()>& run,
                                  const std::function<void()>& meanwhile) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        while (!done && !ToldWaiting(boxes)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        meanwhile();
    });
    const std::string answer = run();
    done = true;
    t.join();
    return answer;
}

}  // namespace tervan::test
