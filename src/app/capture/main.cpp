// vindrel-capture: photos, recordings and time-lapse pictures of a camera, with no window and no display.

#include "app/capture/CaptureOptions.h"
#include "app/capture/CaptureSession.h"
#include "capture/MediaFolder.h"
#include "platform/Translate.h"
#include "serve/Access.h"
#include "serve/StatusJson.h"
#include "serve/TlsFiles.h"
#include "station/RecordSizeChoice.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Kind = StationEvent::Kind;

// For the commands that save nothing: the current folder, so that no media folder is made for them.
constexpr char kNoMedia[] = ".";

// Longer than any camera goes between key pictures.
constexpr double kLongestKeyWait = 30;

Clock::time_point After(Clock::time_point from, double seconds) {
    return from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int Fail(int status, const std::string& message) {
    std::cerr << "vindrel-capture: " << message << "\n";
    return status;
}

// A failure told on standard error and, for probe --json, also as one JSON object on standard output, so
// that a script reading the output always gets an answer.
int Fail(const CaptureOptions& options, int status, const std::string& message) {
    if (options.json)
        std::cout << "{\"error\":" << JsonString(message) << ",\"status\":" << status << "}" << std::endl;
    return Fail(status, message);
}

// Makes sure of the folder written into before the camera is dialled: the folder of -o FILE when given, else
// the media folder ("media" under the current directory unless named). folder is where photos and
// recordings go, ending in '/'. Returns kStatusOk or the failure's status, told.
int ReadyFolder(const std::string& media, const std::string& output, const char* what, std::string& folder) {
    std::error_code error;
    if (!output.empty())
        folder = std::filesystem::absolute(output, error).parent_path().string() + "/";
    else
        folder = media.empty() ? SetUpMediaFolder() : media.ends_with('/') ? media : media + "/";
    const StorageResult ready = EnsureFolder(std::filesystem::path(folder).parent_path(), Tr(what));
    return ready.ok() ? kStatusOk : Fail(kStatusCannotWrite, ready.message);
}

// Waits for a picture newer than seen; kStatusOk, or the failure's status, told. A stream joined between two
// key pictures is waited for beyond the timeout, as long as its units keep coming and nothing else is wrong
// with them; standard error says so once.
int FirstPicture(CaptureSession& session, const CaptureOptions& options, uint64_t seen) {
    auto deadline = After(Clock::now(), options.timeout);
    StreamCounts checked = session.Counts();
    bool told = false;
    for (;;) {
        const CaptureSession::Wait wait = session.WaitForPicture(seen, deadline);
        if (wait == CaptureSession::Wait::Done)
            return kStatusOk;
        if (wait == CaptureSession::Wait::Signal)
            return Fail(options, kStatusFailure, Tr("interrupted before a picture came"));
        const StreamCounts now = session.Counts();
        const bool awaitingKey =
            TroubleSince(checked, now) == Trouble::AwaitingKey && now.beyondPace == checked.beyondPace;
        checked = now;
        if (!awaitingKey)
            break;
        if (!told) {
            std::cerr << "vindrel-capture: " << TroubleText(Trouble::AwaitingKey, session.Describe(), {}) << std::endl;
            told = true;
        }
        deadline = After(Clock::now(), 1);
    }
    return Fail(options, kStatusNoPicture, session.NoPictureMessage(options.timeout));
}

// Connects and, unless only the connection is wanted, waits for the first picture; kStatusOk, or the
// failure's status, told.
int Connect(CaptureSession& session, const CaptureOptions& options, bool picture = true) {
    std::string message;
    if (const int status = session.Connect(message); status != kStatusOk)
        return Fail(options, status, message);
    return picture ? FirstPicture(session, options, session.Count()) : kStatusOk;
}

int Probe(const CaptureOptions& options, StopSignals& signals) {
    CaptureSession session(options, signals, kNoMedia);
    if (const int status = Connect(session, options); status != kStatusOk)
        return status;
    const uint64_t first = session.Count();
    const auto begin = Clock::now();
    if (!session.Sleep(After(begin, options.seconds)))
        return Fail(options, kStatusFailure, Tr("interrupted while counting pictures"));
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    const double rate = static_cast<double>(session.Count() - first) / elapsed;
    const PicturePtr picture = session.station().picture();

    const CVideoClient& client = session.station().client();
    const std::string dialled = client.config().Dial(client.cameraAddress);
    char rateText[32];
    std::snprintf(rateText, sizeof rateText, "%.1f", rate);
    if (options.json) {
        std::cout << "{\"adapter\":" << JsonString(client.discovery.adapter)
                  << ",\"adapter_address\":" << JsonString(client.discovery.adapterAddress)
                  << ",\"camera_address\":" << JsonString(client.cameraAddress)
                  << ",\"dialled_address\":" << JsonString(dialled) << ",\"family\":" << client.family
                  << ",\"width\":" << picture->width << ",\"height\":" << picture->height
                  << ",\"pictures_per_second\":" << rateText << ",\"record_size\":{";
        for (const RecordSize size : {RecordSize::Standard, RecordSize::Camera})
            std::cout << (size == RecordSize::Standard ? "" : ",") << JsonString(RecordSizeArgument(size)) << ":"
                      << JsonString(WouldRecord(size, client.family, picture->width, picture->height));
        std::cout << "}}\n";
        return kStatusOk;
    }
    std::cout << Fill(Tr("adapter: %1 (%2)"), {client.discovery.adapter, client.discovery.adapterAddress}) << "\n"
              << Fill(Tr("camera: %1"), {client.cameraAddress});
    if (dialled != client.cameraAddress)
        std::cout << Fill(Tr(" (dialled at %1)"), {dialled});
    std::cout << "\n"
              << Fill(Tr("family: %1"), {std::to_string(client.family)}) << "\n"
              << Fill(Tr("picture: %1x%2"), {std::to_string(picture->width), std::to_string(picture->height)}) << "\n"
              << Fill(Tr("pictures per second: %1"), {rateText}) << "\n";
    for (const RecordSize size : {RecordSize::Standard, RecordSize::Camera})
        std::cout << "record-size " << RecordSizeArgument(size) << ": "
                  << WouldRecord(size, client.family, picture->width, picture->height) << "\n";
    return kStatusOk;
}

// A file of the media folder named as the user named the folder (as given, or relative to the current one).
std::string InFolder(const std::string& folder, const std::string& file) {
    return folder + std::filesystem::path(file).filename().string();
}

// Saves the newest picture into path, else into folder; the file's name on standard output.
int TakePhoto(CaptureSession& session, const std::string& path, const std::string& folder) {
    const CameraStation::Done done = session.station().TakePhoto(path);
    if (!done.ok)
        return Fail(done.error == StorageError::NoPicture ? kStatusNoPicture
                    : done.error == StorageError::None    ? kStatusFailure
                                                          : kStatusCannotWrite,
                    done.sentence);
    std::cout << (path.empty() ? InFolder(folder, done.file) : done.file) << std::endl;
    return kStatusOk;
}

int Photo(const CaptureOptions& options, StopSignals& signals) {
    std::string media;
    if (const int status = ReadyFolder(options.media, options.output, N_("The photo was not saved"), media);
        status != kStatusOk)
        return status;
    CaptureSession session(options, signals, media);
    if (const int status = Connect(session, options, false); status != kStatusOk)
        return status;
    if (!session.Sleep(After(Clock::now(), options.after)))
        return Fail(kStatusFailure, Tr("interrupted before the photo"));
    if (const int status = FirstPicture(session, options, session.Count()); status != kStatusOk)
        return status;
    return TakePhoto(session, options.output, media);
}

int Frames(const CaptureOptions& options, StopSignals& signals) {
    std::string media;
    if (const int status = ReadyFolder(options.dir, {}, N_("The photo was not saved"), media); status != kStatusOk)
        return status;
    CaptureSession session(options, signals, media);
    if (const int status = Connect(session, options); status != kStatusOk)
        return status;
    const auto begin = Clock::now();
    uint64_t lastSaved = 0;
    long slot = 0;
    for (long saved = 0; options.count == 0 || saved < options.count; ++saved) {
        if (saved > 0) {
            // The next time still ahead: times that a camera's drop let pass without a photo are skipped.
            const double passed =
                std::min(std::chrono::duration<double>(Clock::now() - begin).count() / options.every, 1e15);
            slot = std::max(slot + 1, static_cast<long>(std::ceil(passed)));
            if (!session.Sleep(After(begin, options.every * static_cast<double>(slot))))
                break;
        }
        // A picture newer than the one saved last, waiting for it while the camera is away.
        if (session.WaitForPicture(lastSaved, Clock::time_point::max()) != CaptureSession::Wait::Done)
            break;
        lastSaved = session.Count();
        if (const int status = TakePhoto(session, {}, media); status != kStatusOk)
            return status;
    }
    return kStatusOk;
}

std::string SizeText(uint64_t bytes) {
    char text[32];
    const double size = static_cast<double>(bytes);
    if (size >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB", size / 1e6);
    else
        std::snprintf(text, sizeof text, "%.0f kB", size / 1e3);
    return text;
}

int Record(const CaptureOptions& options, StopSignals& signals) {
    std::string media;
    const bool segments = options.segment > 0;
    if (const int status = ReadyFolder(segments && !options.dir.empty() ? options.dir : options.media, options.output,
                                       N_("The recording could not start"), media);
        status != kStatusOk)
        return status;
    // With -o everything goes beside FILE, the recordings an earlier run left too; no media folder is made.
    std::error_code error;
    const std::filesystem::path recoverInto = std::filesystem::absolute(media, error).parent_path();
    CaptureSession session(options, signals, media, recoverInto.string());
    std::vector<std::string> files;
    std::string failure;
    StorageError failed = StorageError::None;
    bool ended = false;
    bool noRoom = false;
    session.onEvent = [&](const StationEvent& event) {
        if (event.kind == Kind::SegmentSaved) {
            session.EndProgress();
            std::cout << InFolder(media, event.file) << std::endl;
            return;
        }
        if (event.kind == Kind::RecordingDeleted || event.kind == Kind::RecordingLate ||
            (segments && event.kind == Kind::Problem)) {
            session.EndProgress();
            std::cerr << "vindrel-capture: " << event.sentence << std::endl;
            return;
        }
        if (event.kind == Kind::Recovered && !event.files.empty()) {
            // Listed with the files written, before the new recording, and told on standard error.
            session.EndProgress();
            std::cerr << "vindrel-capture: " << event.sentence << "\n";
            for (const std::string& file : event.files)
                std::cout << file << std::endl;
        } else if (event.kind == Kind::RecordingSaved || event.kind == Kind::RecordingFailed) {
            ended = true;
            files = event.files;
            if (event.kind == Kind::RecordingFailed) {
                failure = event.sentence;
                failed = event.error;
                noRoom = event.noRoom;
            }
        }
    };
    if (const int status = Connect(session, options); status != kStatusOk)
        return status;

    CameraStation& station = session.station();
    station.SetRecordSize(options.recordSize);
    if (segments) {
        RetentionPolicy policy;
        policy.keepFor = options.keepFor;
        if (options.keepFree)
            policy.keepFree = *options.keepFree;
        station.SetSegments(options.segment, media, policy);
    }
    const auto begin = Clock::now();
    if (!station.StartRecording(options.output.empty() ? ""
                                                       : std::filesystem::absolute(options.output, error).string()))
        return Fail(kStatusCannotWrite, Tr("the recording ended without a file"));
    // Through a camera's drops the recording goes on, repeating the last picture, until the end or a signal.
    const bool progress = ::isatty(STDERR_FILENO) == 1;
    // --seconds counts from the start, or from the file's first picture when that came later: an H.264
    // camera's file begins at a key picture, which may come a while after the start when none was kept. One
    // that never comes is not waited for without end.
    const auto end = [&] {
        if (options.seconds <= 0)
            return Clock::time_point::max();
        const int64_t first = station.state().recording.firstPictureUs;
        if (first < 0)
            return After(begin, options.seconds + kLongestKeyWait);
        return After(std::max(begin, Clock::time_point(std::chrono::microseconds(first))), options.seconds);
    };
    auto tick = begin;
    uint64_t picturesAtTick = session.Count();
    while (!ended && Clock::now() < end()) {
        tick = std::min(end(), tick + std::chrono::seconds(1));
        if (session.WaitUntil([&] { return ended; }, tick) != CaptureSession::Wait::Timeout)
            break;
        station.Tick();
        if (progress) {
            const uint64_t count = session.Count();
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begin).count();
            char clock[32];
            std::snprintf(clock, sizeof clock, "%02lld:%02lld", static_cast<long long>(elapsed / 60),
                          static_cast<long long>(elapsed % 60));
            session.ShowProgress(
                Fill(Tr("recording %1  %2  %3 pictures/s   "),
                     {clock, SizeText(station.state().recording.bytes), std::to_string(count - picturesAtTick)}));
            picturesAtTick = count;
        }
    }
    session.EndProgress();
    station.StopRecording();
    station.FinishRecording();
    station.Pump();
    if (!ended)
        return Fail(kStatusCannotWrite, Tr("the recording ended without a file"));
    if (noRoom) {
        // What was recorded before the stop is saved and named like any file.
        for (const std::string& file : files)
            std::cout << InFolder(media, file) << std::endl;
        return Fail(kStatusNoRoom, failure);
    }
    if (!failure.empty())
        return Fail(failed == StorageError::NoPicture ? kStatusNoPicture : kStatusCannotWrite, failure);
    // A camera back with another picture size made more than one file: each gets its line, in order.
    for (const std::string& file : files)
        std::cout << InFolder(media, file) << "\n";
    std::cout << std::flush;
    return kStatusOk;
}

int Serve(const CaptureOptions& options, StopSignals& signals) {
    ServeOptions serving;
    serving.listen = options.listen;
    serving.allowedHosts = options.allowHosts;
    serving.allowedOrigins = options.allowOrigins;
    serving.rtspPort = options.rtspPort;
    serving.httpPort = options.httpPort;
    serving.maxClients = static_cast<int>(options.maxClients);
    // Beyond this computer every client needs the password; a made one is printed once, never logged.
    std::string loginLine;
    if (!options.listen.empty()) {
        std::string error;
        if (!options.passwordFile.empty()) {
            if (!ReadPasswordFile(options.passwordFile, serving.credentials.password, error))
                return Fail(kStatusUsage, "serve: " + error);
            loginLine = Fill(Tr("user %1, password from %2"), {serving.credentials.user, options.passwordFile}) + "\n";
        } else {
            serving.credentials.password = GeneratePassword();
            if (serving.credentials.password.empty())
                return Fail(kStatusFailure,
                            std::string("serve: ") + Tr("no randomness for a password; give --password-file"));
            loginLine = Fill(Tr("user %1, password %2 (made for this run)"),
                             {serving.credentials.user, serving.credentials.password}) +
                        "\n";
        }
    }
    // The TLS files are looked at before the camera is dialled, so that a wrong one costs no wait.
    if (!options.tlsCertificate.empty()) {
        std::string error;
        if (!LoadTlsCertificate(options.tlsCertificate, options.tlsKey, error))
            return Fail(kStatusUsage, "serve: " + error);
        serving.tlsCertificate = options.tlsCertificate;
        serving.tlsKey = options.tlsKey;
    }
    // Recordings go into --record-to, those an earlier run left unfinished there too.
    std::string records = kNoMedia;
    if (!options.recordTo.empty()) {
        if (const int status = ReadyFolder(options.recordTo, {}, N_("The recording could not start"), records);
            status != kStatusOk)
            return status;
        serving.recordsClips = options.segment <= 0;
    }
    CaptureSession session(options, signals, records, records);
    int shared = -1;
    std::string failure;
    bool noRoom = false;
    session.onEvent = [&](const StationEvent& event) {
        if (event.kind == Kind::SharingNotice)
            std::cerr << "serve: " + event.sentence + "\n" << std::flush;
        else if (event.kind == Kind::SharingStarted || event.kind == Kind::SharingFailed)
            shared = event.kind == Kind::SharingStarted;
        if (event.kind == Kind::SharingFailed)
            failure = event.sentence;
        // Each recording made is one line of standard output, as record prints them; the rest is told.
        if (event.kind == Kind::SegmentSaved || event.kind == Kind::RecordingSaved) {
            for (const std::string& file : event.files.empty() ? std::vector<std::string>{event.file} : event.files)
                std::cout << InFolder(records, file) << std::endl;
        } else if (event.kind == Kind::RecordingFailed || event.kind == Kind::RecordingDeleted ||
                   event.kind == Kind::RecordingLate || event.kind == Kind::Recovered ||
                   (!options.recordTo.empty() && event.kind == Kind::Problem)) {
            std::cerr << "serve: " + event.sentence + "\n" << std::flush;
            noRoom = noRoom || event.noRoom;
        }
    };
    CameraStation& station = session.station();
    if (!options.recordTo.empty()) {
        station.SetRecordSize(options.recordSize);
        station.SetPreRecord(options.preRecord);
        if (options.segment > 0) {
            RetentionPolicy policy;
            policy.keepFor = options.keepFor;
            if (options.keepFree)
                policy.keepFree = *options.keepFree;
            station.SetSegments(options.segment, records, policy);
        }
    }
    station.SetSharing(serving);
    if (const int status = Connect(session, options, false); status != kStatusOk)
        return status;
    if (session.WaitUntil([&] { return shared >= 0; }, Clock::time_point::max()) != CaptureSession::Wait::Done)
        return kStatusOk;
    if (shared == 0)
        return Fail(kStatusPortTaken, failure);
    // One write, so that whoever waits for the addresses has the login line with them.
    const StationState::Sharing state = station.state().sharing;
    std::cout << state.rtspUrl + "\n" + state.httpUrl + "\n" + loginLine << std::flush;
    // Around the clock: one recording in segments from now on, until the end.
    if (options.segment > 0 && !station.StartRecording())
        return Fail(kStatusCannotWrite, Tr("the recording ended without a file"));
    const auto end = options.seconds > 0 ? After(Clock::now(), options.seconds) : Clock::time_point::max();
    bool stopped = false;
    for (auto tick = Clock::now(); !stopped && Clock::now() < end && !noRoom;) {
        tick = std::min(end, tick + std::chrono::seconds(1));
        stopped = session.WaitUntil([&] { return noRoom; }, tick) == CaptureSession::Wait::Signal;
        station.Tick();
    }
    // Sharing goes first; what is being recorded is finished and told.
    station.SetSharing(std::nullopt);
    station.StopRecording();
    station.FinishRecording();
    station.Pump();
    return noRoom ? kStatusNoRoom : kStatusOk;
}

int Webcam(const CaptureOptions& options, StopSignals& signals) {
    CaptureSession session(options, signals, kNoMedia);
    CameraStation& station = session.station();
    int offered = -1;
    std::string failure;
    session.onEvent = [&](const StationEvent& event) {
        if (event.kind == Kind::WebcamStarted) {
            offered = 1;
        } else if (event.kind == Kind::LoopbackFailed) {
            // Only the loopback device failed: the PipeWire camera goes on.
            std::cerr << "vindrel-capture: webcam: " << event.sentence << "\n";
        } else if (event.kind == Kind::WebcamFailed) {
            offered = 0;
            failure = event.sentence;
        }
    };
    // The loopback device is checked before the camera is dialled, so that a wrong one costs no wait.
    if (!station.SetWebcam(true, options.v4l2))
        return Fail(kStatusUsage, "webcam: " + failure);
    if (const int status = Connect(session, options); status != kStatusOk)
        return status;
    // The webcam is offered at the size of the camera's first picture, once one could be decoded.
    const auto begin = Clock::now();
    const auto end = options.seconds > 0 ? After(begin, options.seconds) : Clock::time_point::max();
    switch (session.WaitUntil([&] { return offered >= 0; }, After(begin, options.timeout))) {
    case CaptureSession::Wait::Signal:
        return kStatusOk;
    case CaptureSession::Wait::Timeout:
        return Fail(kStatusNoPicture, session.NoPictureMessage(options.timeout));
    case CaptureSession::Wait::Done:
        break;
    }
    for (auto known = begin + std::chrono::seconds(2);
         offered == 1 && station.state().webcam.node == 0 && Clock::now() < known;)
        if (!session.Sleep(After(Clock::now(), 0.02)))
            return kStatusOk;
    if (offered == 1) {
        const StationState::Webcam webcam = station.state().webcam;
        std::cout << Fill(Tr("PipeWire camera %1 (node %2): %3"),
                          {webcam.nodeName, std::to_string(webcam.node), webcam.name})
                  << std::endl;
        session.WaitUntil([&] { return offered == 0; }, end);
    }
    return offered == 0 ? Fail(kStatusNoPipeWire, failure) : kStatusOk;
}

} // namespace

