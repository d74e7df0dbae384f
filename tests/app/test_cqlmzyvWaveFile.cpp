/*
 * Tests the waveform file layer: the TEA block cipher, the cipher container, and the loading and
 * saving of waveform files. The container copies a binary waveform file's first 16 bytes plainly
 * and adds its length as a little-endian signed 32-bit number. It then stores the rest as
 * TEA-enciphered 8-byte blocks, the last padded with zero bytes, as the Python reference below
 * spells out. The container's Reader offers reads through buffered pieces and direct reads into
 * the caller's buffer, and both must give identical bytes. LoadWaveform and SaveWaveform work on a
 * WaveFileFixture's state. The expected bytes come from checked-in fixtures and from a Python run
 * at test time. Many tests load a known file first and compare Describe() before and after a
 * refused load, proving that a failure leaves the loaded state as it was.
 */
#include "WaveFileFixture.h"
#include "cqlmFile.h"
#include "cqlmTEA.h"
#include "cqlmzyvWaveFile.h"
#include "cqlmzyvWaveFileCipher.h"
#include "foundation/TempFolder.h"
#include "foundation/Utf16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Builds the path of a checked-in fixture file in the source tree.
std::string Fixture(const std::string& name) {
    return std::string(MORVANE_SOURCE_DIR) + "/tests/app/fixtures/" + name;
}

std::string FixtureBytes(const std::string& name) {
    return TempFolder::ReadBytes(Fixture(name));
}

// Loads path into the fixture's state without asking for a note.
bool Load(WaveFileFixture& f, const std::string& path) {
    return cqlmzyvWaveFile::LoadWaveform(f.state, Utf16(path));
}

// Saves the fixture's state to path with the same remaining arguments throughout; the form written
// follows the path's ending.
bool Save(WaveFileFixture& f, const std::string& path) {
    return cqlmzyvWaveFile::SaveWaveform(f.state, Utf16(path), 0, 0, true, false, false, 0, false);
}

// A configuration's element without its key, which a collection assigns.
std::string WithoutKey(const cqlmzyvMorvaneDecoderTemplate& d) {
    // The regex deletes each line made of a TAB, a Key element and CR LF, so two configurations
    // compare on every other field.
    return std::regex_replace(WaveFileFixture::ConfigText(d), std::regex("\t<Key>[^<]*</Key>\r\n"), "");
}

// Points TMPDIR at a fresh folder for the life of the object.
class PrivateTemp {
public:
    // Records whether TMPDIR was set, and its value, before pointing it at the private folder; the
    // destructor restores or removes it accordingly. m_folder is built before this body runs and
    // destroyed after the destructor's body, so TMPDIR never names a folder that is gone.
    PrivateTemp() {
        const char* old = std::getenv("TMPDIR");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv("TMPDIR", m_folder.Path().c_str(), 1);
    }
    ~PrivateTemp() {
        if (m_had)
            setenv("TMPDIR", m_old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    // Empty when every temporary file made under TMPDIR has been removed.
    std::string Listing() const { return m_folder.Listing(); }

private:
    TempFolder m_folder;
    std::string m_old;
    bool m_had = false;
};

} // namespace

TEST(cqlmTEA, PublishedTestVectorAndRoundTrip) {
    uint32_t v[2] = {0, 0};
    const uint32_t k[4] = {0, 0, 0, 0};
    // Enciphers an all-zero block under an all-zero key and compares the result with fixed words;
    // deciphering must give the zeros back.
    cqlmTEA::Encipher(v, k);
    EXPECT_EQ(v[0], 0x41EA3A0Au);
    EXPECT_EQ(v[1], 0x94BAA940u);
    cqlmTEA::Decipher(v, k);
    EXPECT_EQ(v[0], 0u);
    EXPECT_EQ(v[1], 0u);

    // Byte form: little-endian words.
    unsigned char block[8] = {}, key[16] = {};
    // The byte form reads each 32-bit word little-endian, so the expected bytes are the two words
    // above with their bytes reversed.
    cqlmTEA::EncipherBlock(block, key);
    const unsigned char expected[8] = {0x0A, 0x3A, 0xEA, 0x41, 0x40, 0xA9, 0xBA, 0x94};
    EXPECT_EQ(std::memcmp(block, expected, 8), 0);

    unsigned char text[8] = {'m', 'o', 'r', 'v', 'a', 'n', 'e', '!'};
    unsigned char copy[8];
    std::memcpy(copy, text, 8);
    // A round trip under the cipher's default key: enciphering must change the eight bytes and
    // deciphering must restore them.
    cqlmTEA::EncipherBlock(text, cqlmzyvWaveFileCipher::DefaultKey);
    EXPECT_NE(std::memcmp(text, copy, 8), 0);
    cqlmTEA::DecipherBlock(text, cqlmzyvWaveFileCipher::DefaultKey);
    EXPECT_EQ(std::memcmp(text, copy, 8), 0);
}

// Runs of blocks give block for block what one block at a time gives, with every lane width
// and thread count, for runs that end anywhere within a vector step and at unaligned addresses.
TEST(cqlmTEA, RunsOfBlocksMatchOneBlockAtATime) {
    // Enough random bytes for the largest count plus an 8-byte guard, and one more so the data can
    // start at an odd address. The bytes come from a fixed linear congruential sequence, taking
    // the top byte of each state.
    std::vector<unsigned char> random(8 * (3 * 32768 + 40) + 1);
    uint32_t x = 2024;
    for (unsigned char& c : random) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<unsigned char>(x >> 24);
    }
    const unsigned char* key = cqlmzyvWaveFileCipher::DefaultKey;
    // Counts just below, at and just above 4, 8, 16, 32 and 64 blocks end runs at every place
    // within a vector step. 0 tests an empty run, and the last count spans many steps.
    const size_t counts[] = {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 65, 3 * 32768 + 37};
    for (cqlmTEA::Lanes lanes : {cqlmTEA::Lanes::Scalar, cqlmTEA::Lanes::SSE2, cqlmTEA::Lanes::AVX2,
                                 cqlmTEA::Lanes::AVX512, cqlmTEA::Lanes::Best}) {
        // Lane widths the processor lacks are skipped.
        if (!cqlmTEA::Supports(lanes))
            continue;
        for (unsigned threads : {1u, 3u, 0u}) {
            for (size_t count : counts) {
                SCOPED_TRACE(std::to_string(int(lanes)) + " lanes, " + std::to_string(threads) +
                             " threads, " + std::to_string(count) + " blocks");
                unsigned char* data = random.data() + 1; // not aligned to anything
                // The expected bytes come from enciphering one block at a time.
                std::vector<unsigned char> expected(data, data + 8 * count);
                for (size_t b = 0; b < count; ++b)
                    cqlmTEA::EncipherBlock(expected.data() + 8 * b, key);
                // The copy is eight bytes longer than the blocks it enciphers, and those guard
                // bytes must come out unchanged.
                std::vector<unsigned char> run(data, data + 8 * count + 8);
                cqlmTEA::EncipherBlocks(run.data(), count, key, lanes, threads);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), run.begin()));
                ASSERT_TRUE(std::equal(run.end() - 8, run.end(), data + 8 * count)); // nothing beyond
                // Deciphering must give back the whole copy, guard included, equal to the original
                // data.
                cqlmTEA::DecipherBlocks(run.data(), count, key, lanes, threads);
                ASSERT_TRUE(std::equal(run.begin(), run.end(), data));
            }
        }
    }
}

