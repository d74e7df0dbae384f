#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cqlmzyvWaveFormAnalysis.h"
#include "cqlmzyvWaveformDataBase.h"

namespace {

class DataBaseTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/morvane-db-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string Write(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    bool Load(cqlmzyvWaveformDataBase& db, const std::string& path) {
        cqlmString p;
        p.SetFromUtf8(path.c_str());
        db.Path = p;
        cqlmString folder;
        folder.SetFromUtf8(dir.c_str());
        return db.LoadFromFile(folder);
    }
};

// Resident memory of this process.
long ResidentKiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double Seconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Frame {
    uint32_t id;
    unsigned char data[8];
};

// UTF-8 text as UTF-16 in either byte order, with or without its byte-order mark.
std::string Utf16Bytes(const std::string& utf8, bool bigEndian, bool mark) {
    cqlmString wide;
    wide.SetFromUtf8(utf8.c_str());
    std::string bytes;
    std::u16string units = mark ? u"\uFEFF" : u"";
    units += wide.c_str();
    for (char16_t u : units) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
}

} // namespace

TEST_F(DataBaseTest, MatchRule) {
    Write("can.mrdb", "Id,Mask,Name,Node\r\n"
                      "7DF,7FF,Request,Tester\r\n"
                      "0x100, 0x7F0 ,Block,Gateway\r\n"
                      "bad,line,only\r\n"                                        // skipped: 3 fields
                      "1,2,3,4,5\r\n"                                            // skipped: 5 fields
                      "200,7FF,0x00000012,0x000000FF,0,0,FirstByte12,Engine\r\n" // data byte 0 = 0x12
                      "201,7FF,000000FF,000000FF,00000080,000000FF,HighBytes,Body\r\n"
                      "\r\n"
                      "0,0,Any,Everyone\n"
                      "7DE,7FF,Late,Nobody\n");
    cqlmzyvWaveformDataBase db;
    ASSERT_TRUE(Load(db, "can.mrdb")); // a bare name: relative to the folder
    ASSERT_EQ(db.GetCount(), 6);
    EXPECT_EQ(db.Rows.data[0].Name.ToUtf8(), "Request");
    EXPECT_EQ(db.Rows.data[0].Node.ToUtf8(), "Tester");
    EXPECT_EQ(db.Rows.data[1].IdValue, 0x100u);
    EXPECT_EQ(db.Rows.data[1].IdMask, 0x7F0u);
    EXPECT_EQ(db.Rows.data[2].Data03Value, 0x12000000u);
    EXPECT_EQ(db.Rows.data[2].Data03Mask, 0xFF000000u);
    EXPECT_EQ(db.Rows.data[0].Data03Mask, 0u);

    cqlmzyvWaveFormAnalysis d;
    const Frame none = {0x7DF, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(d.FindDatabaseItem(none.id, none.data), -1); // no database attached
    d.Database = &db;
    struct Case {
        Frame f;
        int row;
    } cases[] = {
        {{0x7DF, {1, 2, 3, 4, 5, 6, 7, 8}}, 0},
        {{0x7DF, {0, 0, 0, 0, 0, 0, 0, 0}}, 0},
        {{0x10A, {0}}, 1},
        {{0x200, {0x12, 9, 9, 9, 9, 9, 9, 9}}, 2},
        {{0x200, {0x13, 0, 0, 0, 0, 0, 0, 0}}, 4}, // falls through to the mask-0 row
        {{0x201, {0xFF, 0, 0, 0, 0x80, 1, 2, 3}}, 3},
        {{0x201, {0xFF, 0, 0, 0, 0x81, 0, 0, 0}}, 4},
        {{0x7DE, {0}}, 4}, // the mask-0 row wins over the later, specific one
    };
    for (const Case& k : cases)
        EXPECT_EQ(d.FindDatabaseItem(k.f.id, k.f.data), k.row) << std::hex << k.f.id;
}

TEST_F(DataBaseTest, FilesThatAreNotDatabases) {
    std::string header = Write("header.mrdb", "Id,Mask,Name,Node\r\n");
    std::string empty = Write("empty.mrdb", "");
    std::string blank = Write("blank.mrdb", "\r\n\r\n");
    mkdir((dir + "/folder.mrdb").c_str(), 0755);
    std::string big = dir + "/big.mrdb";
    int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, cqlmzyvWaveformDataBase::MaxFileBytes + 1), 0); // sparse: costs no disk
    close(fd);
    ASSERT_EQ(mkfifo((dir + "/fifo.mrdb").c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool ok;
        const char* why = ""; // what the message ends with
    } cases[] = {
        {header, true},
        {empty, false, " holds no lines."},
        {blank, false, " holds no lines."},
        {dir + "/folder.mrdb", false, " is a folder, not a file."},
        {dir + "/fifo.mrdb", false,
         " is not a regular file: a pipe, a device or a socket is not read as a database."},
        {big, false},
        {dir + "/missing.mrdb", false, " cannot be opened: there is no such file."},
        {"", true},
    };
    for (const Case& k : cases) {
        cqlmzyvWaveformDataBase db;
        EXPECT_EQ(Load(db, k.path), k.ok) << k.path;
        EXPECT_EQ(db.GetCount(), 0);
        // A failure says why, naming the file.
        EXPECT_EQ(db.LoadError.IsEmpty(), k.ok) << k.path;
        if (!k.ok) {
            EXPECT_NE(db.LoadError.ToUtf8().find(k.path), std::string::npos) << db.LoadError.ToUtf8();
            EXPECT_TRUE(db.LoadError.ToUtf8().ends_with(k.why)) << db.LoadError.ToUtf8();
        }
    }
    // A failed load keeps the rows already held.
    std::string one = Write("one.mrdb", "h\n1,FFF,A,B\n");
    cqlmzyvWaveformDataBase db;
    ASSERT_TRUE(Load(db, one));
    EXPECT_FALSE(Load(db, dir + "/missing.mrdb"));
    EXPECT_EQ(db.GetCount(), 1);
}

