// Where recordings and photos are written and how they reach the media folder: a private folder for
// unfinished recordings, files created exclusively and never through a link, recovery that adopts only
// what it wrote, and failures told in plain words with the folder involved.
#include "capture/CaptureTestSupport.h"
#include "capture/MP4Encoder.h"
#include "capture/MediaFolder.h"
#include "capture/Mp4Finish.h"
#include "capture/Recovery.h"
#include "capture/Snapshot.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

mode_t ModeOf(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

uint8_t Noise(int x, int number)
{
    uint32_t v = static_cast<uint32_t>(x * 2654435761u) ^ static_cast<uint32_t>(number * 40503u);
    v ^= v >> 13;
    return static_cast<uint8_t>(v * 2246822519u >> 24);
}

void Encode(MP4Encoder& encoder, int first, int count, uint8_t (*luma)(int, int) = MovingLuma)
{
    for (int i = first; i < first + count; ++i) {
        FramePtr frame = MakeRecordFrame(i, AVCOL_RANGE_MPEG, luma);
        encoder.EncodePicture(*frame);
        av_freep(&frame->data[0]);
    }
}

size_t SamplesIn(const fs::path& file)
{
    const Mp4Contents contents = ReadMp4(file);
    const std::vector<std::string> boxes = TopLevelBoxes(file);
    EXPECT_EQ(std::find(boxes.begin(), boxes.end(), "moof"), boxes.end()) << file << " is still fragmented";
    EXPECT_EQ(DecodeMp4(file).size(), contents.samples.size()) << file;
    return contents.samples.size();
}

// Leaves about `left` bytes free on the file system of folder.
void FillUpTo(const fs::path& folder, size_t left)
{
    std::ofstream ballast(folder / "ballast", std::ios::binary);
    const std::string block(4096, 'b');
    const fs::space_info space = fs::space(folder);
    for (size_t written = 0; written + left + block.size() <= space.available; written += block.size())
        ballast << block;
}

class StorageTest : public ::testing::Test {
  public:
    fs::path Unfinished() const { return UnfinishedRecordingsFolder(); }
    fs::path Prepared()
    {
        const StorageResult prepared = PrepareUnfinishedFolder();
        EXPECT_TRUE(prepared.ok()) << prepared.message;
        return Unfinished();
    }
    bool MountTmpfs(const fs::path& folder, size_t size, bool readOnly = false)
    {
        if (folders.MountTmpfs(folder, size, readOnly))
            return true;
        std::fprintf(stderr, "cannot mount a tmpfs here (needs root): %s\n", std::strerror(errno));
        return false;
    }

    ScratchFolders folders;
};

TEST_F(StorageTest, UnfinishedFolderFollowsXdgStateHome)
{
    EXPECT_EQ(Unfinished(), folders.temp / "vindrel" / "unfinished");
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/someone", 1);
    for (const char* ignored : {"", "relative/state"}) {
        ::setenv("XDG_STATE_HOME", ignored, 1);
        EXPECT_EQ(Unfinished(), fs::path("/home/someone/.local/state/vindrel/unfinished")) << ignored;
    }
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(Unfinished(), fs::path("/home/someone/.local/state/vindrel/unfinished"));
    ::setenv("HOME", home.c_str(), 1);
}

// Created 0700 at both levels; a folder an older version made readable by everyone is narrowed.
TEST_F(StorageTest, UnfinishedFolderIsCreatedPrivate)
{
    const StorageResult prepared = PrepareUnfinishedFolder();
    ASSERT_TRUE(prepared.ok()) << prepared.message;
    EXPECT_EQ(prepared.folder, Unfinished());
    EXPECT_EQ(ModeOf(Unfinished()), 0700u);
    EXPECT_EQ(ModeOf(Unfinished().parent_path()), 0700u);
    ::chmod(Unfinished().c_str(), 0755);
    EXPECT_TRUE(PrepareUnfinishedFolder().ok());
    EXPECT_EQ(ModeOf(Unfinished()), 0700u);
}

// Another user's folder, or one that others can write, is refused with a message naming it, and the
// recovery leaves it alone.
TEST_F(StorageTest, UnfinishedFolderThatIsNotPrivateIsRefused)
{
    struct Case {
        const char* name;
        mode_t unfinishedMode;
        mode_t parentMode;
        bool otherOwner;
        bool parentNamed;
        const char* why;
    };
    const uid_t me = ::geteuid();
    const Case cases[] = {
        {"another owner", 0700, 0700, true, true, "belongs to another user"},
        {"world-writable", 0777, 0700, false, false, "can be changed by other users"},
        {"group-writable", 0770, 0700, false, false, "can be changed by other users"},
        {"writable level above", 0700, 01777, false, true, "can be changed by other users"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepared();
        ASSERT_TRUE(WriteUnfinished(Unfinished() / "planted.mp4", 25));
        ::chmod(Unfinished().c_str(), c.unfinishedMode);
        ::chmod(Unfinished().parent_path().c_str(), c.parentMode);
        // Root can hand the folder to another user; anyone else asks on behalf of another user id.
        uid_t owner = me;
        if (c.otherOwner && (me != 0 || ::chown(Unfinished().parent_path().c_str(), 65534, 65534) != 0))
            owner = me + 1;
        const fs::path named = c.parentNamed ? Unfinished().parent_path() : Unfinished();
        const StorageResult refused = PrepareUnfinishedFolder(owner);
        EXPECT_EQ(refused.error, StorageError::FolderRefused);
        EXPECT_EQ(refused.folder, named);
        EXPECT_EQ(refused.message, "Recordings cannot be written: the folder for unfinished recordings, " +
                                       named.string() + ", " + c.why + ", so nothing is recorded there.");
        if (owner == me) {
            EXPECT_TRUE(RecoverUnfinishedRecordings(folders.media).empty());
            EXPECT_TRUE(fs::exists(Unfinished() / "planted.mp4"));
        }
        fs::remove_all(Unfinished().parent_path());
    }
    WriteText(folders.temp / "vindrel", "a file");
    const StorageResult notAFolder = PrepareUnfinishedFolder();
    EXPECT_EQ(notAFolder.error, StorageError::FolderRefused);
    EXPECT_EQ(notAFolder.message, "Recordings cannot be written: the folder for unfinished recordings, " +
                                      (folders.temp / "vindrel").string() +
                                      ", is not a folder, so nothing is recorded there.");
}

// A link planted at a name the program writes is never followed: the file it points to stays as it
// was, and the recording takes another name.
TEST_F(StorageTest, RecordingFilesAreNeverOpenedThroughALink)
{
    const fs::path folder = Prepared();
    const fs::path victim = folders.root / "victim.mp4";
    WriteText(victim, "someone's file");
    fs::create_symlink(victim, folder / "rec.mp4");
    fs::create_symlink(folders.root / "made-through-link", folder / "rec_2.mp4");
    fs::create_symlink(victim, folders.media / ".rec.mp4.partial");

    MP4Encoder encoder;
    EXPECT_EQ(encoder.OpenFile((folder / "rec.mp4").c_str()), nullptr);
    EXPECT_EQ(encoder.failure().error, StorageError::CannotCreate);
    const StorageResult opened = encoder.OpenNewFile(folder / "rec.mp4");
    ASSERT_TRUE(opened.ok()) << opened.message;
    EXPECT_EQ(opened.path, folder / "rec_3.mp4");
    EXPECT_EQ(ModeOf(opened.path), 0600u);
    Encode(encoder, 0, 30);
    const StorageResult finished = encoder.CloseFile(folders.media / "rec.mp4");
    ASSERT_TRUE(finished.ok()) << finished.message;
    EXPECT_EQ(finished.path, folders.media / "rec.mp4");
    EXPECT_EQ(SamplesIn(finished.path), 30u);

    EXPECT_EQ(ReadText(victim), "someone's file");
    EXPECT_FALSE(fs::exists(folders.root / "made-through-link"));
    EXPECT_TRUE(fs::is_symlink(folder / "rec.mp4"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "rec_3.mp4")));
}

// Only regular *.mp4 files that read as MP4 are adopted: not a link to someone's recording, not an HLS
// playlist named .mp4 (whose segment FFmpeg would happily fetch), not a pipe (which would hang a read).
// Half-written files that nobody writes any more are cleared away.
TEST_F(StorageTest, RecoveryAdoptsNeitherLinksNorPlaylists)
{
    const fs::path folder = Prepared();
    const fs::path elsewhere = folders.root / "elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_TRUE(WriteUnfinished(elsewhere / "theirs.mp4", 25));
    const std::string theirs = ReadText(elsewhere / "theirs.mp4");
    fs::create_symlink(elsewhere / "theirs.mp4", folder / "link.mp4");

    ASSERT_TRUE(WriteUnfinished(elsewhere / "source.mp4", 25));
    ASSERT_TRUE(FinishMp4File(elsewhere / "source.mp4").ok());
    RunCommand("ffmpeg -v error -i '" + (elsewhere / "source.mp4").string() +
               "' -c copy -bsf:v h264_mp4toannexb -f mpegts '" + (elsewhere / "segment.ts").string() + "'");
    ASSERT_TRUE(fs::exists(elsewhere / "segment.ts"));
    const std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.25,\n" +
                                 (elsewhere / "segment.ts").string() + "\n#EXT-X-ENDLIST\n";
    WriteText(folder / "playlist.mp4", playlist);
    ASSERT_EQ(::mkfifo((folder / "pipe.mp4").c_str(), 0600), 0);
    ASSERT_TRUE(WriteUnfinished(folder / "ours.mp4", 25));
    // A rewrite a crash cut short is removed; one still being written is not.
    WriteText(folders.media / ".old.mp4.partial", "cut short");
    fs::path held;
    const UniqueFd writing = CreatePartialFile(folders.media / "now.mp4", held);
    ASSERT_TRUE(writing.valid());

    EXPECT_EQ(RecoverUnfinishedRecordings(folders.media).size(), 1u);
    EXPECT_EQ(FilesIn(folders.media), (std::vector<fs::path>{held, folders.media / "ours.mp4"}));
    const size_t samples = SamplesIn(folders.media / "ours.mp4");
    EXPECT_GE(samples, 20u);
    EXPECT_LT(samples, 25u); // the fragments that reached the disk
    EXPECT_EQ(ReadText(elsewhere / "theirs.mp4"), theirs);
    EXPECT_TRUE(fs::is_symlink(folder / "link.mp4"));
    EXPECT_EQ(ReadText(folder / "playlist.mp4"), playlist);
}

// The finished file is written straight into the media folder: a full unfinished folder does not hold
// it back, since the rewrite needs no room there.
TEST_F(StorageTest, FullUnfinishedFolderDoesNotHoldTheRecordingBack)
{
    if (!MountTmpfs(folders.temp, 2 << 20))
        GTEST_SKIP();
    const fs::path folder = Prepared();
    ASSERT_TRUE(WriteUnfinished(folder / "full.mp4", 45));
    FillUpTo(folders.temp, 0);
    const StorageResult finished = FinishRecording(folder / "full.mp4", folders.media / "full.mp4");
    ASSERT_TRUE(finished.ok()) << finished.message;
    EXPECT_GE(SamplesIn(folders.media / "full.mp4"), 40u);
    EXPECT_FALSE(fs::exists(folder / "full.mp4"));
}

// When the media folder cannot take the recording, the result says what and where, and the unfinished
// file stays for the next start; nothing half-written is left in the media folder.
TEST_F(StorageTest, FinishingFailuresSayWhatAndKeepTheRecording)
{
    const fs::path folder = Prepared();
    const std::string kept = " What was recorded is kept in " + folder.string() + ".";
    struct Case {
        const char* name;
        bool (*setUp)(StorageTest&, const fs::path& media);
        StorageError error;
        std::string message;
    };
    const fs::path media = folders.root / "m";
    const Case cases[] = {
        {"a file",
         [](StorageTest&, const fs::path& m) {
             WriteText(m, "x");
             return true;
         },
         StorageError::NotAFolder,
         "The recording was not saved: " + media.string() + " is a file, not a folder." + kept},
        {"read-only",
         [](StorageTest& t, const fs::path& m) {
             if (::geteuid() == 0)
                 return t.MountTmpfs(m, 1 << 20, true);
             fs::create_directories(m);
             return ::chmod(m.c_str(), 0555) == 0;
         },
         StorageError::CannotCreate, "The recording was not saved: " + media.string() + " is read-only." + kept},
        {"full", [](StorageTest& t, const fs::path& m) { return t.MountTmpfs(m, 4096); }, StorageError::DiskFull,
         "The recording was not saved: the disk holding " + media.string() + " is full." + kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteUnfinished(folder / "r.mp4", 45, Noise));
        const std::string before = ReadText(folder / "r.mp4");
        if (!c.setUp(*this, media)) {
            std::fprintf(stderr, "skipped: %s\n", c.name);
            continue;
        }
        const StorageResult failed = FinishRecording(folder / "r.mp4", media / "r.mp4");
        EXPECT_EQ(failed.error, c.error);
        EXPECT_EQ(failed.folder, media);
        EXPECT_EQ(failed.message, c.message);
        EXPECT_EQ(failed.path, folder / "r.mp4");
        EXPECT_EQ(ReadText(folder / "r.mp4"), before);
        if (fs::is_directory(media)) {
            EXPECT_TRUE(FilesIn(media).empty());
        }
        fs::remove(folder / "r.mp4");
        ::umount2(media.c_str(), MNT_DETACH);
        ::chmod(media.c_str(), 0755);
        fs::remove_all(media);
    }
    // A media folder that went missing is made again.
    ASSERT_TRUE(WriteUnfinished(folder / "r.mp4", 25));
    const StorageResult finished = FinishRecording(folder / "r.mp4", media / "r.mp4");
    ASSERT_TRUE(finished.ok()) << finished.message;
    EXPECT_GE(SamplesIn(media / "r.mp4"), 20u);
}

// The disk of the unfinished folder fills during a recording: the writer says so once, writes nothing
// more, and what reached the disk is finished into the media folder as a playable file.
TEST_F(StorageTest, DiskFullDuringARecordingKeepsWhatFit)
{
    if (!MountTmpfs(folders.temp, 2 << 20))
        GTEST_SKIP();
    const fs::path folder = Prepared();
    FillUpTo(folders.temp, 96 << 10);
    MP4Encoder encoder;
    ASSERT_TRUE(encoder.OpenNewFile(folder / "full.mp4").ok());
    // A first fragment that fits, then pictures that take much room.
    Encode(encoder, 0, 20);
    int pictures = 20;
    while (encoder.failure().ok() && pictures < 4000) {
        Encode(encoder, pictures, 20, Noise);
        pictures += 20;
    }
    EXPECT_EQ(encoder.failure().error, StorageError::DiskFull);
    EXPECT_EQ(encoder.failure().folder, folder);
    EXPECT_EQ(encoder.failure().message, "The recording stopped: the disk holding " + folder.string() + " is full.");
    const StorageResult finished = encoder.CloseFile(folders.media / "full.mp4");
    ASSERT_TRUE(finished.ok()) << finished.message;
    const size_t samples = SamplesIn(folders.media / "full.mp4");
    EXPECT_GE(samples, 20u);
    EXPECT_LT(samples, static_cast<size_t>(pictures));
    EXPECT_EQ(encoder.failure().error, StorageError::DiskFull) << "kept for the record thread to report";
    EXPECT_TRUE(FilesIn(folder).empty());
}

Bitmap GreyPicture()
{
    Bitmap bitmap;
    bitmap.width = 64;
    bitmap.height = 48;
    bitmap.pixels.assign(static_cast<size_t>(64 * 48 * 4), 128);
    return bitmap;
}

// Take Photo: a media folder that went missing is made again; one that is a file or read-only gives a
// message naming it, and no file.
TEST_F(StorageTest, PhotoFailuresSayWhy)
{
    const Bitmap picture = GreyPicture();
    const fs::path media = folders.root / "photos";
    const std::string mediaPath = media.string() + "/";

    const StorageResult saved = SavePhoto(picture, mediaPath);
    ASSERT_TRUE(saved.ok()) << saved.message;
    EXPECT_EQ(saved.path.parent_path(), media);
    EXPECT_EQ(ReadText(saved.path).substr(0, 2), "\xFF\xD8");
    fs::remove_all(media);

    WriteText(media, "x");
    StorageResult failed = SavePhoto(picture, mediaPath);
    EXPECT_EQ(failed.error, StorageError::NotAFolder);
    EXPECT_EQ(failed.message, "The photo was not saved: " + media.string() + " is a file, not a folder.");
    fs::remove(media);

    const bool readOnly = ::geteuid() == 0 ? MountTmpfs(media, 1 << 20, true)
                                           : (fs::create_directories(media), ::chmod(media.c_str(), 0555) == 0);
    if (!readOnly)
        GTEST_SKIP();
    failed = SavePhoto(picture, mediaPath);
    EXPECT_EQ(failed.error, StorageError::CannotCreate);
    EXPECT_EQ(failed.folder, media);
    EXPECT_EQ(failed.message, "The photo was not saved: " + media.string() + " is read-only.");
    EXPECT_TRUE(FilesIn(media).empty());
}

} // namespace
