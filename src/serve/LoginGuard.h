#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// Wrong passwords cost the guesser, not the camera: after kFailures wrong logins from one address within a
// minute that address is refused for kFirstRefusal, and for twice as long each time it comes back and
// fails again. Other addresses are never slowed. Shared by the HTTP and RTSP servers, which call it from
// their own threads.
class LoginGuard {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFailures = 5;
    static constexpr std::chrono::seconds kWindow{60};
    static constexpr std::chrono::seconds kFirstRefusal{30};

    // report is told once for each refusal, with the address and the seconds it lasts (a line for people);
    // now is the clock, replaceable in tests.
    explicit LoginGuard(
        std::function<void(const std::string&)> report = {},
        std::function<Clock::time_point()> now = [] { return Clock::now(); });

    // Whether address is refused now, whatever it sends.
    bool Refused(const std::string& address);
    // A login with wrong credentials from address.
    void Failed(const std::string& address);
    // Right credentials from address: its count of wrong ones starts again.
    void Succeeded(const std::string& address);

  private:
    struct Record {
        int failures = 0; // within the window that began at firstFailure
        Clock::time_point firstFailure;
        Clock::time_point refusedUntil;
        int refusals = 0; // how often it was refused: the next refusal lasts twice as long
    };
    void Forget(Clock::time_point now);

    const std::function<void(const std::string&)> report_;
    const std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::map<std::string, Record> records_; // guarded by mutex_
};
