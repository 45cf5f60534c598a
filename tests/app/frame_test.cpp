/*
 * frame_test.cpp -- the program frame seen from outside, through the
 * lister (static and shared builds): help, usage and version texts, exit
 * statuses, the verbosity forms, argument files and words left over, the
 * one option loop (also through the verifier), and the fatal messages of
 * the common head, a directory as input for every program, memory running out.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "appframe.h"
#include "testutil.h"

namespace {

using testutil::RunResult;

// Usage() puts the version line, "Usage:" and the full program path before this tail, so the
// expected usage text changes with the path of the binary under test.
const std::string kUsageTail =
    " [-?|h] [-V] -i<file> [-o<file>] [-v[<E>[<F>]]] [-l<file>] [@<file>] [-f<flags>]\n";

// Appended to the usage text, this makes the help text, which the tests expect on standard output
// with status 1 and nothing on standard error.
const std::string kSwitchesAndTerms =
    "Switches:\n"
    "  -V \tprint version information and exit\n"
    "  -i \tname of input file (DICOM format)\n"
    "  -o \tname of output (list) file (ASCII text)\n"
    "  -v \tverbose level\n"
    "  -l \tname of log file\n"
    "  @  \tname of file containing command line arguments\n"
    "  -f \tflags for listing\n"
    "     \tif -f is present, it must be the last option\n"
    "     \tbecause all the rest of the command line is treated as\n"
    "     \tswitches for listing\n"
    "Terms:\n"
    "<file>\tis a file name (with or without path)\n"
    "<flags>\tare options to switch off fields in listing\n"
    "  -gc\tdo not print Group Code\n"
    "  -ec\tdo not print Element Code\n"
    "  -vr\tdo not print Value Representation\n"
    "  -vl\tdo not print Value Length\n"
    "  -vf\tdo not print Value Field\n"
    "  -de\tdo not print Description\n"
    "  -un\tdo not print attributes of Retired and Unknown types\n"
    "Verbose levels:\n"
    "  Valid values for both <E> (stderr) and <F> (log file) digits are\n"
    "    0   do not print any messages\n"
    "    1   print only errors\n"
    "    2   print errors and warnings\n"
    "    3   print errors, warnings and other information\n"
    "If <F> is omitted <E> is used instead.\n";

// Printed at level 3, so it appears on a channel only when that channel's verbosity digit is 3 or
// more.
const std::string kListed = "Info: DICOM object elements listed.";

// Parameterized by program name; INSTANTIATE_TEST_SUITE_P runs every TEST_P once for "tagdump" and
// once for "tagdumpd".
class Frame : public ::testing::TestWithParam<const char *> {
protected:
    std::string Program() const { return testutil::BinPath(GetParam()); }
    std::string Usage() const { return "tagdump 2.1\nUsage:\n  " + Program() + kUsageTail; }
    std::string Help() const { return Usage() + kSwitchesAndTerms; }
    std::string Sample() const { return std::string(QUENOR_SOURCE_DIR) + "/examples/sample.dcm"; }

    // Always sets QUENOR_DEF_PATH to the test definitions; cwd "" and piped "" are passed through
    // to testutil::Run as given.
    RunResult Tagdump(std::vector<std::string> args, const std::string &cwd = "",
                      const std::string &piped = "") {
        args.insert(args.begin(), Program());
        // The shell is placed before the program, so the program becomes "$0", the options "$@",
        // and cat makes standard input a pipe rather than a file.
        if (!piped.empty()) /* standard input a pipe, as from a shell */
            args.insert(args.begin(), {"/bin/sh", "-c", "cat | exec \"$0\" \"$@\""});
        return testutil::Run(args, {{"QUENOR_DEF_PATH", testutil::DefsDir()}}, cwd, piped);
    }
    // A usage error: status 1, the usage text alone on standard error, and no listing.
    void ExpectUsage(const RunResult &r) {
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(Usage(), r.err);
        EXPECT_EQ("", r.out);
    }
    // A successful listing must start with the meta header line at offset 0 of standard output.
    void ExpectListed(const RunResult &r) {
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(0u, r.out.find("DICOM File Meta Information Header (ExplicitVRLittleEndian)\n"));
    }

    testutil::TempDir dir_;
};