// A container long enough for the widest lanes, two threads and a last block of six bytes,
// written by the save road and by EncipherWaveFile, against a TEA of Python's own.
TEST(cqlmzyvWaveFileCipher, LargeContainersMatchAnIndependentTEA) {
    // The test is skipped without python3, since the reference container is made by the script
    // below.
    if (std::system("python3 -c pass >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    TempFolder dir;
    WaveFileFixture f;
    f.channelCount = 1;
    // The sample count makes the binary's length past its first 16 bytes leave six over a multiple
    // of 8, as checked below. The last block therefore holds six bytes and two of padding, and
    // there are more than 65536 blocks.
    std::vector<short> samples(262201);
    uint32_t x = 99;
    for (short& v : samples) {
        x = x * 1103515245u + 12345u;
        v = static_cast<short>(x >> 16);
    }
    f.SetSamples(0, 0.1, 0.002, samples);
    // The code -10 stores no decoder for the channel.
    f.codes[0] = -10;
    ASSERT_TRUE(Save(f, dir / "w.mrvs"));
    ASSERT_TRUE(Save(f, dir / "w.mrvx"));
    const std::string binary = TempFolder::ReadBytes(dir / "w.mrvs");
    ASSERT_EQ((binary.size() - 16) % 8, 6u);
    ASSERT_GT(binary.size(), 16u + 8 * 65536);

    // The script copies the first 16 bytes and adds the binary's length as a little-endian signed
    // 32-bit number. It pads the rest with zero bytes to whole 8-byte blocks and enciphers each
    // with 32 TEA rounds under the key given as hex. A remainder of 6 gets -6 % 8 = 2 padding
    // bytes in Python.
    TempFolder::WriteBytes(dir / "tea.py", R"(import struct, sys
M, D = 0xFFFFFFFF, 0x9E3779B9
binary = open(sys.argv[1], "rb").read()
k = struct.unpack("<4I", bytes.fromhex(sys.argv[2]))
body = binary[16:] + bytes(-(len(binary) - 16) % 8)
out = [binary[:16], struct.pack("<i", len(binary))]
for at in range(0, len(body), 8):
    y, z = struct.unpack_from("<2I", body, at)
    s = 0
    for _ in range(32):
        s = (s + D) & M
        y = (y + ((((z << 4) + k[0]) ^ (z + s) ^ ((z >> 5) + k[1])) & M)) & M
        z = (z + ((((y << 4) + k[2]) ^ (y + s) ^ ((y >> 5) + k[3])) & M)) & M
    out.append(struct.pack("<2I", y, z))
open(sys.argv[3], "wb").write(b"".join(out))
)");
    // The script reads w.mrvs and writes python.mrvx; the comparisons below can only hold if the
    // hex key given here holds the bytes of DefaultKey.
    const std::string command = "python3 '" + (dir / "tea.py") + "' '" + (dir / "w.mrvs") +
                                "' e7c03b58fa4d92e6b13c8f05d7a46e9b '" + (dir / "python.mrvx") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string reference = TempFolder::ReadBytes(dir / "python.mrvx");
    // Saving straight to .mrvx must give the script's bytes exactly.
    EXPECT_TRUE(TempFolder::ReadBytes(dir / "w.mrvx") == reference);
    // Enciphering the saved .mrvs afterwards must give the same bytes. The source is consumed by
    // this, as the fixture test below checks.
    ASSERT_TRUE(cqlmzyvWaveFileCipher::EncipherWaveFile(Utf16(dir / "w.mrvs"), Utf16(dir / "e.mrvx"),
                                                        cqlmzyvWaveFileCipher::DefaultKey));
    EXPECT_TRUE(TempFolder::ReadBytes(dir / "e.mrvx") == reference);

    // Opened, the container gives back the samples.
    WaveFileFixture back;
    ASSERT_TRUE(Load(back, dir / "w.mrvx"));
    ASSERT_EQ(back.Trace(0).SampleCount(), static_cast<int>(samples.size()));
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), back.Trace(0).Samples.data));
}

TEST(cqlmzyvWaveFileCipher, ContainersMatchThePythonReference) {
    TempFolder dir;
    for (const char* n : {"40", "41"}) {
        SCOPED_TRACE(n);
        // The fixture binaries hold 40 and 41 bytes. Past the 16-byte head that is 24 and 25
        // bytes, or 3 and 4 blocks, so the containers take 16 + 4 + 24 = 44 and 16 + 4 + 32 = 52
        // bytes.
        const std::string binary = FixtureBytes(std::string("tea") + n + ".bin");
        const std::string source = dir / "source.bin", target = dir / "c.mrvx", back = dir / "back.bin";
        TempFolder::WriteBytes(source, binary);
        ASSERT_TRUE(cqlmzyvWaveFileCipher::EncipherWaveFile(Utf16(source), Utf16(target),
                                                            cqlmzyvWaveFileCipher::DefaultKey));
        const std::string container = TempFolder::ReadBytes(target);
        EXPECT_EQ(container.size(), binary.size() == 40 ? 44u : 52u);
        EXPECT_EQ(container, FixtureBytes(std::string("tea") + n + ".mrvx"));
        EXPECT_EQ(container.substr(0, 16), binary.substr(0, 16)); // the magic stays readable
        EXPECT_FALSE(std::filesystem::exists(source));            // the source is consumed

        // Deciphering must restore the binary exactly, with the padding dropped.
        ASSERT_TRUE(cqlmzyvWaveFileCipher::DecipherWaveFile(Utf16(target), Utf16(back),
                                                            cqlmzyvWaveFileCipher::DefaultKey));
        EXPECT_EQ(TempFolder::ReadBytes(back), binary);
    }
}

TEST(cqlmzyvWaveFileCipher, LargeFilesRoundTripAcrossReadChunks) {
    TempFolder dir;
    // More than two of the pieces a container is enciphered and deciphered in.
    std::string binary((size_t(17) << 20) + 3, '\0');
    // Past the first 16 bytes, 17 MiB and 3 bytes leave a last block of 3 bytes and 5 of padding.
    uint32_t x = 12345;
    for (char& c : binary) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    const std::string source = dir / "big.bin", target = dir / "big.mrvx", back = dir / "back.bin";
    TempFolder::WriteBytes(source, binary);
    ASSERT_TRUE(cqlmzyvWaveFileCipher::EncipherWaveFile(Utf16(source), Utf16(target),
                                                        cqlmzyvWaveFileCipher::DefaultKey));
    const std::string container = TempFolder::ReadBytes(target);
    // The 16 copied bytes and the 4-byte length come first, then the rest rounded up to whole
    // blocks.
    EXPECT_EQ(container.size(), 20 + 8 * ((binary.size() - 16 + 7) / 8));
    // Block j holds bytes 16 + 8j of the binary file, whatever piece it was read in.
    for (const size_t j :
         {size_t(0), (size_t(1) << 20) + 3, (size_t(8) << 20) / 8, (container.size() - 20) / 8 - 1}) {
        // Each block is deciphered alone, so its content proves where it was placed, whatever
        // piece it was read in.
        std::string block = container.substr(20 + 8 * j, 8);
        cqlmTEA::DecipherBlock(reinterpret_cast<unsigned char*>(block.data()),
                               cqlmzyvWaveFileCipher::DefaultKey);
        // The last block holds only 3 bytes of the binary, so only those are compared.
        EXPECT_EQ(block.substr(0, std::min<size_t>(8, binary.size() - 16 - 8 * j)),
                  binary.substr(16 + 8 * j, 8));
    }
    ASSERT_TRUE(cqlmzyvWaveFileCipher::DecipherWaveFile(Utf16(target), Utf16(back),
                                                        cqlmzyvWaveFileCipher::DefaultKey));
    EXPECT_TRUE(TempFolder::ReadBytes(back) == binary);
}

