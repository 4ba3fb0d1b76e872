/*
 * Sends boxes and withdrawals to one shared sink. Without a sink a box becomes a log line with its
 * default answer, and a withdrawal does nothing.
 */
#include "message.h"

#include <atomic>

#include "log.h"

namespace tervan {

namespace {

std::mutex g_messageMutex;
std::shared_ptr<MessageSink> g_sink;
std::atomic<uint64_t> g_lastNotice{0};

// Returns a shared copy, so the sink is called outside the mutex and stays alive even if another
// thread replaces it meanwhile.
std::shared_ptr<MessageSink> Sink() {
    std::lock_guard<std::mutex> l(g_messageMutex);
    return g_sink;
}

}  // namespace

std::shared_ptr<MessageSink> SetMessageSink(std::shared_ptr<MessageSink> sink) {
    std::lock_guard<std::mutex> l(g_messageMutex);
    std::swap(g_sink, sink);
    return sink;
}

int ShowBox(const Box& box) {
    if (std::shared_ptr<MessageSink> sink = Sink()) return sink->Show(box);
    LogLine("[" + box.title + "] " + box.text);
    return box.defaultAnswer;
}

// The increment comes first, so numbering starts at 1 and 0 stays free for "no notice".
uint64_t NewNoticeId() { return ++g_lastNotice; }

void WithdrawNotice(uint64_t notice) {
    if (notice == 0) return;
    if (std::shared_ptr<MessageSink> sink = Sink()) sink->Withdraw(notice);
}

void WithdrawNotices() {
    if (std::shared_ptr<MessageSink> sink = Sink()) sink->WithdrawAll();
}

int YesNo(const std::string& text, const std::string& title) {
    return ShowBox({BoxKind::YesNo, text, title, 1});
}

int Recorder::Show(const Box& box) {
    std::lock_guard<std::mutex> l(m_);
    boxes_.push_back(box);
    if (!box.wait || answers_.empty()) return box.defaultAnswer;
    int a = answers_.front();
    answers_.pop_front();
    return a;
}

}  // namespace tervan