// Covers asking for help, an unknown letter, and an option missing its argument at the end of the
// line ("-v" last, "-i" alone); with "-v22 -h -V", help is printed and the later -V is never
// reached.
TEST_P(Frame, HelpOnAskingOnUnknownLettersAndMissingArguments) {
    for (auto args : std::vector<std::vector<std::string>>{
             {"-h"}, {"-?"}, {"-x"}, {"-i", Sample(), "-v"}, {"-i"}, {"-v22", "-h", "-V"}}) {
        RunResult r = Tagdump(args);
        EXPECT_EQ(1, r.status) << args[0];
        EXPECT_EQ(Help(), r.out) << args[0];
        EXPECT_EQ("", r.err) << args[0];
    }
}

// -V prints only the version line to standard error and exits 1 before "-x" is parsed.
TEST_P(Frame, VersionEndsAtItsLetter) {
    RunResult r = Tagdump({"-V", "-x"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("tagdump 2.1\n", r.err);
    EXPECT_EQ("", r.out);
}

// A usage error can come from any part of the line: no input, a word left over, "-v" taking the
// next word as its argument, or a flag word without its dash after -f.
TEST_P(Frame, UsageErrorsAreCountedOverTheWholeLine) {
    ExpectUsage(Tagdump({}));
    ExpectUsage(Tagdump({"-o", dir_.file("out.txt")}));
    ExpectUsage(Tagdump({"-i", Sample(), "extra"}));
    ExpectUsage(Tagdump({"-v", "-i", Sample()})); /* "-i" is the verbosity */
    ExpectUsage(Tagdump({"-i", Sample(), "-f", "gc"}));
}

TEST_P(Frame, VerbosityForms) {
    /* one digit: both levels */
    RunResult r = Tagdump({"-v5", "-i", Sample()});
    ExpectListed(r);
    EXPECT_NE(std::string::npos, r.err.find(kListed));
    EXPECT_EQ(0u, r.err.find("*** Log start: "));

    /* bad second character: a usage error, the usage line alone */
    r = Tagdump({"-v", "3x", "-i", Sample()});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(Usage(), r.err);

    /* 123 acts as 12: errors on stderr, warnings in the log, no info */
    std::string log = dir_.file("v123.log");
    r = Tagdump({"-v123", "-l", log, "-i", Sample()});
    ExpectListed(r);
    EXPECT_EQ(std::string::npos, r.err.find("Info:"));
    std::string text = testutil::ReadFile(log);
    EXPECT_EQ(0u, text.find("*** Log start: "));
    EXPECT_EQ(std::string::npos, text.find("Info:"));

    /* 03: nothing on stderr, everything in the log */
    log = dir_.file("v03.log");
    r = Tagdump({"-v03", "-l", log, "-i", Sample()});
    ExpectListed(r);
    EXPECT_EQ("", r.err);
    EXPECT_NE(std::string::npos, testutil::ReadFile(log).find(kListed));
}

// Only the last -i counts, so the missing file named first is never opened.
TEST_P(Frame, RepeatedInputUsesTheLastName) {
    ExpectListed(Tagdump({"-i", dir_.file("missing.dcm"), "-i", Sample()}));
}

TEST_P(Frame, ArgumentFiles) {
    std::string args = dir_.file("args");
    // The quotes around the path make it one word even if it holds spaces; the leading newline and
    // spaces separate nothing.
    testutil::WriteFile(args, "\n  -i '" + Sample() + "'\n");
    ExpectListed(Tagdump({"@" + args}));

    /* options go on on the command line after the file */
    RunResult r = Tagdump({"@" + args, "-f", "-de"});
    ExpectListed(r);
    EXPECT_EQ(std::string::npos, r.out.find('#'));

    /* a word left over inside the file */
    testutil::WriteFile(args, "-i " + Sample() + " extra\n");
    ExpectUsage(Tagdump({"@" + args}));

    /* a file that is not there */
    ExpectUsage(Tagdump({"-i", Sample(), "@" + dir_.file("none")}));

    /* an empty file stops the loop before the command-line words after it */
    testutil::WriteFile(args, "   \n");
    // The empty file holds no words, so the first call in file mode returns -1 at once; going back
    // to the command line happens only at the start of a later call, so "-i" is never read.
    ExpectUsage(Tagdump({"@" + args, "-i", Sample()}));
}

TEST_P(Frame, FatalMessagesOfTheHead) {
    RunResult r = Tagdump({"-v1", "-i", dir_.file("missing.dcm")});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("Error: Error in opening DICOM object.\n"));
    EXPECT_EQ("", r.out);

    // The definition path names a directory that does not exist, so the tag definitions cannot be
    // loaded.
    r = testutil::Run({Program(), "-v1", "-i", Sample()},
                      {{"QUENOR_DEF_PATH", dir_.file("nodefs")}}, dir_.path());
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos,
              r.err.find("Error: Error in parsing DICOM Tag definition files.\n"));

    /* each says why first: definitions not found, unreadable or beyond memory, a pipe as input */
    ASSERT_EQ(0, system(("mkdir -p " + dir_.file("d/tag_tab.def") + " " + dir_.file("m")).c_str()));
    std::string rows, text(2000, 'P'); /* 20 MB, which 16 MB do not hold */
    // "0x004" followed by 10000..19999 gives 10000 distinct tags, from 0x00410000 to 0x00419999.
    for (int i = 10000; i < 20000; i++)
        rows += "{0x004" + std::to_string(i) + ", \"X\", \"LO\", 1, \"" + text + "\"},\n";
    testutil::WriteFile(dir_.file("m/tag2_tab.def"), rows);
    // Each failure to load the definitions is expected to end its own sentence with a period,
    // followed by the general parsing error.
    const std::string defs = testutil::DefsDir(), tags = ".\nError: Error in parsing DICOM Tag";
    // Each row holds the definition path, the input, the expected message, and optionally a ulimit
    // -v value in kilobytes.
    for (const auto &row : std::vector<std::vector<std::string>>{
             {"", Sample(), "find DICOM definition file tag_tab.def: QUENOR_DEF_PATH is not set" + tags},
             {"d;" + defs, Sample(), "read DICOM definition file d/tag_tab.def: Is a directory" + tags},
#if !defined(__SANITIZE_ADDRESS__) /* whose runtime reserves more address space */
             {"m;" + defs, Sample(), "memory to load DICOM definition file m/tag2_tab.def" + tags,
              "16000"},
#endif
             {defs, "/dev/stdin", "Input /dev/stdin is a pipe, not a regular file: save it to a file"}}) {
        // "${3:-unlimited}" also covers an empty third word, so only the memory row sets a limit;
        // cat always pipes the sample into standard input, which makes "/dev/stdin" a pipe.
        r = testutil::Run({"/bin/sh", "-c",
                           "ulimit -v ${3:-unlimited} && cat \"$1\" | exec \"$0\" -v1 -i \"$2\"",
                           Program(), Sample(), row[1], row.size() > 3 ? row[3] : ""},
                          {{"QUENOR_DEF_PATH", row[0]}}, dir_.path());
        EXPECT_EQ(1, r.status) << row[2];
        EXPECT_NE(std::string::npos, r.err.find(row[2])) << r.err;
    }
}

