// The example import plug-in on files a user may hand it: what it reads, what
// it refuses and what it says, and files that are no files (a pipe, a device,
// a huge sparse file), which must neither hold the caller nor fill its memory.
#include <chrono>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AppFixture.h"
#include "foundation/Utf16.h"

namespace {

// Fixture that places the built text import plug-in library in an import folder under the test
// folder before each test. It offers two ways to run an import: directly, or in a forked child
// with a time limit and a memory cap.
class TextImport : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        std::filesystem::create_directories(folder / "import");
        std::filesystem::copy_file(std::string(MORVANE_BINARY_DIR) + "/bin/libmorvane_textimport.so",
                                   folder / "import/libmorvane_textimport.so");
    }

    // Runs the app's plug-in import on one path, converted to UTF-16, with 0 and an empty progress
    // callback. The result says whether it succeeded, and error holds the message when it did not.
    bool Import(const std::string& file, cqlmString& error) {
        return app->ImportWithPlugin(Utf16(file), 0, MorvaneProgressCallback(), error);
    }

    // What the parent learns of a guarded import. The default value, with ended false, is also
    // what comes back when no pipe can be made or the child gives no full report in time.
    struct Outcome {
        bool ended = false; // within the guard's time
        bool imported = false;
        std::string error;
        double seconds = 0; // the import alone
    };

    // The import in a child process, so that one that never returns, or that
    // takes all memory, fails the test instead of stopping it.
    Outcome ImportGuarded(const std::string& file) {
        // The child writes its report into this pipe and the parent reads it. If the pipe cannot
        // be made, the default Outcome returns and the caller's check of ended fails.
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return {};
        const pid_t child = fork();
        if (child == 0) {
            // The child closes the read end at once, since only the write end is needed there.
            close(pipeFds[0]);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
            // A 4 GiB address-space cap makes an import that reads without bound fail its
            // allocations inside the child rather than exhaust the machine. Sanitizer builds
            // reserve far more address space than that, so the cap is left off there.
            rlimit memory{4ull << 30, 4ull << 30};
            setrlimit(RLIMIT_AS, &memory);
#endif
            cqlmString error;
            const auto start = std::chrono::steady_clock::now();
            const bool imported = Import(file, error);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The report is one flag character, then the seconds as std::to_string prints them, a
            // newline, and the error as UTF-8. A refusal after 12 microseconds reads "00.000012\n"
            // followed by the message.
            const std::string report =
                std::string(imported ? "1" : "0") + std::to_string(seconds) + "\n" + Utf8(error);
            const ssize_t written = write(pipeFds[1], report.data(), report.size());
            // _exit skips the exit handlers and static destructors that the forked copy shares
            // with the parent test program. The exit status only tells whether the whole report
            // was written.
            _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
        }
        // With the parent's copy of the write end closed, read returns 0 once the child's end
        // closes, which is how the loop below sees the child finish.
        close(pipeFds[1]);
        Outcome outcome;
        std::string report;
        // One 20-second deadline covers all reads together, so a child that writes a little and
        // then stalls cannot extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            // The time left is recomputed each turn from the fixed deadline.
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now())
                                                  .count());
            pollfd p{pipeFds[0], POLLIN, 0};
            // A timeout or a poll failure ends the loop with ended still false, so the child
            // counts as hung.
            if (left <= 0 || poll(&p, 1, left) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            // Zero means the child closed its end. A read error is treated the same way, and the
            // parse below then decides.
            if (n <= 0) {
                outcome.ended = true;
                break;
            }
            report.append(buffer, static_cast<size_t>(n));
        }
        close(pipeFds[0]);
        // The child is killed whether or not it finished, which stops a hung one. waitpid then
        // reaps it so no zombie remains.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const size_t line = report.find('\n');
        // A child that ended without writing a full first line, such as one killed by the memory
        // cap, counts as not ended.
        if (!outcome.ended || line == std::string::npos) {
            outcome.ended = false;
            return outcome;
        }
        outcome.imported = report[0] == '1';
        // The seconds are the characters between the flag and the newline.
        outcome.seconds = std::stod(report.substr(1, line - 1));
        outcome.error = report.substr(line + 1);
        return outcome;
    }
};

} // namespace

