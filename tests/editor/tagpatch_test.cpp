/*
 * tagpatch_test.cpp -- the editor run as a process: usage, a new object
 * without input, profiles that cannot be opened or end early (nothing
 * written), the shared samples edited by small profiles (also read from a
 * pipe, a process substitution or a FIFO, or replaced on disk while an
 * include runs) and by a site's anonymisation
 * profile, each result checked by pydicom against the original (the edit
 * made, every other element and the pixel bytes kept), editing a file in
 * place, and failed saves that leave the target as it was.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

testutil::RunResult Patch(std::vector<std::string> args, const std::string &program = "tagpatchd",
                          std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), program[0] == '/' ? program : testutil::BinPath(program));
    env["QUENOR_DEF_PATH"] = testutil::DefsDir();
    if (!env.count("QUENOR_PREDEF_PATH"))
        env["QUENOR_PREDEF_PATH"] = "";
    return testutil::Run(args, env);
}

std::string Oracle() {
    return std::string(QUENOR_SOURCE_DIR) + "/tests/editor/edit_oracle.py";
}

/* pydicom's verdict on an edited file: "" when every listed change holds
 * and everything else of the original is kept. */
std::string Verdict(const std::string &original, const std::string &edited,
                    const std::string &changes, const TempDir &tmp) {
    WriteFile(tmp.file("changes.txt"), changes);
    auto r = testutil::Run({"/usr/bin/python3", "-W", "ignore", Oracle(), "check", original, edited,
                            tmp.file("changes.txt")});
    return r.status == 0 ? "" : r.out + r.err;
}

std::string Dcmdump(const std::string &path) {
    return testutil::Run({"/usr/bin/dcmdump", path}).out;
}

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Each argument list is one the editor rejects, so every run must exit with status 1 and print the
// usage block exactly once on standard error.
TEST(Tagpatch, UsageAndHelp) {
    TempDir tmp;
    const std::string p = tmp.file("p.prf"), out = tmp.file("o.dcm");
    WriteFile(p, "");
    for (auto args : std::vector<std::vector<std::string>>{{"-o", out},
                                                           {"-p", p},
                                                           {},
                                                           {"-p", p, "-o", out, "extra"},
                                                           {"-p", p, "-o", out, "-vx"},
                                                           {"-p", p, "-o", out, "-l", p}}) {
        auto r = Patch(args);
        EXPECT_EQ(1, r.status);
        // Counting with Count rather than using find also catches a usage text that is printed
        // twice.
        EXPECT_EQ(1u, Count(r.err, "tagpatch 2.1\nUsage:\n  ")) << r.err;
        EXPECT_NE(std::string::npos,
                  r.err.find(" [-?|h] [-V] -p<file> [-i<file>] -o<file> [-v[<E>[<F>]]] "
                             "[-l<file>] [@<file>]\n"));
    }
    // No rejected run may create the output file, not even an empty one.
    EXPECT_FALSE(testutil::FileExists(out));
    EXPECT_EQ("", ReadFile(p));
    // The second binary is used here, and -h sends the help text to standard output while still
    // exiting with status 1.
    auto help = Patch({"-h"}, "tagpatch");
    EXPECT_EQ(1, help.status);
    EXPECT_NE(std::string::npos, help.out.find("  -p \tname of profile (ASCII text)\n"));
}