// A run read directly (into the caller's buffer, deciphered there in parts on several threads)
// gives exactly the bytes that reads through the reader's pieces give, from any position and of
// any length, and the reads after it go on where it ended.
TEST(cqlmzyvWaveFileCipher, DirectReadsGiveWhatPieceReadsGive) {
    TempFolder dir;
    // Several of the parts a direct read is deciphered in, and a torn last block.
    std::string binary((size_t(3) << 20) + 13, '\0');
    // The binary is filled from a fixed linear congruential sequence; its first ten bytes are then
    // overwritten with fixed text inside the 16 bytes the container keeps plain.
    uint32_t x = 777;
    for (char& c : binary) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    std::memcpy(binary.data(), "morvane600", 10);
    const std::string source = dir / "direct.bin", target = dir / "direct.mrvx";
    TempFolder::WriteBytes(source, binary);
    ASSERT_TRUE(cqlmzyvWaveFileCipher::EncipherWaveFile(Utf16(source), Utf16(target),
                                                        cqlmzyvWaveFileCipher::DefaultKey));
    // Past the plain head, 3 MiB minus 3 bytes remain, so the last block is torn, holding 5 bytes.
    const uint32_t size = static_cast<uint32_t>(binary.size());
    struct Case {
        uint32_t head;   // bytes read through the pieces first, from the start
        uint32_t direct; // then read directly
        uint32_t after;  // then through the pieces again
    } cases[] = {
        {0, size, 0},                        // the whole file at once
        {0, 16, 8},                          // the magic alone
        {3, 20, 5},                          // from within the magic into the blocks
        {16, 8, 1},                          // one block
        {8611, size - 8611, 0},              // the head of a file through pieces, the rest directly
        {8611, (size_t(1) << 20) + 5, 3000}, // a torn block at both ends
        {17, 7, 9},                          // the rest of a block, shorter than a block
        {70001, 2000001, 100},               // beyond the first piece, which is then not held
        {size - 11, 11, 0},                  // the torn last block
        {size - 3, 3, 0},
    };
    // Each case uses a fresh Reader: head bytes through Read, then direct bytes via ReadDirect,
    // then after bytes through Read, and together they must equal the binary's start. For example,
    // {3, 20, 5} reads bytes 0 to 2, then 3 to 22, which span the last 13 plain bytes and the
    // first 7 enciphered ones, then 23 to 27.
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.head) + " " + std::to_string(k.direct) + " " + std::to_string(k.after));
        cqlmzyvWaveFileCipher::Reader r;
        ASSERT_TRUE(r.Open(Utf16(target), cqlmzyvWaveFileCipher::DefaultKey));
        ASSERT_EQ(r.Size(), size);
        std::string got(size_t(k.head) + k.direct + k.after, '\0');
        unsigned char* p = reinterpret_cast<unsigned char*>(got.data());
        ASSERT_TRUE(r.Read(p, k.head));
        ASSERT_TRUE(r.ReadDirect(p + k.head, k.direct));
        // Tell must stand where the direct read ended.
        EXPECT_EQ(r.Tell(), uint64_t(k.head) + k.direct);
        ASSERT_TRUE(r.Read(p + k.head + k.direct, k.after));
        EXPECT_TRUE(got == binary.substr(0, got.size())); // not EXPECT_EQ: megabytes of text on failure
        // Once the whole file has been read, even one byte more must fail.
        if (got.size() == size) {
            unsigned char byte;
            EXPECT_FALSE(r.ReadDirect(&byte, 1)); // nothing beyond the end
        }
    }
    // From a position set by a seek.
    cqlmzyvWaveFileCipher::Reader r;
    ASSERT_TRUE(r.Open(Utf16(target), cqlmzyvWaveFileCipher::DefaultKey));
    std::string got(1000003, '\0');
    ASSERT_TRUE(r.Seek(1234567));
    // The direct read starts at the seek position, inside a block.
    ASSERT_TRUE(r.ReadDirect(got.data(), static_cast<uint32_t>(got.size())));
    EXPECT_TRUE(got == binary.substr(1234567, got.size()));
    // After 1234567 + 1000003 = 2234570 bytes, only size - 2234570 remain, fewer than the size -
    // 1234567 asked for.
    EXPECT_FALSE(r.ReadDirect(got.data(), size - 1234567)); // more than is left
}

// A container that loses its end while it is read (cut by another program) fails the direct read
// instead of hanging it or giving bytes that are not there.
TEST(cqlmzyvWaveFileCipher, DirectReadOfAContainerCutMeanwhileFails) {
    TempFolder dir;
    // Past the head, a 4 MiB binary fills whole blocks, so its container is 4 MiB + 4 bytes long.
    // Keeping 4 MiB - 1 therefore cuts 5 bytes from its last block.
    std::string binary(size_t(4) << 20, '\x5a');
    std::memcpy(binary.data(), "morvane600", 10);
    const std::string source = dir / "cut.bin", target = dir / "cut.mrvx";
    TempFolder::WriteBytes(source, binary);
    ASSERT_TRUE(cqlmzyvWaveFileCipher::EncipherWaveFile(Utf16(source), Utf16(target),
                                                        cqlmzyvWaveFileCipher::DefaultKey));
    // Each cut is made on a fresh copy after Open, so the Reader still holds the length from
    // before the cut.
    for (const off_t keep : {off_t(100), off_t(1) << 20, (off_t(4) << 20) - 1}) {
        SCOPED_TRACE(keep);
        std::filesystem::copy_file(target, dir / "copy.mrvx",
                                   std::filesystem::copy_options::overwrite_existing);
        cqlmzyvWaveFileCipher::Reader r;
        ASSERT_TRUE(r.Open(Utf16(dir / "copy.mrvx"), cqlmzyvWaveFileCipher::DefaultKey));
        ASSERT_EQ(truncate((dir / "copy.mrvx").c_str(), keep), 0);
        std::vector<unsigned char> buffer(binary.size());
        // Even the shortest cut keeps the first 16 bytes, so this read succeeds; the direct read
        // of the rest must fail.
        ASSERT_TRUE(r.Read(buffer.data(), 16));
        EXPECT_FALSE(r.ReadDirect(buffer.data() + 16, static_cast<uint32_t>(binary.size() - 16)));
    }
}

