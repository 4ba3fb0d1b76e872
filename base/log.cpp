/*
 * Stamps a text and hands the line, under one mutex, to the capture if there is one, otherwise to
 * standard error and, when a path is set, to that file too. LogOnce calls this only when a
 * subject's text changes.
 */
#include "log.h"

#include <cstdio>
#include <fstream>
#include <mutex>

#include "clock.h"
#include "codepage.h"

namespace tervan {

namespace {

std::mutex g_logMutex;
std::string g_file;
std::function<void(const std::string&)> g_capture;

}  // namespace

void LogLine(const std::string& text) {
    std::string line = Clock::Get().Wall().Stamp() + " " + text;
    std::lock_guard<std::mutex> l(g_logMutex);
    // The capture runs with the mutex held, so it must not log or replace itself: the mutex is not
    // recursive.
    if (g_capture) {
        g_capture(line);
        return;
    }
    std::string utf8 = Cp852ToUtf8(line);
    std::fprintf(stderr, "%s\n", utf8.c_str());
    if (!g_file.empty()) {
        std::ofstream f(g_file, std::ios::app | std::ios::binary);
        f << utf8 << '\n';
    }
}

void SetLogFile(const std::string& path) {
    std::lock_guard<std::mutex> l(g_logMutex);
    g_file = path;
}

void SetLogCapture(std::function<void(const std::string&)> capture) {
    std::lock_guard<std::mutex> l(g_logMutex);
    g_capture = std::move(capture);
}

bool LogOnce::Report(const std::string& subject, const std::string& text) {
    // An existing entry survives emplace, so its old text can be compared.
    auto [it, fresh] = last_.emplace(subject, text);
    if (!fresh && it->second == text) return false;
    it->second = text;
    LogLine(text);
    return true;
}

void LogOnce::Clear(const std::string& subject, const std::string& cleared) {
    if (last_.erase(subject) > 0 && !cleared.empty()) LogLine(cleared);
}

}  // namespace tervan