// A run without -i builds a new object from nothing. An empty profile still yields a complete
// file: the preamble and "DICM", then six elements of group 0002.
TEST(Tagpatch, WithoutInputANewObjectGetsAMetaGroup) {
    TempDir tmp;
    WriteFile(tmp.file("empty.prf"), "; nothing to do\n");
    WriteFile(tmp.file("build.prf"), "a 0008 0016 1.2.840.10008.5.1.4.1.1.7\n"
                                     "a 0008 0018 1.2.3.4\n"
                                     "a 0010 0010 \"New^Patient\"\n");
    // Both binaries must produce the same meta group from an empty profile.
    for (const char *program : {"tagpatchd", "tagpatch"}) {
        ASSERT_EQ(
            0, Patch({"-p", tmp.file("empty.prf"), "-o", tmp.file("empty.dcm")}, program).status);
        // The first 132 bytes are the 128-byte preamble of zeros followed by "DICM".
        EXPECT_EQ(std::string(128, '\0') + "DICM", ReadFile(tmp.file("empty.dcm")).substr(0, 132));
        std::string dump = Dcmdump(tmp.file("empty.dcm"));
        EXPECT_NE(std::string::npos, dump.find("(0002,0013) SH [tagpatch2.1]")) << dump;
        // Every dump line that starts an element begins with "\n(". Equal counts here and on the
        // next line mean that no element outside group 0002 was written.
        EXPECT_EQ(6u, Count(dump, "\n(0002,")) << "0000 0001 0010 0012 0013 0016\n" << dump;
        EXPECT_EQ(6u, Count(dump, "\n(")) << "no element outside the meta group\n" << dump;
    }
    // The meta group's media storage fields come from the 0008 0016 and 0008 0018 lines that the
    // profile adds to the data set.
    ASSERT_EQ(0, Patch({"-p", tmp.file("build.prf"), "-o", tmp.file("new.dcm")}).status);
    std::string dump = Dcmdump(tmp.file("new.dcm"));
    EXPECT_NE(std::string::npos, dump.find("(0002,0002) UI =SecondaryCaptureImageStorage"));
    EXPECT_NE(std::string::npos, dump.find("(0002,0003) UI [1.2.3.4]"));
    EXPECT_NE(std::string::npos, dump.find("(0010,0010) PN [New^Patient"));
    EXPECT_NE(std::string::npos, dump.find("# Used TransferSyntax: Little Endian Implicit"));
}

