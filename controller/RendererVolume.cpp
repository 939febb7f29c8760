/*
 * Holds the connected renderer's volume and mute in memory, and the user's choices for each
 * renderer in the settings. On connection the stored choices are sent before the current values
 * are asked for, so the answers can reflect them. A value set by the user is sent, stored and then
 * passed to the same method that takes the renderer's reports, which gives memory one update path.
 * lock_ is released before any signal, settings access or action.
 */
#include "controller/RendererVolume.h"

#include <algorithm>

#include <QSettings>
#include <QUrl>

#include "controller/RendererSettings.h"

namespace {

// Encoding turns a slash in the UUID into %2F, so it cannot open a subgroup.
QString settingKey(const char *group, const QString &uuid) {
    return QString::fromLatin1(group) + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(uuid));
}

// A settings object for each read or write, so another writer's value is seen.
QSettings settings() { return QSettings(QStringLiteral("Halvern"), QStringLiteral("Veltrane")); }

}  // namespace

RendererVolume::RendererVolume(Actions &actions, QObject *parent) : QObject(parent), actions_(actions) {}

// A missing entry is an invalid QVariant, whose toInt clears the flag, so it ends as nullopt just
// like text that is no number.
std::optional<int> RendererVolume::rememberedVolume(const QString &uuid) {
    bool isNumber = false;
    const std::lock_guard lock(controllerSettingsLock());
    const int percent = settings().value(settingKey(kVolumeGroup, uuid)).toInt(&isNumber);
    // A hand-edited value out of range is no choice of the user's.
    if (!isNumber || percent < 0 || percent > 100) return std::nullopt;
    return percent;
}

std::optional<bool> RendererVolume::rememberedMute(const QString &uuid) {
    QVariant value;
    {
        const std::lock_guard lock(controllerSettingsLock());
        value = settings().value(settingKey(kMuteGroup, uuid));
    }
    if (!value.isValid()) return std::nullopt;
    const QString text = value.toString();
    // Compared as text because QVariant's toBool would take nearly any other string for true; here
    // a misspelt value counts as no choice.
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
    return std::nullopt;
}

void RendererVolume::rendererConnected(const QString &uuid) {
    {
        const std::lock_guard lock(lock_);
        const std::string connected = uuid.toStdString();
        // The same renderer connecting again keeps its known values; for another one they are
        // cleared, or it would show its predecessor's until it answered.
        if (renderer_ != connected) {
            volume_.reset();
            muted_.reset();
        }
        renderer_ = connected;
    }
    emit changed();
    if (uuid.isEmpty()) return;
    const std::optional<int> volume = rememberedVolume(uuid);
    const std::optional<bool> muted = rememberedMute(uuid);
    // The renderer keeps its own volume unless the user chose one for it.
    if (volume) (void)actions_.sendVolume(*volume);
    if (muted) (void)actions_.sendMute(*muted);
    (void)actions_.askVolumeAndMute();  // no answer leaves them unknown
}

void RendererVolume::volumeReported(const QString &uuid, int percent) {
    percent = std::clamp(percent, 0, 100);
    {
        const std::lock_guard lock(lock_);
        // An unset optional equals no number, so the first report is stored and signalled even
        // when it is 0.
        if (uuid.isEmpty() || uuid.toStdString() != renderer_ || volume_ == percent) return;
        volume_ = percent;
    }
    // Emitted after the lock is released: a directly connected slot that calls volume() would
    // otherwise block on lock_.
    emit changed();
}

void RendererVolume::muteReported(const QString &uuid, bool muted) {
    {
        const std::lock_guard lock(lock_);
        if (uuid.isEmpty() || uuid.toStdString() != renderer_ || muted_ == muted) return;
        muted_ = muted;
    }
    emit changed();
}

bool RendererVolume::setVolume(int percent) {
    percent = std::clamp(percent, 0, 100);
    // The UUID is read once, so the stored value and the report name the same renderer; if another
    // has connected since, volumeReported drops the report.
    const QString uuid = renderer();
    if (uuid.isEmpty() || !actions_.sendVolume(percent)) return false;
    {
        const std::lock_guard lock(controllerSettingsLock());
        settings().setValue(settingKey(kVolumeGroup, uuid), percent);
    }
    volumeReported(uuid, percent);
    return true;
}

bool RendererVolume::setMuted(bool muted) {
    const QString uuid = renderer();
    if (uuid.isEmpty() || !actions_.sendMute(muted)) return false;
    {
        const std::lock_guard lock(controllerSettingsLock());
        settings().setValue(settingKey(kMuteGroup, uuid), muted);
    }
    muteReported(uuid, muted);
    return true;
}

QString RendererVolume::renderer() const {
    const std::lock_guard lock(lock_);
    return QString::fromStdString(renderer_);
}

std::optional<int> RendererVolume::volume() const {
    const std::lock_guard lock(lock_);
    return volume_;
}

std::optional<bool> RendererVolume::muted() const {
    const std::lock_guard lock(lock_);
    return muted_;
}