/* One option loop, also past -f: "--", a word that is no option and an
 * "@" word right after an argument file end it, and whatever follows is
 * left over.  Listed cases name the first element line they show. */
TEST_P(Frame, TheOptionLoopEndsWhereTheParserEndsIt) {
    const std::string gc = dir_.file("gc"), input = dir_.file("input"), quiet = dir_.file("quiet");
    testutil::WriteFile(gc, "-gc\n");
    testutil::WriteFile(quiet, "-v0\n");
    testutil::WriteFile(input, "-i " + Sample() + "\n");
    // These are the starts of the first element line: all fields shown, or, with -gc and -vr,
    // blanks where group code and VR stand.
    const std::string all = "0002  0000  UL            4  168  ", no_gc_vr = "  0000      4  168  ";
    const std::string copy = dir_.file("in.dcm"), list = dir_.file("list.txt");
    testutil::WriteFile(copy, testutil::ReadFile(Sample()));
    // Writing the log path through "/./" gives a different string that names the same file; the
    // run must still refuse it.
    const std::string clash = "Error: Log file " + dir_.path() + "/./",
                      will = ": a log would overwrite it.\n", link = dir_.file("dl.sym");
    // The symlink points to a file that is not there yet and must still be recognized as the -o
    // file.
    ASSERT_EQ(0, symlink("list.txt", link.c_str())); /* leads to no file yet */
    struct Case {
        std::vector<std::string> args;
        std::string line; /* "" for the usage line */
        std::string error = ""; /* said before the usage line, or all that is said */
        std::string piped = ""; /* through a pipe on standard input */
    };
    // The first seven end with usage: "--", or an "@" word right after an argument file, ends the
    // loop before -i or leaves a word over. The rest list the sample or name a clash, a stream
    // argument file read to its end, /dev/zero passing 16 MiB, or a log that cannot be opened or
    // written, with the listing still made.
    const Case cases[] = {
        {{"-f", "-gc", "--", "-i", Sample()}, ""},
        {{"-i", Sample(), "-f", "-gc", "--", "-vr"}, ""},
        {{"-f", "@" + gc, "@" + input}, ""},
        {{"-i", Sample(), "-f", "@" + gc, "@" + input}, ""},
        {{"@" + quiet, "@" + input}, ""},
        {{"-i", Sample(), "-f", "@" + gc, "--", "-vr"}, ""},
        {{"-i", Sample(), "-fgc", "vr"}, ""},
        {{"-i", Sample(), "-f", "--"}, all},
        {{"-i", Sample(), "-f", "@" + gc, "-vr"}, no_gc_vr},
        {{"@" + input, "-f", "-gc", "@" + gc, "-vr"}, no_gc_vr},
        {{"@" + input, "-f", "-gc", "-vr", "@" + gc}, no_gc_vr},
        {{"-i", copy, "-l", dir_.path() + "/./in.dcm"}, "",
         clash + "in.dcm is the file of -i " + copy + will},
        {{"-v22", "-i", Sample(), "-o", list, "-l", dir_.path() + "/./list.txt"}, "",
         clash + "list.txt is the file of -o " + list + will},
        {{"-v22", "-i", Sample(), "-o", list, "-l", link}, "",
         "Error: Log file " + link + " is the file of -o " + list + will},
        {{"@/dev/stdin"}, all, "", "-i " + Sample() + "\n"},
        {{"-v1", "@/dev/zero"}, "", "Error: : command list file longer than 16 MiB -- /dev/zero\n"},
        {{"-i", Sample(), "-l", "/none/x.log"}, all,
         "Error: Cannot open log file /none/x.log: No such file or directory.\n"},
        {{"-i", Sample(), "-l", "/dev/full"}, all,
         "Error: Cannot write log file /dev/full: No space left on device.\n"},
    };
    for (const Case &c : cases) {
        RunResult r = Tagdump(c.args, "", c.piped);
        std::string words;
        for (const auto &w : c.args)
            words += " " + w;
        // An empty line means a usage error is expected, with any error text in front of the
        // usage.
        if (c.line.empty()) {
            EXPECT_EQ(1, r.status) << words;
            EXPECT_EQ(c.error + Usage(), r.err) << words;
            EXPECT_EQ("", r.out) << words;
        } else {
            ExpectListed(r);
            EXPECT_EQ(c.error, r.err) << words;
            std::istringstream out(r.out);
            std::string line;
            // After the loop, line holds the sixth line, the first element line.
            for (int i = 0; i < 6; ++i) /* headings, preamble, DICM, empty line */
                std::getline(out, line);
            EXPECT_EQ(0u, line.find(c.line)) << words << "\n" << line;
        }
    }
    // A refused log must not have truncated the input it names.
    EXPECT_EQ(testutil::ReadFile(Sample()), testutil::ReadFile(copy));
    // Neither the clash through "/./" nor the one through the symlink may create the -o file.
    EXPECT_FALSE(testutil::FileExists(list));
}