// One channel's samples are read straight into the trace: large files of one channel, with the
// samples at an offset that is not a whole number of blocks, open with every sample in place.
TEST(cqlmzyvWaveFile, OneChannelFilesOpenWithEverySample) {
    TempFolder dir;
    // 3 MiB of samples and 7 more, filled from a fixed sequence.
    std::vector<short> samples((size_t(3) << 20) / 2 + 7);
    uint32_t x = 99;
    for (short& v : samples) {
        x = x * 1103515245u + 12345u;
        v = static_cast<short>(x >> 16);
    }
    for (const char* ext : {".mrvs", ".mrvx"}) {
        // Descriptions of several lengths move the start of the samples within a block.
        for (const char16_t* description : {u"C", u"CA", u"CAN", u"CAN b", u"CAN bus", u"CAN bus 1"}) {
            SCOPED_TRACE(ext + std::to_string(std::char_traits<char16_t>::length(description)));
            WaveFileFixture f;
            f.SetSamples(0, 0.25, 0.001, samples);
            f.channelCount = 1;
            // The decoder configuration saved with the file has a description of the given length.
            f.AddDecoder(description, 0);
            const std::string path = dir / (std::string("one") + ext);
            ASSERT_TRUE(Save(f, path));
            WaveFileFixture g;
            ASSERT_TRUE(Load(g, path));
            EXPECT_EQ(g.channelCount, 1);
            const cqlmzyvWaveForm& t = g.Trace(0);
            // ModeSamples shows the samples came back as 16-bit counts, not as points.
            ASSERT_EQ(t.StorageMode, cqlmzyvWaveForm::ModeSamples);
            ASSERT_EQ(t.SampleCount(), static_cast<int>(samples.size()));
            EXPECT_TRUE(std::equal(samples.begin(), samples.end(), t.Samples.data));
            EXPECT_DOUBLE_EQ(t.TimeStep, 0.25);
            EXPECT_DOUBLE_EQ(t.VoltsPerCount, 0.001);
        }
    }
}

TEST(cqlmzyvWaveFileCipher, RefusesWhatTheContainerCannotHold) {
    TempFolder dir;
    const std::string big = dir / "big.mrvs", target = dir / "big.mrvx";
    // 2 GiB exactly, sparse: the 32-bit length field cannot hold it.
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate makes a sparse file of 2^31 bytes, one more than the largest signed 32-bit length.
    ASSERT_EQ(ftruncate(fd, off_t(1) << 31), 0);
    close(fd);
    EXPECT_FALSE(cqlmzyvWaveFileCipher::EncipherWaveFile(Utf16(big), Utf16(target),
                                                         cqlmzyvWaveFileCipher::DefaultKey));
    // A refused source is not consumed, and no container is left behind.
    EXPECT_TRUE(std::filesystem::exists(big));
    EXPECT_FALSE(std::filesystem::exists(target));

    const std::string tiny = dir / "tiny.bin";
    // A 10-byte file, shorter than the 16-byte head, is refused.
    TempFolder::WriteBytes(tiny, "morvane500");
    EXPECT_FALSE(cqlmzyvWaveFileCipher::EncipherWaveFile(Utf16(tiny), Utf16(target),
                                                         cqlmzyvWaveFileCipher::DefaultKey));
    EXPECT_FALSE(cqlmzyvWaveFileCipher::EncipherWaveFile(Utf16(dir / "missing"), Utf16(target),
                                                         cqlmzyvWaveFileCipher::DefaultKey));
    // Deciphering that same file as a container is refused too.
    EXPECT_FALSE(cqlmzyvWaveFileCipher::DecipherWaveFile(Utf16(tiny), Utf16(target),
                                                         cqlmzyvWaveFileCipher::DefaultKey));
}

TEST(cqlmzyvWaveFile, ReadsEveryVersion) {
    {
        WaveFileFixture f;
        // codes[0] is preset to 3, so the check below shows whether the load touched it.
        f.codes[0] = 3;
        ASSERT_TRUE(Load(f, Fixture("v100_two.mrvs")));
        EXPECT_EQ(f.channelCount, 2);
        EXPECT_EQ(f.codes[0], 3); // versions 100 and 200 keep the assignments
        ASSERT_EQ(f.Trace(1).SampleCount(), 3);
        // Version 100 comes back as time and value points, version 200 as 16-bit samples with a
        // time step and volts per count.
        EXPECT_EQ(f.Trace(0).StorageMode, cqlmzyvWaveForm::ModePoints);
        EXPECT_DOUBLE_EQ(f.Trace(0).TimeAt(1), 1.5);
        EXPECT_DOUBLE_EQ(f.Trace(1).TimeAt(2), 3.0);
        EXPECT_DOUBLE_EQ(f.Trace(0).ValueAt(1), -1.5);
        EXPECT_DOUBLE_EQ(f.Trace(1).ValueAt(2), -0.75);
    }
    {
        WaveFileFixture f;
        ASSERT_TRUE(Load(f, Fixture("v200_two.mrvs")));
        EXPECT_EQ(f.channelCount, 2);
        EXPECT_EQ(f.Trace(0).StorageMode, cqlmzyvWaveForm::ModeSamples);
        ASSERT_EQ(f.Trace(0).SampleCount(), 3);
        EXPECT_EQ(f.Trace(0).Samples.data[1], -200);
        EXPECT_EQ(f.Trace(1).Samples.data[2], 32767);
        EXPECT_DOUBLE_EQ(f.Trace(1).TimeStep, 0.25);
        EXPECT_DOUBLE_EQ(f.Trace(1).VoltsPerCount, 0.01);
    }
    {
        WaveFileFixture f;
        // The configuration owned beforehand stays at index 0, and the file's one is added after
        // it at index 1, as IsTemplate on Item(1) shows; codes[0] of 1 names it.
        f.AddDecoder(u"Own", 0);
        ASSERT_TRUE(Load(f, Fixture("v500_two.mrvs")));
        EXPECT_EQ(f.channelCount, 2);
        EXPECT_EQ(f.triggerValid, 1);
        EXPECT_DOUBLE_EQ(f.triggerTime, 12.5);
        ASSERT_EQ(f.decoders.Count(), 2);
        EXPECT_EQ(f.codes[0], 1);
        EXPECT_EQ(f.codes[1], -12);
        EXPECT_EQ(f.codes[2], -10);
        EXPECT_EQ(f.codes[3], -10);
        const cqlmzyvMorvaneDecoderTemplate& d = *f.decoders.Item(1);
        EXPECT_TRUE(d.IsTemplate);
        EXPECT_EQ(d.Description, u"Fixture LIN");
        EXPECT_EQ(d.DecoderType, 4);
        EXPECT_DOUBLE_EQ(d.BaudRate, 19200);
        EXPECT_FALSE(d.Key == u"77"); // the collection's key, not the stored one
        ASSERT_EQ(f.Trace(1).SampleCount(), 4);
        EXPECT_DOUBLE_EQ(f.Trace(0).TimeAt(3), 3.0);
        EXPECT_DOUBLE_EQ(f.Trace(0).ValueAt(2), 1.5);
        EXPECT_DOUBLE_EQ(f.Trace(1).ValueAt(3), -2.0);
    }
    // The same version 600 capture as a binary and as a container, and a container copy with an
    // upper-case name.
    for (const char* name : {"v600_two.mrvs", "v600_two.mrvx", "V600_TWO_UPPER"}) {
        SCOPED_TRACE(name);
        WaveFileFixture f;
        std::string path = Fixture(name);
        TempFolder dir;
        if (std::string(name) == "V600_TWO_UPPER") {
            path = dir / "COPY.MRVX"; // the extension is compared without case
            std::filesystem::copy_file(Fixture("v600_two.mrvx"), path);
        }
        ASSERT_TRUE(Load(f, path));
        EXPECT_EQ(f.channelCount, 2);
        EXPECT_EQ(f.triggerValid, 0);
        // 1002 bytes of samples: 250 whole pairs, the 501st value ignored.
        ASSERT_EQ(f.Trace(0).SampleCount(), 250);
        ASSERT_EQ(f.Trace(1).SampleCount(), 250);
        EXPECT_EQ(f.Trace(0).Samples.data[0], -125);
        // Channel B's sample i is 3i - 300 in this fixture, checked at its last: 3 × 249 - 300 =
        // 447.
        EXPECT_EQ(f.Trace(1).Samples.data[249], 3 * 249 - 300);
        EXPECT_DOUBLE_EQ(f.Trace(1).VoltsPerCount, 0.004);
        EXPECT_DOUBLE_EQ(f.Trace(0).TimeAt(10), 10 * 0.1);
        EXPECT_EQ(f.codes[0], -13);
        ASSERT_EQ(f.decoders.Count(), 1);
        EXPECT_EQ(f.codes[1], 0);
        EXPECT_EQ(f.decoders.Item(0)->DecoderType, 16);
        EXPECT_EQ(f.decoders.Item(0)->SPIMode, 2);
    }
}

