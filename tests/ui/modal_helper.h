#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

// A modal run blocks the test's call, so what the test does inside it runs from a
// timer: act is called with each modal widget that is up until it returns true.
inline void WhenModal(std::function<bool(QWidget*)> act, int periodMs = 10) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && act(modal)) timer->deleteLater();
    });
    timer->start(periodMs);
}