// Each case is a profile error that must stop the run before anything is saved, both for an output
// that does not exist yet and for one that already holds "old".
TEST(Tagpatch, AProfileThatCannotBeOpenedWritesNothing) {
    TempDir tmp;
    const std::string in = testutil::SamplePath("CT_small.dcm");
    WriteFile(tmp.file("kept.dcm"), "old");
    WriteFile(tmp.file("outer.prf"), "a 0010 0010 ANON\nf misspelt.prf\na 0010 0020 X\n");
    WriteFile(tmp.file("noname.prf"), "a 0010 0010 ANON\nf\na 0010 0020 X\n");
    WriteFile(tmp.file("long.prf"), "a 0010 0010 ANON\na 0010 0020 " + std::string(16 << 20, 'X'));
    // The prefix of 12 characters plus (16 << 20) - 12 X gives exactly 16777216 characters, a line
    // at the length limit that is accepted. Only the memory cap of this case makes it fail.
    WriteFile(tmp.file("huge.prf"), "a 0040 a160 " + std::string((16 << 20) - 12, 'X') + "\n");
    // File d0 includes d1, and so on up to d10, which includes d11. d11 is never written, so the
    // expected depth error shows that depth is checked before the open of d11 is tried.
    for (int d = 0; d <= 10; d++) /* an include chain one deeper than allowed */
        WriteFile(tmp.file("d" + std::to_string(d)), "f " + tmp.file("d" + std::to_string(d + 1)));
    struct Case {
        // The value is passed to "ulimit -v" in the shell that starts the editor; "unlimited"
        // leaves the address space as it is.
        std::string profile, message, memory_kib = "unlimited"; /* address space of the run */
    } cases[] = {
        {tmp.file("nope.prf"), "Error: Cannot open profile: " + tmp.file("nope.prf") + "\n"},
        {tmp.file("outer.prf"), "Error: Cannot open profile: misspelt.prf\n"},
        {tmp.path(), "Error: Cannot open profile: " + tmp.path() + "\n"}, /* a directory */
        {tmp.file("noname.prf"), "Error: In line 2 file name missing\n"},
        {tmp.file("d0"), "Error: Too deeply nested profile includes. Max depth is 10\n"},
        {tmp.file("long.prf"), "Error: In line 2 of profile " + tmp.file("long.prf") +
                                   " the line is longer than 16777216 characters\n"},
#if !defined(__SANITIZE_ADDRESS__) /* whose runtime reserves more address space */
        /* a 16 MB value, held in 62 MB with the program */
        {tmp.file("huge.prf"), "Error: Not enough memory to process the profile.\n", "62000"},
#endif
    };
    // Every case runs once against an output that does not exist and once against one holding
    // "old", so "nothing written" is checked both ways.
    for (const auto &c : cases) {
        for (const char *target : {"fresh.dcm", "kept.dcm"}) {
            // /bin/sh receives the script, then the editor's path as $0 and the editor's arguments
            // as "$@". The exec runs the editor under the limit that ulimit set in that shell
            // only.
            auto r = Patch({"-c", "ulimit -v " + c.memory_kib + " && exec \"$0\" \"$@\"",
                            testutil::BinPath("tagpatchd"), "-p", c.profile, "-i", in, "-o",
                            tmp.file(target), "-v1"},
                           "/bin/sh");
            EXPECT_EQ(1, r.status);
            EXPECT_NE(std::string::npos,
                      r.err.find(c.message + "Error: Profile not processed; output not written.\n"))
                << r.err;
        }
        // fresh.dcm must still be absent and kept.dcm must still read "old" after both runs of the
        // case.
        EXPECT_FALSE(testutil::FileExists(tmp.file("fresh.dcm")));
        EXPECT_EQ("old", ReadFile(tmp.file("kept.dcm")));
    }
    /* A name that is no file is looked up along the search path. */
    ASSERT_EQ(0, system(("mkdir " + tmp.file("lib")).c_str()));
    WriteFile(tmp.file("lib/misspelt.prf"), "a 0008 0080 FOUND\n");
    // "outer.prf" is a bare name. The ';'-separated path lists a missing directory first, then the
    // temporary directory that holds outer.prf, then lib, which holds misspelt.prf.
    auto r = Patch({"-p", "outer.prf", "-i", in, "-o", tmp.file("fresh.dcm")}, "tagpatchd",
                   {{"QUENOR_PREDEF_PATH", "/nonexistent;" + tmp.path() + ";" + tmp.file("lib")}});
    ASSERT_EQ(0, r.status) << r.err;
    // The lines before the include, inside it and after it must all be applied.
    EXPECT_EQ("", Verdict(in, tmp.file("fresh.dcm"),
                          "set 00100010 'ANON'\nset 00100020 'X'\nset 00080080 'FOUND'\n", tmp));
}