TEST(cqlmzyvWaveFile, WritesThePythonReferenceByteForByte) {
    TempFolder dir;
    {
        // Point traces are saved as a version 500 file and 16-bit sample traces as version 600.
        // Each is compared byte for byte with a checked-in reference, binary and container alike.
        WaveFileFixture f;
        f.channelCount = 2;
        f.SetPoints(0, {0.0, 0.25, 0.5}, {1.0f, 2.0f, -3.0f});
        f.SetPoints(1, {0.0, 0.25, 0.5}, {0.125f, 0.0f, 4.5f});
        f.codes[0] = -10;
        f.codes[1] = -12;
        f.triggerValid = 1;
        f.triggerTime = 2.25;
        ASSERT_TRUE(Save(f, dir / "a.mrvs"));
        EXPECT_EQ(TempFolder::ReadBytes(dir / "a.mrvs"), FixtureBytes("v500_plain.mrvs"));
        ASSERT_TRUE(Save(f, dir / "a.mrvx"));
        EXPECT_EQ(TempFolder::ReadBytes(dir / "a.mrvx"), FixtureBytes("v500_plain.mrvx"));
    }
    {
        WaveFileFixture f;
        f.channelCount = 1;
        f.SetSamples(0, 0.2, 0.005, {1, -2, 3, 32767, -32768});
        f.codes[0] = -10;
        ASSERT_TRUE(Save(f, dir / "b.mrvs"));
        EXPECT_EQ(TempFolder::ReadBytes(dir / "b.mrvs"), FixtureBytes("v600_plain.mrvs"));
        ASSERT_TRUE(Save(f, dir / "b.mrvx"));
        EXPECT_EQ(TempFolder::ReadBytes(dir / "b.mrvx"), FixtureBytes("v600_plain.mrvx"));
    }
}

TEST(cqlmzyvWaveFile, BrokenFilesAreRefusedAndNothingLoadedIsLost) {
    // Each fixture holds a flaw the reader must refuse; the note each one gives is checked in
    // EveryRefusedFileSaysWhy.
    const char* broken[] = {
        "broken_19_bytes.mrvs",
        "broken_padding.mrvs",
        "broken_channels_0.mrvs",
        "broken_channels_5.mrvs",
        "broken_block_too_long.mrvs",
        "broken_block_negative.mrvs",
        "broken_offset_beyond.mrvs",
        "broken_offset_inside.mrvs",
        "broken_v600_offset_beyond.mrvs",
        "broken_v100_huge_count.mrvs",
        "broken_v100_negative_count.mrvs",
        "broken_v100_short.mrvs",
        "broken_v200_huge_count.mrvs",
        "broken_v600_header_cut.mrvs",
        "broken_wrong_key.mrvx",
        "missing_file.mrvs",
        "v500_two.txt",
    };
    // A known file is loaded first, and each refused file below must leave Describe's text of it
    // unchanged.
    WaveFileFixture f;
    f.AddDecoder(u"Own", 0);
    ASSERT_TRUE(Load(f, Fixture("v500_two.mrvs")));
    const std::string before = f.Describe();
    for (const char* name : broken) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Load(f, Fixture(name)));
        EXPECT_EQ(f.Describe(), before);
    }
}

