#include "TempFolder.h"
#include "Utf16.h"
#include "cqlmFile.h"
#include "cqlmString.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Utf8(const cqlmString& s) {
    return s.ToUtf8();
}

// A memory stream holding exactly these bytes, positioned at 0.
void Place(cqlmFile& f, const std::string& bytes) {
    f.diskMode = false;
    f.memoryBuffer.SetSize(static_cast<int>(bytes.size()), false);
    for (size_t i = 0; i < bytes.size(); ++i)
        f.memoryBuffer.data[i] = static_cast<unsigned char>(bytes[i]);
    f.position = 0;
}

std::string Written(const cqlmFile& f) {
    return std::string(reinterpret_cast<const char*>(f.memoryBuffer.data), f.position);
}

// Makes writes beyond `bytes` fail with EFBIG, for the life of the object.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lower = m_old;
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_old{};
    void (*m_handler)(int);
};

TEST(cqlmFileMemory, WriteGrowsWithSlackAndTerminates) {
    cqlmFile f;
    f.diskMode = false;
    uint32_t written = 0;
    // Nothing written yet: the growth test must not wrap around on an empty buffer.
    ASSERT_TRUE(f.Write("", 0, &written));
    EXPECT_EQ(f.memoryBuffer.count, 5000);
    f.memoryBuffer.Clear();
    ASSERT_TRUE(f.Write("0123456789", 10, &written));
    EXPECT_EQ(written, 10u);
    EXPECT_EQ(f.memoryBuffer.count, 5010);
    EXPECT_EQ(f.position, 10u);
    EXPECT_EQ(f.memoryBuffer.data[10], 0);
    EXPECT_EQ(f.GetSize(), 5010u);
    EXPECT_EQ(f.GetSize64(), 5010u);
    EXPECT_EQ(f.Tell(), 10u);
    // Up to 5 bytes short of the end it does not grow; then it does.
    ASSERT_TRUE(f.Write(std::string(4994, 'x').data(), 4994, &written));
    EXPECT_EQ(f.memoryBuffer.count, 5010);
    ASSERT_TRUE(f.Write("y", 1, &written));
    EXPECT_EQ(f.memoryBuffer.count, 10005); // 5005 + 5000
    EXPECT_EQ(Written(f).substr(0, 10), "0123456789");
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(f.memoryBuffer.count, 0);
}

TEST(cqlmFileMemory, ReadsNeedTheWholeCount) {
    cqlmFile f;
    Place(f, "0123456789");
    char buffer[16] = {};
    uint32_t size = 3;
    ASSERT_TRUE(f.Read(buffer, &size));
    EXPECT_EQ(std::string(buffer, 3), "012");
    size = 8; // 7 left
    EXPECT_FALSE(f.Read(buffer, &size));
    EXPECT_EQ(f.position, 3u);
    uint32_t done = 99;
    EXPECT_FALSE(f.ReadBytes(buffer, 8, &done));
    EXPECT_EQ(done, 99u);
    size = 8;
    EXPECT_FALSE(f.ReadAvailable(buffer, &size));
    EXPECT_EQ(size, 0u);
    ASSERT_TRUE(f.ReadBytes(buffer, 7, &done));
    EXPECT_EQ(done, 7u);
    EXPECT_EQ(std::string(buffer, 7), "3456789");
    f.Rewind();
    EXPECT_EQ(f.Tell(), 0u);
    EXPECT_TRUE(f.Seek(40)); // beyond the end: nothing to read there
    size = 1;
    EXPECT_FALSE(f.Read(buffer, &size));
}

TEST(cqlmFileMemory, OpenKeepsTheBytes) {
    cqlmFile f;
    Place(f, "abc");
    f.position = 2;
    EXPECT_TRUE(f.Open(cqlmString(u"anything"), false, false));
    EXPECT_EQ(f.position, 0u);
    EXPECT_EQ(f.memoryBuffer.count, 3);
    EXPECT_TRUE(*f.fileName == u"anything");
}