TEST_F(DataBaseTest, PathsWithAFolderStandAsWritten) {
    mkdir((dir + "/sub").c_str(), 0755);
    Write("sub/x.mrdb", "h\n1,FFF,A,B\n");
    cqlmString folder;
    folder.SetFromUtf8((dir + "/").c_str());
    struct Case {
        const char16_t* path;
        std::string resolved;
    } cases[] = {
        {u"x.mrdb", dir + "/x.mrdb"},
        {u"sub/x.mrdb", "sub/x.mrdb"},   // not joined to the folder
        {u"sub\\x.mrdb", "sub\\x.mrdb"}, // a backslash is a separator as well
        {u"/abs/x.mrdb", "/abs/x.mrdb"},
    };
    for (const Case& k : cases) {
        cqlmzyvWaveformDataBase db;
        db.Path = k.path;
        EXPECT_EQ(db.ResolvePath(folder).ToUtf8(), k.resolved);
    }
    cqlmzyvWaveformDataBase db;
    db.Path = u"sub/x.mrdb"; // relative to the working folder, which does not hold it
    EXPECT_FALSE(db.LoadFromFile(folder));
    cqlmzyvWaveformDataBase joined;
    joined.Path.SetFromUtf8("x.mrdb");
    cqlmString subFolder;
    subFolder.SetFromUtf8((dir + "/sub").c_str());
    EXPECT_TRUE(joined.LoadFromFile(subFolder));
    EXPECT_EQ(joined.GetCount(), 1);
}

// Hostile databases cost little: a name or a node is cut to what the lists
// can show, a line of more fields than a row has keeps none of them, and the
// load takes no memory beyond a few times the file's size. The time limits are
// hang guards, not a speed measure: a load that copied every long field took
// 16 s and more, one that reads the file once takes about 0.3 s, and a loaded
// machine may stretch that several times.
TEST_F(DataBaseTest, LongNamesAndLinesAreCut) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const double kSecondsLimit = 20.0; // of processor time; every memory access is checked
    const int kWaitSteps = 6000;       // of 10 ms
