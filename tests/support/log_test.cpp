/*
 * log_test.cpp -- levelled logging on two channels (a real log
 * file and captured standard error), the start and end lines, and the
 * fatal exit.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "basekit.h"
#include "testutil.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

/* Closes any log file (fclose flushes it) without showing anything. */
void CloseLog() {
    // Mask 0 keeps the start lines of the log_start below from showing; a start with no file name
    // closes any open log file.
    log_mask(0);
    log_start(nullptr, "", 0, nullptr);
}

// Every test starts with no log file and mask 0. Afterwards the mask is restored to 0x002C: file
// threshold 12 and stderr threshold 2, the values that the InitialMask test expects a fresh
// process to have.
class LogTest : public testing::Test {
protected:
    void SetUp() override { CloseLog(); }
    void TearDown() override {
        CloseLog();
        log_mask(0x002C);
    }
};

// This matches the time stamp format "Thu Jan  1 00:00:00 2024"; a single-digit day is padded with
// a space.
const char *kTimeRe =
    "(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    "[ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";

} // namespace

// The threadsafe style runs the body in a new process of the test binary, so the mask is the one
// set at load time and not one left by an earlier test.
TEST(LogInitialDeathTest, InitialMaskIsFile12Stderr2) {
    /* A freshly started process (threadsafe style re-executes the test
     * binary, and this plain test has no set-up) sees the load-time mask:
     * warnings but not info on standard error. */
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            log_message("w", 2);
            log_message("i", 3);
            exit(0);
        },
        testing::ExitedWithCode(0), "^Warning: w\n$");
}

// log_mask returns the mask it was just given, not the previous one, even when the high bits are
// set.
TEST_F(LogTest, MaskReplacesAndReturns) {
    EXPECT_EQ(log_mask(0x0031), 0x0031);
    EXPECT_EQ(log_mask(0), 0);
    EXPECT_EQ(log_mask((int16_t)0x7F45), 0x7F45);
}

// With both thresholds at 0, only level 0 is shown. Even a bare level such as -1 is hidden.
TEST_F(LogTest, MaskZeroShowsOnlyLevelZero) {
    log_mask(0);
    CaptureStderr();
    log_message("err", 1);
    log_message("warn", 2);
    log_message("info", 3);
    log_message("bare", -1);
    log_message("always", 0);
    EXPECT_EQ(GetCapturedStderr(), "always\n");
}

// In the mask, the low nibble is the file threshold and the next nibble is the stderr threshold.
// Levels 1 to 3 get a prefix; a negative level is shown without one when its magnitude is within
// the threshold, so -3 shows and -4 does not.
TEST_F(LogTest, PrefixesAndThresholds) {
    log_mask(0x0030); /* stderr threshold 3, no file */
    CaptureStderr();
    log_message("e", 1);
    log_message("w", 2);
    log_message("i", 3);
    log_message("four", 4);
    log_message("neg3", -3);
    log_message("neg4", -4);
    log_message("zero", 0);
    EXPECT_EQ(GetCapturedStderr(), "Error: e\nWarning: w\nInfo: i\nneg3\nzero\n");
}

// Levels above 3 get no prefix. Only the low 16 bits of a level count, so 0x10001 is level 1 and
// prints "Error:".
TEST_F(LogTest, HighLevelsAndLow16Bits) {
    log_mask(0x00F0); /* stderr threshold 15 */
    CaptureStderr();
    log_message("fifteen", 15);
    log_message("sixteen", 16);
    log_message("neg16", -16);
    log_message("wrapped", 0x10001); /* low 16 bits: 1 */
    EXPECT_EQ(GetCapturedStderr(), "fifteen\nError: wrapped\n");
}

// Mask 0x0020 is stderr threshold 2, so -2 shows without a prefix and -3 is hidden.
TEST_F(LogTest, NegativeTwoIsBareWarning) {
    log_mask(0x0020);
    CaptureStderr();
    log_message("bare", -2);
    log_message("hidden", -3);
    EXPECT_EQ(GetCapturedStderr(), "bare\n");
}

// The file is opened while the mask is 0, so it gets no start lines. Afterwards it receives only
// the levels within its own threshold of 1.
TEST_F(LogTest, FileAndStderrThresholdsAreIndependent) {
    testutil::TempDir tmp;
    std::string path = tmp.file("run.log");
    log_mask(0);
    log_start(path.c_str(), "prog 1.0", 0, nullptr);
    log_mask(0x0031); /* stderr 3, file 1 */
    CaptureStderr();
    log_message("e", 1);
    log_message("w", 2);
    log_message("i", 3);
    log_message("z", 0);
    EXPECT_EQ(GetCapturedStderr(), "Error: e\nWarning: w\nInfo: i\nz\n");
    CloseLog();
    EXPECT_EQ(testutil::ReadFile(path), "Error: e\nz\n");
}