TEST(Tagpatch, SamplesEditedBySmallProfiles) {
    const char *piped = "a 0010 0010 PIPED\nf inc.prf\na 0010 0020 AFTER\n", *piped_changes =
        "set 00100010 'PIPED'\nset 00100030 '19990101'\nset 00100020 'AFTER'\n";
    // Select numbers in the profiles are 1-based, while the oracle's paths count items from 0. For
    // example "s 0008 1140 4" edits 00081140[3].
    const struct {
        const char *sample;
        std::string profile;
        const char *changes;
        // bash runs this line with "$@" set to the editor and its arguments and with P set to the
        // profile path. Other cases replace it to feed the profile through a pipe, a process
        // substitution or a FIFO.
        const char *feed = "\"$@\" -p \"$P\""; /* by bash: how tagpatch gets profile $P */
        const char *ends = nullptr;            /* the error that ends the run, nothing written */
    } cases[] = {
        {"MR_small_bigendian.dcm",
         "a 0028 0030 0.25\\0.25\na 0018 1310 0\\64\\64\\0\na 0020 0013 7\nd 0008 0020\n",
         "set 00280030 [0.25, 0.25]\nset 00181310 [0, 64, 64, 0]\nset 00200013 7\ngone 00080020\n"},
        {"rtstruct.dcm", "s 3006 0020 2 3006 0026 0\na 3006 0026 \"NEW ROI\"\ns\ne 3006 0010\n",
         "set 30060020[1].30060026 'NEW ROI'\nitems 30060010 0\ngone 30060010[0]\n"},
        {"CT_small.dcm", "a 0028 1050 40\nd 0010 1002\ne 0008 0008\na 0010 0020 ANON1\n",
         "set 00281050 40.0\ngone 00101002\nempty 00080008\nset 00100020 'ANON1'\n"},
        {"ExplVR_BigEndNoMeta.dcm", "a 0008 0070 MAKER\na 0010 0020 PID9\n",
         "set 00080070 'MAKER'\nset 00100020 'PID9'\n"},
        {"test-SR.dcm", "a 0008 0020 20240101\ne 0008 1111\n",
         "set 00080020 '20240101'\nitems 00081111 0\n"},
        {"priv_SQ.dcm", "d 3f03 1001\n", "gone 3F031001\n"},
        {"rtplan.dcm", /* four new items, then items 4 and 3 selected: backwards */
         "a 0008 1140\ns 0008 1140 -1\ns\ns 0008 1140 -1\ns\ns 0008 1140 -1\ns\n"
         "s 0008 1140 -1\ns\ns 0008 1140 4\na 0008 1150 4.4\ns\ns 0008 1140 3\na 0008 1150 3.3\n",
         "items 00081140 4\nset 00081140[3].00081150 '4.4'\nset 00081140[2].00081150 '3.3'\n"},
        /* profiles from a pipe, a process substitution and a FIFO */
        {"CT_small.dcm", piped, piped_changes, "cat \"$P\" | \"$@\" -p /dev/stdin"},
        {"CT_small.dcm", piped, piped_changes, "\"$@\" -p <(cat \"$P\")"},
        {"CT_small.dcm", "a 0010 0010 FIFO\n", "set 00100010 'FIFO'\n",
         "mkfifo \"$P.fifo\" && { cat \"$P\" >\"$P.fifo\" & } && \"$@\" -p \"$P.fifo\""},
        /* a byte-order mark before a line of the longest length */
        {"CT_small.dcm", "\xEF\xBB\xBF;" + std::string((16 << 20) - 1, 'x') + "\na 0010 0010 BOM\n",
         "set 00100010 'BOM'\n"},
        /* the profile replaced (renamed over) while its include, a FIFO, runs */
        {"MR_small.dcm", "a 0010 0010 OLD\nf edit.prf.inc\na 0010 0020 AFTER\n", "",
         "mkfifo \"$P.inc\" && echo 'a 0010 0030 NEW' >\"$P.new\" && "
         "{ { mv \"$P.new\" \"$P\"; echo 'a 0010 0040 F'; } >\"$P.inc\" & } && \"$@\" -p \"$P\"",
         " was replaced on disk while its include in line 2 ran; the rest of it is not processed\n"
         "Error: Profile not processed; output not written.\n"},
    };
    TempDir tmp;
    WriteFile(tmp.file("inc.prf"), "a 0010 0030 19990101\n");
    // In the byte-order-mark case, ';' plus (16 << 20) - 1 x makes a line of 16777216 characters
    // after the mark. It is accepted, so the mark is not counted in the line length.
    for (const auto &c : cases) {
        WriteFile(tmp.file("edit.prf"), c.profile);
        const std::string in = testutil::SamplePath(c.sample), out = tmp.file(c.sample);
        // The "-" becomes bash's $0, so "$@" in the feed starts with the editor's path.
        auto r = Patch({"-c", c.feed, "-", testutil::BinPath("tagpatchd"), "-i", in, "-o", out,
                        "-v2"},
                       "/bin/bash",
                       {{"P", tmp.file("edit.prf")}, {"QUENOR_PREDEF_PATH", tmp.path()}});
        // A case with an ending error must exit with status 1 and leave no output. Its changes are
        // not checked.
        if (c.ends) {
            EXPECT_EQ(1, r.status);
            EXPECT_NE(std::string::npos, r.err.find(c.ends)) << r.err;
            EXPECT_FALSE(testutil::FileExists(out));
            continue;
        }
        // The sample name goes into every failure message, because the cases share one loop.
        ASSERT_EQ(0, r.status) << c.sample << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("Warning")) << c.sample << r.err;
        EXPECT_EQ("", Verdict(in, out, c.changes, tmp)) << c.sample;
        // Only a "Trailing character" complaint fails the test. If dciodvfy is absent, its stderr
        // lacks that text and the check passes.
        auto verified = testutil::Run({"/usr/bin/dciodvfy", out}); /* where installed */
        EXPECT_EQ(std::string::npos, verified.err.find("Trailing character")) << c.sample;
    }
    /* -o may name the input: it is replaced once the new file is complete. */
    const std::string copy = tmp.file("in_place.dcm");
    WriteFile(copy, ReadFile(testutil::SamplePath("MR_small.dcm")));
    WriteFile(tmp.file("edit.prf"), "a 0010 0010 \"In^Place\"\n");
    // -i and -o name the same file. The verdict then compares that file against the untouched
    // sample.
    ASSERT_EQ(0, Patch({"-p", tmp.file("edit.prf"), "-i", copy, "-o", copy}).status);
    EXPECT_EQ(
        "", Verdict(testutil::SamplePath("MR_small.dcm"), copy, "set 00100010 'In^Place'\n", tmp));
}

