#include "capture/Retention.h"

#include "platform/Translate.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

namespace {

using std::chrono::seconds;

struct Unit {
    char letter;
    uint64_t size;
};

constexpr Unit kDurationUnits[] = {{'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}};
constexpr Unit kSizeUnits[] = {{'T', 1'000'000'000'000}, {'G', 1'000'000'000}, {'M', 1'000'000}, {'k', 1'000}};
// The most fraction digits that can still count a whole byte (of a T).
constexpr size_t kFractionDigits = 12;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), IsDigit);
}

// A run of digits as a number; empty when it is empty or does not fit.
std::optional<uint64_t> ParseWhole(std::string_view digits)
{
    if (digits.empty() || !AllDigits(digits))
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

uint64_t PowerOfTen(size_t exponent)
{
    uint64_t value = 1;
    while (exponent-- > 0)
        value *= 10;
    return value;
}

// Digits in a field of a file name, and whether they lie in [low, high].
bool Field(std::string_view name, size_t at, size_t length, unsigned low, unsigned high)
{
    const std::optional<uint64_t> value = ParseWhole(name.substr(at, length));
    return value && *value >= low && *value <= high;
}

// "YYYY?MM?DD_HH?MM?SS" with the given separators: '_' and '\0' (none) for MediaFileName, '-' and '-'
// for segments.
bool IsTimeStamp(std::string_view stamp, char dateSeparator, char timeSeparator)
{
    const size_t timeStep = timeSeparator == '\0' ? 2 : 3;
    const size_t timeAt = 11;
    if (stamp.size() != timeAt + 2 * timeStep + 2 || stamp[4] != dateSeparator || stamp[7] != dateSeparator ||
        stamp[10] != '_')
        return false;
    if (timeSeparator != '\0' && (stamp[13] != timeSeparator || stamp[16] != timeSeparator))
        return false;
    return Field(stamp, 0, 4, 0, 9999) && Field(stamp, 5, 2, 1, 12) && Field(stamp, 8, 2, 1, 31) &&
           Field(stamp, timeAt, 2, 0, 23) && Field(stamp, timeAt + timeStep, 2, 0, 59) &&
           Field(stamp, timeAt + 2 * timeStep, 2, 0, 60); // 60: a leap second
}

// CandidateName's "_N" for a taken name: N from 2, without leading zeros.
bool IsVariantSuffix(std::string_view suffix)
{
    if (suffix.size() < 2 || suffix.size() > 7 || suffix[0] != '_' || suffix[1] == '0')
        return false;
    const std::optional<uint64_t> n = ParseWhole(suffix.substr(1));
    return n && *n >= 2;
}

// A moment as seconds and nanoseconds since 1970, compared without converting to the clock's nanoseconds,
// which a file's time set centuries away would overflow.
struct Moment {
    int64_t seconds;
    int64_t nanoseconds;
    auto operator<=>(const Moment&) const = default;
};

// Far enough for any real file, near enough that subtracting two never overflows.
constexpr int64_t kFarSeconds = int64_t{1} << 40;

Moment MomentOf(int64_t secondsSince1970, int64_t nanoseconds)
{
    return {std::clamp(secondsSince1970, -kFarSeconds, kFarSeconds), nanoseconds};
}

Moment MomentOf(std::chrono::system_clock::time_point when)
{
    const auto sinceEpoch = when.time_since_epoch();
    const auto whole = std::chrono::floor<seconds>(sinceEpoch);
    return MomentOf(whole.count(), std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - whole).count());
}

// Strictly more than keepFor has passed between ended and now.
bool OlderThan(Moment ended, Moment now, seconds keepFor)
{
    const int64_t age = now.seconds - ended.seconds;
    return age > keepFor.count() || (age == keepFor.count() && now.nanoseconds > ended.nanoseconds);
}

