#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include "playback/PlaybackControl.h"

// What the main window and the capture thread ask of the media controller.
// VAD_MediaController is the real one; the window's tests drive a double.
// Threads and locks: docs/threads.md.
class MediaControl : public QObject, public PlaybackControl {
    Q_OBJECT

public:
    using QObject::QObject;

    // Renderer UUID -> friendly name, ordered by UUID.
    [[nodiscard]] virtual QMap<QString, QString> availableRenderers() = 0;
    // True when the UUID names a registered renderer, which becomes the current one.
    virtual bool selectRenderer(const QString &uuid) = 0;
    virtual void setReady(bool ready) = 0;
    // True when the system's own media server was found.
    virtual bool selectOwnMediaServer() = 0;

signals:
    // Emitted on a UPnP thread whenever the registry may have changed. The
    // spelling is the system's own and stays.
    void availableRenderersShanged();
};
