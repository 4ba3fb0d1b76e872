// The one process-wide way to show a message box.  The program installs the
// window toolkit's version; tests install a Recorder; with no window at all
// boxes go to the log and take their default answer.  Texts and titles are
// code page 852, as everywhere inside the program.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tervan {

enum class BoxKind {
    Alert,     // the ordinary informational box (ALERTBOX)
    Error,     // the operating system's error box
    YesNo,     // a confirmation with the buttons "Ne" and "Da"; answer 2 is "Da"
};

struct Box {
    BoxKind kind = BoxKind::Alert;
    std::string text;
    std::string title;
    int defaultAnswer = 1;
    // False: a notice that must not hold the work (a fault that lasts):
    // shown without taking the keys, and answered at once with the default.
    bool wait = true;
    // A notice that can be taken back (WithdrawNotice) once what it told of
    // is over: its number from NewNoticeId(); 0 for none.
    uint64_t notice = 0;
    // A notice of a port whose device is not there: taken back by itself
    // once this path (as the file system names it) names something again.
    // Empty for every other box.
    std::string awayPath = {};
};

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Shows the box and returns the answer (1 for OK / "Ne", 2 for "Da").
    virtual int Show(const Box& box) = 0;
    // Takes back the notice shown with that number, when it is still up.
    // Nothing stays up where boxes only go to the log.
    virtual void Withdraw(uint64_t /*notice*/) {}
    // Takes back every notice with a number that is still up.
    virtual void WithdrawAll() {}
};

// Installs a sink; nullptr restores the logging default.  Returns the previous one.
std::shared_ptr<MessageSink> SetMessageSink(std::shared_ptr<MessageSink> sink);

int ShowBox(const Box& box);
// A number for a notice that is to be taken back later; never 0, never the
// same twice in a process.
uint64_t NewNoticeId();
// Takes back the notice of that number (0: nothing).
void WithdrawNotice(uint64_t notice);
// Takes back every notice with a number that is still up (what they told of
// no longer concerns anyone: supervision was stopped).
void WithdrawNotices();
inline int Alert(const std::string& text, const std::string& title = "") {
    return ShowBox({BoxKind::Alert, text, title, 1});
}
inline int ErrorBox(const std::string& text, const std::string& title) {
    return ShowBox({BoxKind::Error, text, title, 1});
}
// "Pažnja" in code page 852 is the default title of confirmations.
int YesNo(const std::string& text, const std::string& title);

// Keeps every box and answers from a script (default answer when it runs
// out, and always for a box that does not wait).
class Recorder : public MessageSink {
public:
    int Show(const Box& box) override;
    void Withdraw(uint64_t notice) override { std::lock_guard<std::mutex> l(m_); withdrawn_.push_back(notice); }
    void Answer(int a) { std::lock_guard<std::mutex> l(m_); answers_.push_back(a); }
    std::vector<Box> Boxes() const { std::lock_guard<std::mutex> l(m_); return boxes_; }
    // The numbers of the notices taken back, in order.
    std::vector<uint64_t> Withdrawn() const { std::lock_guard<std::mutex> l(m_); return withdrawn_; }
    void Clear() { std::lock_guard<std::mutex> l(m_); boxes_.clear(); withdrawn_.clear(); }

private:
    mutable std::mutex m_;
    std::vector<Box> boxes_;
    std::vector<uint64_t> withdrawn_;
    std::deque<int> answers_;
};

// Installs a Recorder for the lifetime of this object.
class ScopedRecorder {
public:
    ScopedRecorder() : rec_(std::make_shared<Recorder>()), prev_(SetMessageSink(rec_)) {}
    ~ScopedRecorder() { SetMessageSink(prev_); }
    Recorder& operator*() { return *rec_; }
    Recorder* operator->() { return rec_.get(); }

private:
    std::shared_ptr<Recorder> rec_;
    std::shared_ptr<MessageSink> prev_;
};

}  // namespace tervan