TEST(cqlmFile, WriteLineWritesLowBytesAndCrLf) {
    const struct {
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {u"\u00B5A", "\xB5\x41\r\n"},
        {u"\uFFE9", "\xE9\r\n"},
        {u"", "\r\n"},
        {u"line one", "line one\r\n"},
    };
    for (const auto& c : cases) {
        cqlmFile f;
        f.diskMode = false;
        ASSERT_TRUE(f.WriteLine(cqlmString(c.text.c_str())));
        EXPECT_EQ(Written(f), c.bytes);
    }
    // Narrow text widened by sign extension leaves byte for byte.
    cqlmFile f;
    f.diskMode = false;
    const std::string narrow = "caf\xE9 \x80\xFF";
    ASSERT_TRUE(f.WriteLine(cqlmString(narrow.c_str())));
    EXPECT_EQ(Written(f), narrow + "\r\n");
    // A long line after a short one (the line buffer is reused).
    const std::string longText(300, 'q');
    ASSERT_TRUE(f.WriteLine(cqlmString(longText.c_str())));
    EXPECT_EQ(Written(f), narrow + "\r\n" + longText + "\r\n");
}

TEST(cqlmFile, ReadLineSplitsAsSpecified) {
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\n\r\nb", {"a", "", "b"}},     {"a\n\nb", {"a", "b"}}, {"a\n\n\n\nb\n", {"a", "", "b"}},
        {"one\r\ntwo\r\n", {"one", "two"}}, {"\r\nx", {"", "x"}},   {"", {}},
        {"\xB5\xE9", {"\xC2\xB5\xC3\xA9"}}, // bytes become U+00B5 and U+00E9
    };
    for (const auto& c : cases) {
        cqlmFile f;
        Place(f, c.bytes);
        cqlmString line(u"previous");
        std::vector<std::string> got;
        while (f.ReadLine(line))
            got.push_back(Utf8(line));
        EXPECT_EQ(got, c.lines) << c.bytes;
        if (c.lines.empty()) {
            EXPECT_EQ(Utf8(line), "previous"); // untouched when nothing is returned
        }
    }
    // A long line grows the line's buffer.
    cqlmFile f;
    Place(f, std::string(1000, 'z') + "\r\n");
    cqlmString line;
    line.SetTag(3);
    ASSERT_TRUE(f.ReadLine(line));
    EXPECT_EQ(line.Length(), 1000);
    // Each time the line fills, its buffer grows by the growth step + 1: 8, 59, 110 ... 1028.
    EXPECT_EQ(line.Capacity(), 1028);
    EXPECT_EQ(line.Tag(), 3);
    // A line that fits keeps the buffer.
    Place(f, "short\n");
    ASSERT_TRUE(f.ReadLine(line));
    EXPECT_EQ(Utf8(line), "short");
    EXPECT_EQ(line.Capacity(), 1028);
}

class cqlmFileDisk : public ::testing::Test {
protected:
    TempFolder folder;
    cqlmString Path(const std::string& name) { return Utf16(folder / name); }
};