INSTANTIATE_TEST_SUITE_P(Builds, Frame, ::testing::Values("tagdump", "tagdumpd"));

/* The same option loop in a program without flag words. */
TEST(FrameOptionLoop, VerifierEndsWhereTheParserEndsIt) {
    testutil::TempDir dir;
    const std::string sample = std::string(QUENOR_SOURCE_DIR) + "/examples/sample.dcm";
    const std::string quick = dir.file("quick"), input = dir.file("input");
    testutil::WriteFile(quick, "-q\n");
    testutil::WriteFile(input, "-i " + sample + "\n");
    const std::string usage = "tagaudit 2.1\nUsage:\n  " + testutil::BinPath("tagauditd") +
                              " [-?|h] [-V] -i<file> [-q] [-v[<E>[<F>]]] [-l<file>] [@<file>]\n";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Here an "@" word read after a command-line option is still read as a file; only one directly
    // after another argument file ends the loop and leaves the input unread.
    const Case cases[] = {
        {{"-q", "--", "-i", sample}, 1},
        {{"@" + quick, "@" + input}, 1},
        {{"@" + quick, "--", "-i", sample}, 1},
        {{"-i", sample, "--"}, 0},
        {{"@" + input, "-q", "@" + quick}, 0},
        {{"@" + input, "@" + quick}, 1},
        {{"@" + input, "-v0", "@" + quick}, 0},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), testutil::BinPath("tagauditd"));
        RunResult r = testutil::Run(args, {{"QUENOR_DEF_PATH", testutil::DefsDir()}});
        EXPECT_EQ(c.status, r.status) << args[1] << " " << args[2];
        // A successful run is expected to write nothing to standard error.
        EXPECT_EQ(c.status == 1 ? usage : "", r.err) << args[1] << " " << args[2];
    }
}

