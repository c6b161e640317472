#pragma once

// Shared by the widget tests (they run under the offscreen platform): a QApplication main in an
// isolated environment, and ways to act on the modal dialog a call is about to run.

#include "testenvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>
#include <memory>

#define TARN_ISOLATED_WIDGET_TEST_MAIN(TestObject)                                                 \
    TARN_ISOLATED_TEST_MAIN_WITH(QApplication, TestObject)

// The watches of whenModal() not yet ended.
inline QList<QPointer<QTimer>>& modalWatches()
{
    static QList<QPointer<QTimer>> watches;
    return watches;
}

// Ends every watch still waiting, so none outlives the test (and the variables it writes to).
// Call it from the test's cleanup() in every test that uses whenModal or answerNextMessageBox.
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

// What a message box showed before the test answered it.
struct SeenMessageBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool seen = false;
};

// Answers the next message box that opens (they run modally, so the test cannot click them
// afterwards) with `button` (rejecting it when it has no such button), recording what it showed.
inline void answerNextMessageBox(QMessageBox::StandardButton button, SeenMessageBox* seen)
{
    whenModal<QMessageBox>([button, seen](QMessageBox* box) {
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->seen = true;
        if (QAbstractButton* answer = box->button(button))
            answer->click();
        else
            box->reject();
    });
}

// A JSON object written in the test.
inline QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// A named child widget of a form; the test cannot go on without it.
template <typename T> T* child(const QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// The two cells of each row of a two-column table, "<first> | <second>".
inline QStringList tableTexts(const QTableWidget* table)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* first = table->item(row, 0);
        const QTableWidgetItem* second = table->item(row, 1);
        texts.append((first ? first->text() : QString()) + QStringLiteral(" | ")
            + (second ? second->text() : QString()));
    }
    return texts;
}
