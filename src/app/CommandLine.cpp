/*
 * Turns the program's arguments into AppOptions, checking each value as it is read and the pairing
 * of --camera with --family at the end, and judges from the environment whether a window can be
 * shown at all. Qt's own options are recognised so they pass without an unknown-argument error,
 * and only the -platform value is kept, because DisplayAvailable needs it before Qt starts.
 */
#include "app/CommandLine.h"

#include "station/CameraChoice.h"
#include "station/RecordSizeChoice.h"
#include "platform/Translate.h"

#include <cstdlib>
#include <sstream>
#include <string_view>

namespace {

// Qt's own command-line options, which QApplication takes out of the arguments; with one dash or two.
bool IsToolkitOption(const std::string& arg, bool& takesValue) {
    static constexpr std::string_view withValue[] = {
        "platform",     "platformpluginpath", "platformtheme", "plugin",     "display",
        "geometry",     "qwindowgeometry",    "style",         "stylesheet", "title",
        "qwindowtitle", "qwindowicon",        "session",       "name",       "qmljsdebugger"};
    static constexpr std::string_view flags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    // Both -platform=xcb and --platform xcb come down to the bare name platform: the dashes come
    // off here and any =value below; a lone "-" leaves an empty name that matches nothing.
    std::string_view name(arg);
    if (name.starts_with("--"))
        name.remove_prefix(2);
    else if (name.starts_with("-"))
        name.remove_prefix(1);
    else
        return false;
    if (name.find('=') != std::string_view::npos)
        name = name.substr(0, name.find('='));
    for (std::string_view option : withValue)
        if (name == option) {
            // A value joined by '=' is already inside arg; otherwise the caller must take the next
            // argument, so -style=fusion sets false and -style fusion sets true.
            takesValue = arg.find('=') == std::string::npos;
            return true;
        }
    for (std::string_view option : flags)
        if (name == option) {
            takesValue = false;
            return true;
        }
    return false;
}

} // namespace

AppOptions ParseCommandLine(const std::vector<std::string>& args) {
    AppOptions options;
    bool familyGiven = false;
    // The first faulty argument ends parsing with its error, and the arguments after it are never
    // read; a repeated option overwrites the earlier value.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version" || arg == "-v") {
            options.version = true;
        } else if (arg == "--demo") {
            options.demo = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--media") {
            // An empty following argument counts as missing, so --media "" is an error rather than
            // an empty folder, which the window takes as none given.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                options.error = Tr("--media needs a folder");
                return options;
            }
            options.mediaFolder = args[++i];
        } else if (arg == "--record-size") {
            // Checked with ParseRecordSize here but stored as the text given.
            if (i + 1 >= args.size() || !ParseRecordSize(args[i + 1])) {
                options.error = Tr("--record-size must be camera or 640x480");
                return options;
            }
            options.recordSize = args[++i];
        } else if (arg == "--camera" || arg == "--family") {
            if (i + 1 >= args.size()) {
                options.error = Fill(Tr("%1 needs a value"), {arg});
                return options;
            }
            const std::string& value = args[++i];
            if (arg == "--camera") {
                if (!IsIpv4Address(value)) {
                    options.error = Fill(Tr("--camera needs an IPv4 address, not '%1'"), {value});
                    return options;
                }
                options.cameraHost = value;
            } else {
                int family = -1;
                if (!ParseFamily(value, family)) {
                    options.error = Fill(Tr("--family must be 5, 6, 8 or 9, not '%1'"), {value});
                    return options;
                }
                options.family = family;
                familyGiven = true;
            }
        } else if (bool takesValue = false; IsToolkitOption(arg, takesValue)) {
            // For -platform=wayland the value is what follows the first '='; for -platform wayland
            // it is replaced by the next argument below.
            std::string value =
                arg.find('=') == std::string::npos ? std::string() : arg.substr(arg.find('=') + 1);
            if (takesValue) {
                if (i + 1 >= args.size()) {
                    options.error = Fill(Tr("%1 needs a value"), {arg});
                    return options;
                }
                value = args[++i];
            }
            // Only -platform itself is kept; platformpluginpath and platformtheme contain the same
            // word, so they are excluded by name.
            if (arg.find("platform") != std::string::npos &&
                arg.find("platformpluginpath") == std::string::npos &&
                arg.find("platformtheme") == std::string::npos)
                options.platform = value;
        } else {
            options.error = Fill(Tr("unknown argument '%1'"), {arg});
            return options;
        }
    }
    // --help and --version answer without a camera, so the pairing checks below do not stop them.
    if (options.help || options.version)
        return options;
    if (options.cameraHost.empty() != !familyGiven)
        options.error = Tr("--camera and --family go together");
    else if (options.demo && familyGiven)
        options.error = Tr("--demo and --camera exclude each other");
    return options;
}

std::string UsageText() {
    // The whole text is one catalogue entry, so a translation replaces it as a block.
    return Tr("Usage: vindrel [--demo | --camera HOST --family N] [--media DIR] [--record-size SIZE]\n"
           "\n"
           "Shows, photographs and records the live video of a Wi-Fi camera. Without options it finds\n"
           "the camera from the wireless adapter's address when Start is pressed.\n"
           "\n"
           "  --demo            stream from the built-in camera simulator on 127.0.0.1\n"
           "  --camera HOST     skip discovery and use the camera at this IPv4 address\n"
           "  --family N        the camera's family: 5 (H.264 over TCP), 6 or 8 (JPEG over UDP),\n"
           "                    9 (JPEG over TCP)\n"
           "  --media DIR       save photos and recordings in DIR (created when missing)\n"
           "  --record-size SIZE  record at 640x480 (20 pictures a second, small files) or at the camera's\n"
           "                    own size and pace (camera) in this run\n"
           "  --verbose         print diagnostic lines (as does VINDREL_DEBUG=1)\n"
           "  -h, --help        show this text\n"
           "  -v, --version     show the version\n"
           "\n"
           "Photos and recordings go to the folder \"media\" under the current directory, or to the\n"
           "one chosen with \"Media folder...\" in the window's context menu, which is remembered.\n");
}

bool DisplayAvailable(const std::string& platformOption) {
    // A variable set to an empty string counts as unset.
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    std::string platforms = platformOption;
    if (platforms.empty() && set("QT_QPA_PLATFORM"))
        platforms = std::getenv("QT_QPA_PLATFORM");
    // With no platform named, either display server's variable will do.
    if (platforms.empty())
        return set("DISPLAY") || set("WAYLAND_DISPLAY");
    // A list such as "wayland;xcb" is tried in turn; "name:options" carries options.
    std::istringstream list(platforms);
    std::string entry;
    // Entries are tried in order and the first usable one answers. With "wayland;xcb" and only
    // DISPLAY set, wayland fails and xcb returns true. An empty entry, as from a trailing ';', is
    // skipped, and false means no entry could start.
    while (std::getline(list, entry, ';')) {
        const std::string name = entry.substr(0, entry.find(':'));
        if (name == "xcb") {
            if (set("DISPLAY"))
                return true;
        } else if (name.starts_with("wayland")) {
            if (set("WAYLAND_DISPLAY"))
                return true;
        } else if (!name.empty()) {
            return true; // offscreen, vnc, eglfs, linuxfb, ...: Qt finds out for itself
        }
    }
    return false;
}