/* A directory named as the input is said to be one, by every program. */
TEST(FrameInput, ADirectoryIsNamedSo) {
    testutil::TempDir dir;
    const std::string out = dir.file("out.dcm"), profile = dir.file("empty.prf");
    testutil::WriteFile(profile, "");
    // Each of these output files must stay uncreated when the input is a directory.
    const std::vector<std::vector<std::string>> runs = {
        {"tagdump"}, {"tagdumpd", "-o", dir.file("list.txt")}, {"tagrecoded", "-o", out},
        {"tagauditd"}, {"tagpatchd", "-p", profile, "-o", out}, {"tagwalkd"}, {"tagwalk"}};
    for (std::vector<std::string> args : runs) {
        const std::string program = args[0];
        args[0] = testutil::BinPath(program);
        args.insert(args.end(), {"-v1", "-i", dir.path()});
        // Every run gets "q!\n" on standard input.
        RunResult r = testutil::Run(args, {{"QUENOR_DEF_PATH", testutil::DefsDir()}}, "", "q!\n");
        EXPECT_EQ(1, r.status) << program;
        EXPECT_NE(std::string::npos,
                  r.err.find("Error: Input " + dir.path() +
                             " is a directory, not a DICOM file.\n"
                             "Error: Error in opening DICOM object.\n"))
            << program << ": " << r.err;
        EXPECT_EQ("", r.out) << program;
        EXPECT_FALSE(testutil::FileExists(out)) << program;
    }
}

/* Memory running out ends a run with its message and status 1, never an abort. */
TEST(FrameDeathTest, RunningOutOfMemoryIsSaid) {
    testutil::ScopedEnv defs("QUENOR_DEF_PATH", testutil::DefsDir());
    // In the option string, letters followed by ':' take an argument.
    ProgramDescription program("frame", "?hVi:l:v:", "%s %s\n", "");
    // The work throws as soon as it is called, so the frame's handling of bad_alloc is the only
    // thing tested.
    program.work = [] { throw std::bad_alloc(); };
    std::string words[] = {"frame", "-v1", "-i", QUENOR_SOURCE_DIR "/examples/sample.dcm"};
    // The argv pointers are writable buffers of the strings; argc 4 covers all of them, and no
    // terminating null pointer is given.
    char *argv[] = {&words[0][0], &words[1][0], &words[2][0], &words[3][0]};
    // The regex expects the error line followed directly by the log end line, with exit code 1
    // rather than an abort.
    EXPECT_EXIT(AppFrame::run(program, 4, argv), ::testing::ExitedWithCode(1),
                "Error: Not enough memory to go on\\.\n\\*\\*\\* Log end");
}

} // namespace
