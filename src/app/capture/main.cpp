// vindrel-capture: photos, recordings and time-lapse pictures of a camera, with no window and no display.

#include "app/capture/CaptureSession.h"
#include "app/capture/CaptureOptions.h"
#include "station/RecordSizeChoice.h"
#include "capture/MediaFolder.h"
#include "capture/Recorder.h"
#include "capture/Recovery.h"
#include "capture/Snapshot.h"
#include "platform/Translate.h"
#include "serve/Access.h"
#include "serve/CameraServer.h"
#include "serve/PipeWireSource.h"
#include "serve/ReconnectBand.h"
#include "serve/V4l2Loopback.h"
#include "serve/StatusJson.h"
#include "serve/TapStatus.h"
#include "serve/TlsFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::duration<double> Seconds(double seconds) {
    return std::chrono::duration<double>(seconds);
}

// Longer than any camera goes between key pictures.
constexpr double kLongestKeyWait = 30;

Clock::time_point After(Clock::time_point from, double seconds) {
    return from + std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
}

int Fail(int status, const std::string& message) {
    std::cerr << "vindrel-capture: " << message << "\n";
    return status;
}

int StorageStatus(const StorageResult& result) {
    return result.error == StorageError::NoPicture ? kStatusNoPicture : kStatusCannotWrite;
}

// The media folder of the options, made sure of; ends in '/'.
std::optional<std::string> MediaFolder(const CaptureOptions& options, const std::string& what, std::string& message) {
    std::string folder = options.media.empty() ? SetUpMediaFolder() : options.media;
    if (!folder.ends_with('/'))
        folder += '/';
    const StorageResult ready = EnsureFolder(std::filesystem::path(folder).parent_path(), what);
    if (!ready) {
        message = ready.message;
        return std::nullopt;
    }
    return folder;
}

// The folder that -o FILE goes into, made sure of.
bool OutputFolderReady(const std::string& output, const std::string& what, std::string& message) {
    std::filesystem::path folder = std::filesystem::path(output).parent_path();
    if (folder.empty())
        folder = ".";
    const StorageResult ready = EnsureFolder(folder, what);
    message = ready.message;
    return ready.ok();
}

// Waits for the first picture after the session connected; kStatusOk, or the failure's status and message.
// A stream joined between two key pictures is waited for beyond the timeout, as long as its units keep
// coming and nothing else is wrong with them; standard error says so once.
int FirstPicture(CaptureSession& session, const CaptureOptions& options, uint64_t seen, std::string& message) {
    auto deadline = After(Clock::now(), options.timeout);
    StreamCounts checked = session.Counts();
    bool told = false;
    for (;;) {
        switch (session.WaitForPicture(seen, deadline)) {
        case CaptureSession::Wait::Picture:
            return kStatusOk;
        case CaptureSession::Wait::Signal:
            message = Tr("interrupted before a picture came");
            return kStatusFailure;
        case CaptureSession::Wait::Timeout:
            break;
        }
        const StreamCounts now = session.Counts();
        const bool awaitingKey = TroubleSince(checked, now) == Trouble::AwaitingKey && now.beyondPace == checked.beyondPace;
        checked = now;
        if (!awaitingKey)
            break;
        if (!told) {
            session.EndProgress();
            std::cerr << "vindrel-capture: " << TroubleText(Trouble::AwaitingKey, session.Describe(), {}) << std::endl;
            told = true;
        }
        deadline = After(Clock::now(), 1);
    }
    message = session.NoPictureMessage(options.timeout);
    return kStatusNoPicture;
}

int FirstPicture(CaptureSession& session, const CaptureOptions& options, uint64_t seen) {
    std::string message;
    const int status = FirstPicture(session, options, seen, message);
    return status == kStatusOk ? status : Fail(status, message);
}

int Connect(CaptureSession& session, CaptureSession::Keep keep = CaptureSession::Keep::Once) {
    std::string message;
    const int status = session.Connect(message, keep);
    if (status != kStatusOk)
        return Fail(status, message);
    return kStatusOk;
}

// A failure told on standard error and, for --json, also as one JSON object on standard output, so that a
// script reading the output always gets an answer.
int ProbeFail(const CaptureOptions& options, int status, const std::string& message) {
    if (options.json)
        std::cout << "{\"error\":" << JsonString(message) << ",\"status\":" << status << "}" << std::endl;
    return Fail(status, message);
}

