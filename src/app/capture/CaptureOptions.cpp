/*
 * Turns the capture tool's argument list into CaptureOptions and builds its usage text.
 * ParseCaptureCommandLine maps the first argument to a CaptureCommand by its index in
 * kCommandNames. It then looks up each option in kOptionSpecs, whose bit mask says which commands
 * accept it. Paths, ports and seconds are stored through the spec's member pointers; every other
 * option is handled by name in TakeValue. CheckTogether then rejects conflicting combinations. The
 * first error, prefixed with the command, is left in options.error for the caller.
 */
#include "app/capture/CaptureOptions.h"

#include "capture/Retention.h"
#include "station/CameraChoice.h"
#include "station/RecordSizeChoice.h"
#include "platform/Translate.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <regex>

namespace {

bool ParseSeconds(const std::string& text, double& seconds) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The empty check is needed because strtod on "" stops at the start, which already equals the
    // end. "2.5" gives 2.5, "2s" fails because 's' is left over, and "inf" or "nan" fail isfinite.
    // Zero passes here; TakeValue decides where zero is allowed.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) || value < 0 || value > 1e7)
        return false;
    seconds = value;
    return true;
}

bool ParseWhole(const std::string& text, long low, long high, long& number) {
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no leading '+' or spaces and reports overflow through ec. "8554" gives
    // 8554, "8554x" fails because it stops short, and "70000" fails the port range. On failure,
    // number is left untouched.
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    number = value;
    return true;
}

