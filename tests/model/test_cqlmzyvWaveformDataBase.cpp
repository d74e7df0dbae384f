#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

struct Frame {
    uint32_t id;
    unsigned char data[8];
};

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
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {header, true}, {empty, false},
        {blank, false}, {dir + "/folder.mrdb", false},
        {big, false},   {dir + "/missing.mrdb", false},
        {"", true},
    };
    for (const Case& k : cases) {
        cqlmzyvWaveformDataBase db;
        EXPECT_EQ(Load(db, k.path), k.ok) << k.path;
        EXPECT_EQ(db.GetCount(), 0);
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