int Probe(const CaptureOptions& options, StopSignals& signals) {
    CaptureSession session(options, signals);
    std::string message;
    if (const int status = session.Connect(message, CaptureSession::Keep::Once); status != kStatusOk)
        return ProbeFail(options, status, message);
    if (const int status = FirstPicture(session, options, 0, message); status != kStatusOk)
        return ProbeFail(options, status, message);
    uint64_t first = 0;
    session.Latest(&first);
    const auto begin = Clock::now();
    const bool whole = session.Sleep(After(begin, options.seconds));
    uint64_t last = 0;
    const PicturePtr picture = session.Latest(&last);
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    const double rate = elapsed > 0 ? static_cast<double>(last - first) / elapsed : 0;
    if (!whole)
        return ProbeFail(options, kStatusFailure, Tr("interrupted while counting pictures"));

    CVideoClient& client = session.client();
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
    } else {
        std::cout << Fill(Tr("adapter: %1 (%2)"), {client.discovery.adapter, client.discovery.adapterAddress})
                  << "\n" << Fill(Tr("camera: %1"), {client.cameraAddress});
        if (dialled != client.cameraAddress)
            std::cout << Fill(Tr(" (dialled at %1)"), {dialled});
        std::cout << "\n" << Fill(Tr("family: %1"), {std::to_string(client.family)}) << "\n"
                  << Fill(Tr("picture: %1x%2"), {std::to_string(picture->width), std::to_string(picture->height)})
                  << "\n" << Fill(Tr("pictures per second: %1"), {rateText}) << "\n";
        for (const RecordSize size : {RecordSize::Standard, RecordSize::Camera})
            std::cout << "record-size " << RecordSizeArgument(size) << ": "
                      << WouldRecord(size, client.family, picture->width, picture->height) << "\n";
    }
    return kStatusOk;
}

int Photo(const CaptureOptions& options, StopSignals& signals) {
    static const char what[] = N_("The photo was not saved");
    std::string message;
    std::string media;
    if (options.output.empty()) {
        const auto folder = MediaFolder(options, what, message);
        if (!folder)
            return Fail(kStatusCannotWrite, message);
        media = *folder;
    } else if (!OutputFolderReady(options.output, what, message)) {
        return Fail(kStatusCannotWrite, message);
    }
    CaptureSession session(options, signals);
    if (const int status = Connect(session); status != kStatusOk)
        return status;
    if (!session.Sleep(After(Clock::now(), options.after)))
        return Fail(kStatusFailure, Tr("interrupted before the photo"));
    if (const int status = FirstPicture(session, options, session.Count()); status != kStatusOk)
        return status;
    const BitmapPtr photo = ToBitmap(*session.Latest());
    if (!photo)
        return Fail(kStatusFailure, Tr("not enough memory for the photo"));
    const StorageResult saved = options.output.empty() ? SavePhoto(*photo, media) : SavePhotoAs(*photo, options.output);
    if (!saved)
        return Fail(StorageStatus(saved), saved.message);
    std::cout << saved.path.string() << std::endl;
    return kStatusOk;
}