TEST(cqlmzyvWaveFile, SavedFilesOpenAgainWithTheSameContent) {
    TempFolder dir;
    // TMPDIR points at an empty folder, so the last check proves that saving and loading left no
    // temporary file.
    PrivateTemp temp;
    for (const char* ext : {".mrvs", ".mrvx"}) {
        for (int mode : {cqlmzyvWaveForm::ModePoints, cqlmzyvWaveForm::ModeSamples}) {
            SCOPED_TRACE(std::string(ext) + " mode " + std::to_string(mode));
            WaveFileFixture f;
            for (int k = 0; k < 4; ++k) {
                std::vector<short> samples;
                std::vector<double> times;
                std::vector<float> values;
                for (int i = 0; i < 300; ++i) {
                    // The samples lie between -2000 and 1999 and differ per channel by an offset
                    // of 1000 per index. Point values are the samples times 0.001.
                    samples.push_back(static_cast<short>((i * 37 + k * 1000) % 4000 - 2000));
                    times.push_back(i * 0.125);
                    values.push_back(samples.back() * 0.001f);
                }
                if (mode == cqlmzyvWaveForm::ModePoints)
                    f.SetPoints(k, times, values);
                else
                    f.SetSamples(k, 0.125, 0.001 * (k + 1), samples);
            }
            f.AddDecoder(u"CAN", 0);
            // A non-ASCII description and a database path check that text fields come back
            // unchanged.
            cqlmzyvMorvaneDecoderTemplate* lin = f.AddDecoder(u"LIN \u00b5", 4);
            lin->BaudRate = 10417;
            lin->BasicDatabasePath = u"names.mrdb";
            f.AddDecoder(u"UART", 9);
            // Channel B is not captured: A, C and D are stored and come back as A, B and C.
            f.Trace(1).InUse = false;
            // Codes of 0 or more index the configurations: A uses 1, the LIN one; B uses 0, the
            // CAN one; C uses -13; D uses 2, the UART one. B is not stored, so the CAN
            // configuration belongs to no stored channel.
            f.codes[0] = 1;
            f.codes[1] = 0;
            f.codes[2] = -13;
            f.codes[3] = 2;
            f.triggerValid = 1;
            f.triggerTime = -40.5;
            const std::string path = dir / (std::string("round") + ext);
            ASSERT_TRUE(Save(f, path));

            WaveFileFixture g;
            // The loading side already owns "Own" at index 0, so the file's two configurations
            // come after it at 1 and 2, and the codes 1 and 2 still name them. The fourth code,
            // for a channel the file lacks, becomes -10.
            g.AddDecoder(u"Own", 0);
            ASSERT_TRUE(Load(g, path));
            EXPECT_EQ(g.channelCount, 3);
            EXPECT_EQ(g.triggerValid, 1);
            EXPECT_DOUBLE_EQ(g.triggerTime, -40.5);
            const int source[3] = {0, 2, 3};
            for (int k = 0; k < 3; ++k) {
                cqlmzyvWaveForm &a = f.Trace(source[k]), &b = g.Trace(k);
                EXPECT_EQ(b.StorageMode, mode);
                ASSERT_EQ(b.SampleCount(), 300);
                for (int i = 0; i < 300; ++i) {
                    ASSERT_EQ(a.TimeAt(i), b.TimeAt(i));
                    ASSERT_EQ(a.ValueAt(i), b.ValueAt(i));
                }
            }
            ASSERT_EQ(g.decoders.Count(), 3);
            EXPECT_EQ(g.codes[0], 1);
            EXPECT_EQ(g.codes[1], -13);
            EXPECT_EQ(g.codes[2], 2);
            EXPECT_EQ(g.codes[3], -10);
            EXPECT_EQ(WithoutKey(*g.decoders.Item(g.codes[0])), WithoutKey(*f.decoders.Item(1)));
            EXPECT_EQ(WithoutKey(*g.decoders.Item(g.codes[2])), WithoutKey(*f.decoders.Item(2)));
            EXPECT_TRUE(g.decoders.Item(1)->IsTemplate);
            EXPECT_FALSE(g.decoders.Item(0)->IsTemplate);

            // Opening again replaces the file's configurations instead of adding more.
            g.codes[3] = 0;
            // The second load must replace the two configurations it added rather than add two
            // more. It must also set the fourth code, changed to 0 just before, back to -10.
            ASSERT_TRUE(Load(g, path));
            EXPECT_EQ(g.decoders.Count(), 3);
            EXPECT_EQ(g.codes[0], 1);
            EXPECT_EQ(g.codes[2], 2);
            EXPECT_EQ(g.codes[3], -10);
            EXPECT_EQ(g.decoders.Item(0)->Description, u"Own");
        }
    }
    EXPECT_EQ(temp.Listing(), ""); // every temporary file is gone
}

TEST(cqlmzyvWaveFile, CodesThatNameNoConfigurationAreStoredAsNoDecode) {
    TempFolder dir;
    WaveFileFixture f;
    f.channelCount = 2;
    f.SetPoints(0, {0, 1}, {1, 2});
    f.SetPoints(1, {0, 1}, {3, 4});
    f.AddDecoder(u"CAN", 0);
    // 999 names no configuration, while 0 names the one CAN configuration.
    f.codes[0] = 999;
    f.codes[1] = 0;
    ASSERT_TRUE(Save(f, dir / "x.mrvs"));
    const std::string bytes = TempFolder::ReadBytes(dir / "x.mrvs");
    int32_t first;
    // The saved binary holds the first channel's code at byte 40.
    std::memcpy(&first, bytes.data() + 40, 4);
    EXPECT_EQ(first, -10);
    int32_t second;
    std::memcpy(&second, bytes.data() + 44, 4);
    EXPECT_EQ(second, 0); // the next block follows at once: no text for the first

    WaveFileFixture g;
    ASSERT_TRUE(Load(g, dir / "x.mrvs"));
    EXPECT_EQ(g.codes[0], -10);
    EXPECT_EQ(g.codes[1], 0);
    // Only the CAN configuration is stored, so only it is loaded.
    EXPECT_EQ(g.decoders.Count(), 1);
}

TEST(cqlmzyvWaveFile, SavesThatCannotBeMadeAreRefusedAndKeepTheOldFile) {
    TempFolder dir;
    PrivateTemp temp;
    WaveFileFixture f;
    f.channelCount = 2;
    f.SetPoints(0, {0, 1, 2}, {1, 2, 3});
    f.SetPoints(1, {0, 1, 2}, {4, 5, 6});
    // The same refusals are checked for the binary, container and text forms.
    for (const char* ext : {".mrvs", ".mrvx", ".csv"}) {
        SCOPED_TRACE(ext);
        const std::string path = dir / (std::string("old") + ext);
        TempFolder::WriteBytes(path, "old content");
        // Channel B holds fewer samples than the range saved.
        f.SetPoints(1, {0, 1}, {4, 5});
        // With the full range, B's two samples are too few and the save is refused, as is the save
        // of 0 to 3. Saving 1 to 2 with the last flag set succeeds and overwrites the old content,
        // which is then written again.
        EXPECT_FALSE(Save(f, path));
        EXPECT_FALSE(
            cqlmzyvWaveFile::SaveWaveform(f.state, Utf16(path), 0, 3, false, false, false, 0, false));
        EXPECT_TRUE(cqlmzyvWaveFile::SaveWaveform(f.state, Utf16(path), 1, 2, false, false, false, 0, true));
        TempFolder::WriteBytes(path, "old content");
        // A range outside trace A.
        f.SetPoints(1, {0, 1, 2}, {4, 5, 6});
        EXPECT_FALSE(
            cqlmzyvWaveFile::SaveWaveform(f.state, Utf16(path), 2, 4, false, false, false, 0, false));
        EXPECT_FALSE(
            cqlmzyvWaveFile::SaveWaveform(f.state, Utf16(path), 2, 1, false, false, false, 0, false));
        // After every refused save, the old file keeps its bytes.
        EXPECT_EQ(TempFolder::ReadBytes(path), "old content");
        // A folder that does not exist.
        EXPECT_FALSE(Save(f, dir / (std::string("no/such/folder/x") + ext)));
    }
    // 16-bit storage needs every stored channel in that form.
    f.SetSamples(0, 1, 1, {1, 2, 3});
    // A has 16-bit samples while B still holds points, and that mixture is refused; once B has
    // samples too, the save succeeds.
    EXPECT_FALSE(Save(f, dir / "mixed.mrvs"));
    f.SetSamples(1, 1, 1, {1, 2, 3});
    EXPECT_TRUE(Save(f, dir / "mixed.mrvs"));
    // No traces at all.
    f.traces.DeleteAllObjects();
    // With no traces left, nothing is saved.
    EXPECT_FALSE(Save(f, dir / "none.mrvs"));
    EXPECT_EQ(temp.Listing(), "");
}

