#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <utility>

// Plays the user who closes every message box the moment it shows, and
// notes its text: the window's boxes run modally until someone closes them.
class MessageBoxCloser {
public:
    MessageBoxCloser() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts_.append(box->text());
                box->done(QMessageBox::Ok);
            }
        });
        timer_.start(10);
    }

    // The texts shown since the last call.
    [[nodiscard]] QStringList takeTexts() { return std::exchange(texts_, {}); }

private:
    QTimer timer_;
    QStringList texts_;
};