// Mask 0x000F is file threshold 15 and stderr 0. The start lines and all messages go to the file
// only, and with no arguments the command line is empty.
TEST_F(LogTest, FileOnlyWhenStderrThresholdZero) {
    testutil::TempDir tmp;
    std::string path = tmp.file("run.log");
    log_mask(0x000F);
    CaptureStderr();
    log_start(path.c_str(), "title", 0, nullptr);
    log_message("info line", 3);
    log_message("neg", -2);
    EXPECT_EQ(GetCapturedStderr(), "");
    CloseLog();
    std::string text = testutil::ReadFile(path);
    std::regex re(std::string("^\\*\\*\\* Log start: ") + kTimeRe +
                  "\ntitle\n\nInfo: info line\nneg\n$");
    EXPECT_TRUE(std::regex_match(text, re)) << text;
}

// Mask 0x001C gives stderr 1 and file 12, and both channels receive the same start lines. The
// arguments are joined with single spaces, with no quoting of "my file".
TEST_F(LogTest, StartLinesOnBothChannels) {
    testutil::TempDir tmp;
    std::string path = tmp.file("start.log");
    char a0[] = "/bin/prog", a1[] = "-v", a2[] = "3", a3[] = "my file";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    log_mask(0x001C);
    CaptureStderr();
    log_start(path.c_str(), "tagdump 1.2", 4, argv);
    std::string err = GetCapturedStderr();
    CloseLog();
    std::string file = testutil::ReadFile(path);
    std::regex re(std::string("^\\*\\*\\* Log start: ") + kTimeRe +
                  "\ntagdump 1\\.2\n/bin/prog -v 3 my file\n$");
    EXPECT_TRUE(std::regex_match(err, re)) << err;
    EXPECT_TRUE(std::regex_match(file, re)) << file;
}

// log_start truncates an existing log file rather than appending to it.
TEST_F(LogTest, StartReplacesExistingFile) {
    testutil::TempDir tmp;
    std::string path = tmp.file("old.log");
    testutil::WriteFile(path, "old content that must vanish\n");
    log_mask(0x0001);
    log_start(path.c_str(), "T", 0, nullptr);
    CloseLog();
    std::string text = testutil::ReadFile(path);
    EXPECT_EQ(text.find("old content"), std::string::npos);
    EXPECT_EQ(text.rfind("*** Log start: ", 0), 0u);
}

// Mask 0x0011 puts both thresholds at 1. The end line and the empty line after it are written to
// both channels, and a later message still reaches the file.
TEST_F(LogTest, EndLineIsFollowedByEmptyLine) {
    testutil::TempDir tmp;
    std::string path = tmp.file("end.log");
    log_mask(0);
    log_start(path.c_str(), "T", 0, nullptr);
    log_mask(0x0011);
    CaptureStderr();
    log_end();
    log_message("after", 1); /* the file stays open after log_end */
    std::string err = GetCapturedStderr();
    CloseLog();
    std::regex re(std::string("^\\*\\*\\* Log end  : ") + kTimeRe + "\n\nError: after\n$");
    EXPECT_TRUE(std::regex_match(err, re)) << err;
    std::string file = testutil::ReadFile(path);
    EXPECT_TRUE(std::regex_match(file, re)) << file;
}

// With one argument, the command line follows the title with no empty line in between.
TEST_F(LogTest, StartLinesHaveNoEmptyLine) {
    char a0[] = "prog";
    char *argv[] = {a0, nullptr};
    log_mask(0x0010);
    CaptureStderr();
    log_start(nullptr, "T", 1, argv);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(err.find("\n\n"), std::string::npos) << err;
    EXPECT_EQ(err.substr(err.size() - 8), "\nT\nprog\n");
}

// With no arguments, the command line is an empty line after the title.
TEST_F(LogTest, NoArgumentsGiveEmptyCommandLine) {
    log_mask(0x0010);
    CaptureStderr();
    log_start(nullptr, "T", 0, nullptr);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(err.substr(err.size() - 4), "\nT\n\n");
}

