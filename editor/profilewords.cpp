/*
 * profilewords.cpp -- the words of a profile line (separated by blanks:
 * spaces and TABs) turned into the parts of an element record: the tag of
 * two hexadecimal words, the dictionary's VR for it, and a value by that
 * VR: numbers in binary form within the VR's range, tags for AT, text
 * padded to an even length.  What is settled here:
 *  - text values of odd length are padded by their VR (a blank, NUL after
 *    a UID) before the library sees them, and XS numbers must fit the VR
 *    the image's Pixel Representation gives them;
 *  - numbers are refused (the number-format message) when they do not fit
 *    the VR, when a token is longer than a number scratch holds, and, for
 *    AT, when the text has more 9-character tags than its backslashes
 *    separate;
 *  - words after a value (or after the tag of 'e' and 'd') that no ';'
 *    made a comment, and a value given for a VR whose value a profile
 *    cannot write (OB, OW, RE and the other binary VRs, SQ), are ignored
 *    with a warning.
 */
#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "profile_int.h"

namespace {

const char kBadNumber[] = "Bad number format in profile!";
/* Scratch bound: a number token. */
const size_t kNumberMax = 127;

/* p moved n characters on, never beyond the end of the line. */
const char *advance(const char *p, int n) {
    while (n-- > 0 && *p)
        p++;
    return p;
}

/* "%hx" of the (at most) 4 characters at p; out is left as it was when
 * they hold no number. */
bool read_hex4(const char *p, uint16_t *out) {
    char word[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < 4 && p[i]; i++)
        word[i] = p[i];
    unsigned short v;
    if (sscanf(word, "%hx", &v) != 1)
        return false;
    *out = v;
    return true;
}

/* The leading number of token (white space skipped, reading stops at the
 * first character that cannot continue it) in host order into out.  false
 * when there is none or it does not fit the VR. */
bool convert_number(const char *token, const NumberFormat &f, unsigned char *out) {
    char *end = nullptr;
    errno = 0;
    if (f.kind == kFloat || f.kind == kDouble) {
        double d = f.kind == kFloat ? (double)strtof(token, &end) : strtod(token, &end);
        if (end == token || (errno == ERANGE && isinf(d)))
            return false;
        if (f.kind == kFloat) {
            float v = (float)d;
            memcpy(out, &v, 4);
        } else {
            memcpy(out, &d, 8);
        }
        return true;
    }
    const char *p = token;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    long long sv = 0;
    unsigned long long uv = 0;
    if (*p == '-') {
        sv = strtoll(p, &end, 10);
        if (end == p || errno == ERANGE || sv < f.min)
            return false;
        uv = (unsigned long long)sv;
    } else {
        uv = strtoull(p, &end, 10);
        if (end == p || errno == ERANGE || uv > f.max)
            return false;
    }
    switch (f.width) {
    case 2: {
        uint16_t v = (uint16_t)uv;
        memcpy(out, &v, 2);
        break;
    }
    case 4: {
        uint32_t v = (uint32_t)uv;
        memcpy(out, &v, 4);
        break;
    }
    default: memcpy(out, &uv, 8); break;
    }
    return true;
}

/* The byte a text value is padded with to an even length: NUL after a
 * UID and after a value whose VR the dictionary leaves open (XX, na, ??),
 * a blank after every other text (AE to UT: the VRs that reach here). */
char text_pad(int vr) {
    return vr == VR_UI || vr == VR_XX || vr == VR_NA || vr == VR_QQ ? '\0' : ' ';
}

} // namespace

/* ---- words of a line ---------------------------------------------- */

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

const char *skip_blanks(const char *p) {
    while (is_blank(*p))
        p++;
    return p;
}

bool read_tag(const char **p, DicomElementHead *head) {
    const char *q = skip_blanks(*p);
    if (!*q)
        return false;
    read_hex4(q, &head->group);
    q = skip_blanks(advance(q, 4));
    if (!*q)
        return false;
    read_hex4(q, &head->element);
    *p = skip_blanks(advance(q, 4));
    return true;
}

int lookup_vr(ProfileRun *run, DicomElementHead *head) {
    int vr = -1;
    DOU_defXVRTypeByTags(run->app, head->group, head->element, &vr);
    head->vr = vr;
    return vr;
}

/* ---- values by VR ------------------------------------------------- */

bool number_format(int vr, NumberFormat *f) {
    switch (vr) {
    case VR_FL: *f = {kFloat, 4, 0, 0}; return true;
    case VR_FD: *f = {kDouble, 8, 0, 0}; return true;
    case VR_SL: *f = {kSigned, 4, INT32_MIN, INT32_MAX}; return true;
    case VR_SS: *f = {kSigned, 2, INT16_MIN, INT16_MAX}; return true;
    case VR_UL: *f = {kUnsigned, 4, 0, UINT32_MAX}; return true;
    case VR_US:
    case VR_XU: *f = {kUnsigned, 2, 0, UINT16_MAX}; return true;
    case VR_XS: *f = {kSigned, 2, INT16_MIN, UINT16_MAX}; return true;
    case VR_SV: *f = {kSigned, 8, INT64_MIN, INT64_MAX}; return true;
    case VR_UV: *f = {kUnsigned, 8, 0, UINT64_MAX}; return true;
    default: return false;
    }
}

