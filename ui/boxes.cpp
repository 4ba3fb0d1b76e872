#include "ui/boxes.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <sys/stat.h>

#include <map>

#include "base/log.h"
#include "ui/alert.h"
#include "ui/layer.h"
#include "ui/winapi.h"

namespace tervan {

std::vector<std::string> BoxLines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

namespace {

std::string Joined(const Box& box) {
    std::string text;
    for (const std::string& line : BoxLines(box.text)) text += line + "\n";
    return text;
}

std::string TitleOf(const Box& box) { return box.title.empty() ? std::string(" ") : box.title; }

// The notices on screen that can be taken back, by number.  On the
// user-interface thread only.
std::map<uint64_t, QPointer<TAlert>>& Notices() {
    static std::map<uint64_t, QPointer<TAlert>> notices;
    return notices;
}

// The icon of an ordinary box says what its title says: an error
// ("Greška [...]", and the one title spelt "Grečka") gets the stop icon, a
// warning ("Upozorenje") the warning icon, every other box the
// information icon.
int AlertIcon(const Box& box) {
    const std::string& t = box.title;
    if (t.rfind("Gre\xE7ka", 0) == 0 || t.rfind("Gre\x9F" "ka", 0) == 0) return kIconError;
    if (t.rfind("Upozorenje", 0) == 0) return kIconWarning;
    return kIconInformation;
}

// A notice of a port whose device is not there says what is no longer
// true once the device is back: it closes then, whether or not anything
// opens the port again.
constexpr int kPortLookMs = 500;

void WatchForPort(TAlert* shown, const std::string& path) {
    auto* look = new QTimer(shown);
    QObject::connect(look, &QTimer::timeout, shown, [shown, path] {
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0) return;
        LogLine("Serijski port je ponovo prisutan; obave\xE7" "tenje o gre\xE7" "ci porta se zatvara");
        shown->reject();
    });
    look->start(kPortLookMs);
}

int ShowLines(const Box& box, const std::vector<std::string>& captions, int icon) {
    return ShowAlert(AppWindow(), TitleOf(box), Joined(box), "\n", captions, icon);
}

}  // namespace

int WindowBoxes::Show(const Box& box) {
    // The log tells afterwards which box stopped the work, and what it said.
    LogLine("[" + box.title + "] " + box.text);
    int answer = box.defaultAnswer;
    if (!box.wait) {
        // A notice is put up when the user-interface thread is free; the
        // caller goes on at once.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            const std::string title = TitleOf(box), text = Joined(box);
            const int icon = box.kind == BoxKind::Error ? kIconError : AlertIcon(box);
            const uint64_t notice = box.notice;
            const std::string awayPath = box.awayPath;
            QMetaObject::invokeMethod(
                app,
                [title, text, icon, notice, awayPath] {
                    TAlert* shown = ShowNotice(nullptr, title, text, "\n", icon);
                    if (!shown) return;
                    if (!awayPath.empty()) WatchForPort(shown, awayPath);
                    if (notice == 0) return;
                    // Notices closed meanwhile leave empty places behind.
                    std::erase_if(Notices(), [](const auto& n) { return n.second.isNull(); });
                    Notices()[notice] = shown;
                },
                Qt::QueuedConnection);
        }
        return answer;
    }
    // Without a toolkit the box is only in the log, with its default answer.
    RunOnUiThread([&] {
        switch (box.kind) {
            case BoxKind::Error:
                APIMSGBOX(nullptr, box.text, box.title);
                answer = 1;
                break;
            case BoxKind::YesNo:
                answer = ShowLines(box, {"Ne", "Da"}, kIconQuestion);
                break;
            case BoxKind::Alert:
                answer = ShowLines(box, {"~Ok"}, AlertIcon(box));
                break;
        }
    });
    return answer;
}

void WindowBoxes::Withdraw(uint64_t notice) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || notice == 0) return;
    // Queued behind the notice's own showing, which the same caller asked
    // for before.
    QMetaObject::invokeMethod(
        app,
        [notice] {
            const auto it = Notices().find(notice);
            if (it == Notices().end()) return;
            QPointer<TAlert> box = it->second;
            Notices().erase(it);
            if (box) box->reject();
        },
        Qt::QueuedConnection);
}

void WindowBoxes::WithdrawAll() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [] {
            std::map<uint64_t, QPointer<TAlert>> up;
            up.swap(Notices());
            for (auto& [notice, box] : up)
                if (box) box->reject();
        },
        Qt::QueuedConnection);
}

}  // namespace tervan