std::string SizeText(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return "0 B";
    char text[32];
    const double size = static_cast<double>(info.st_size);
    if (size >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB", size / 1e6);
    else
        std::snprintf(text, sizeof text, "%.0f kB", size / 1e3);
    return text;
}

int Record(const CaptureOptions& options, StopSignals& signals) {
    static const char what[] = N_("The recording could not start");
    std::string message;
    // With -o everything goes beside FILE, the recordings an earlier run left too; no media folder is made.
    std::error_code error;
    std::string media;
    std::filesystem::path recoverInto;
    if (options.output.empty()) {
        const auto folder = MediaFolder(options, what, message);
        if (!folder)
            return Fail(kStatusCannotWrite, message);
        media = *folder;
        recoverInto = std::filesystem::path(media).parent_path();
    } else {
        if (!OutputFolderReady(options.output, what, message))
            return Fail(kStatusCannotWrite, message);
        recoverInto = std::filesystem::absolute(options.output, error).parent_path();
    }
    // Listed with the files written, before the new recording, and told on standard error.
    for (const std::filesystem::path& found : RecoverUnfinishedRecordings(recoverInto)) {
        const std::filesystem::path recovered = std::filesystem::absolute(found, error);
        std::cerr << "vindrel-capture: "
                  << Fill(Tr("recovered a recording left unfinished by an earlier run: %1"), {recovered.string()})
                  << "\n";
        std::cout << recovered.string() << std::endl;
    }

    CaptureSession session(options, signals);
    // At the camera's size an H.264 camera's units go into the file as they came: nothing needs their
    // pixels, and the pipeline decodes a JPEG camera's pictures for the recording by itself.
    if (options.recordSize == RecordSize::Camera)
        session.PassPicturesUndecoded();
    if (const int status = Connect(session, CaptureSession::Keep::ThroughDrops); status != kStatusOk)
        return status;
    if (const int status = FirstPicture(session, options, 0); status != kStatusOk)
        return status;

    Recorder& recorder = session.client().recorder;
    std::mutex outcomeMutex;
    std::optional<RecordingOutcome> outcome;
    recorder.onFinished = [&](const RecordingOutcome& ended) {
        const std::lock_guard lock(outcomeMutex);
        outcome = ended;
    };
    // The recorder moves the finished file beside its final name, so that name needs a folder.
    const std::string path = options.output.empty() ? MediaFileName(media, MediaKind::Recording)
                                                    : std::filesystem::absolute(options.output, error).string();
    const auto begin = Clock::now();
    recorder.recordSize = options.recordSize;
    session.client().StartRecording(path);

    // Through a camera's drops the recording goes on, repeating the last picture, until the end or a signal.
    const bool progress = ::isatty(STDERR_FILENO) == 1;
    // --seconds counts from the file's first picture: an H.264 camera's file begins at a key picture, which
    // may come a while after the start. One that never comes is not waited for without end.
    const auto end = [&] {
        if (options.seconds <= 0)
            return Clock::time_point::max();
        const int64_t first = recorder.firstPictureUs();
        if (first < 0)
            return After(begin, options.seconds + kLongestKeyWait);
        return After(Clock::time_point(std::chrono::microseconds(first)), options.seconds);
    };
    auto tick = begin;
    uint64_t picturesAtTick = session.Count();
    while (recorder.recording && Clock::now() < end()) {
        tick = std::min(end(), tick + std::chrono::seconds(1));
        if (!session.Sleep(tick))
            break;
        if (progress) {
            const uint64_t count = session.Count();
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begin).count();
            char clock[32];
            std::snprintf(clock, sizeof clock, "%02lld:%02lld", static_cast<long long>(elapsed / 60),
                          static_cast<long long>(elapsed % 60));
            session.ShowProgress(Fill(Tr("recording %1  %2  %3 pictures/s   "),
                                      {clock, SizeText(recorder.currentFile().path),
                                       std::to_string(count - picturesAtTick)}));
            picturesAtTick = count;
        }
    }
    session.EndProgress();
    recorder.recording = false;
    session.client().FinishRecording();
    session.Stop();

    const std::lock_guard lock(outcomeMutex);
    if (!outcome)
        return Fail(kStatusCannotWrite, Tr("the recording ended without a file"));
    if (!outcome->result)
        return Fail(StorageStatus(outcome->result), outcome->result.message);
    // A camera back with another picture size made more than one file: each gets its line, in order.
    for (const std::filesystem::path& earlier : outcome->earlierFiles)
        std::cout << earlier.string() << "\n";
    std::cout << outcome->result.path.string() << std::endl;
    return kStatusOk;
}

int Frames(const CaptureOptions& options, StopSignals& signals) {
    static const char what[] = N_("The photo was not saved");
    std::string message;
    CaptureOptions inDir = options;
    inDir.media = options.dir;
    const auto folder = MediaFolder(inDir, what, message);
    if (!folder)
        return Fail(kStatusCannotWrite, message);

    CaptureSession session(options, signals);
    if (const int status = Connect(session, CaptureSession::Keep::ThroughDrops); status != kStatusOk)
        return status;
    if (const int status = FirstPicture(session, options, 0); status != kStatusOk)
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
        if (session.WaitForPicture(lastSaved, Clock::time_point::max()) != CaptureSession::Wait::Picture)
            break;
        const BitmapPtr photo = ToBitmap(*session.Latest(&lastSaved));
        if (!photo)
            return Fail(kStatusFailure, Tr("not enough memory for the photo"));
        const StorageResult result = SavePhoto(*photo, *folder);
        if (!result)
            return Fail(StorageStatus(result), result.message);
        std::cout << result.path.string() << std::endl;
    }
    return kStatusOk;
}

int Serve(const CaptureOptions& options, StopSignals& signals) {
    ServeOptions serving;
    serving.listen = options.listen;
    serving.allowedHosts = options.allowHosts;
    serving.allowedOrigins = options.allowOrigins;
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
                return Fail(kStatusFailure, std::string("serve: ") + Tr("no randomness for a password; give --password-file"));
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
    serving.onNotice = [](const std::string& line) { std::cerr << "serve: " + line + "\n" << std::flush; };
    CaptureSession session(options, signals);
    // What is served is the camera's own stream; nothing here needs its pixels.
    session.PassPicturesUndecoded();
    if (const int status = Connect(session, CaptureSession::Keep::ThroughDrops); status != kStatusOk)
        return status;
    CVideoClient& client = session.client();
    serving.rtspPort = options.rtspPort;
    serving.httpPort = options.httpPort;
    serving.maxClients = static_cast<int>(options.maxClients);
    serving.codec = client.family == 5 ? TappedFrame::Codec::H264 : TappedFrame::Codec::Jpeg;
    TapStatus status(client.pipeline.tap, session.Describe(), client.family);
    CameraServer server(client.pipeline.tap, [&session, &status] { return status.Now(session.AwayReason()); });
    std::string error;
    if (!server.Start(serving, error))
        return Fail(kStatusPortTaken, error);
    // One write, so that whoever waits for the addresses has the login line with them.
    std::cout << server.RtspUrl() + "\n" + server.HttpUrl() + "\n" + loginLine << std::flush;
    session.Sleep(options.seconds > 0 ? After(Clock::now(), options.seconds) : Clock::time_point::max());
    server.Stop();
    session.Stop();
    return kStatusOk;
}

