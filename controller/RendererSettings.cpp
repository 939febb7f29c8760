/*
 * Reads a renderer's limits from the settings and lays them over the limits its row in the
 * renderer rules gives. rendererLimits finds the row and passes its limits, or empty ones, to
 * limitsWithSettings, which checks rate, bits and resource separately: a value that passes
 * replaces the incoming one, a refused one is printed together with what stays in force. The text
 * helpers serve both those messages and describeLimits. The settings mutex defined here is shared
 * with the other controller code that opens the same settings.
 */
#include "controller/RendererSettings.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <QSettings>
#include <QString>

namespace {

constexpr unsigned kLowestRate = 8000;
constexpr unsigned kHighestRate = 768000;

// The UUID becomes part of a settings path, where a slash would open a deeper group and an empty
// name would leave "Renderers/" alone. The ranges are compared directly, so the locale has no say
// in what counts as a letter.
bool safeGroupName(std::string_view uuid) {
    if (uuid.empty()) return false;
    for (const char c : uuid) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '-' && c != '_' && c != '.' && c != ':') return false;
    }
    return true;
}

void refuse(const QString &key, const QString &value, const char *expected, const std::string &kept) {
    std::printf("Renderer setting %s: \"%s\" is not %s; keeping %s\n", key.toUtf8().constData(),
                value.toUtf8().constData(), expected, kept.c_str());
    std::fflush(stdout);
}

std::string rateText(const std::optional<std::uint32_t> &rate) {
    return rate ? std::to_string(*rate) + " Hz" : "no rate limit";
}

std::string bitsText(const std::optional<unsigned> &bits) {
    return bits ? std::to_string(*bits) + " bits" : "no sample size limit";
}

std::string resourceText(upnp::PreferredResource resource) {
    switch (resource) {
    case upnp::PreferredResource::Wav:
        return "WAV";
    case upnp::PreferredResource::L16:
        return "L16";
    case upnp::PreferredResource::Any:
        break;
    }
    return "any resource";
}

}  // namespace

// Created on the first call, which C++ makes thread-safe. The mutex is not recursive: code that
// holds it must not call limitsWithSettings, which takes it too.
std::mutex &controllerSettingsLock() {
    static std::mutex lock;
    return lock;
}

// The limits come in by value, so changing them here leaves the row in the renderer rules as it
// was.
upnp::RendererLimits limitsWithSettings(std::string_view uuid, upnp::RendererLimits limits) {
    if (!safeGroupName(uuid)) return limits;
    const std::lock_guard lock(controllerSettingsLock());
    QSettings settings(QStringLiteral("Halvern"), QStringLiteral("Veltrane"));
    const QString group = QStringLiteral("Renderers/") + QString::fromLatin1(uuid.data(), static_cast<qsizetype>(uuid.size()));
    settings.beginGroup(group);
    // Reads use the bare names because the group is already open; the full path is built for the
    // messages, so the user can find the entry.
    const auto key = [&](const char *name) { return group + QLatin1Char('/') + QLatin1String(name); };

    if (settings.contains(QStringLiteral("MaxRate"))) {
        const QString text = settings.value(QStringLiteral("MaxRate")).toString().trimmed();
        bool number = false;
        const uint rate = text.toUInt(&number);
        // Text that is no whole number clears the flag and is refused like a number out of range:
        // "44100" passes, "4000" parses but lies below 8000.
        if (number && rate >= kLowestRate && rate <= kHighestRate)
            limits.maxRate = rate;
        else
            refuse(key("MaxRate"), text, "a sample rate from 8000 to 768000 Hz", rateText(limits.maxRate));
    }
    if (settings.contains(QStringLiteral("MaxBits"))) {
        const QString text = settings.value(QStringLiteral("MaxBits")).toString().trimmed();
        bool number = false;
        const uint bits = text.toUInt(&number);
        if (number && (bits == 8 || bits == 16 || bits == 24))
            limits.maxBits = bits;
        else
            refuse(key("MaxBits"), text, "a sample size of 8, 16 or 24 bits", bitsText(limits.maxBits));
    }
    if (settings.contains(QStringLiteral("Resource"))) {
        const QString text = settings.value(QStringLiteral("Resource")).toString().trimmed();
        if (text.compare(QStringLiteral("WAV"), Qt::CaseInsensitive) == 0)
            limits.resource = upnp::PreferredResource::Wav;
        else if (text.compare(QStringLiteral("L16"), Qt::CaseInsensitive) == 0)
            limits.resource = upnp::PreferredResource::L16;
        else
            refuse(key("Resource"), text, "WAV or L16", resourceText(limits.resource));
    }
    return limits;
}

std::string describeLimits(const upnp::RendererLimits &limits) {
    return rateText(limits.maxRate) + ", " + bitsText(limits.maxBits) + ", " + resourceText(limits.resource);
}

RendererRuleAndLimits rendererLimits(std::string_view uuid, const upnp::RendererIdentity &identity) {
    const upnp::RendererRule *rule = upnp::rendererRuleFor(identity);
    return {.rule = rule, .limits = limitsWithSettings(uuid, rule ? rule->limits : upnp::RendererLimits{})};
}