struct Recording {
    std::filesystem::path path;
    Moment ended;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The own recordings directly in folder, oldest first, but `writing`. Links, folders and other files are
// never listed, so never deleted.
std::vector<Recording> OwnRecordings(const std::filesystem::path& folder, const std::filesystem::path& writing,
                                     std::vector<std::string>& errors)
{
    std::vector<Recording> recordings;
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        errors.push_back(
            Fill(Tr("The recordings in %1 could not be read: %2."), {folder.string(), std::strerror(errno)}));
        return recordings;
    }
    struct stat written {};
    const bool writingExists = !writing.empty() && ::stat(writing.c_str(), &written) == 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!IsOwnRecordingName(entry->d_name))
            continue;
        std::filesystem::path path = folder / entry->d_name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (path == writing || (writingExists && info.st_dev == written.st_dev && info.st_ino == written.st_ino))
            continue;
        recordings.push_back({std::move(path), MomentOf(info.st_mtim.tv_sec, info.st_mtim.tv_nsec)});
    }
    std::sort(recordings.begin(), recordings.end(), [](const Recording& a, const Recording& b) {
        return a.ended != b.ended ? a.ended < b.ended : a.path < b.path;
    });
    return recordings;
}

// Removes the name only: when a link took the recording's place meanwhile, unlink removes the link, never
// what it points to. One that someone else deleted meanwhile is neither an error nor ours to report.
bool Delete(const Recording& recording, std::vector<std::string>& errors)
{
    if (::unlink(recording.path.c_str()) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    errors.push_back(Fill(Tr("%1 could not be deleted: %2."), {recording.path.string(), std::strerror(errno)}));
    return false;
}

} // namespace

std::optional<seconds> ParseDuration(std::string_view text)
{
    if (text.size() < 2)
        return std::nullopt;
    const auto unit = std::find_if(std::begin(kDurationUnits), std::end(kDurationUnits),
                                   [&](const Unit& u) { return u.letter == text.back(); });
    const std::optional<uint64_t> count = ParseWhole(text.substr(0, text.size() - 1));
    if (unit == std::end(kDurationUnits) || !count || *count == 0)
        return std::nullopt;
    // Beyond this, the time a recording must be older than no longer fits the system clock.
    const uint64_t most =
        static_cast<uint64_t>(std::chrono::duration_cast<seconds>(std::chrono::system_clock::duration::max()).count());
    if (*count > most / unit->size)
        return std::nullopt;
    return seconds(static_cast<seconds::rep>(*count * unit->size));
}

std::optional<uint64_t> ParseByteSize(std::string_view text)
{
    uint64_t unit = 1;
    if (!text.empty() && !IsDigit(text.back())) {
        const char letter = text.back();
        const auto found = std::find_if(std::begin(kSizeUnits), std::end(kSizeUnits), [&](const Unit& u) {
            return u.letter == letter || u.letter == (letter ^ 0x20); // either case
        });
        if (found == std::end(kSizeUnits))
            return std::nullopt;
        unit = found->size;
        text.remove_suffix(1);
    }
    const size_t point = text.find('.');
    const std::optional<uint64_t> whole = ParseWhole(text.substr(0, point));
    if (!whole || *whole > std::numeric_limits<uint64_t>::max() / unit)
        return std::nullopt;
    uint64_t bytes = *whole * unit;
    if (point == std::string_view::npos)
        return bytes;
    const std::string_view fraction = text.substr(point + 1);
    if (fraction.empty() || !AllDigits(fraction))
        return std::nullopt;
    // Digits past the twelfth are below a byte even of a T.
    const std::string_view counted = fraction.substr(0, kFractionDigits);
    const uint64_t digits = *ParseWhole(counted);
    const uint64_t scale = PowerOfTen(counted.size());
    const uint64_t part = unit >= scale ? digits * (unit / scale) : digits / (scale / unit);
    if (part > std::numeric_limits<uint64_t>::max() - bytes)
        return std::nullopt;
    return bytes + part;
}

