#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <functional>

// Exit code of an event loop that nothing quit in time.
inline constexpr int kEventLoopTimedOut = 99;

// Runs the application's event loop, calling start from it, until something
// quits the loop or five seconds pass; returns the loop's exit code.
inline int runEventLoop(const std::function<void()> &start) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(kEventLoopTimedOut); });
    guard.start(5000);
    QTimer::singleShot(0, &guard, start);
    return QCoreApplication::exec();
}
