#pragma once

#include <QDialog>
#include <QStringList>

#include <cstdint>
#include <optional>

// Whether the window shares its camera's picture with other programs on this computer, and on which ports
// (those of vindrel-capture serve); remembered between runs.
struct ShareSettings {
    bool on = false;
    uint16_t rtspPort = 8554;
    uint16_t httpPort = 8081;
    // Names of this computer that browsers may use for it besides its own (--allow-host).
    QStringList allowedHosts = {};
    bool operator==(const ShareSettings&) const = default;
};

// Why a pair of ports cannot be chosen (the same port twice), next to the HTTP port; empty when it can.
QString SharePortProblem(uint16_t rtspPort, uint16_t httpPort);

// What the user can change when sharing failed at start with these settings: which port another program
// holds, found by trying each; empty when neither is taken now.
QString SharePortAdvice(const ShareSettings& settings);

// Asks whether and where to share the picture; the choice, or nothing when the user cancelled.
std::optional<ShareSettings> AskShareSettings(QWidget* parent, const ShareSettings& current);