bool is_binary_vr(int vr) {
    switch (vr) {
    case VR_OB:
    case VR_OW:
    case VR_RE:
    case VR_OX:
    case VR_UN:
    case VR_OF:
    case VR_OD:
    case VR_OL:
    case VR_OV: return true;
    default: return false;
    }
}

Built build_numbers(const char *text, const NumberFormat &f, MallocOwner<void> *value,
                    uint32_t *length) {
    size_t len = strlen(text);
    size_t tokens = 1;
    for (size_t i = 0; i < len; i++)
        if (text[i] == '\\' && i + 1 < len)
            tokens++;
    MallocOwner<unsigned char> array(static_cast<unsigned char *>(malloc(tokens * f.width)));
    if (!array)
        return kNoRoom;
    const char *p = text;
    for (size_t t = 0; t < tokens; t++) {
        const char *end = strchr(p, '\\');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        char token[kNumberMax + 1];
        bool ok = n > 0 && n <= kNumberMax;
        if (ok) {
            memcpy(token, p, n);
            token[n] = '\0';
            ok = convert_number(token, f, array.get() + t * f.width);
        }
        if (!ok)
            return kBadFormat;
        p = end ? end + 1 : p + n;
    }
    value->reset(array.release());
    *length = (uint32_t)(tokens * f.width);
    return kBuilt;
}

Built build_tags(const char *text, MallocOwner<void> *value, uint32_t *length) {
    size_t len = strlen(text);
    size_t pieces = (len + 8) / 9;
    size_t room = 1;
    for (size_t i = 0; i < len; i++)
        if (text[i] == '\\')
            room++;
    if (pieces == 0 || pieces > room)
        return kBadFormat;
    MallocOwner<uint16_t> array(static_cast<uint16_t *>(malloc(pieces * 4)));
    if (!array)
        return kNoRoom;
    for (size_t i = 0; i < pieces; i++) {
        /* The element word of the last piece may lie past the end. */
        if (9 * i + 4 >= len || !read_hex4(text + 9 * i, &array.get()[2 * i]) ||
            !read_hex4(text + 9 * i + 4, &array.get()[2 * i + 1]))
            return kBadFormat;
    }
    value->reset(array.release());
    *length = (uint32_t)(pieces * 4);
    return kBuilt;
}

char *value_text(const char *p, const char **rest) {
    const char *end;
    if (*p == '"') {
        p++;
        end = p + strcspn(p, "\"");
        *rest = *end ? end + 1 : end;
    } else {
        end = p + strcspn(p, " \t");
        *rest = end;
    }
    size_t n = (size_t)(end - p);
    char *text = static_cast<char *>(malloc(n + 2));
    if (text) {
        memcpy(text, p, n);
        text[n] = '\0';
    }
    return text;
}

uint32_t pad_text(char *text, int vr) {
    size_t n = strlen(text);
    if (n % 2) {
        text[n++] = text_pad(vr);
        text[n] = '\0';
    }
    return (uint32_t)n;
}

void fit_to_pixels(DicomObject *obj, NumberFormat *f) {
    const DicomElement *rep = obj->root->first_child;
    while (rep && !(rep->group == 0x0028 && rep->element == 0x0103))
        rep = rep->next;
    uint16_t v = 0;
    if (rep && rep->value && rep->length >= 2)
        memcpy(&v, rep->value, 2);
    f->min = v == 1 ? INT16_MIN : 0;
    f->max = v == 1 ? (unsigned long long)INT16_MAX : UINT16_MAX;
}

void note_words_after(ProfileRun *run, const char *what, const char *rest) {
    rest = skip_blanks(rest);
    if (*rest)
        run->note = std::string("words after the ") + what + " ignored: " + rest;
}

void note_value_ignored(ProfileRun *run, int vr, const char *text) {
    if (*text)
        run->note =
            std::string("value ignored: a profile sets no value of VR ") + changeVRToVRname(vr);
}

void explain_not_built(ProfileRun *run, const DicomElementHead *head, const NumberFormat &f,
                       Built built) {
    const unsigned short g = head->group, e = head->element;
    if (built == kNoRoom)
        throw std::bad_alloc(); /* the profile ends, as for any line memory cannot hold */
    log_message(kBadNumber, 1);
    const char *vr = changeVRToVRname(head->vr);
    const char *as = head->vr != VR_XS ? "" : f.min < 0 ? ", written as SS" : ", written as US";
    if (head->vr == VR_AT)
        explain(run, "group %04hx element %04hx is AT: tags of 8 hexadecimal digits joined by "
                     "backslashes", g, e);
    else if (f.kind == kFloat || f.kind == kDouble)
        explain(run, "group %04hx element %04hx is %s: numbers from %g to %g", g, e, vr,
                f.kind == kFloat ? -FLT_MAX : -DBL_MAX, f.kind == kFloat ? FLT_MAX : DBL_MAX);
    else
        explain(run, "group %04hx element %04hx is %s%s: numbers from %lld to %llu", g, e, vr, as,
                f.min, f.max);
}
