#include "serve/LoginGuard.h"

#include "platform/Translate.h"

#include <algorithm>

namespace {

// Addresses remembered at most: a flood of addresses costs bounded memory; those not refused now go first.
constexpr size_t kMaxRecords = 4096;
// A refusal never grows beyond a day.
constexpr int kMaxDoublings = 11;

} // namespace

LoginGuard::LoginGuard(std::function<void(const std::string&)> report, std::function<Clock::time_point()> now)
    : report_(std::move(report)), now_(std::move(now))
{}

bool LoginGuard::Refused(const std::string& address)
{
    const std::lock_guard lock(mutex_);
    const auto found = records_.find(address);
    return found != records_.end() && now_() < found->second.refusedUntil;
}

void LoginGuard::Failed(const std::string& address)
{
    std::string said;
    {
        const std::lock_guard lock(mutex_);
        const Clock::time_point now = now_();
        if (records_.size() >= kMaxRecords && records_.find(address) == records_.end())
            Forget(now);
        Record& record = records_[address];
        if (now < record.refusedUntil)
            return; // refused already: its attempts are not even looked at
        if (record.failures == 0 || now - record.firstFailure > kWindow) {
            record.failures = 0;
            record.firstFailure = now;
        }
        if (++record.failures < kFailures)
            return;
        const auto refusal = kFirstRefusal * (1 << std::min(record.refusals, kMaxDoublings));
        record.refusedUntil = now + refusal;
        record.refusals += 1;
        record.failures = 0;
        said = Fill(Tr("%1 gave a wrong password %2 times: refused for %3 s"),
                    {address, std::to_string(kFailures), std::to_string(refusal.count())});
    }
    if (report_)
        report_(said);
}

void LoginGuard::Succeeded(const std::string& address)
{
    const std::lock_guard lock(mutex_);
    const auto found = records_.find(address);
    if (found != records_.end() && !(now_() < found->second.refusedUntil))
        records_.erase(found);
}

void LoginGuard::Forget(Clock::time_point now)
{
    // Only the addresses refused now are kept; the rest start again from nothing.
    std::erase_if(records_, [now](const auto& entry) { return !(now < entry.second.refusedUntil); });
    while (records_.size() >= kMaxRecords) {
        const auto soonest = std::min_element(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
            return a.second.refusedUntil < b.second.refusedUntil;
        });
        records_.erase(soonest);
    }
}