/* What a site would keep as its de-identification profile; the lines that
 * delete the private block are added per file. */
const char kAnonymise[] = "; site de-identification\n"
                          "a 0010 0010 \"ANONYMOUS^PATIENT\"\n"
                          "a 0010 0020 ANON0001\n"
                          "e 0010 0030            ; birth date kept, emptied\n"
                          "d 0008 0080            ; institution\n"
                          "a 0012 0062 YES\n"
                          "a 0012 0064\n"
                          "s 0012 0064 -1         ; method code, in a new item\n"
                          "a 0008 0100 113100\n"
                          "a 0008 0102 DCM\n"
                          "a 0008 0104 \"Basic Application Confidentiality Profile\"\n"
                          "s\n"
                          /* Selects that fail on every sample: what follows
                           * them up to the next 's' must not edit the top
                           * level, nor the lines of an include. */
                          "s 0010 1002 1          ; absent, or of a defined length\n"
                          "a 0010 0020 WRONG1\n"
                          "e 0010 0040\n"
                          "f skipped.prf\n"
                          "d 0008 0020\n"
                          "s\n"
                          "s 0012 0064 2          ; it has one item\n"
                          "a 0010 0010 WRONG2\n"
                          "s\n";

// These are the changes that kAnonymise makes in every sample, in the oracle's language. The
// private-block deletions are added per file.
const char kAnonymised[] = "set 00100010 'ANONYMOUS^PATIENT'\n"
                           "set 00100020 'ANON0001'\n"
                           "empty 00100030\n"
                           "gone 00080080\n"
                           "set 00120062 'YES'\n"
                           "items 00120064 1\n"
                           "set 00120064[0].00080100 '113100'\n"
                           "set 00120064[0].00080102 'DCM'\n"
                           "set 00120064[0].00080104 'Basic Application Confidentiality Profile'\n";