TEST(cqlmzyvWaveFile, TheFormFollowsTheLastFourCharactersWithCase) {
    TempFolder dir;
    WaveFileFixture f;
    f.channelCount = 1;
    f.SetPoints(0, {0, 1}, {1, 2});
    // Only the exact lower-case ".mrvs" ending gives the binary form. ".MRVS" writes the text
    // form, which begins with "Time".
    ASSERT_TRUE(Save(f, dir / "upper.MRVS"));
    EXPECT_EQ(TempFolder::ReadBytes(dir / "upper.MRVS").substr(0, 4), "Time");
    ASSERT_TRUE(Save(f, dir / "plain.mrvs"));
    EXPECT_EQ(TempFolder::ReadBytes(dir / "plain.mrvs").substr(0, 10), "morvane500");
    // An upper-case extension opens (compared without case), a binary file directly too.
    std::filesystem::rename(dir / "plain.mrvs", dir / "PLAIN.MRVS");
    // Loading compares the ending without case, so the renamed binary still opens.
    EXPECT_TRUE(Load(f, dir / "PLAIN.MRVS"));
}

namespace {

// A version 200 file of one channel and two samples.
std::string Version200(double step, double scale) {
    // The ten-character mark and six zero bytes fill the 16-byte head.
    std::string bytes = std::string("morvane200") + std::string(6, '\0');
    auto put = [&bytes](const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); };
    // Next come the channel count 1 and the sample count 2 as 32-bit integers, then the time step
    // and volts per count as doubles, then the two 16-bit samples, all in the host's byte order.
    const int32_t head[2] = {1, 2};
    const int16_t samples[2] = {5, -5};
    put(head, sizeof head);
    put(&step, 8);
    put(&scale, 8);
    put(samples, sizeof samples);
    return bytes;
}

std::string Text(const cqlmString& s) {
    // Converts the note to UTF-8 for comparison with narrow strings.
    return s.ToUtf8();
}

} // namespace

// A header no capture can have is refused, naming the field, its channel and its value, and
// whatever was loaded before stays; values of real captures at the bounds' sides open.
TEST(cqlmzyvWaveFile, ImpossibleHeadersAreRefusedWithTheFieldAndItsValue) {
    const double nan = std::nan(""), inf = INFINITY;
    // Each case puts a step and scale on one channel, with the expected start of the note; in the
    // trigger form, step carries the trigger time instead. The notes give the bounds as 1e-06 to
    // 1e+09 µs for the step and 1e-12 to 1000 V for the scale. So 1e-300 and 2e9 are refused,
    // while 0.001 µs at 3e-7 V opens.
    const struct {
        const char* form; // "mrvs", "mrvx", "v200" or "trigger" (version 500, a valid trigger)
        int channel;      // the channel given the value (of two)
        double step, scale;
        const char* note; // what the note starts with; "" = the file opens
    } cases[] = {
        {"mrvs", 0, 0.0, 0.01,
         "The time step of channel A is 0 \u00b5s; a capture's lies between 1e-06 and 1e+09 \u00b5s."},
        {"mrvs", 0, -0.5, 0.01, "The time step of channel A is -0.5 \u00b5s"},
        {"mrvs", 0, nan, 0.01, "The time step of channel A is nan \u00b5s"},
        {"mrvs", 0, inf, 0.01, "The time step of channel A is inf \u00b5s"},
        {"mrvs", 0, -inf, 0.01, "The time step of channel A is -inf \u00b5s"},
        {"mrvs", 0, 1e-300, 0.01, "The time step of channel A is 1e-300 \u00b5s"},
        {"mrvs", 1, 2e9, 0.01, "The time step of channel B is 2e+09 \u00b5s"},
        {"mrvs", 0, 0.1, 0.0,
         "The volts per count of channel A is 0 V; a capture's lies between 1e-12 and 1000 V."},
        {"mrvs", 1, 0.1, nan, "The volts per count of channel B is nan V"},
        {"mrvs", 0, 0.1, 1e300, "The volts per count of channel A is 1e+300 V"},
        {"mrvx", 0, nan, 0.01, "The time step of channel A is nan \u00b5s"},
        {"mrvx", 1, 0.1, 1e300, "The volts per count of channel B is 1e+300 V"},
        {"v200", 0, 0.0, 0.01, "The time step of channel A is 0 \u00b5s"},
        {"v200", 0, 0.1, nan, "The volts per count of channel A is nan V"},
        {"trigger", 0, nan, 0, "The trigger time is nan \u00b5s."},
        {"trigger", 0, inf, 0, "The trigger time is inf \u00b5s."},
        {"mrvs", 0, 0.001, 3e-7, ""}, // 1 ns at 300 nV per count
        {"mrvx", 1, 6.9e7, 0.5, ""},  // 69 s between samples
        {"v200", 0, 0.016, 1e-6, ""},
        {"trigger", 0, 12.5, 0, ""},
    };
    TempFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.form) + " " + c.note);
        // Only the mrvx form is saved as a container; the others, version 200 included, go to
        // bad.mrvs.
        std::string path = dir / (std::string("bad.") + (c.form == std::string("mrvx") ? "mrvx" : "mrvs"));
        if (c.form == std::string("v200")) {
            TempFolder::WriteBytes(path, Version200(c.step, c.scale));
        } else {
            WaveFileFixture w;
            w.channelCount = 2;
            w.codes[0] = w.codes[1] = -10;
            if (c.form == std::string("trigger")) {
                w.SetPoints(0, {0.0, 0.5}, {1.0f, 2.0f});
                w.SetPoints(1, {0.0, 0.5}, {1.0f, 2.0f});
                w.triggerValid = 1;
                w.triggerTime = c.step;
            } else {
                w.SetSamples(0, 0.1, 0.01, {1, 2, 3});
                w.SetSamples(1, 0.1, 0.01, {4, 5, 6});
                // Only the chosen channel gets the values under test; the other keeps valid ones.
                w.SetSamples(c.channel, c.step, c.scale, {7, 8, 9});
            }
            // The saver accepts these values, so the refusal checked below is the loader's.
            ASSERT_TRUE(Save(w, path));
        }
        WaveFileFixture f;
        f.AddDecoder(u"Own", 0);
        // A known file is loaded first, so the refusal can be checked to leave it unchanged.
        ASSERT_TRUE(Load(f, Fixture("v500_two.mrvs")));
        const std::string before = f.Describe();
        cqlmString note;
        const bool opened = cqlmzyvWaveFile::LoadWaveform(f.state, Utf16(path), &note);
        // An empty expected note marks a case that must open and leave the note empty.
        if (*c.note == 0) {
            EXPECT_TRUE(opened);
            EXPECT_EQ(Text(note), "");
            continue;
        }
        EXPECT_FALSE(opened);
        EXPECT_EQ(Text(note).substr(0, std::strlen(c.note)), c.note) << Text(note);
        EXPECT_EQ(f.Describe(), before);
    }
}