// What is plainly a text waveform is read, however it was written.
TEST_F(TextImport, PlainlyReadableFilesAreRead) {
    // Each case gives a file's text, the channel count it should yield and channel A's last
    // sample. In "title line" each sample line holds a time and two values, so there are 2
    // channels, and A's last sample is time 1, value 3.
    const struct {
        const char* name;
        std::string text;
        int channels;
        double lastTime, lastValue; // of channel A
    } cases[] = {
        {"title line", "time (us),A (V),B (V)\n0,1,2\n1,3,4\n", 2, 1, 3},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "0,1\n2,3\n",
         1, 2, 3},
        {"mark and title", "\xEF\xBB\xBFTime;Volts\n0;1\n2;3\n", 1, 2, 3},
        {"trailing separators", "0,1,\n1,2, \r\n2,5,\n", 1, 2, 5},
        {"TABs, trailing TAB", "0\t1\t2\t\n1\t-2\t+3\t\n", 2, 1, -2},
        {"plus signs", "+0,+1.5\n+2e0,-1\n", 1, 2, -1},
        {"blanks and comments", "# comment\n\n  0 , 1 , \n1 , 2\n", 1, 1, 2},
        {"equal times", "0,1\n0,2\n1,3\n", 1, 1, 3},
    };
    // Each case overwrites in.txt and imports it, and the checks read the app's channel count and
    // trace A right after that import.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / "in.txt";
        TempFolder::WriteBytes(path, c.text);
        cqlmString error;
        ASSERT_TRUE(Import(path, error)) << Utf8(error);
        EXPECT_EQ(app->ChannelCount, c.channels);
        const cqlmzyvWaveForm& a = *app->Traces.Item(0);
        ASSERT_GE(a.SampleCount(), 2);
        EXPECT_DOUBLE_EQ(a.TimeAt(a.SampleCount() - 1), c.lastTime);
        // The values are compared at float precision, so a value held in single precision still
        // matches.
        EXPECT_FLOAT_EQ(static_cast<float>(a.ValueAt(a.SampleCount() - 1)), static_cast<float>(c.lastValue));
    }
}

