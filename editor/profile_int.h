/*
 * profile_int.h -- what the files of the profile interpreter share inside
 * the editor: the messages (profile.cpp), the profile file read line by
 * line with the include that runs from it (profilelines.cpp), and the
 * words of a line turned into the parts of an element record
 * (profilewords.cpp).
 */
#ifndef EDITOR_PROFILE_INT_H
#define EDITOR_PROFILE_INT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <string>

#include "owners_int.h"
#include "profile.h"

/* ---- messages (profile.cpp) ---------------------------------------- */

/* Logs a message at level; allocates nothing, so that it also reports
 * memory running out. */
void say(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Why the line failed, for the warning that names its line. */
void explain(ProfileRun *run, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* ---- profile lines (profilelines.cpp) ------------------------------ */

/* The longest line a profile may hold, line end not counted: room for any
 * value a profile sets (the longest text values, a 65536-entry table of
 * numbers), and a bound on what a file without line ends can make a line
 * grow to. */
const size_t kLineMax = 16u << 20;

enum LineRead { kLineRead, kFileEnded, kLineTooLong };
enum Reopened { kReopened, kNotReopened, kReplaced };

/* A profile file read line by line, front to back, never seeking back: a
 * profile may come from a pipe.  The byte offset in the file after the
 * last line read is where a regular file that an include closed is
 * reopened, when its name still leads to the same file; a pipe, a FIFO or
 * a device cannot be reopened there and stays open while its include
 * runs. */
class ProfileFile {
public:
    bool open(const char *name);
    /* At the offset where it was closed.  kReplaced when the name now
     * leads to another file (as editors save, by renaming a new file over
     * the old one): its lines after that offset are not the ones that
     * followed. */
    Reopened reopen(const char *name);
    void close() { file_.reset(); }
    bool is_open() const { return file_ != nullptr; }
    bool reopenable() const { return reopenable_; }
    int64_t offset() const { return offset_; }
    /* A read failed before the end of the file. */
    bool failed() const { return file_ && ferror(file_.get()); }

    /* Reads one line whole, up to kLineMax characters, without its line
     * end: LF, CR LF or CR (as editors save text).  A UTF-8 byte-order mark
     * at the start of the file is no part of its first line, nor of its
     * length.  A NUL byte is kept in the line. */
    LineRead read_line(std::string &line);

private:
    bool attach(const char *name);

    FileOwner file_;
    int64_t offset_ = 0;
    bool reopenable_ = false;
    dev_t dev_ = 0; /* the file opened, to know it again on reopening */
    ino_t ino_ = 0;
};

/* A profile that could not be opened: said, and counted as unopened. */
void cannot_open(ProfileRun *run, const char *name);

/* A NUL byte would end the line early for the words read from it, and
 * its rest would be lost unseen: such a line is refused, named by its
 * number and where the NUL stands. */
bool refused_for_nul(const std::string &line, long line_no);

/* 'f': runs the named profile one level deeper, then goes on with this one
 * (reopened after its include line when it was closed).  false when this
 * profile ends here (its file is closed then). */
bool run_include(ProfileRun *run, ProfileFile &file, char *line, long line_no);

/* ---- words of a line (profilewords.cpp) ---------------------------- */

bool is_blank(char c);
const char *skip_blanks(const char *p);

/* The two tag words at *p into head; *p ends at the word that follows.
 * false when the line ends before the group or before the element. */
bool read_tag(const char **p, DicomElementHead *head);

/* The dictionary's VR of head's tag into head->vr; -1 when it has none. */
int lookup_vr(ProfileRun *run, DicomElementHead *head);

enum NumberKind { kSigned, kUnsigned, kFloat, kDouble };

struct NumberFormat {
    NumberKind kind;
    int width;
    long long min; /* integers: the range a value must lie in */
    unsigned long long max;
};

/* The binary layout of the numeric VRs; false for every other VR.  XS and
 * XU are stored as 16-bit numbers too: XU is written as US, XS as US or SS
 * by the image (fit_to_pixels narrows its range to the one it gets). */
bool number_format(int vr, NumberFormat *f);

/* VRs whose value the profile cannot write as text: stored empty. */
bool is_binary_vr(int vr);

/* What building a binary value came to. */
enum Built { kBuilt, kBadFormat, kNoRoom };

/* Backslash-separated numbers into a new array; a backslash at the very
 * end adds no value.  kBadFormat on a token without a number, one too long
 * to be a number, or a number out of range. */
Built build_numbers(const char *text, const NumberFormat &f, MallocOwner<void> *value,
                    uint32_t *length);

/* AT values: pieces of 9 characters, each an 8-digit tag (group, element)
 * and a separator, written gggg eeee backslash gggg eeee.  A text with
 * more pieces than its backslashes separate is refused. */
Built build_tags(const char *text, MallocOwner<void> *value, uint32_t *length);

/* The value text of an 'a' line at p, as a new heap string with room for
 * one pad byte: between double quotes (blanks and ';' allowed), or up to
 * the first blank.  *rest is where the line goes on after the value. */
char *value_text(const char *p, const char **rest);

/* Pads text (which has room for one more byte) to an even length as the
 * file holds it, so that the library's NUL padding never ends a text
 * value; returns the length. */
uint32_t pad_text(char *text, int vr);

/* XS is written as SS on an image whose Pixel Representation (at the top
 * level, as the writer reads it) is 1, else as US: a value must fit the
 * VR it is written as. */
void fit_to_pixels(DicomObject *obj, NumberFormat *f);

/* Words after what an action reads that no ';' made a comment: the action
 * ignores them and says so, since the profile meant something by them. */
void note_words_after(ProfileRun *run, const char *what, const char *rest);

/* A value text given for a VR whose value a profile cannot write (binary
 * VRs, and a sequence, which keeps its items): ignored, and said so. */
void note_value_ignored(ProfileRun *run, int vr, const char *text);

/* Why a number or tag value was not built: what the element's VR takes. */
void explain_not_built(ProfileRun *run, const DicomElementHead *head, const NumberFormat &f,
                       Built built);

#endif