TEST_F(cqlmFileDisk, WriteThenReadBack) {
    cqlmFile f;
    ASSERT_TRUE(f.Open(Path("data.bin"), true, true));
    uint32_t written = 0;
    ASSERT_TRUE(f.Write("hello", 5, &written));
    EXPECT_EQ(written, 5u);
    ASSERT_TRUE(f.WriteLine(cqlmString(u"x\u00B5")));
    EXPECT_EQ(f.GetSize(), 9u);
    EXPECT_EQ(f.Tell(), 9u);
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(TempFolder::ReadBytes(folder / "data.bin"), "hellox\xB5\r\n");
    EXPECT_EQ(folder.Listing(), "data.bin;");

    ASSERT_TRUE(f.Open(Path("data.bin"), false, false));
    EXPECT_TRUE(f.disk.IsReadOnly());
    EXPECT_EQ(f.GetSize64(), 9u);
    char buffer[16] = {};
    uint32_t size = 5;
    ASSERT_TRUE(f.Read(buffer, &size));
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // Only 4 bytes are left: a read of 8 is not a success.
    size = 8;
    EXPECT_FALSE(f.Read(buffer, &size));
    ASSERT_TRUE(f.Seek(5));
    size = 8;
    ASSERT_TRUE(f.ReadAvailable(buffer, &size));
    EXPECT_EQ(size, 4u);
    size = 8;
    EXPECT_FALSE(f.ReadAvailable(buffer, &size));
    EXPECT_EQ(size, 0u);
    uint32_t done = 7;
    EXPECT_TRUE(f.ReadBytes(buffer, 8, &done)); // end of file: success with 0 bytes
    EXPECT_EQ(done, 0u);
    f.Rewind();
    cqlmString line;
    ASSERT_TRUE(f.ReadLine(line));
    EXPECT_EQ(line.Length(), 7);
    EXPECT_FALSE(f.ReadLine(line));
    EXPECT_TRUE(f.Close());
}

TEST_F(cqlmFileDisk, OpenModes) {
    cqlmFile f;
    EXPECT_FALSE(f.Open(Path("missing"), false, true));
    EXPECT_FALSE(f.Open(Utf16(folder.Path()), false, false)); // a folder is not a file
    EXPECT_FALSE(f.Open(Path("no/such/folder.bin"), true, true));
    EXPECT_FALSE(f.Open(Utf16(folder.Path()), true, true));

    TempFolder::WriteBytes(folder / "rw.bin", "abc");
    ASSERT_TRUE(f.Open(Path("rw.bin"), false, true));
    EXPECT_FALSE(f.disk.IsReadOnly());
    uint32_t written = 0;
    ASSERT_TRUE(f.Write("X", 1, &written));
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(TempFolder::ReadBytes(folder / "rw.bin"), "Xbc");

    // A write-protected file opens read-only even when writing is asked for.
    TempFolder::WriteBytes(folder / "ro.bin", "abc");
    chmod((folder / "ro.bin").c_str(), 0444);
    ASSERT_TRUE(f.Open(Path("ro.bin"), false, true));
    EXPECT_TRUE(f.disk.IsReadOnly());
    EXPECT_FALSE(f.Write("X", 1, &written));
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(TempFolder::ReadBytes(folder / "ro.bin"), "abc");
    // Nor is it replaced by a new file.
    EXPECT_FALSE(f.Open(Path("ro.bin"), true, true));
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(TempFolder::ReadBytes(folder / "ro.bin"), "abc");
    EXPECT_EQ(folder.Listing().find(".tmp"), std::string::npos);
}

// Lines of any length, and terminators on either side of the reader's blocks; after each
// line the stream stands right after what that line consumed.
TEST_F(cqlmFileDisk, ReadLinePositions) {
    std::string bytes;
    std::vector<std::string> lines;
    std::vector<size_t> after; // offset just past the CR that ends each line
    for (size_t n : {4094u, 1u, 4095u, 0u, 70000u, 3u}) {
        lines.push_back(std::string(n, static_cast<char>('a' + lines.size())));
        bytes += lines.back() + "\r";
        after.push_back(bytes.size());
        bytes += "\n";
    }
    bytes += "tail";
    lines.push_back("tail");
    after.push_back(bytes.size());
    TempFolder::WriteBytes(folder / "lines.txt", bytes);
    for (bool disk : {true, false}) {
        cqlmFile f;
        if (disk) {
            ASSERT_TRUE(f.Open(Path("lines.txt"), false, false));
        } else {
            Place(f, bytes);
        }
        cqlmString line;
        for (size_t k = 0; k < lines.size(); ++k) {
            ASSERT_TRUE(f.ReadLine(line)) << disk;
            EXPECT_EQ(Utf8(line), lines[k]) << disk;
            EXPECT_EQ(f.Tell(), after[k]) << disk << " line " << k;
        }
        EXPECT_FALSE(f.ReadLine(line));
        EXPECT_EQ(Utf8(line), "tail");
    }
}