#else
    const double kSecondsLimit = 5.0;
    const int kWaitSteps = 2000;
#endif
    const std::string tenMiB(10u << 20, 'N');
    const struct {
        const char* name;
        std::string text;
        int rows;
        size_t nameLength, nodeLength; // of the first row
    } cases[] = {
        {"a 10 MiB name", "h\n7DF,7FF," + tenMiB + ",Node\n100,7FF,Short,Gateway\n", 2, 255, 4},
        {"a 60 MiB node", "h\n1,FFF,Name," + std::string(60u << 20, 'x') + "\n2,FFF,A,B\n", 2, 4, 255},
        {"a line of commas", "h\n" + std::string(60u << 20, ',') + "\n1,FFF,A,B\n", 1, 1, 1},
        {"a 10 MiB number", "h\n" + std::string(10u << 20, '0') + "1,FFF,A,B\n", 1, 1, 1},
        {"a 10 MiB quoted name", "h\n1,FFF,\"" + tenMiB + "\",B\n", 1, 255, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("hostile.mrdb", c.text);
        const pid_t child = fork();
        if (child == 0) {
            // In a process of its own, whose peak memory is the load's.
            [[maybe_unused]] const long before = ResidentKiB();
            // Processor time, which other work on the machine does not stretch.
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            const double start = Seconds(usage);
            cqlmzyvWaveformDataBase db;
            const bool loaded = Load(db, path);
            getrusage(RUSAGE_SELF, &usage);
            const double seconds = Seconds(usage) - start;
            const bool ok = loaded && db.GetCount() == c.rows && c.rows > 0 &&
                            db.Rows.data[0].Name.Length() == int(c.nameLength) &&
                            db.Rows.data[0].Node.Length() == int(c.nodeLength) && seconds < kSecondsLimit;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
            const bool small = true; // the sanitizers' own memory would be counted
#else
            const bool small = usage.ru_maxrss - before < 4 * static_cast<long>(c.text.size() / 1024) + 4096;
#endif
            if (!ok)
                std::fprintf(stderr, "%s: loaded %d, rows %d, name %d, node %d, %.3f s\n", c.name, loaded,
                             db.GetCount(), db.GetCount() > 0 ? db.Rows.data[0].Name.Length() : -1,
                             db.GetCount() > 0 ? db.Rows.data[0].Node.Length() : -1, seconds);
            _exit(ok ? (small ? 0 : 2) : 1);
        }
        int status = -1;
        for (int waited = 0; waited < kWaitSteps && waitpid(child, &status, WNOHANG) == 0; ++waited)
            usleep(10000);
        if (waitpid(child, &status, WNOHANG) == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the load did not return";
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 1) << "rows, cut texts or time wrong";
        EXPECT_NE(WEXITSTATUS(status), 2) << "more memory than a few times the file's size";
    }
}

