#include "ui/boxes.h"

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

int ShowLines(const Box& box, const std::vector<std::string>& captions, int icon) {
    std::string text;
    for (const std::string& line : BoxLines(box.text)) text += line + "\n";
    return ShowAlert(AppWindow(), box.title.empty() ? std::string(" ") : box.title, text, "\n", captions, icon);
}

}  // namespace

int WindowBoxes::Show(const Box& box) {
    // The log tells afterwards which box stopped the work, and what it said.
    LogLine("[" + box.title + "] " + box.text);
    int answer = box.defaultAnswer;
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
                answer = ShowLines(box, {"~Ok"}, kIconInformation);
                break;
        }
    });
    return answer;
}

}  // namespace tervan