// A host name as a Host header gives it: letters, digits, dots and dashes; or an IP address.
bool IsHostName(const std::string& text) {
    // Rejects an empty name, one longer than 253 characters, or one starting with '.' or '-'. A
    // dotted IPv4 address passes as well, since it is only digits and dots.
    return !text.empty() && text.size() <= 253 && text.front() != '.' && text.front() != '-' &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

bool IsIpAddress(const std::string& text) {
    // The 16-byte buffer is large enough for an IPv6 address. Only the result is used. IPv4 is
    // tried first, then IPv6.
    std::array<unsigned char, 16> address{};
    return inet_pton(AF_INET, text.c_str(), address.data()) == 1 || inet_pton(AF_INET6, text.c_str(), address.data()) == 1;
}

// By CaptureCommand.
constexpr const char* kCommandNames[] = {"", "probe", "photo", "record", "frames", "serve", "webcam"};

constexpr unsigned Bit(CaptureCommand command) {
    // Each command has one bit at its index in kCommandNames; "record" at index 3 gives 1 << 3 =
    // 8.
    return 1u << static_cast<unsigned>(command);
}
// Every bit is set, so any command accepts the option.
constexpr unsigned kAll = ~0u;
constexpr unsigned kServe = Bit(CaptureCommand::Serve);
// Options for commands that write media files, photo and record.
constexpr unsigned kFiles = Bit(CaptureCommand::Photo) | Bit(CaptureCommand::Record);

// Each option, the commands that take it, and where a plain value of it goes (a path, a port or seconds);
// the others are read one by one.
struct OptionSpec {
    const char* name;
    unsigned commands;
    // Each table entry sets at most one of these. TakeValue tests path, then port, then seconds,
    // and falls back to matching the name when none is set.
    std::string CaptureOptions::*path = nullptr;
    uint16_t CaptureOptions::*port = nullptr;
    double CaptureOptions::*seconds = nullptr;
};
// Searched linearly by exact name. "-o" and "--output" both store into output. Entries without a
// member pointer are read by name in TakeValue, except --demo and --json, which the parse loop
// sets as flags.
const OptionSpec kOptionSpecs[] = {
    {"--demo", kAll},
    {"--camera", kAll},
    {"--family", kAll},
    {"--command-port", kAll, nullptr, &CaptureOptions::commandPort},
    {"--stream-port", kAll, nullptr, &CaptureOptions::streamPort},
    {"--udp-port", kAll, nullptr, &CaptureOptions::udpPort},
    {"--timeout", kAll, nullptr, nullptr, &CaptureOptions::timeout},
    {"--media", kFiles, &CaptureOptions::media},
    {"-o", kFiles, &CaptureOptions::output},
    {"--output", kFiles, &CaptureOptions::output},
    {"--after", Bit(CaptureCommand::Photo), nullptr, nullptr, &CaptureOptions::after},
    {"--seconds", Bit(CaptureCommand::Probe) | Bit(CaptureCommand::Record) | kServe | Bit(CaptureCommand::Webcam),
     nullptr, nullptr, &CaptureOptions::seconds},
    {"--record-size", Bit(CaptureCommand::Record) | kServe},
    {"--record-to", kServe, &CaptureOptions::recordTo},
    {"--pre-record", kServe, nullptr, nullptr, &CaptureOptions::preRecord},
    {"--every", Bit(CaptureCommand::Frames), nullptr, nullptr, &CaptureOptions::every},
    {"--dir", Bit(CaptureCommand::Frames) | Bit(CaptureCommand::Record), &CaptureOptions::dir},
    {"--segment", Bit(CaptureCommand::Record) | kServe},
    {"--keep-for", Bit(CaptureCommand::Record) | kServe},
    {"--keep-free", Bit(CaptureCommand::Record) | kServe},
    {"--count", Bit(CaptureCommand::Frames)},
    {"--json", Bit(CaptureCommand::Probe)},
    {"--rtsp-port", kServe, nullptr, &CaptureOptions::rtspPort},
    {"--http-port", kServe, nullptr, &CaptureOptions::httpPort},
    {"--max-clients", kServe},
    {"--listen", kServe},
    {"--password-file", kServe, &CaptureOptions::passwordFile},
    {"--tls-cert", kServe, &CaptureOptions::tlsCertificate},
    {"--tls-key", kServe, &CaptureOptions::tlsKey},
    {"--allow-host", kServe},
    {"--allow-origin", kServe},
    {"--v4l2", Bit(CaptureCommand::Webcam), &CaptureOptions::v4l2},
};

// Takes the value of option spec into options; empty, or what is wrong with it.
std::string TakeValue(const OptionSpec& spec, const std::string& value, CaptureOptions& options) {
    // For example, "--segment 0.5" returns "--segment needs a number of seconds of at least 1, not
    // '0.5'".
    const std::string arg = spec.name;
    long number = 0;
    if (spec.path) {
        // Any non-empty path is taken as given; nothing checks whether it exists.
        if (value.empty())
            return Fill(Tr("%1 needs a path"), {arg});
        options.*spec.path = value;
    } else if (spec.port) {
        if (!ParseWhole(value, 1, 65535, number))
            return Fill(Tr("%1 needs a port from 1 to 65535, not '%2'"), {arg, value});
        options.*spec.port = static_cast<uint16_t>(number);
    } else if (spec.seconds) {
        double seconds = 0;
        if (!ParseSeconds(value, seconds))
            return Fill(Tr("%1 needs a number of seconds, not '%2'"), {arg, value});
        // Zero is refused only for --timeout, --every and probe's --seconds. For record, serve and
        // webcam, --seconds 0 means running until a signal, and --after 0 means no wait.
        if (seconds <= 0 && (arg == "--timeout" || arg == "--every" ||
                             (arg == "--seconds" && options.command == CaptureCommand::Probe)))
            return Fill(Tr("%1 needs more than 0 seconds"), {arg});
        options.*spec.seconds = seconds;
    } else if (arg == "--camera") {
        if (!IsIpv4Address(value))
            return Fill(Tr("--camera needs an IPv4 address, not '%1'"), {value});
        options.cameraHost = value;
    } else if (arg == "--family") {
        if (!ParseFamily(value, options.family))
            return Fill(Tr("--family must be 5, 6, 8 or 9, not '%1'"), {value});
    } else if (arg == "--max-clients") {
        // Stored only when the value is a whole number from 1 to 1000, because ParseWhole leaves
        // the target alone on failure.
        if (!ParseWhole(value, 1, 1000, options.maxClients))
            return Fill(Tr("--max-clients needs a whole number from 1 to 1000, not '%1'"), {value});
    } else if (arg == "--listen") {
        if (!IsIpAddress(value))
            return Fill(Tr("--listen needs an IP address of this computer, not '%1'"), {value});
        options.listen = value;
    } else if (arg == "--allow-host") {
        // IsIpAddress accepts IPv6 forms with colons, which IsHostName refuses.
        if (!IsHostName(value) && !IsIpAddress(value))
            return Fill(Tr("--allow-host needs a host name such as camera.home, not '%1'"), {value});
        options.allowHosts.push_back(value);
    } else if (arg == "--allow-origin") {
        // As browsers send it: scheme, host and port, in lower case, without a path.
        static const std::regex origin(R"(https?://([a-z0-9-]+(\.[a-z0-9-]+)*|\[[0-9a-f:.]+\])(:[0-9]{1,5})?/?)",
                                       std::regex::icase);
        if (!std::regex_match(value, origin))
            return Fill(Tr("--allow-origin needs an origin such as https://home.example, not '%1'"), {value});
        std::string lower = value;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.ends_with('/'))
            lower.pop_back();
        options.allowOrigins.push_back(lower);
    } else if (arg == "--record-size") {
        const std::optional<RecordSize> size = ParseRecordSize(value);
        if (!size)
            return Fill(Tr("--record-size must be camera or 640x480, not '%1'"), {value});
        options.recordSize = *size;
        // Records that the size was given, so that serve's later default of Camera does not
        // override it.
        options.recordSizeGiven = true;
    } else if (arg == "--segment") {
        // Parsed directly into the option; values below 1 second, such as 0.5, fail.
        if (!ParseSeconds(value, options.segment) || options.segment < 1)
            return Fill(Tr("--segment needs a number of seconds of at least 1, not '%1'"), {value});
    } else if (arg == "--keep-for") {
        // Stored first and then tested; an empty result means the text could not be parsed.
        options.keepFor = ParseDuration(value);
        if (!options.keepFor)
            return Fill(Tr("--keep-for needs a time such as 7d, 12h, 30m or 90s, not '%1'"), {value});
    } else if (arg == "--keep-free") {
        options.keepFree = ParseByteSize(value);
        if (!options.keepFree)
            return Fill(Tr("--keep-free needs a size such as 2G, 500M or 100k, not '%1'"), {value});
    } else if (arg == "--count") {
        // Accepts 1 to 100000000 photos.
        if (!ParseWhole(value, 1, 100000000, options.count))
            return Fill(Tr("--count needs a whole number of at least 1, not '%1'"), {value});
    }
    // Empty means success. This is also returned for names with no branch, which the parse loop
    // never passes here.
    return {};
}