// Only regular files are read: a device or a pipe named by a settings file or a remote
// command would never end or would block the program.
TEST_F(cqlmFileDisk, OnlyRegularFilesOpen) {
    const std::string fifo = folder / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK); // so that an open could not block
    ASSERT_GE(writer, 0);
    for (const std::string& path : {std::string("/dev/zero"), fifo}) {
        for (bool writable : {false, true}) {
            cqlmFile f;
            EXPECT_FALSE(f.Open(Utf16(path), false, writable)) << path << writable;
            EXPECT_FALSE(f.disk.IsOpen()) << path;
        }
    }
    close(writer);
}

TEST_F(cqlmFileDisk, CreateReplacesTheOldFileOnlyWhenComplete) {
    TempFolder::WriteBytes(folder / "settings.xml", "old content");
    chmod((folder / "settings.xml").c_str(), 0640);
    {
        cqlmFile f;
        ASSERT_TRUE(f.Open(Path("settings.xml"), true, true));
        uint32_t written = 0;
        ASSERT_TRUE(f.Write("new", 3, &written));
        EXPECT_EQ(TempFolder::ReadBytes(folder / "settings.xml"), "old content");
        ASSERT_TRUE(f.Close());
    }
    EXPECT_EQ(TempFolder::ReadBytes(folder / "settings.xml"), "new");
    struct stat st {};
    ASSERT_EQ(stat((folder / "settings.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(folder.Listing(), "settings.xml;");

    // A failed write keeps the old file, leaves nothing behind and makes Close fail.
    {
        cqlmFile f;
        ASSERT_TRUE(f.Open(Path("settings.xml"), true, true));
        {
            FileSizeLimit limit(1000);
            uint32_t written = 0;
            const std::string big(4000, 'b');
            EXPECT_FALSE(f.Write(big.data(), 4000, &written));
            EXPECT_LT(written, 4000u);
        }
        EXPECT_FALSE(f.Close());
    }
    EXPECT_EQ(TempFolder::ReadBytes(folder / "settings.xml"), "new");
    EXPECT_EQ(folder.Listing(), "settings.xml;");

    // A stream destroyed without Close still completes its file.
    {
        cqlmFile f;
        ASSERT_TRUE(f.Open(Path("settings.xml"), true, true));
        ASSERT_TRUE(f.WriteLine(cqlmString(u"last")));
    }
    EXPECT_EQ(TempFolder::ReadBytes(folder / "settings.xml"), "last\r\n");
}

TEST_F(cqlmFileDisk, SeekBeyondTwoGigabytes) {
    cqlmFile f;
    ASSERT_TRUE(f.Open(Path("sparse.bin"), true, true));
    ASSERT_TRUE(f.Seek(0xF0000000u));
    EXPECT_EQ(f.Tell(), 0xF0000000u);
    uint32_t written = 0;
    ASSERT_TRUE(f.Write("z", 1, &written));
    EXPECT_EQ(f.GetSize64(), 0xF0000001ull);
    EXPECT_EQ(f.GetSize(), 0xF0000001u);
    int32_t high = 0;
    EXPECT_EQ(f.disk.SetPointer(0, &high, OFile::End), 0xF0000001u);
    EXPECT_EQ(high, 0);
    EXPECT_EQ(f.disk.SetPointer(static_cast<uint32_t>(-5), nullptr, OFile::Begin), OFile::InvalidPointer);
    f.Rewind();
    EXPECT_EQ(f.Tell(), 0u);
}

} // namespace
