#pragma once

// Shared by the widget tests: a QApplication main in an isolated environment, and a way to act
// on the modal dialog a call is about to run.

#include "testenvironment.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

#define TARN_ISOLATED_WIDGETS_TEST_MAIN(TestObject)                                                \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        isolateTestEnvironment();                                                                  \
        QApplication app(argc, argv);                                                              \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

// The watches of whenModal() not yet ended.
inline QList<QPointer<QTimer>>& modalWatches()
{
    static QList<QPointer<QTimer>> watches;
    return watches;
}

// Ends every watch still waiting, so none outlives the test (and the variables it writes to).
// Call it from the test's cleanup().
inline void cancelModalWatches()
{
    for (const QPointer<QTimer>& timer : modalWatches())
        delete timer.data();
    modalWatches().clear();
}

// Runs `act` on the next modal widget of type T once it is shown (polling the event loop the
// modal run serves), then forgets it. Returns a flag that tells whether it ran.
template <typename T>
std::shared_ptr<bool> whenModal(std::function<void(T*)> act, int timeoutMs = 20000)
{
    auto ran = std::make_shared<bool>(false);
    auto timer = new QTimer();
    modalWatches().append(timer);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act, ran, started, timeoutMs]() {
        if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
            if (widget->isVisible()) {
                timer->stop();
                timer->deleteLater();
                *ran = true;
                act(widget);
                return;
            }
        }
        if (started->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return ran;
}