// Each sample gets the site profile plus a delete line for each private tag the oracle lists. The
// result must show exactly those changes.
TEST(Tagpatch, AnonymisationOfEverySampleKeepsAllElseAndThePixels) {
    TempDir tmp;
    // The failing select in kAnonymise includes skipped.prf; if its lines ran, the birth date and
    // 0010 0020 would differ from kAnonymised.
    WriteFile(tmp.file("skipped.prf"), "a 0010 0030 19000101\nd 0010 0020\n");
    std::vector<std::string> edited, unread;
    for (const std::string &name : testutil::SampleFiles()) {
        const std::string in = testutil::SamplePath(name), out = tmp.file(name);
        // The oracle prints one private tag per line, as four hex digits, a space and four more.
        auto block =
            testutil::Run({"/usr/bin/python3", "-W", "ignore", Oracle(), "private-block", in});
        ASSERT_EQ(0, block.status) << name << block.err;
        std::string profile = kAnonymise, changes = kAnonymised;
        for (size_t at = 0, end; (end = block.out.find('\n', at)) != std::string::npos;
             at = end + 1) {
            std::string tag = block.out.substr(at, end - at);
            profile += "d " + tag + "\n";
            // The space is dropped for the oracle's notation: "0009 0010" becomes "00090010".
            changes += "gone " + tag.substr(0, 4) + tag.substr(5) + "\n";
        }
        WriteFile(tmp.file("anon.prf"), profile);
        // The output starts as "old", so a failed save can be seen to leave it unchanged.
        WriteFile(out, "old");
        auto r = Patch({"-p", tmp.file("anon.prf"), "-i", in, "-o", out, "-v2"}, "tagpatchd",
                       {{"QUENOR_PREDEF_PATH", tmp.path()}});
        // A sample the reader refuses is set aside and reported at the end, not failed.
        if (r.status != 0 && r.err.find("Error in opening DICOM object.") != std::string::npos) {
            unread.push_back(name); /* not accepted by the reader */
            continue;
        }
        if (name == "JPEG2000.dcm") {
            /* Its compressed pixel data cannot be written: the save fails. */
            EXPECT_EQ(1, r.status);
            EXPECT_NE(std::string::npos, r.err.find("Error: Error in storing DICOM object.\n"));
            EXPECT_EQ("old", ReadFile(out));
            continue;
        }
        ASSERT_EQ(0, r.status) << name << r.err;
        EXPECT_EQ("", Verdict(in, out, changes, tmp)) << name;
        // Both failing selects are reported once per sample, and the lines they skip are reported
        // as well.
        EXPECT_EQ(2u, Count(r.err, " select failed: ")) << name << r.err;
        EXPECT_EQ(6u, Count(r.err, " skipped: the select in line ")) << name << r.err;
        edited.push_back(name);
    }
    // These samples must have been edited, so the reader cannot quietly turn them all into skipped
    // ones.
    for (const char *must : {"CT_small.dcm", "MR_small.dcm", "MR_small_bigendian.dcm",
                             "rtstruct.dcm", "rtplan.dcm", "test-SR.dcm", "SC_rgb_small_odd.dcm"})
        EXPECT_NE(std::find(edited.begin(), edited.end(), must), edited.end()) << must;
    std::string skipped;
    for (const auto &n : unread)
        skipped += " " + n;
    if (!skipped.empty())
        std::printf("[ note ] not accepted by the reader:%s\n", skipped.c_str());
}

/* dcmdump's complaints about a file: "" when it reads it cleanly. */
std::string DcmdumpComplaints(const std::string &path) {
    // Both standard output and standard error are searched, and a non-zero exit status is reported
    // as a complaint.
    auto r = testutil::Run({"/usr/bin/dcmdump", path});
    std::string complaints = r.status == 0 ? "" : "status " + std::to_string(r.status) + "\n";
    // Only lines that start with "W: " or "E: " are kept, each with its newline.
    for (const std::string &text : {r.out, r.err})
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            if (text.compare(at, 3, "W: ") == 0 || text.compare(at, 3, "E: ") == 0)
                complaints += text.substr(at, end - at + 1);
    return complaints;
}

