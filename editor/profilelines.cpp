/*
 * profilelines.cpp -- the lines of a profile and the chain of profiles in
 * progress: reads profile lines whole up to 16 MiB (ended by LF, CR LF or
 * CR; a leading UTF-8 byte-order mark skipped and not counted), front to
 * back only, so that a profile may come from a pipe; refuses a line
 * holding a NUL byte; cuts comments; and runs an include one level deeper
 * in the stack of open profiles.  What is settled here:
 *  - an including profile is closed while its include runs when it is a
 *    regular file, which is reopened at the line after the include when
 *    its name still leads to the same file; any other stays open;
 *  - an including profile replaced on disk while its include ran ends as
 *    one cut short, as does one whose include line names no file or goes
 *    deeper than PROFILE_MAX_DEPTH;
 *  - an include of a profile already open in the chain is refused.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <new>

#include "profile_int.h"

void cannot_open(ProfileRun *run, const char *name) {
    say(1, "Cannot open profile: %s", name ? name : "");
    run->unopened++;
}

/* ---- reading profile lines ---------------------------------------- */

bool ProfileFile::open(const char *name) {
    if (!attach(name))
        return false;
    offset_ = 0;
    return true;
}

Reopened ProfileFile::reopen(const char *name) {
    const dev_t dev = dev_;
    const ino_t ino = ino_;
    if (!attach(name))
        return kNotReopened;
    if (dev_ != dev || ino_ != ino) {
        close();
        return kReplaced;
    }
    if (fseeko(file_.get(), (off_t)offset_, SEEK_SET) != 0) {
        close();
        return kNotReopened;
    }
    return kReopened;
}

LineRead ProfileFile::read_line(std::string &line) {
    line.clear();
    FILE *f = file_.get();
    if (!f)
        return kFileEnded;
    const bool first = offset_ == 0;
    bool any = false;
    for (int c; (c = getc(f)) != EOF;) {
        offset_++;
        any = true;
        if (c == '\n')
            break;
        if (c == '\r') {
            int d = getc(f);
            if (d == '\n')
                offset_++;
            else if (d != EOF)
                ungetc(d, f);
            break;
        }
        if (line.size() == kLineMax)
            return kLineTooLong;
        line += (char)c;
        if (first && line.size() == 3 && line == "\xEF\xBB\xBF")
            line.clear();
    }
    return any ? kLineRead : kFileEnded;
}

/* A directory opens for reading here but is no profile. */
bool ProfileFile::attach(const char *name) {
    file_.reset(name ? fopen(name, "rb") : nullptr);
    if (!file_)
        return false;
    struct stat st;
    if (fstat(fileno(file_.get()), &st) != 0 || S_ISDIR(st.st_mode)) {
        close();
        return false;
    }
    reopenable_ = S_ISREG(st.st_mode);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return true;
}

bool refused_for_nul(const std::string &line, long line_no) {
    const size_t at = line.find('\0');
    if (at == std::string::npos)
        return false;
    say(2, "In line %ld refused: a NUL byte at character %zu", line_no, at + 1);
    return true;
}

/* ---- includes ----------------------------------------------------- */

namespace {

/* getfileenv's result buffer */
const int kLookupSize = 512;

/* The path a profile called name is opened by: the one found along
 * QUENOR_PREDEF_PATH, or name as written. */
std::string profile_path(const char *name) {
    char found[kLookupSize];
    getfileenv(PROFILE_PATH_VAR, name, found, sizeof found);
    return found[0] ? found : name;
}

bool same_file(const char *a, const char *b) {
    struct stat sa, sb;
    if (stat(a, &sa) == 0 && stat(b, &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return strcmp(a, b) == 0;
}

/* A profile already open in the chain (itself, or one that includes it):
 * run again it would include itself once more, down to the depth limit. */
bool already_open(const ProfileStack &st, const std::string &path) {
    for (int d = 0; d <= st.depth; d++)
        if (st.names[d] && same_file(st.names[d], path.c_str()))
            return true;
    return false;
}

/* The including profile after its include in line line_no, at the line
 * after it; false (and the profile ends) when it cannot be opened or is
 * now another file. */
bool reopened(ProfileRun *run, ProfileFile &file, long line_no) {
    const char *name = run->stack.names[run->stack.depth];
    switch (file.reopen(name)) {
    case kReopened: return true;
    case kNotReopened: cannot_open(run, name); return false;
    case kReplaced: break;
    }
    say(1,
        "Profile %s was replaced on disk while its include in line %ld ran; the rest of it "
        "is not processed",
        name, line_no);
    run->cut_short++;
    return false;
}

} // namespace

bool run_include(ProfileRun *run, ProfileFile &file, char *line, long line_no) {
    ProfileStack &st = run->stack;
    char *include = nullptr;
    if (get_include_name(line, &include) != 0) {
        say(1, "In line %ld file name missing", line_no);
        run->cut_short++;
        file.close();
        return false;
    }
    MallocOwner<char> name(include);
    if (already_open(st, profile_path(name.get()))) {
        say(2, "In line %ld include of %s refused: that profile is already open", line_no,
            name.get());
        return true;
    }
    if (st.depth >= PROFILE_MAX_DEPTH) {
        say(1, "Too deeply nested profile includes. Max depth is %hd", (short)PROFILE_MAX_DEPTH);
        run->cut_short++;
        file.close();
        return false;
    }
    st.positions[st.depth] = file.offset();
    if (file.reopenable())
        file.close();
    if (push_profile(run, name.get()) == 0) {
        process_profile(run); /* an include that fails costs only its own lines */
        pop_profile(run);
    }
    if (!file.is_open() && !reopened(run, file, line_no))
        return false;
    say(3, "Processing profile %s (cont.)", st.names[st.depth]);
    return true;
}

int16_t push_profile(ProfileRun *run, const char *name) {
    ProfileStack &st = run->stack;
    if (st.depth >= PROFILE_MAX_DEPTH || !name) {
        cannot_open(run, name);
        return -1;
    }
    char *path = nullptr;
    try {
        path = strdup(profile_path(name).c_str());
    } catch (const std::bad_alloc &) {
    }
    if (!path) {
        cannot_open(run, name);
        return -1;
    }
    st.depth++;
    st.names[st.depth] = path;
    st.positions[st.depth] = 0;
    return 0;
}

void pop_profile(ProfileRun *run) {
    ProfileStack &st = run->stack;
    if (st.depth < 0)
        return;
    free(st.names[st.depth]);
    st.names[st.depth] = nullptr;
    st.depth--;
}

void cut_comment(char *line) {
    if (!line)
        return;
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n')
        line[len - 1] = '\0';
    bool quoted = false;
    for (char *p = line; *p; p++) {
        if (*p == '"') {
            quoted = !quoted;
        } else if (*p == ';' && !quoted) {
            *p = '\0';
            break;
        }
    }
}

int16_t get_include_name(char *line, char **name) {
    *name = nullptr;
    char *p = const_cast<char *>(skip_blanks(line + 1));
    char *end;
    if (*p == '"' || *p == '<') {
        const char closer = *p == '"' ? '"' : '>';
        end = strchr(++p, closer);
    } else {
        end = p + strcspn(p, " \t");
    }
    if (end)
        *end = '\0';
    if (!*p)
        return -1;
    *name = strdup(p);
    return *name ? 0 : -1;
}