// What is wrong with the options taken together; empty when nothing.
std::string CheckTogether(const CaptureOptions& options) {
    // Rules are checked in order, and the first failure is the one reported. A family of -1 means
    // none was given, so a host without a family, or a family without a host, fails here.
    if (options.cameraHost.empty() != (options.family == -1))
        return Tr("--camera and --family go together");
    // Because --camera without --family already failed above, a family here means --camera was
    // given alongside --demo.
    if (options.demo && options.family != -1)
        return Tr("--demo and --camera exclude each other");
    if (!options.passwordFile.empty() && options.listen.empty())
        return Tr("--password-file goes with --listen");
    if (options.tlsCertificate.empty() != options.tlsKey.empty())
        return Tr("--tls-cert and --tls-key go together");
    if (options.command == CaptureCommand::Frames && (options.every <= 0 || options.dir.empty()))
        return Tr("--every and --dir are needed");
    // A segmented recording names its own files, so a fixed output file conflicts with it.
    if (options.segment > 0 && !options.output.empty())
        return Tr("-o and --segment exclude each other");
    // Without --segment, record writes a single file, so folder and retention options are refused.
    if (options.command == CaptureCommand::Record && options.segment <= 0 &&
        (!options.dir.empty() || options.keepFor || options.keepFree))
        return Tr("--dir, --keep-for and --keep-free go with --segment");
    // This tests recordSizeGiven rather than recordSize, because serve sets Camera as its default
    // before this check runs.
    if (options.command == CaptureCommand::Serve && options.recordTo.empty() &&
        (options.segment > 0 || options.keepFor || options.keepFree || options.preRecord > 0 ||
         options.recordSizeGiven))
        return Tr("--record-size, --pre-record, --segment, --keep-for and --keep-free go with --record-to");
    if (options.command == CaptureCommand::Serve && options.segment <= 0 && (options.keepFor || options.keepFree))
        return Tr("--keep-for and --keep-free go with --segment");
    // Only the upper bound is checked; ParseSeconds has already refused negative values.
    if (options.preRecord > 60)
        return Tr("--pre-record takes 0 to 60 seconds");
    // Serve's default of Camera satisfies this; it fails only when --record-size 640x480 was
    // given, or for record, whose 640x480 default stays in place.
    if (options.preRecord > 0 && options.recordSize != RecordSize::Camera)
        return Tr("--pre-record needs --record-size camera");
    return {};
}

} // namespace