int main(int argc, char** argv) {
    SetUpTranslations();
    std::vector<std::string> args(argv + 1, argv + argc);
    const CaptureOptions options = ParseCaptureCommandLine(args);
    if (options.help) {
        std::cout << CaptureUsageText(options.command);
        return kStatusOk;
    }
    if (options.version) {
        std::cout << "vindrel-capture " << VINDREL_VERSION << "\n";
        return kStatusOk;
    }
    if (!options.error.empty()) {
        const std::string message = Fill(Tr("%1 (see vindrel-capture --help)"), {options.error});
        return Fail(options, kStatusUsage, message);
    }

    // Before any thread starts, so that every thread inherits the blocked signals.
    StopSignals signals;
    if (!signals.Block())
        return Fail(options, kStatusFailure, Tr("the stop signals could not be set up"));
    switch (options.command) {
    case CaptureCommand::Probe:
        return Probe(options, signals);
    case CaptureCommand::Photo:
        return Photo(options, signals);
    case CaptureCommand::Record:
        return Record(options, signals);
    case CaptureCommand::Frames:
        return Frames(options, signals);
    case CaptureCommand::Serve:
        return Serve(options, signals);
    case CaptureCommand::Webcam:
        return Webcam(options, signals);
    case CaptureCommand::None:
        break;
    }
    return kStatusUsage;
}
