#pragma once

#include "testenvironment.h"

#include <QApplication>
#include <QtTest>

// A QTest main for dialog tests: an isolated environment and a QApplication (the tests run under
// the offscreen platform).
#define TARN_ISOLATED_WIDGET_TEST_MAIN(TestObject)                                                 \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        isolateTestEnvironment();                                                                  \
        QApplication app(argc, argv);                                                              \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

// What a message box showed before the test answered it.
struct SeenMessageBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool seen = false;
};

// Answers the next message box that opens (they run modally, so the test cannot click them
// afterwards) with `button`, recording what it showed.
inline void answerNextMessageBox(QMessageBox::StandardButton button, SeenMessageBox* seen)
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, button, seen] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            seen->title = box->windowTitle();
            seen->text = box->text();
            seen->icon = box->icon();
            seen->seen = true;
            poll->deleteLater();
            poll->stop();
            if (QAbstractButton* answer = box->button(button))
                answer->click();
            else
                box->reject();
            return;
        }
    });
    poll->start(10);
}
