#include "app/VolumeMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QMenu>
#include <QWidget>

#include <utility>

namespace {

QString translated(const char *text) { return QCoreApplication::translate("QtServerDemo", text); }

}  // namespace

VolumeMenu::VolumeMenu(QWidget *window)
    : mute_(new QAction(translated("&Mute"), window)),
      steps_(new QMenu(translated("&Volume"), window)),
      stepGroup_(new QActionGroup(window)) {
    mute_->setCheckable(true);
    // A volume between the steps ticks none of them.
    stepGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const int percent : kSteps) {
        QAction *step = steps_->addAction(translated("%1 %").arg(percent));
        step->setCheckable(true);
        step->setData(percent);
        stepGroup_->addAction(step);
    }
    // triggered, not toggled: only the user's picks go out.
    QObject::connect(mute_, &QAction::triggered, window, [this](bool checked) {
        if (muteChosen_) muteChosen_(checked);
    });
    QObject::connect(stepGroup_, &QActionGroup::triggered, window, [this](QAction *step) {
        if (volumeChosen_) volumeChosen_(step->data().toInt());
    });
    show(false, std::nullopt, std::nullopt);
}

void VolumeMenu::addTo(QMenu *menu) {
    menu->addAction(mute_);
    menu->addMenu(steps_);
}

void VolumeMenu::onChosen(std::function<void(int)> volumeChosen, std::function<void(bool)> muteChosen) {
    volumeChosen_ = std::move(volumeChosen);
    muteChosen_ = std::move(muteChosen);
}

void VolumeMenu::show(bool rendererConnected, std::optional<int> percent, std::optional<bool> muted) {
    mute_->setEnabled(rendererConnected);
    mute_->setChecked(rendererConnected && muted.value_or(false));
    steps_->setEnabled(rendererConnected);
    steps_->menuAction()->setText(rendererConnected && percent ? translated("&Volume (%1 %)").arg(*percent)
                                                               : translated("&Volume"));
    for (QAction *step : stepGroup_->actions())
        step->setChecked(rendererConnected && percent && step->data().toInt() == *percent);
}
