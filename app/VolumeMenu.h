#pragma once

#include <array>
#include <functional>
#include <optional>

class QAction;
class QActionGroup;
class QMenu;
class QWidget;

// The tray menu's volume entries: "&Mute" and a "&Volume" submenu of steps,
// showing the connected renderer's values and disabled with none. What the
// user picks goes to the handlers; the entries change only through show().
// Children of the window; GUI thread only.
class VolumeMenu {
public:
    static constexpr std::array<int, 5> kSteps{100, 75, 50, 25, 10};  // per cent, loudest first

    explicit VolumeMenu(QWidget *window);
    VolumeMenu(const VolumeMenu &) = delete;
    VolumeMenu &operator=(const VolumeMenu &) = delete;

    void addTo(QMenu *menu);
    void onChosen(std::function<void(int percent)> volumeChosen, std::function<void(bool muted)> muteChosen);
    // Unknown values show no step ticked, mute unticked.
    void show(bool rendererConnected, std::optional<int> percent, std::optional<bool> muted);

    [[nodiscard]] QAction *muteAction() const { return mute_; }
    [[nodiscard]] QMenu *stepsMenu() const { return steps_; }

private:
    QAction *const mute_;
    QMenu *const steps_;
    QActionGroup *const stepGroup_;
    std::function<void(int)> volumeChosen_;
    std::function<void(bool)> muteChosen_;
};