CaptureOptions ParseCaptureCommandLine(const std::vector<std::string>& args) {
    CaptureOptions options;
    // --help and --version are recognized here only as the first argument, before any command.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        options.help = true;
        return options;
    }
    if (!args.empty() && (args[0] == "--version" || args[0] == "-v")) {
        options.version = true;
        return options;
    }
    if (args.empty()) {
        options.error = Tr("a command is needed: probe, photo, record, frames, serve or webcam");
        return options;
    }
    // The search starts after index 0, so the empty name for None can never match. The found
    // position is the command's value: "photo" is at index 2.
    const auto named = std::find(std::begin(kCommandNames) + 1, std::end(kCommandNames), args[0]);
    if (named == std::end(kCommandNames)) {
        options.error = Fill(Tr("unknown command '%1' (probe, photo, record, frames, serve or webcam)"), {args[0]});
        return options;
    }
    options.command = static_cast<CaptureCommand>(named - std::begin(kCommandNames));
    const std::string command = *named;
    // Set before the options are read, so a later --seconds overrides the default of 3.
    if (options.command == CaptureCommand::Probe)
        options.seconds = 3;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help after the command returns with the command already set, so that command's usage can
        // be shown. Arguments after it are not checked.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        const auto spec = std::find_if(std::begin(kOptionSpecs), std::end(kOptionSpecs),
                                       [&arg](const OptionSpec& known) { return arg == known.name; });
        std::string error;
        if (spec == std::end(kOptionSpecs))
            error = Fill(Tr("unknown argument '%1'"), {arg});
        else if (!(spec->commands & Bit(options.command)))
            error = Fill(Tr("no option %1 here (see vindrel-capture %2 --help)"), {arg, command});
        else if (arg == "--demo" || arg == "--json")
            (arg == "--demo" ? options.demo : options.json) = true;
        else if (i + 1 >= args.size())
            error = Fill(Tr("%1 needs a value"), {arg});
        else
            error = TakeValue(*spec, args[++i], options);
        if (!error.empty()) {
            // The command is prefixed, as in "frames: --every needs more than 0 seconds".
            options.error = command + ": " + error;
            return options;
        }
    }
    // A server records the camera's own pictures unless told otherwise: nothing is decoded for it.
    if (options.command == CaptureCommand::Serve && !options.recordSizeGiven)
        options.recordSize = RecordSize::Camera;
    // Runs after serve's default size is set, so the --pre-record check sees Camera.
    if (std::string error = CheckTogether(options); !error.empty())
        options.error = command + ": " + error;
    return options;
}

