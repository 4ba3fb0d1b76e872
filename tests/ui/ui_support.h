// What the dialog tests share: one QApplication on Qt's offscreen platform
// for the whole test program, and helpers that act on a modal box while it
// waits in its own loop.
#pragma once

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "ui/alert.h"

namespace tervan::testing {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_ui";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

// Calls `act` with the modal box as soon as one is up (polling the event
// loop from a timer, so the call runs inside the box's own loop).
inline void WhenModal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(w);
    });
    timer->start();
}

inline TAlert* AsAlert(QWidget* w) { return dynamic_cast<TAlert*>(w); }

// Turns the event loop until `done` holds (at most a few seconds).
inline bool WaitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 3000);
}

}  // namespace tervan::testing