std::string FormatDuration(seconds duration)
{
    const uint64_t count = static_cast<uint64_t>(std::max<seconds::rep>(duration.count(), 0));
    for (const Unit& unit : kDurationUnits) {
        if (count != 0 && count % unit.size == 0)
            return std::to_string(count / unit.size) + unit.letter;
    }
    return "0s";
}

std::string FormatByteSize(uint64_t bytes)
{
    for (const Unit& unit : kSizeUnits) {
        if (bytes < unit.size)
            continue;
        std::string text = std::to_string(bytes / unit.size);
        if (const uint64_t rest = bytes % unit.size; rest != 0) {
            std::string fraction = std::to_string(unit.size + rest).substr(1); // with its leading zeros
            fraction.erase(fraction.find_last_not_of('0') + 1);
            text += '.' + fraction;
        }
        return text + unit.letter;
    }
    return std::to_string(bytes);
}

bool IsOwnRecordingName(std::string_view fileName)
{
    constexpr std::string_view kExtension = ".mp4";
    if (fileName.size() <= kExtension.size() || !fileName.ends_with(kExtension))
        return false;
    fileName.remove_suffix(kExtension.size());
    // Both stamps are at least 17 characters; whatever follows the stamp must be a variant's number.
    for (const size_t length : {size_t{17}, size_t{19}}) {
        if (fileName.size() < length)
            continue;
        const std::string_view stamp = fileName.substr(0, length);
        const std::string_view suffix = fileName.substr(length);
        const bool stamped = length == 17 ? IsTimeStamp(stamp, '_', '\0') : IsTimeStamp(stamp, '-', '-');
        if (stamped && (suffix.empty() || IsVariantSuffix(suffix)))
            return true;
    }
    return false;
}

uint64_t FreeBytes(const std::filesystem::path& path)
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0)
        return std::numeric_limits<uint64_t>::max();
    const uint64_t blocks = info.f_bavail;
    const uint64_t blockSize = info.f_frsize;
    if (blockSize != 0 && blocks > std::numeric_limits<uint64_t>::max() / blockSize)
        return std::numeric_limits<uint64_t>::max();
    return blocks * blockSize;
}

RetentionResult ApplyRetention(const std::filesystem::path& folder, const RetentionPolicy& policy,
                               std::chrono::system_clock::time_point now, const std::filesystem::path& writing,
                               const FreeSpaceQuery& freeBytes)
{
    RetentionResult result;
    std::vector<Recording> recordings = OwnRecordings(folder, writing, result.errors);

    if (policy.keepFor) {
        const Moment at = MomentOf(now);
        const auto young = std::find_if(recordings.begin(), recordings.end(),
                                        [&](const Recording& r) { return !OlderThan(r.ended, at, *policy.keepFor); });
        for (auto old = recordings.begin(); old != young; ++old) {
            if (Delete(*old, result.errors))
                result.deleted.push_back({old->path, DeletionReason::TooOld,
                                          Fill(Tr("deleted %1: older than %2"),
                                               {old->path.filename().string(), FormatDuration(*policy.keepFor)})});
        }
        recordings.erase(recordings.begin(), young);
    }

    // Deleting does not free the space while another process holds the file open, so the space is asked
    // again after each one. The newest is never deleted for space: it is the one just saved, and a recording
    // that must delete what it has just saved to go on would keep nothing.
    auto next = recordings.begin();
    while (freeBytes(folder) < policy.keepFree) {
        if (next == recordings.end() || std::next(next) == recordings.end()) {
            result.stillShort = true;
            result.shortMessage =
                Fill(Tr("The disk holding %1 has less than %2 free, and no older recording is left to delete."),
                     {folder.string(), FormatByteSize(policy.keepFree)});
            break;
        }
        const Recording& oldest = *next++;
        if (Delete(oldest, result.errors))
            result.deleted.push_back({oldest.path, DeletionReason::KeepFree,
                                      Fill(Tr("deleted %1, the oldest recording, to keep %2 free"),
                                           {oldest.path.filename().string(), FormatByteSize(policy.keepFree)})});
    }
    return result;
}