int Webcam(const CaptureOptions& options, StopSignals& signals) {
    // The device is checked before the camera is dialled, so that a wrong one costs no wait.
    V4l2Loopback loopback;
    std::string error;
    if (!options.v4l2.empty() && !loopback.Open(options.v4l2, error))
        return Fail(kStatusUsage, "webcam: " + error);
    CaptureSession session(options, signals);
    if (const int status = Connect(session, CaptureSession::Keep::ThroughDrops); status != kStatusOk)
        return status;
    // One picture is decoded to learn the camera's size; afterwards only while a program reads.
    if (const int status = FirstPicture(session, options, 0); status != kStatusOk)
        return status;
    uint64_t seen = 0;
    PicturePtr last = session.Latest(&seen);
    FramePipeline& pipeline = session.client().pipeline;
    pipeline.decodes = false;
    // Read on PipeWire's thread when a reader comes or goes.
    std::atomic<bool> writesLoopback{loopback.open()};
    PipeWireSource source(
        [&pipeline, &writesLoopback](bool consumed) { pipeline.decodes = consumed || writesLoopback.load(); });
    PipeWireSourceSettings settings;
    settings.nodeName = "vindrel-family-" + std::to_string(session.client().family) + "-camera";
    settings.description = "Vindrel: " + session.Describe();
    settings.width = last->width;
    settings.height = last->height;
    if (!source.Start(settings, error))
        return Fail(kStatusNoPipeWire, "webcam: " + error);
    // While a loopback is written the camera's pictures are needed whether or not PipeWire has a reader.
    const auto send = [&](const PicturePtr& picture) {
        source.Push(picture);
        if (loopback.open() && !loopback.Write(*picture, error)) {
            std::cerr << "vindrel-capture: webcam: " << error << "\n";
            loopback = V4l2Loopback();
            writesLoopback = false;
            pipeline.decodes = source.consumed();
        }
    };
    pipeline.decodes = writesLoopback.load() || source.consumed();
    send(last);
    const auto begin = Clock::now();
    for (auto known = begin + std::chrono::seconds(2); source.nodeId() == 0 && Clock::now() < known;)
        if (!session.Sleep(After(Clock::now(), 0.02)))
            return kStatusOk;
    std::cout << Fill(Tr("PipeWire camera %1 (node %2): %3"),
                      {settings.nodeName, std::to_string(source.nodeId()), settings.description})
              << std::endl;

    // While the camera is away the last picture goes out again, banded, so that a reader keeps a camera
    // that says what is happening.
    constexpr auto kRepeat = std::chrono::milliseconds(100);
    const auto end = options.seconds > 0 ? After(begin, options.seconds) : Clock::time_point::max();
    PicturePtr banded;
    auto lastSent = Clock::now();
    while (Clock::now() < end) {
        const auto wake = std::min(end, Clock::now() + kRepeat);
        const CaptureSession::Wait waited = session.WaitForPicture(seen, wake);
        if (waited == CaptureSession::Wait::Signal)
            break;
        if (waited == CaptureSession::Wait::Picture) {
            last = session.Latest(&seen);
            banded = nullptr;
            send(last);
            lastSent = Clock::now();
            continue;
        }
        if (session.AwayReason().empty() || Clock::now() - lastSent < kRepeat)
            continue;
        if (!banded)
            banded = WithReconnectBand(*last);
        if (banded)
            send(banded);
        lastSent = Clock::now();
    }
    source.Stop();
    session.Stop();
    return kStatusOk;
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
        return options.command == CaptureCommand::Probe ? ProbeFail(options, kStatusUsage, message)
                                                        : Fail(kStatusUsage, message);
    }

    // Before any thread starts, so that every thread inherits the blocked signals.
    StopSignals signals;
    if (!signals.Block())
        return ProbeFail(options, kStatusFailure, Tr("the stop signals could not be set up"));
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