// A database saved with a byte-order mark, as UTF-8 or as UTF-16 in either byte order, names
// the frames its plain ASCII form names, row for row, and no others; its texts are read as
// the mark says. UTF-16 without its mark, or any other text with NUL bytes, is refused with
// the file named, and the rows held stay.
TEST_F(DataBaseTest, TextWithAByteOrderMarkReadsAsPlainText) {
    const std::string text = "Id,Mask,Name,Node\r\n"
                             "7DF,7FF,Request,Tester\r\n"
                             "200,7FF,0x00000012,0x000000FF,0,0,FirstByte12,Engine\r\n"
                             "0x100, 0x7F0 ,\"Block\",Gateway\n";
    cqlmzyvWaveformDataBase plain;
    ASSERT_TRUE(Load(plain, Write("plain.mrdb", text)));
    ASSERT_EQ(plain.GetCount(), 3);
    const Frame frames[] = {
        {0x7DF, {1, 2, 3, 4, 5, 6, 7, 8}},
        {0x200, {0x12, 9}},
        {0x10A, {0}},
        {0x200, {0x13, 0}},
        {0x123, {0}},
        {0x000, {0}},
    };
    const int rows[] = {0, 1, 2, -1, -1, -1};
    const struct {
        const char* name;
        std::string bytes;
    } forms[] = {
        {"utf8-mark.mrdb", "\xEF\xBB\xBF" + text},
        {"utf16le-mark.mrdb", Utf16Bytes(text, false, true)},
        {"utf16be-mark.mrdb", Utf16Bytes(text, true, true)},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        cqlmzyvWaveformDataBase db;
        ASSERT_TRUE(Load(db, Write(form.name, form.bytes)));
        EXPECT_TRUE(db.LoadError.IsEmpty());
        ASSERT_EQ(db.GetCount(), plain.GetCount());
        for (int i = 0; i < db.GetCount(); ++i) {
            const cqlmzyvMorvaneBasicDBItem &a = db.Rows.data[i], &b = plain.Rows.data[i];
            EXPECT_EQ(a.IdValue, b.IdValue);
            EXPECT_EQ(a.IdMask, b.IdMask);
            EXPECT_EQ(a.Data03Value, b.Data03Value);
            EXPECT_EQ(a.Data03Mask, b.Data03Mask);
            EXPECT_EQ(a.Data47Value, b.Data47Value);
            EXPECT_EQ(a.Data47Mask, b.Data47Mask);
            EXPECT_EQ(a.Name.ToUtf8(), b.Name.ToUtf8());
            EXPECT_EQ(a.Node.ToUtf8(), b.Node.ToUtf8());
        }
        for (size_t k = 0; k < std::size(frames); ++k)
            EXPECT_EQ(db.FindItem(frames[k].id, frames[k].data), rows[k]) << std::hex << frames[k].id;
    }

    const std::string named = "Id,Mask,Name,Node\n1,7FF,\xC3\x96ldruck \xE2\x86\x92 \xF0\x9F\x9A\x97,Motor\n";
    for (const auto& bytes :
         {"\xEF\xBB\xBF" + named, Utf16Bytes(named, false, true), Utf16Bytes(named, true, true)}) {
        cqlmzyvWaveformDataBase db;
        ASSERT_TRUE(Load(db, Write("named.mrdb", bytes)));
        ASSERT_EQ(db.GetCount(), 1);
        EXPECT_EQ(db.Rows.data[0].Name.ToUtf8(), "\xC3\x96ldruck \xE2\x86\x92 \xF0\x9F\x9A\x97");
    }

    const struct {
        const char* name;
        std::string bytes;
    } refused[] = {
        {"utf16le.mrdb", Utf16Bytes(text, false, false)},
        {"utf16be.mrdb", Utf16Bytes(text, true, false)},
        {"nul.mrdb", std::string("h\n1,FFF,A\0B,C\n", 14)},
        {"utf8-mark-nul.mrdb", std::string("\xEF\xBB\xBFh\n1,FFF,A\0B,C\n", 17)},
        {"utf16-mark-nul.mrdb", Utf16Bytes("h\n1,FFF,A", false, true) + std::string(2, '\0')},
    };
    cqlmzyvWaveformDataBase db;
    ASSERT_TRUE(Load(db, Write("one.mrdb", "h\n1,FFF,A,B\n")));
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        const std::string path = Write(r.name, r.bytes);
        EXPECT_FALSE(Load(db, path));
        EXPECT_EQ(db.LoadError.ToUtf8(),
                  "The message database " + path +
                      " is not text: it holds NUL bytes (a UTF-16 file needs its byte-order mark).");
        ASSERT_EQ(db.GetCount(), 1);
        EXPECT_EQ(db.Rows.data[0].Name.ToUtf8(), "A");
    }
}