// A file cut short opens with the samples it holds and says how many of how many it read; one
// written whole says nothing. A header naming more samples than there are is refused, saying so.
TEST(cqlmzyvWaveFile, CutFilesOpenWithWhatTheyHoldAndSaySo) {
    TempFolder dir;
    WaveFileFixture w;
    w.channelCount = 2;
    w.codes[0] = w.codes[1] = -10;
    // Sample i holds i, so the last sample read shows where reading stopped.
    std::vector<short> samples(1000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<short>(i);
    w.SetSamples(0, 0.1, 0.01, samples);
    w.SetSamples(1, 0.1, 0.01, samples);
    // The same capture is saved as a container and as a binary; the cases below cut copies of
    // their bytes.
    ASSERT_TRUE(Save(w, dir / "whole.mrvx"));
    ASSERT_TRUE(Save(w, dir / "whole.mrvs"));
    const std::string container = TempFolder::ReadBytes(dir / "whole.mrvx");
    const std::string binary = TempFolder::ReadBytes(dir / "whole.mrvs");
    const struct {
        const char* name;
        std::string bytes;
        int samples;      // read; -1 = refused
        const char* note; // the whole note
    } cases[] = {
        {"whole.mrvx", container, 1000, ""},
        {"whole.mrvs", binary, 1000, ""},
        // 4 bytes a sample: 1200 bytes less are 300 samples less.
        {"cut.mrvx", container.substr(0, container.size() - 1200), 700,
         "The file is cut short: read 700 of 1000 samples."},
        // Cut inside a block, which then holds nothing that can be deciphered.
        {"torn.mrvx", container.substr(0, container.size() - 1203), 698,
         "The file is cut short: read 698 of 1000 samples."},
        {"torn.mrvs", binary.substr(0, binary.size() - 1), 999,
         "The file is cut short: read 999 of 1000 samples."},
        {"short_v100.mrvs", FixtureBytes("broken_v100_short.mrvs"), -1,
         "The file is cut short: its header names"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder::WriteBytes(dir / c.name, c.bytes);
        WaveFileFixture f;
        cqlmString note;
        // The load must succeed exactly when samples is 0 or more.
        EXPECT_EQ(cqlmzyvWaveFile::LoadWaveform(f.state, Utf16(dir / c.name), &note), c.samples >= 0);
        EXPECT_EQ(Text(note).substr(0, std::strlen(c.note)), c.note);
        // The note must be empty exactly when no note is expected.
        EXPECT_EQ(Text(note).empty(), *c.note == 0);
        if (c.samples >= 0) {
            EXPECT_EQ(f.Trace(0).SampleCount(), c.samples);
            EXPECT_EQ(f.Trace(1).SampleCount(), c.samples);
            // Since each sample holds its index, the last one read must equal the count read minus
            // one.
            EXPECT_EQ(f.Trace(1).Samples.data[c.samples - 1], c.samples - 1);
        }
    }
}

// Every file the reader refuses says why, whatever stands at the path, and what was loaded
// before stays.
TEST(cqlmzyvWaveFile, EveryRefusedFileSaysWhy) {
    TempFolder dir;
    const std::string container = FixtureBytes("v600_two.mrvx");
    TempFolder::WriteBytes(dir / "empty.mrvx", "");
    TempFolder::WriteBytes(dir / "empty.mrvs", "");
    // The first 12 bytes of a real container, fewer than the 20-byte header.
    TempFolder::WriteBytes(dir / "tiny.mrvx", container.substr(0, 12));
    TempFolder::WriteBytes(dir / "text.mrvs", "not a waveform file at all\n");
    TempFolder::WriteBytes(dir / "wave.csv", "0,1\n");
    std::filesystem::create_directory(dir / "folder.mrvx");
    std::filesystem::create_directory(dir / "folder.mrvs");
    ASSERT_EQ(mkfifo((dir / "fifo.mrvx").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.mrvs").c_str(), 0600), 0);
    // A link to itself, which opening rejects for too many levels of links.
    std::filesystem::create_symlink(dir / "loop.mrvx", dir / "loop.mrvx");
    const std::string folderInside = dir / "folder.mrvx";
    // Each note's expected start. The cases where the path cannot be opened quote the system's
    // error text, and the pipes must be refused without waiting for a writer.
    const struct {
        std::string path;
        const char* note; // what the note starts with
    } cases[] = {
        {dir / "empty.mrvx", "The file is empty."},
        {dir / "empty.mrvs", "The file is empty."},
        {dir / "tiny.mrvx", "The file is 12 bytes long, shorter than a waveform file's header of 20 bytes."},
        {Fixture("broken_19_bytes.mrvs"),
         "The file is 19 bytes long, shorter than a waveform file's header of 20 bytes."},
        {dir / "text.mrvs", "The file is not a waveform file: it does not begin with the mark of one"},
        {Fixture("broken_padding.mrvs"), "The file is not a waveform file"},
        {Fixture("broken_channels_0.mrvs"), "The header names 0 channels; a waveform file holds 1 to 4."},
        {Fixture("broken_channels_5.mrvs"), "The header names 5 channels; a waveform file holds 1 to 4."},
        {Fixture("broken_wrong_key.mrvx"),
         "The header names -716091390 channels; a waveform file holds 1 to 4 "
         "(a file enciphered under another key reads so)."},
        {Fixture("broken_block_too_long.mrvs"), "The header gives the decoder configuration of channel A a "
                                                "length of "},
        {Fixture("broken_block_negative.mrvs"), "The header gives the decoder configuration of channel A a "
                                                "length of -"},
        {Fixture("broken_offset_beyond.mrvs"), "The header places the samples at byte "},
        {Fixture("broken_offset_inside.mrvs"), "The header places the samples at byte "},
        {Fixture("broken_v600_offset_beyond.mrvs"), "The header places the samples at byte "},
        {Fixture("broken_v100_negative_count.mrvs"), "The header names -"},
        {Fixture("broken_v100_huge_count.mrvs"), "The file is cut short: its header names"},
        {Fixture("broken_v600_header_cut.mrvs"), "The file ends inside its header."},
        {dir / "missing.mrvx", "It cannot be opened: No such file or directory."},
        {dir / "missing.mrvs", "It cannot be opened: No such file or directory."},
        {dir / "folder.mrvx", "It is a folder, not a file."},
        {dir / "folder.mrvs", "It is a folder, not a file."},
        {dir / "fifo.mrvx", "It is not a regular file: a pipe, a device or a socket"},
        {dir / "fifo.mrvs", "It is not a regular file: a pipe, a device or a socket"},
        {dir / "loop.mrvx", "It cannot be opened: Too many levels of symbolic links."},
        {dir / "wave.csv", "Only files ending in .mrvx or .mrvs are waveform files."},
    };
    WaveFileFixture f;
    f.AddDecoder(u"Own", 0);
    // A known file is loaded first; every refusal below must leave it unchanged.
    ASSERT_TRUE(Load(f, Fixture("v500_two.mrvs")));
    const std::string before = f.Describe();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        cqlmString note;
        EXPECT_FALSE(cqlmzyvWaveFile::LoadWaveform(f.state, Utf16(c.path), &note));
        EXPECT_EQ(Text(note).substr(0, std::strlen(c.note)), c.note) << Text(note);
        EXPECT_EQ(f.Describe(), before);
    }
}