namespace {

// N_ only marks the text for translation; Tr translates it where it is used.
constexpr char kCameraOptions[] = N_(
    "Camera:\n"
    "  --demo              use the built-in camera simulator on 127.0.0.1\n"
    "  --camera HOST       skip discovery and use the camera at this IPv4 address\n"
    "  --family N          the camera's family: 5 (H.264 over TCP), 6 or 8 (JPEG over UDP),\n"
    "                      9 (JPEG over TCP); goes with --camera\n"
    "  --command-port N    the camera's UDP command port (20000)\n"
    "  --stream-port N     the camera's TCP stream port, families 5 and 9 (8080)\n"
    "  --udp-port N        the local UDP port the stream comes to, families 6 and 8 (10900)\n"
    "  --timeout SECONDS   how long to wait for the first picture before giving up (5)\n"
    "  -h, --help          show this text\n");

constexpr char kStatuses[] = N_(
    "Exit status: 0 done, also when SIGINT or SIGTERM ends a run with its result; 1 other failure\n"
    "or interrupted before the result, 2 wrong usage, 3 no camera found, 4 connection failed,\n"
    "5 no first picture in time, 6 cannot write, 7 a port to serve on is taken, 8 PipeWire cannot\n"
    "be reached.\n");
// Kept apart from kStatuses but appended after it in every usage text.
constexpr char kNoRoomStatus[] = N_("9 the disk is too full to go on recording (record --segment).\n");

} // namespace

