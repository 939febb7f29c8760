// The connected renderer's volume and mute in the window and the tray menu.
#include "app/QtServerDemo.h"

#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include "app/TrayMenu.h"
#include "controller/MediaControl.h"
#include "controller/RendererVolume.h"

void QtServerDemo::connectVolumeControls() {
    RendererVolume *volume = mediaController ? mediaController->rendererVolume() : nullptr;
    if (volume != nullptr) {
        // Emitted on UPnP threads too: the automatic connection queues it here.
        connect(volume, &RendererVolume::changed, this, &QtServerDemo::showRendererVolume);
        // A drag sends once, where it ends; keys, wheel and clicks at once.
        connect(ui.volumeSlider, &QSlider::valueChanged, this, [this](int percent) {
            if (!ui.volumeSlider->isSliderDown())
                userSetVolume(percent);
        });
        connect(ui.volumeSlider, &QSlider::sliderReleased, this,
                [this] { userSetVolume(ui.volumeSlider->value()); });
        connect(ui.muteBtn, &QPushButton::clicked, this, &QtServerDemo::userSetMute);
        tray->volumeMenu().onChosen([this](int percent) { userSetVolume(percent); },
                                    [this](bool muted) { userSetMute(muted); });
    }
    showRendererVolume();
}

void QtServerDemo::showRendererVolume() {
    RendererVolume *volume = mediaController ? mediaController->rendererVolume() : nullptr;
    const bool connected = volume != nullptr && !volume->renderer().isEmpty();
    const std::optional<int> percent = connected ? volume->volume() : std::nullopt;
    const std::optional<bool> muted = connected ? volume->muted() : std::nullopt;
    {
        // What the renderer tells is shown, not sent back.
        const QSignalBlocker sliderQuiet(ui.volumeSlider);
        const QSignalBlocker buttonQuiet(ui.muteBtn);
        ui.volumeSlider->setEnabled(connected);
        // A drag in progress is the user's; the renderer's word waits for its end.
        if (percent && !ui.volumeSlider->isSliderDown())
            ui.volumeSlider->setValue(*percent);
        ui.muteBtn->setEnabled(connected);
        ui.muteBtn->setChecked(muted.value_or(false));
    }
    if (tray)
        tray->volumeMenu().show(connected, percent, muted);
}

void QtServerDemo::userSetVolume(int percent) {
    RendererVolume *volume = mediaController ? mediaController->rendererVolume() : nullptr;
    // Not sent: the controls go back to what is known.
    if (volume == nullptr || !volume->setVolume(percent))
        showRendererVolume();
}

void QtServerDemo::userSetMute(bool muted) {
    RendererVolume *volume = mediaController ? mediaController->rendererVolume() : nullptr;
    if (volume == nullptr || !volume->setMuted(muted))
        showRendererVolume();
}