// Deleting the selected item (d fffe e000) moves later edits into the next item, or makes the
// editor refuse them. The refused profile lines are collected and compared with each case's list.
TEST(Tagpatch, EditsAfterAnItemDeletionLandInsideItemsOrAreRefused) {
    TempDir tmp;
    /* The RT plan with sequences and items of undefined length, as items
     * are among the elements of the tree; and with items of defined
     * length, held as raw bytes. */
    const std::string plan = testutil::SamplePath("rtplan.dcm");
    // An empty mode writes items.dcm with undefined lengths; "defined-items" writes raw_items.dcm.
    for (const char *mode : {"", "defined-items"}) {
        auto r = testutil::Run({"/usr/bin/python3", "-W", "ignore", Oracle(), "undefined-lengths",
                                plan, tmp.file(*mode ? "raw_items.dcm" : "items.dcm"), mode});
        ASSERT_EQ(0, r.status) << r.err;
    }
    // refused lists the profile line numbers that the editor refused, separated by spaces; changes
    // is the oracle's expectation.
    const struct {
        const char *input, *profile, *refused, *changes;
    } cases[] = {
        /* the only item: nothing beside the items, nothing at the top */
        {"items.dcm", "s 300a 0070 1\nd fffe e000\na 0008 0080 X\ne 0008 0080\nd 0008 0080\n",
         "3 4 5", "dropitem 300A0070[0]\n"},
        /* the first of two: the edits go into the next one */
        {"items.dcm", "s 300a 0010 1\nd fffe e000\na 300a 0016 NEW\ne 300a 0020\nd 300a 0018\n",
         "",
         "dropitem 300A0010[0]\nset 300A0010[0].300A0016 'NEW'\nempty 300A0010[0].300A0020\n"
         "gone 300A0010[0].300A0018\n"},
        /* the current item is the one deleted; a select goes on from the
         * sequence's level */
        {"items.dcm",
         "s 300a 0010 2\nd fffe e000\na 300a 0016 X\nd fffe e000\ns 300a 0010 1 300a 0016 0\n"
         "a 300a 0016 ONE\n",
         "3 4", "dropitem 300A0010[1]\nset 300A0010[0].300A0016 'ONE'\n"},
        {"items.dcm",
         "s 300a 0070 1\nd fffe e000\ns 300a 0070 -1\na 300a 0071 5\ns\na 0008 0080 TOP\n", "",
         "dropitem 300A0070[0]\nitems 300A0070 1\nset 300A0070[0].300A0071 5\n"
         "set 00080080 'TOP'\n"},
        /* nested: the last control point of the first beam */
        {"items.dcm",
         "s 300a 00b0 1 300a 0111 2\nd fffe e000\na 300a 0112 7\ns 300a 0111 1\n"
         "a 300a 0112 7\n",
         "3", "dropitem 300A00B0[0].300A0111[1]\nset 300A00B0[0].300A0111[0].300A0112 7\n"},
        /* an item held as raw bytes can be deleted, not edited */
        {"raw_items.dcm", "s 300a 0070 1\na 300a 0071 9\nd 300a 0071\nd fffe e000\n", "2 3",
         "dropitem 300A0070[0]\n"},
    };
    for (const auto &c : cases) {
        WriteFile(tmp.file("edit.prf"), c.profile);
        const std::string in = tmp.file(c.input), out = tmp.file("out.dcm");
        auto r = Patch({"-p", tmp.file("edit.prf"), "-i", in, "-o", out, "-v2"});
        ASSERT_EQ(0, r.status) << c.profile << r.err;
        std::string refused;
        for (size_t at = 0; (at = r.err.find(" refused: ", at)) != std::string::npos; at++) {
            size_t line = r.err.rfind("In line ", at) + 8;
            refused += (refused.empty() ? "" : " ") + r.err.substr(line, at - line);
        }
        EXPECT_EQ(c.refused, refused) << c.profile << r.err;
        // The output must also be a file that dcmdump reads without warnings or errors.
        EXPECT_EQ("", DcmdumpComplaints(out)) << c.profile;
        EXPECT_EQ("", Verdict(in, out, c.changes, tmp)) << c.profile;
    }
}

