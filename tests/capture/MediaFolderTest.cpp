/*
 * Tests for naming and placing media files. They cover the time-stamped name for photos and
 * recordings, creating the media folder under the current directory, numbered variants for taken
 * names, and moves that never overwrite, within one file system and across a tmpfs. Each test
 * works inside its own ScratchFolders tree.
 */
#include "capture/CaptureTestSupport.h"
#include "capture/MediaFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

namespace {

// Reads the whole file as text; a missing file reads as an empty string.
std::string ReadText(const std::filesystem::path& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::filesystem::path& file, const std::string& text)
{
    // Creates or truncates the file.
    std::ofstream(file) << text;
}

// Catches wrong padding, month or year offsets and a lost failure pattern.
TEST(MediaFileName, FormatsLocalTime)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Case {
        std::time_t when;
        MediaKind kind;
        const char* expected;
    };
    // With TZ set to UTC above, local time equals UTC. The largest time_t cannot be converted and
    // yields the zero and minus-one pattern.
    const Case cases[] = {
        {1781496884, MediaKind::Photo, "m/2026_06_15_041444.jpg"}, // 2026-06-15 04:14:44 UTC
        {1781496884, MediaKind::Recording, "m/2026_06_15_041444.mp4"},
        {946684800, MediaKind::Recording, "m/2000_01_01_000000.mp4"},
        {std::numeric_limits<std::time_t>::max(), MediaKind::Photo, "m/0000_00_00_-1-1-1.jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MediaFileName("m/", c.kind, c.when), c.expected);
}

TEST(MediaFolder, IsCreatedUnderTheCurrentDirectory)
{
    ScratchFolders folders;
    const std::filesystem::path before = std::filesystem::current_path();
    // SetUpMediaFolder works relative to the current directory. That directory is restored before
    // any check, so later tests are unaffected.
    std::filesystem::current_path(folders.root);
    const std::string first = SetUpMediaFolder();
    WriteText(folders.root / "media" / "kept.jpg", "x");
    const std::string again = SetUpMediaFolder(); // an existing folder is used as it is
    std::filesystem::current_path(before);
    EXPECT_EQ(first, (folders.root / "media").string() + "/");
    EXPECT_EQ(again, first);
    EXPECT_EQ(ReadText(folders.root / "media" / "kept.jpg"), "x");
}

TEST(MediaFolder, TakenNamesGetANumberedVariant)
{
    ScratchFolders folders;
    const std::filesystem::path wanted = folders.media / "2026_06_15_041444.jpg";
    // Number 1 is the wanted name itself; higher numbers add _n before the extension.
    EXPECT_EQ(CandidateName(wanted, 1), wanted);
    EXPECT_EQ(CandidateName(wanted, 3), folders.media / "2026_06_15_041444_3.jpg");

    WriteText(wanted, "first");
    std::filesystem::path chosen;
    // The wanted name already exists, so the file is created as _2 and chosen reports that name.
    UniqueFd fd = CreateFreeFile(wanted, chosen);
    ASSERT_TRUE(fd.valid());
    EXPECT_EQ(chosen, folders.media / "2026_06_15_041444_2.jpg");
    // _2 now exists too, so the next free name is _3.
    EXPECT_EQ(FreePath(wanted), folders.media / "2026_06_15_041444_3.jpg");
    EXPECT_EQ(ReadText(wanted), "first");
}

// A move must never replace a file, and a source it cannot move must stay where it was.
TEST(MediaFolder, MoveNeverReplaces)
{
    ScratchFolders folders;
    const std::filesystem::path wanted = folders.media / "a.mp4";
    WriteText(wanted, "old");
    WriteText(folders.temp / "a.mp4", "new");
    // a.mp4 is taken in media, so the move lands on a_2.mp4.
    const std::filesystem::path placed = MoveWithoutReplacing(folders.temp / "a.mp4", wanted).path;
    EXPECT_EQ(placed, folders.media / "a_2.mp4");
    EXPECT_EQ(ReadText(wanted), "old");
    EXPECT_EQ(ReadText(placed), "new");
    EXPECT_FALSE(std::filesystem::exists(folders.temp / "a.mp4"));

    WriteText(folders.temp / "b.mp4", "kept");
    // The destination folder does not exist, so the result's path names the source, where the
    // recording remains.
    const StorageResult failed = MoveWithoutReplacing(folders.temp / "b.mp4", folders.root / "missing" / "b.mp4");
    EXPECT_EQ(failed.error, StorageError::MoveFailed);
    EXPECT_EQ(failed.path, folders.temp / "b.mp4");
    EXPECT_EQ(failed.message, "The recording was not moved into its folder: " + (folders.root / "missing").string() +
                                  " does not exist. It is kept in " + folders.temp.string() + ".");
    EXPECT_EQ(ReadText(folders.temp / "b.mp4"), "kept");
}

// Across file systems the rename fails with EXDEV; the copy path must still refuse to replace.
TEST(MediaFolder, MoveAcrossFileSystems)
{
    ScratchFolders folders;
    const std::filesystem::path mountPoint = folders.root / "tmpfs";
    // The test is skipped, not failed, where mounting is not allowed.
    if (!folders.MountTmpfs(mountPoint))
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    WriteText(mountPoint / "c.mp4", std::string(200000, 'n'));
    WriteText(folders.media / "c.mp4", "old");
    const std::filesystem::path placed = MoveWithoutReplacing(mountPoint / "c.mp4", folders.media / "c.mp4").path;
    EXPECT_EQ(placed, folders.media / "c_2.mp4");
    EXPECT_EQ(ReadText(placed), std::string(200000, 'n'));
    EXPECT_EQ(ReadText(folders.media / "c.mp4"), "old");
    // The source is removed once the copy is in place.
    EXPECT_FALSE(std::filesystem::exists(mountPoint / "c.mp4"));
}

} // namespace
