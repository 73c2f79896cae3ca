#include "capture/CaptureTestSupport.h"
#include "capture/MediaFolder.h"
#include "capture/Retention.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <limits>

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// 2026-12-14 00:00:00 UTC, the "now" of the tests.
const std::chrono::system_clock::time_point kNow{seconds(1797206400)};

// Dates file (a link itself, not what it points to) `age` before kNow.
void SetAge(const fs::path& file, seconds age)
{
    // In seconds, as a time centuries away does not fit the clock's nanoseconds.
    const time_t when = (std::chrono::duration_cast<seconds>(kNow.time_since_epoch()) - age).count();
    const timespec times[2] = {{when, 0}, {when, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// A file of `bytes` whose modification time is `age` before kNow.
fs::path MakeFile(const fs::path& file, seconds age, size_t bytes = 1)
{
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
    SetAge(file, age);
    return file;
}

std::vector<fs::path> DeletedPaths(const RetentionResult& result)
{
    std::vector<fs::path> paths;
    for (const RetentionDeletion& deletion : result.deleted)
        paths.push_back(deletion.path);
    return paths;
}

// A disk of `capacity` bytes that holds only the regular files of folder: deleting one frees its bytes.
FreeSpaceQuery FakeDisk(uint64_t capacity)
{
    return [capacity](const fs::path& folder) {
        uint64_t used = 0;
        for (const fs::path& file : FilesIn(folder))
            used += fs::file_size(file);
        return used >= capacity ? 0 : capacity - used;
    };
}

constexpr seconds kDay{86400};

// Catches a lost unit, an accepted zero or sign, and a multiplication that wraps around.
TEST(Retention, ParsesDurations)
{
    struct Case {
        const char* text;
        std::optional<seconds> expected;
    };
    const Case cases[] = {
        {"7d", seconds(7 * 86400)},
        {"12h", seconds(12 * 3600)},
        {"30m", seconds(1800)},
        {"90s", seconds(90)},
        {"007d", seconds(7 * 86400)},
        {"106751d", seconds(106751LL * 86400)}, // the last whole day the clock's nanoseconds hold
        {"106752d", std::nullopt},
        {"9223372037s", std::nullopt},
        {"99999999999999999999s", std::nullopt},
        {"0s", std::nullopt},
        {"0d", std::nullopt},
        {"-1d", std::nullopt},
        {"+1d", std::nullopt},
        {"7", std::nullopt},
        {"d", std::nullopt},
        {"", std::nullopt},
        {"7D", std::nullopt},
        {"7w", std::nullopt},
        {"7 d", std::nullopt},
        {" 7d", std::nullopt},
        {"7dd", std::nullopt},
        {"1.5h", std::nullopt},
        {"1h30m", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDuration(c.text), c.expected) << c.text;
}

// Catches binary units, a fraction that overflows or is lost, either case refused, and junk accepted.
TEST(Retention, ParsesByteSizes)
{
    struct Case {
        const char* text;
        std::optional<uint64_t> expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"4096", 4096},
        {"100k", 100'000},
        {"100K", 100'000},
        {"500M", 500'000'000},
        {"500m", 500'000'000},
        {"2G", 2'000'000'000},
        {"2g", 2'000'000'000},
        {"1T", 1'000'000'000'000},
        {"1.5G", 1'500'000'000},
        {"0.5k", 500},
        {"1.0005k", 1000}, // half a byte is dropped
        {"2.5", 2},
        {"1.000000000001T", 1'000'000'000'001},
        {"1.0000000000019999T", 1'000'000'000'001},
        {"18446744073709551615", kMax},
        {"18446744073.709551615G", kMax},
        {"18446744073709551616", std::nullopt},
        {"18446744073.709551616G", std::nullopt},
        {"18446745T", std::nullopt},
        {"", std::nullopt},
        {"G", std::nullopt},
        {".5G", std::nullopt},
        {"5.G", std::nullopt},
        {"1.2.3G", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1 G", std::nullopt},
        {"1GB", std::nullopt},
        {"1x", std::nullopt},
        {"1e3", std::nullopt},
        {"1,5G", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseByteSize(c.text), c.expected) << c.text;
}

// What the messages show must read back as the same limit.
TEST(Retention, FormatsLimitsAsTheOptionsTakeThem)
{
    EXPECT_EQ(FormatDuration(seconds(7 * 86400)), "7d");
    EXPECT_EQ(FormatDuration(seconds(90)), "90s");
    EXPECT_EQ(FormatDuration(seconds(7200)), "2h");
    EXPECT_EQ(FormatByteSize(200'000'000), "200M");
    EXPECT_EQ(FormatByteSize(1'500'000'000), "1.5G");
    EXPECT_EQ(FormatByteSize(1'000'050), "1.00005M");
    EXPECT_EQ(FormatByteSize(999), "999");
    for (const char* text : {"7d", "36h", "61m", "3s"})
        EXPECT_EQ(ParseDuration(FormatDuration(*ParseDuration(text))), ParseDuration(text)) << text;
    for (uint64_t bytes : {uint64_t{0}, uint64_t{1}, uint64_t{123'456'789}, uint64_t{2'000'000'000'000}, kMax})
        EXPECT_EQ(ParseByteSize(FormatByteSize(bytes)), bytes) << bytes;
}

// Deleting a file the user put there is the fault this guards against: only the exact names qualify.
TEST(Retention, KnowsItsOwnRecordingNames)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const fs::path made = MediaFileName("", MediaKind::Recording, 1797206399);
    EXPECT_TRUE(IsOwnRecordingName(made.filename().string())) << made;
    EXPECT_TRUE(IsOwnRecordingName(CandidateName(made, 2).filename().string()));

    struct Case {
        const char* name;
        bool own;
    };
    const Case cases[] = {
        {"2026_12_14_002314.mp4", true},
        {"2026_12_14_002314_2.mp4", true},
        {"2026_12_14_002314_10.mp4", true},
        {"2026-12-13_19-04-05.mp4", true},
        {"2026-12-13_19-04-05_3.mp4", true},
        {"2026-12-31_23-59-60.mp4", true},
        {".2026_12_14_002314.mp4.partial", false},
        {"2026_12_14_002314.mp4.partial", false},
        {"2026_12_14_002314.jpg", false},
        {"2026_12_14_002314.MP4", false},
        {"2026_12_14_002314.mp4~", false},
        {"2026_13_14_002314.mp4", false},
        {"2026_00_14_002314.mp4", false},
        {"2026_12_32_002314.mp4", false},
        {"2026_12_00_002314.mp4", false},
        {"2026_12_14_242314.mp4", false},
        {"2026_12_14_006014.mp4", false},
        {"2026_12_14_002314_1.mp4", false},
        {"2026_12_14_002314_02.mp4", false},
        {"2026_12_14_002314_.mp4", false},
        {"2026_12_14_002314_x.mp4", false},
        {"2026_12_14_002314_2_3.mp4", false},
        {"2026_12_14_0023145.mp4", false},
        {"2026_12_14_002314 (copy).mp4", false},
        {"x2026_12_14_002314.mp4", false},
        {"2026_12_13_19-04-05.mp4", false},
        {"2026-12-13_190405.mp4", false},
        {"2026-12-13-19-04-05.mp4", false},
        {"0000_00_00_-1-1-1.mp4", false},
        {"holiday.mp4", false},
        {".mp4", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsOwnRecordingName(c.name), c.own) << c.name;
}

// Only own recordings older than keepFor go, oldest first; the file being written, a foreign file, a link
// (and what it points to), a folder and a temporary file all stay, however old.
TEST(Retention, DeletesOwnRecordingsOlderThanKeepFor)
{
    ScratchFolders folders;
    const fs::path& media = folders.media;
    const fs::path oldest = MakeFile(media / "2026_12_01_100000.mp4", 13 * kDay);
    const fs::path older = MakeFile(media / "2026-12-05_10-00-00_2.mp4", 8 * kDay);
    const fs::path exactly = MakeFile(media / "2026_12_07_000000.mp4", 7 * kDay);
    const fs::path young = MakeFile(media / "2026-12-13_19-04-05.mp4", kDay);
    const fs::path ahead = MakeFile(media / "2026_12_15_000000.mp4", -kDay); // the clock was set back
    const fs::path farAhead = MakeFile(media / "2400_01_01_000000.mp4", -400 * 365 * kDay);
    const fs::path writing = MakeFile(media / "2026_11_01_000000.mp4", 40 * kDay);
    const fs::path foreign = MakeFile(media / "holiday.mp4", 40 * kDay);
    const fs::path partial = MakeFile(media / ".2026_11_02_000000.mp4.partial", 40 * kDay);
    const fs::path target = MakeFile(folders.temp / "2026_11_03_000000.mp4", 40 * kDay);
    const fs::path link = media / "2026_11_04_000000.mp4";
    fs::create_symlink(target, link);
    SetAge(link, 40 * kDay);
    const fs::path folder = media / "2026_11_05_000000.mp4";
    fs::create_directory(folder);

    const RetentionPolicy policy{seconds(7 * 86400), 0};
    const RetentionResult result = ApplyRetention(media, policy, kNow, writing, FakeDisk(kMax));
    EXPECT_EQ(DeletedPaths(result), (std::vector<fs::path>{oldest, older}));
    ASSERT_EQ(result.deleted.size(), 2u);
    EXPECT_EQ(result.deleted[0].reason, DeletionReason::TooOld);
    EXPECT_EQ(result.deleted[0].message, "deleted 2026_12_01_100000.mp4: older than 7d");
    EXPECT_TRUE(result.errors.empty());
    EXPECT_FALSE(result.stillShort);
    for (const fs::path& kept : {exactly, young, ahead, farAhead, writing, foreign, partial, target, link, folder})
        EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
    EXPECT_FALSE(fs::exists(oldest));
    EXPECT_FALSE(fs::exists(older));
}

// The oldest recordings go one at a time while the disk is short, and no more than needed; when only
// what may not be deleted is left, the result says the disk is still short.
TEST(Retention, DeletesTheOldestWhileTheDiskIsShort)
{
    ScratchFolders folders;
    const fs::path& media = folders.media;
    const fs::path writing = MakeFile(media / "2026_12_01_000000.mp4", 13 * kDay, 1000);
    const fs::path a = MakeFile(media / "2026_12_02_000000.mp4", 12 * kDay, 1000);
    const fs::path b = MakeFile(media / "2026-12-03_00-00-00.mp4", 11 * kDay, 1000);
    const fs::path c = MakeFile(media / "2026_12_03_000000_2.mp4", 11 * kDay, 1000); // same age: by name
    const fs::path d = MakeFile(media / "2026_12_13_000000.mp4", kDay, 1000);
    const fs::path foreign = MakeFile(media / "notes.txt", 20 * kDay, 500);
    const FreeSpaceQuery disk = FakeDisk(6000); // 500 bytes free

    RetentionPolicy policy{std::nullopt, 1500};
    RetentionResult result = ApplyRetention(media, policy, kNow, writing, disk);
    EXPECT_EQ(DeletedPaths(result), (std::vector<fs::path>{a}));
    ASSERT_EQ(result.deleted.size(), 1u);
    EXPECT_EQ(result.deleted[0].reason, DeletionReason::KeepFree);
    EXPECT_EQ(result.deleted[0].message, "deleted 2026_12_02_000000.mp4, the oldest recording, to keep 1.5k free");
    EXPECT_FALSE(result.stillShort);
    EXPECT_EQ(disk(media), 1500u);

    policy.keepFree = 1'000'000;
    result = ApplyRetention(media, policy, kNow, writing, disk);
    // The newest, the one just saved, stays.
    EXPECT_EQ(DeletedPaths(result), (std::vector<fs::path>{b, c}));
    EXPECT_TRUE(fs::exists(d));
    EXPECT_TRUE(result.stillShort);
    EXPECT_EQ(result.shortMessage, "The disk holding " + media.string() +
                                       " has less than 1M free, and no older recording is left to delete.");
    EXPECT_TRUE(result.errors.empty());
    EXPECT_TRUE(fs::exists(writing));
    EXPECT_TRUE(fs::exists(foreign));
}

// Age comes first, then space: the recordings past keepFor go even when the disk has room, and space is
// then freed from what remains.
TEST(Retention, AppliesAgeThenSpace)
{
    ScratchFolders folders;
    const fs::path& media = folders.media;
    const fs::path old = MakeFile(media / "2026_12_01_000000.mp4", 13 * kDay, 1000);
    const fs::path middle = MakeFile(media / "2026_12_10_000000.mp4", 4 * kDay, 1000);
    const fs::path recent = MakeFile(media / "2026_12_13_000000.mp4", kDay, 1000);

    const RetentionPolicy policy{seconds(7 * 86400), 1500};
    const RetentionResult result = ApplyRetention(media, policy, kNow, {}, FakeDisk(3000));
    EXPECT_EQ(DeletedPaths(result), (std::vector<fs::path>{old, middle}));
    ASSERT_EQ(result.deleted.size(), 2u);
    EXPECT_EQ(result.deleted[0].reason, DeletionReason::TooOld);
    EXPECT_EQ(result.deleted[1].reason, DeletionReason::KeepFree);
    EXPECT_TRUE(fs::exists(recent));
}

// A recording that cannot be deleted is told and skipped, never thrown; the next oldest is tried, and a
// folder that cannot be read is told too.
TEST(Retention, ToldWhenARecordingCannotBeDeleted)
{
    ScratchFolders folders;
    const fs::path media = folders.root / "locked";
    if (::geteuid() == 0) {
        if (!folders.MountTmpfs(media))
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    } else {
        fs::create_directory(media);
    }
    const fs::path recording = MakeFile(media / "2026_12_01_000000.mp4", 13 * kDay);
    const bool locked = ::geteuid() == 0
                            ? ::mount(nullptr, media.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0
                            : ::chmod(media.c_str(), 0555) == 0;
    if (!locked)
        GTEST_SKIP() << "cannot make a read-only folder here: " << std::strerror(errno);

    const RetentionResult result = ApplyRetention(media, {seconds(60), 1000}, kNow, {}, FakeDisk(0));
    ::chmod(media.c_str(), 0755); // so that the scratch folders can be removed
    EXPECT_TRUE(result.deleted.empty());
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0],
              recording.string() + " could not be deleted: " + std::strerror(::geteuid() == 0 ? EROFS : EACCES) + ".");
    EXPECT_TRUE(result.stillShort);
    EXPECT_TRUE(fs::exists(recording));

    const RetentionResult missing = ApplyRetention(folders.root / "gone", {seconds(60), 0}, kNow, {});
    ASSERT_EQ(missing.errors.size(), 1u);
    EXPECT_EQ(missing.errors[0], "The recordings in " + (folders.root / "gone").string() +
                                     " could not be read: " + std::strerror(ENOENT) + ".");
    EXPECT_FALSE(missing.stillShort);
}

// The real free-space query on a small real disk: deleting frees space at once, and only as many
// recordings go as the space needs.
TEST(Retention, FreesARealDisk)
{
    EXPECT_EQ(FreeBytes("/nonexistent-vindrel-folder"), kMax); // unknown space deletes nothing
    ScratchFolders folders;
    const fs::path disk = folders.root / "disk";
    if (!folders.MountTmpfs(disk, 1 << 20))
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    std::vector<fs::path> recordings;
    for (int day = 1; day <= 4; ++day)
        recordings.push_back(
            MakeFile(disk / ("2026_12_0" + std::to_string(day) + "_000000.mp4"), (20 - day) * kDay, 200'000));
    const uint64_t before = FreeBytes(disk);
    ASSERT_LT(before, 300'000u);

    const RetentionResult result = ApplyRetention(disk, {std::nullopt, before + 300'000}, kNow, {});
    EXPECT_EQ(DeletedPaths(result), (std::vector<fs::path>{recordings[0], recordings[1]}));
    EXPECT_FALSE(result.stillShort);
    EXPECT_GE(FreeBytes(disk), before + 300'000);
}

} // namespace