/* An element of a bare implicit little-endian data set. */
std::string Implicit(uint16_t group, uint16_t element, const std::string &value) {
    // Tag, length and value follow one another with no VR, as in an implicit data set.
    // Implicit(0x0010, 0x0020, "ID") gives 4 tag bytes, a 4-byte length of 2 and "ID": 10 bytes.
    uint16_t tag[2] = {group, element};
    uint32_t length = (uint32_t)value.size();
    return std::string(reinterpret_cast<char *>(tag), 4) +
           std::string(reinterpret_cast<char *>(&length), 4) + value;
}

// 0010,0020 comes before 0010,0010 and 0008,0060 comes last. The file has neither a preamble nor a
// meta group.
TEST(Tagpatch, AnInputOutOfTagOrderIsEditedAsWritten) {
    TempDir tmp;
    // The UID keeps its trailing NUL so its length is the even 26. The other values are also of
    // even length.
    WriteFile(tmp.file("in.dcm"),
              Implicit(0x0008, 0x0016, std::string("1.2.840.10008.5.1.4.1.1.7\0", 26)) +
                  Implicit(0x0010, 0x0020, "ID") + Implicit(0x0010, 0x0010, "Old^Name") +
                  Implicit(0x0008, 0x0060, "OT"));
    WriteFile(tmp.file("p.prf"), "a 0010 0010 New^Name\nd 0008 0060\n");
    auto r = Patch(
        {"-p", tmp.file("p.prf"), "-i", tmp.file("in.dcm"), "-o", tmp.file("out.dcm"), "-v2"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("Warning")) << r.err;
    EXPECT_EQ("", Verdict(tmp.file("in.dcm"), tmp.file("out.dcm"),
                          "set 00100010 'New^Name'\ngone 00080060\n", tmp));
}

// Neither a missing directory nor a read-only one may lose the target's old content, and the
// program must report the failed store.
TEST(Tagpatch, AFailedSaveLeavesTheTargetAsItWas) {
    TempDir tmp;
    WriteFile(tmp.file("p.prf"), "a 0010 0010 X\n");
    // With the directory at mode 555, t.dcm cannot be replaced, though it can still be read.
    ASSERT_EQ(0, system(("mkdir " + tmp.file("ro") + " && echo old > " + tmp.file("ro/t.dcm") +
                         " && chmod 555 " + tmp.file("ro"))
                            .c_str()));
    // For root, the mode 555 directory does not block the write, so that target is skipped.
    const bool root = geteuid() == 0; /* writes anywhere */
    for (const std::string &target : {tmp.file("no/such/dir/x.dcm"), tmp.file("ro/t.dcm")}) {
        if (root && target == tmp.file("ro/t.dcm"))
            continue;
        auto r = Patch({"-p", tmp.file("p.prf"), "-i", testutil::SamplePath("MR_small.dcm"), "-o",
                        target, "-v1"});
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, r.err.find("Error: Error in storing DICOM object.\n"))
            << r.err;
    }
    // The checked content is "old\n" because echo adds a newline.
    EXPECT_EQ("old\n", ReadFile(tmp.file("ro/t.dcm")));
    // An input that does not exist fails at opening, before any output is created.
    auto missing = Patch(
        {"-p", tmp.file("p.prf"), "-i", tmp.file("absent.dcm"), "-o", tmp.file("x.dcm"), "-v1"});
    EXPECT_EQ(1, missing.status);
    EXPECT_NE(std::string::npos, missing.err.find("Error: Error in opening DICOM object.\n"));
    EXPECT_FALSE(testutil::FileExists(tmp.file("x.dcm")));
}

} // namespace