// Every failed import says which file, which line and why, and changes nothing.
TEST_F(TextImport, FailuresSayWhichLineAndWhy) {
    // A good two-sample import comes first, so every failed import below can be checked to leave
    // trace A with those 2 samples.
    TempFolder::WriteBytes(folder / "good.txt", "0,1\n1,2\n");
    cqlmString error;
    ASSERT_TRUE(Import(folder / "good.txt", error));
    std::string random;
    // These are 4096 pseudo-random bytes from a fixed formula, the same on every run.
    for (int i = 0; i < 4096; ++i)
        random += static_cast<char>((i * 2654435761u) >> 13);
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"six values", "0,1,2,3,4,5\n", "line 1: it holds 6 values; a line holds a time and 1 to 4 voltages"},
        {"fewer values than the first", "# t,a,b\n0,1,2\n1,3,4\n2,5\n",
         "line 4: it holds 2 values where line 2 held 3"},
        {"more values than the first", "0,1\n1,2,3\n", "line 2: it holds 3 values where line 1 held 2"},
        {"a word among numbers", "0,1\n1,x\n", "line 2: 'x' is not a number"},
        {"two title lines", "time,a\nseconds,volts\n0,1\n", "line 2: 'seconds' is not a number"},
        {"a missing value", "0,,1\n", "line 1: a value is missing"},
        {"not finite", "0,inf\n", "line 1: 'inf' is not a finite number"},
        {"decimal comma", "0,001;1,2\n0,002;1,3\n",
         "line 1: the line mixes the separators ',' and ';' (the decimal mark is '.', not ',')"},
        {"times that go back", "0,1\n5,2\n3,3\n",
         "line 3: its time 3 us comes before the time 5 us of line 2; the times may not go back"},
        {"UTF-16", Utf16LeWithMark("0,1\n1,2\n"), "it is UTF-16 text"},
        {"UTF-16 without its mark", Utf16LeWithMark("0,1\n1,2\n").substr(2),
         "line 1: it holds a byte that is not text (0)"},
        {"random bytes", random, "this is not a text waveform"},
        {"empty", "", "it holds no sample lines"},
        {"only comments", "# nothing\n\n", "it holds no sample lines"},
        {"a title only", "time,volts\n", "it holds no sample lines"},
        {"overlong line", "0," + std::string(300, '1') + "\n", "line 1: it is longer than 256 characters"},
        {"missing", "", "No such file or directory"},
        {"a folder", "", "it is a folder"},
    };
    // Each case gets its own file named after it, so the message's prefix carries a distinct path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = folder / (std::string(c.name) + ".txt");
        // "a folder" makes a directory at the path and "missing" leaves nothing there; every other
        // case writes its bytes.
        if (std::string(c.name) == "a folder")
            std::filesystem::create_directory(path);
        else if (std::string(c.name) != "missing")
            TempFolder::WriteBytes(path, c.bytes);
        // The preset text lets the starts-with check below prove that the import replaced the
        // error rather than appending to it.
        cqlmString error(u"before");
        EXPECT_FALSE(Import(path, error));
        // rfind from position 0 is a starts-with test.
        EXPECT_EQ(Utf8(error).rfind("The text waveform \"" + path + "\" could not be read: ", 0), 0u)
            << Utf8(error);
        EXPECT_NE(Utf8(error).find(c.reason), std::string::npos) << Utf8(error);
        EXPECT_EQ(app->Traces.Item(0)->SampleCount(), 2);
    }
}

// A pipe, a device and a huge sparse file: each import returns at once with a
// description, neither waiting on the pipe nor reading until memory runs out.
TEST_F(TextImport, PipesDevicesAndHugeFilesReturnAtOnce) {
    const std::string fifo = folder / "fifo.txt", zero = folder / "zero.txt", sparse = folder / "sparse.txt",
                      huge = folder / "huge.txt";
    // A FIFO with no writer: opening it for reading blocks until a writer appears, so an import
    // that opens it plainly would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A link with a .txt name to /dev/zero, a device that gives zero bytes without end.
    std::filesystem::create_symlink("/dev/zero", zero);
    TempFolder::WriteBytes(sparse, "0,1\n1,2\n");
    // Growing the file leaves a hole of zero bytes after the two text lines, so the third line
    // begins with a 0 byte. The size reads 64 GiB though few blocks are stored.
    std::filesystem::resize_file(sparse, 64ull << 30);
    TempFolder::WriteBytes(huge, "0,1\n");
    std::error_code failed;
    // Not every file system allows a 600 GiB file. The error lands in failed instead of throwing,
    // and that case is then reported as a failure below.
    std::filesystem::resize_file(huge, 600ull << 30, failed);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {fifo, "it is a pipe, not a file"},
        {zero, "it is a device, not a file"},
        {sparse, "line 3: it holds a byte that is not text (0)"},
        {huge, "it is larger than any text waveform"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.path == huge && failed) {
            // ADD_FAILURE with continue records the case as failed yet lets the others run.
            ADD_FAILURE() << "no sparse file of 600 GiB here: " << failed.message();
            continue;
        }
        // Each case runs in a child, so a hang or a runaway allocation ends in a failed check
        // instead of stopping the test program.
        const Outcome outcome = ImportGuarded(c.path);
        ASSERT_TRUE(outcome.ended) << "the import did not return";
        EXPECT_LT(outcome.seconds, 5.0); // a hang guard; each returns in microseconds
        EXPECT_FALSE(outcome.imported);
        EXPECT_NE(outcome.error.find(c.path), std::string::npos) << outcome.error;
        EXPECT_NE(outcome.error.find(c.reason), std::string::npos) << outcome.error;
    }
}