std::string CaptureUsageText(CaptureCommand command) {
    std::string text;
    switch (command) {
    case CaptureCommand::None:
        // The general text returns at once with the statuses, without the camera options block
        // that each command's text receives.
        return std::string(Tr("Usage: vindrel-capture COMMAND [OPTIONS]\n"
               "\n"
               "Photographs and records a Wi-Fi camera without a window. Without --demo or --camera the\n"
               "camera is found from the wireless adapter's address.\n"
               "\n"
               "Commands:\n"
               "  probe     find the camera and tell what it streams\n"
               "  photo     take one photo\n"
               "  record    record an MP4 until a time or a signal\n"
               "  frames    take a photo every so often\n"
               "  serve     serve the camera to other programs over RTSP and HTTP\n"
               "  webcam    offer the camera to video calls, browsers and OBS as a PipeWire camera\n"
               "\n"
               "  -h, --help      show this text; COMMAND --help shows a command's options\n"
               "  -v, --version   show the version\n"
               "\n")) +
               Tr(kStatuses) + Tr(kNoRoomStatus);
    case CaptureCommand::Probe:
        text = Tr("Usage: vindrel-capture probe [--json] [--seconds N] [CAMERA]\n"
               "\n"
               "Finds the camera, greets it and counts its pictures for a while; prints the adapter, the\n"
               "camera's address and family, the picture size and the pictures per second.\n"
               "\n"
               "  --json              print one JSON object\n"
               "  --seconds N         count pictures for N seconds (3)\n");
        break;
    case CaptureCommand::Photo:
        text = Tr("Usage: vindrel-capture photo [-o FILE] [--after SECONDS] [--media DIR] [CAMERA]\n"
               "\n"
               "Saves the first whole picture after SECONDS as JPEG and prints the file's name.\n"
               "\n"
               "  -o, --output FILE   the file to write; a name that is taken gets _2, _3, ...\n"
               "  --after SECONDS     let the camera's exposure settle this long first (1)\n"
               "  --media DIR         the folder for the photo without -o (media under the current\n"
               "                      directory), named by the local time\n");
        break;
    case CaptureCommand::Record:
        text = Tr("Usage: vindrel-capture record [-o FILE] [--seconds N] [--record-size SIZE] [--media DIR] [CAMERA]\n"
               "\n"
               "Records an MP4 (640x480, 20 pictures per second; see --record-size) until N seconds have\n"
               "passed or SIGINT or\n"
               "SIGTERM comes; either way the file is finished properly. Prints the file's name. Shows\n"
               "the time, size and pictures per second on standard error when that is a terminal.\n"
               "Recordings that an earlier run left unfinished are finished first, into the folder of FILE\n"
               "with -o, else into the media folder.\n"
               "When the camera drops (it hangs up, or sends no picture for 3 s) it is dialled again after\n"
               "1, 2, 4, then every 8 s until it is back; the recording goes on meanwhile with the last\n"
               "picture, so the file keeps its length. Each drop and return is told in a line on standard\n"
               "error. --timeout bounds only the wait for the first picture.\n"
               "\n"
               "  -o, --output FILE   the file to write; a name that is taken gets _2, _3, ...\n"
               "  --seconds N         stop after N seconds (0: only on a signal)\n"
               "  --record-size SIZE  640x480 (like older versions, the default) or camera: the camera's own\n"
               "                      size and timing, an H.264 camera's stream stored as it came; a camera\n"
               "                      back with another picture size starts the next file\n"
               "  --media DIR         the folder for the recording without -o (media under the current\n"
               "                      directory), named by the local time\n");
        // The segmented mode's options are appended as a second block of record's text.
        text += Tr("\n"
               "In segments: record --segment SECONDS [--dir DIR] [--keep-for DURATION] [--keep-free SIZE]\n"
               "  --segment SECONDS   record one file per SECONDS (at least 1), each cut at the first (key)\n"
               "                      picture after its length, named by its start\n"
               "                      (2026-12-13_19-04-05.mp4) and printed as soon as it is in place\n"
               "  --dir DIR           the folder of the segments (the media folder)\n"
               "  --keep-for DURATION delete this program's recordings in DIR older than DURATION (7d, 12h,\n"
               "                      30m, 90s) before each segment\n"
               "  --keep-free SIZE    delete the oldest of them while the disk has less than SIZE free (2G,\n"
               "                      500M; 200M); when nothing is left to delete the recording stops\n"
               "                      with status 9. Other files are never deleted.\n");
        break;
    case CaptureCommand::Frames:
        text = Tr("Usage: vindrel-capture frames --every SECONDS --dir DIR [--count N] [CAMERA]\n"
               "\n"
               "Saves a JPEG every SECONDS into DIR, named by the local time (never replacing a file),\n"
               "and prints each file's name; ends after N photos or on SIGINT or SIGTERM.\n"
               "When the camera drops (it hangs up, or sends no picture for 3 s) it is dialled again after\n"
               "1, 2, 4, then every 8 s until it is back; the times missed meanwhile get no photo. Each\n"
               "drop and return is told in a line on standard error. --timeout bounds only the wait for\n"
               "the first picture.\n"
               "\n"
               "  --every SECONDS     the period\n"
               "  --dir DIR           the folder, created when missing\n"
               "  --count N           stop after N photos\n");
        break;
    case CaptureCommand::Serve:
        text = Tr("Usage: vindrel-capture serve [--rtsp-port N] [--http-port N] [--max-clients N] [--seconds N]\n"
               "                             [--listen ADDRESS [--password-file FILE]]\n"
               "                             [--tls-cert FILE --tls-key FILE] [CAMERA]\n"
               "\n"
               "Serves the camera to other programs on this computer (127.0.0.1 and ::1) and prints the\n"
               "addresses, until N seconds have passed or SIGINT or SIGTERM comes:\n"
               "  rtsp://127.0.0.1:8554/camera      the camera's own stream, not re-encoded\n"
               "  rtsp://127.0.0.1:8554/camera.h264 H.264 for every camera\n"
               "  http://127.0.0.1:8081/            a page with the live picture\n"
               "  http://127.0.0.1:8081/stream.mjpeg, /snapshot.jpg, /status.json\n"
               "Clients stay connected while the camera drops and is dialled again.\n"
               "With --listen every address needs the user vindrel and the password (HTTP and RTSP\n"
               "Digest authentication, which never sends the password itself; Basic too over TLS); wrong\n"
               "ones get 401, and an address that gives 5 wrong ones within a minute is refused (403)\n"
               "for 30 s, twice as long each time again. Without --password-file a password is made\n"
               "for the run and printed once, after the addresses. With --tls-cert and --tls-key the\n"
               "addresses are https:// and rtsps:// instead: the connection is encrypted.\n"
               "\n"
               "  --rtsp-port N       the RTSP port (8554)\n"
               "  --http-port N       the HTTP port (8081)\n"
               "  --max-clients N     clients at once; more are refused (16)\n"
               "  --listen ADDRESS    serve on this IP address of the computer instead; 0.0.0.0 or :: for\n"
               "                      every interface, and then the addresses printed carry its host name\n"
               "  --password-file FILE  the password: the first line of FILE, without surrounding spaces,\n"
               "                      at least 8 characters; FILE must not be readable by other users\n"
               "  --tls-cert FILE     the TLS certificate (PEM) to serve with\n"
               "  --tls-key FILE      its private key (PEM), not readable by other users\n"
               "  --seconds N         stop after N seconds (0: only on a signal)\n");
        // Appended as separate translatable pieces after serve's main block.
        text += Tr("  --allow-host NAME   a name of this computer that browsers may use for it besides\n"
                   "                      localhost, its addresses and its host name (repeatable)\n");
        text += Tr("  --allow-origin ORIGIN  a page of yours elsewhere (https://home.example) that may show\n"
                   "                      and read the pictures; no other site's page may (repeatable)\n");
        text += Tr("\n"
                   "Recording while serving: serve --record-to DIR [--record-size SIZE] [--pre-record SECONDS]\n"
                   "                         [--segment SECONDS [--keep-for DURATION] [--keep-free SIZE]]\n"
                   "  --record-to DIR     record into DIR: around the clock with --segment, else one clip for\n"
                   "                      each POST /record?seconds=N on the HTTP port (same access rules as\n"
                   "                      the pages; refused from another site's page), answered with the\n"
                   "                      clip's file name as JSON; status.json tells what is being recorded\n"
                   "  --record-size SIZE  camera (the default here: nothing is decoded) or 640x480\n"
                   "  --pre-record SECONDS  begin each recording up to SECONDS (0 to 60) before it is asked\n"
                   "                      for, from the camera's pictures kept in memory as they came\n"
                   "  --segment, --keep-for, --keep-free  as for record --segment\n");
        break;
    case CaptureCommand::Webcam:
        text = Tr("Usage: vindrel-capture webcam [--v4l2 DEVICE] [--seconds N] [CAMERA]\n"
               "\n"
               "Offers the camera as a PipeWire camera named \"Vindrel\", which browsers, OBS and video-call\n"
               "programs list with the computer's cameras, until N seconds have passed or SIGINT or SIGTERM\n"
               "comes. Pictures go out at the camera's size as they arrive (I420), decoded only while a\n"
               "program reads them. Prints the node's name and id. While the camera is away the last\n"
               "picture is repeated with a \"camera reconnecting\" band and the camera is dialled again;\n"
               "programs reading it keep it.\n"
               "\n"
               "  --v4l2 DEVICE       also write the pictures into this v4l2loopback device (/dev/videoN),\n"
               "                      for programs that know only V4L2 devices; any other device is refused\n"
               "  --seconds N         stop after N seconds (0: only on a signal)\n");
        break;
    }
    // Each command's text is followed by the shared camera options, then the exit statuses.
    return text + "\n" + Tr(kCameraOptions) + "\n" + Tr(kStatuses) + Tr(kNoRoomStatus);
}