// The open error is printed first on stderr, and then the start lines appear there as usual.
TEST_F(LogTest, UnopenableLogFileIsSaidAndLoggingGoesOn) {
    testutil::TempDir tmp;
    std::string path = tmp.file("no/such/dir/x.log");
    char a0[] = "prog";
    char *argv[] = {a0, nullptr};
    log_mask(0x001F);
    CaptureStderr();
    log_start(path.c_str(), "T", 1, argv);
    log_message("still works", 1);
    std::string err = GetCapturedStderr();
    EXPECT_FALSE(testutil::FileExists(path));
    const std::string said =
        "Error: Cannot open log file " + path + ": No such file or directory.\n";
    std::regex re(std::string("^\\*\\*\\* Log start: ") + kTimeRe +
                  "\nT\nprog\nError: still works\n$");
    EXPECT_TRUE(err.find(said) == 0 && std::regex_match(err.substr(said.size()), re)) << err;

    /* With the stderr threshold at 0 only the lost log is shown. */
    log_mask(0x000F);
    CaptureStderr();
    log_start(path.c_str(), "T", 1, argv);
    EXPECT_EQ(GetCapturedStderr(), said);
}

// The title of 2000 't' is cut to 511. The command line "prog " + 300 a + " " + 300 a is 606
// characters and is also cut to 511, so the third argument never appears.
TEST_F(LogTest, LongTitleAndCommandLineAreCutAt511) {
    std::string title(2000, 't');
    std::string arg(300, 'a');
    std::vector<char *> argv;
    std::vector<std::string> store = {"prog", arg, arg, arg};
    for (auto &s : store)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    log_mask(0x0010);
    CaptureStderr();
    log_start(nullptr, title.c_str(), 4, argv.data());
    std::string err = GetCapturedStderr();
    size_t l1 = err.find('\n');
    size_t l2 = err.find('\n', l1 + 1);
    size_t l3 = err.find('\n', l2 + 1);
    ASSERT_NE(l3, std::string::npos);
    EXPECT_EQ(err.substr(l1 + 1, l2 - l1 - 1), std::string(511, 't'));
    std::string cmd = err.substr(l2 + 1, l3 - l2 - 1);
    EXPECT_EQ(cmd.size(), 511u);
    EXPECT_EQ(cmd, ("prog " + arg + " " + arg).substr(0, 511));
    EXPECT_EQ(l3 + 1, err.size());
}

// A null text prints as an empty message after its prefix.
TEST_F(LogTest, NullTextIsEmptyLine) {
    log_mask(0x0010);
    CaptureStderr();
    log_message(nullptr, 1);
    EXPECT_EQ(GetCapturedStderr(), "Error: \n");
}

using LogDeathTest = LogTest;

// log_abort prints the text as an error, writes the end line and an empty line, and exits with
// status 1.
TEST_F(LogDeathTest, AbortShowsErrorAndEndLine) {
    std::string re = std::string("^Error: boom\n\\*\\*\\* Log end  : ") + kTimeRe + "\n\n$";
    EXPECT_EXIT(
        {
            log_mask(0x0010);
            log_abort("boom");
        },
        testing::ExitedWithCode(1), re);
}

TEST_F(LogDeathTest, AbortWithEmptyTextWritesBareError) {
    EXPECT_EXIT(
        {
            log_mask(0x0010);
            log_abort("");
        },
        testing::ExitedWithCode(1), "^Error: \n");
}

// With both thresholds at 0, nothing is printed, but the exit status is still 1.
TEST_F(LogDeathTest, AbortExitsOneEvenWhenNothingIsShown) {
    EXPECT_EXIT(
        {
            log_mask(0);
            log_abort("unseen");
        },
        testing::ExitedWithCode(1), "^$");
}

// The file must hold the start lines, the error and the end line, so log_abort flushes and closes
// it before the process exits.
TEST_F(LogDeathTest, AbortClosesAndFlushesLogFile) {
    testutil::TempDir tmp;
    std::string path = tmp.file("abort.log");
    EXPECT_EXIT(
        {
            log_mask(0x0001);
            log_start(path.c_str(), "T", 0, nullptr);
            log_abort("fatal thing");
        },
        testing::ExitedWithCode(1), "^$");
    std::string file = testutil::ReadFile(path);
    std::regex re(std::string("^\\*\\*\\* Log start: ") + kTimeRe + "\nT\n\nError: fatal thing\n" +
                  "\\*\\*\\* Log end  : " + kTimeRe + "\n\n$");
    EXPECT_TRUE(std::regex_match(file, re)) << file;
}
