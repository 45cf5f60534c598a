/*
 * profile.cpp -- the profile interpreter of the editor: runs the lines of a
 * profile (read by profilelines.cpp), dispatches the actions a, e, d, s
 * and f, and edits the object through its cursor (DE_search, DE_add,
 * DE_delete) with the element records that profilewords.cpp makes of the
 * words of a line.  A line longer than the reader takes, or memory running
 * out, ends the profile as one cut short.
 *
 * The current position is the object's cursor.  What is settled here so
 * that an edit lands where the profile stands, or nowhere:
 *  - after a delete that leaves no current element (the deleted element was
 *    the last of its list), the position returns to the deleted element's
 *    level: inside its item, or the top level;
 *  - 'd fffe e000' deletes the current item; the next item becomes current,
 *    and after the last one no item is: the cursor stands on the sequence
 *    (a select goes on from its level) and a, e and d are refused;
 *  - an add at the top level with no current element starts from the first
 *    top-level element, so that it is inserted in tag order among the
 *    top-level elements rather than appended wherever the reader's
 *    insertion point was left;
 *  - a sequence or item that the reader kept as raw bytes (defined length)
 *    has no elements in the tree: 'a' leaves its bytes as they are (as
 *    DE_add does for any such sequence it replaces), 's' refuses to select
 *    or append an item in it or to enter such an item, and a, e and d are
 *    refused inside one, since the edit would drop those bytes on saving;
 *  - 's' takes item numbers, whole decimal numbers only, up to the item
 *    count, and walks from the item the same step of the last select
 *    reached when it is nearer than the first, either way, so that
 *    selecting every item in turn, forwards or backwards, costs the same
 *    per item (marks of items that an edit frees or renumbers are dropped
 *    first);
 *  - a failed select (other than a bare 's' on an empty object) says why,
 *    and the a, e and d lines after it are skipped, each with a warning,
 *    up to the next 's' line, across includes as any position is;
 *  - a and e of a group FFFE tag (items, delimiters) are refused.
 *
 * A failed line gets one warning: its cause where the action knows it
 * (what the VR takes after a bad number, why a select failed or an edit
 * was refused), else that its element is absent, else that its tag is not
 * in the dictionary.
 */
#include "profile.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "profile_int.h"

namespace {

const uint32_t kUndefined = 0xFFFFFFFFu;
const uint32_t kItemKey = 0xFFFEE000u;
/* Scratch bounds: an item-number word, a message. */
const size_t kItemWordMax = 19;
const size_t kMessageSize = 256;

/* Messages are formatted into a scratch of kMessageSize bytes. */
std::string format_message(const char *format, va_list args) {
    char text[kMessageSize];
    vsnprintf(text, sizeof text, format, args);
    return text;
}

} // namespace

void say(int level, const char *format, ...) {
    char text[kMessageSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_message(text, level);
}

void explain(ProfileRun *run, const char *format, ...) {
    va_list args;
    va_start(args, format);
    run->why = format_message(format, args);
    va_end(args);
}

namespace {

/* ---- the current position ----------------------------------------- */

bool is_item(const DicomElement *e) {
    return e->group == 0xFFFE && e->element == 0xE000;
}

/* First element of the list that the cursor operations scan from pos. */
DicomElement *level_first(DicomObject *obj, DicomElement *pos) {
    if (!pos)
        return obj->root->first_child;
    if (is_item(pos))
        return pos->first_child;
    return pos->parent ? pos->parent->first_child : pos;
}

DicomElement *find_at_level(DicomObject *obj, DicomElement *pos, uint16_t group,
                            uint16_t element) {
    for (DicomElement *e = level_first(obj, pos); e; e = e->next)
        if (e->group == group && e->element == element)
            return e;
    return nullptr;
}

/* The item the position works in: the cursor item, or the item whose
 * elements the cursor stands among; null at the top level and on a
 * sequence. */
DicomElement *current_item(DicomObject *obj) {
    DicomElement *c = obj->cursor;
    if (c && is_item(c))
        return c;
    return c && c->parent && is_item(c->parent) ? c->parent : nullptr;
}

/* An a, e or d line that would land where no edit belongs: where no item
 * is current after a deletion, or inside an item whose elements are raw
 * bytes (a defined length), which an edit would replace on saving. */
bool refused_here(ProfileRun *run) {
    DicomElement *c = run->obj->cursor;
    if (run->no_item) {
        explain(run, "refused: no item is selected, the last item of sequence (%04hx,%04hx) "
                     "was deleted", (unsigned short)c->group, (unsigned short)c->element);
        return true;
    }
    if (c && is_item(c) && c->value) {
        explain(run, "refused: the current item has a defined length and is held as raw bytes");
        return true;
    }
    return false;
}

/* Items and delimiters are the file's structure; written as data they
 * would make it unreadable. */
bool refused_as_data(ProfileRun *run, const DicomElementHead *head) {
    if (head->group != 0xFFFE)
        return false;
    explain(run, "refused: (%04hx,%04hx) is an item or delimiter tag, not data",
            (unsigned short)head->group, (unsigned short)head->element);
    return true;
}

/* An add with no current element but elements at the top level starts at
 * the first of them (still the top level), so DE_add inserts in order. */
void settle_for_add(DicomObject *obj) {
    DicomElement *first = obj->root->first_child;
    if (!obj->cursor && first && !is_item(first))
        obj->cursor = first;
}

/* ---- item marks ---------------------------------------------------- */

bool is_within(const DicomElement *e, const DicomElement *ancestor) {
    for (; e; e = e->parent)
        if (e == ancestor)
            return true;
    return false;
}

/* Drops the marks that gone makes wrong: their item is gone or inside it,
 * or gone is an item of their sequence (the items after it move up one
 * number).  Called before gone, or what it holds, is freed. */
void forget_marks(ProfileRun *run, const DicomElement *gone) {
    for (ItemMark &m : run->marks)
        if (m.item && (is_within(m.item, gone) || (is_item(gone) && gone->parent == m.sequence)))
            m = ItemMark();
}

/* Item number n (from 1) of seq, walking from the first item or, when it
 * is nearer, from the mark of this step of the select, either way; null,
 * with the item count in *count, when seq has fewer items. */
DicomElement *nth_item(ProfileRun *run, size_t step, DicomElement *seq, long n, long *count) {
    if (run->marks.size() <= step)
        run->marks.resize(step + 1);
    ItemMark &mark = run->marks[step];
    DicomElement *c = seq->first_child;
    long k = 1;
    if (mark.sequence == seq && labs(n - mark.number) < n - 1) {
        c = mark.item;
        k = mark.number;
    }
    for (; c && is_item(c) && k > n; c = c->prev)
        k--;
    for (; c && is_item(c) && k < n; c = c->next)
        k++;
    if (c && is_item(c)) {
        mark = {seq, c, n};
        return c;
    }
    *count = k - 1;
    return nullptr;
}

/* ---- edits at the position ---------------------------------------- */

/* DE_delete, keeping the position at the deleted element's level when it
 * was the last of its list: inside its item, or at the top level. */
int16_t delete_at_level(ProfileRun *run, DicomElementHead *head) {
    DicomObject *obj = run->obj;
    DicomElement *c = obj->cursor;
    DicomElement *level = !c ? obj->root : is_item(c) ? c : c->parent;
    /* The element DE_delete deletes, when it deletes one: the first of
     * its tag at the level. */
    if (DicomElement *target = find_at_level(obj, c, head->group, head->element))
        forget_marks(run, target);
    int16_t result = DE_delete(run->app, obj, head);
    if (result == 0 && !obj->cursor && level != obj->root)
        obj->cursor = level;
    run->absent = result != 0; /* DE_delete fails only on that */
    return result;
}

/* 'd fffe e000': deletes the current item.  The next item becomes the
 * current one; after the last item no item is current, and the cursor
 * stands on the sequence, so that a select goes on from its level. */
int16_t delete_current_item(ProfileRun *run) {
    DicomObject *obj = run->obj;
    if (run->no_item) {
        refused_here(run);
        return -1;
    }
    DicomElement *item = current_item(obj);
    if (!item) {
        explain(run, "refused: no item is selected");
        return -1;
    }
    DicomElement *seq = item->parent;
    DicomElementHead under_cursor = {};
    under_cursor.group = 0xFFFF;
    under_cursor.element = 0xFFFF;
    forget_marks(run, item);
    obj->cursor = item;
    int16_t result = DE_delete(run->app, obj, &under_cursor);
    if (result == 0 && !(obj->cursor && is_item(obj->cursor))) {
        obj->cursor = seq;
        run->no_item = true;
    }
    return result;
}

int16_t add_record(ProfileRun *run, DicomElementHead *head) {
    DicomObject *obj = run->obj;
    settle_for_add(obj);
    /* A replaced element given a value loses its children. */
    DicomElement *replaced = find_at_level(obj, obj->cursor, head->group, head->element);
    if (replaced && replaced->first_child && head->value)
        forget_marks(run, replaced);
    const int16_t added = DE_add(run->app, obj, head);
    if (added == MC_NO_MEMORY)
        throw std::bad_alloc(); /* the profile ends: an edit left out is no success */
    if (added == 0)
        return 0;
    explain(run, "group %04hx element %04hx was not added", (unsigned short)head->group,
            (unsigned short)head->element);
    return -1;
}

/* ---- selects ------------------------------------------------------ */

/* The item number of an 's' step: the word alone, a whole decimal number
 * with an optional sign.  A word that only begins with one (1e3, 3x, 0x3)
 * is none: read by its leading digits it would select another item, or
 * the sequence itself. */
bool read_item_number(const char *word, size_t n, long *out) {
    if (n == 0 || n > kItemWordMax)
        return false;
    char text[kItemWordMax + 1];
    memcpy(text, word, n);
    text[n] = '\0';
    const char *digits = text + (text[0] == '-' || text[0] == '+');
    if (!isdigit((unsigned char)*digits))
        return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (*end || errno == ERANGE)
        return false;
    *out = v;
    return true;
}

/* Why a sequence step's word gave no item number: it is missing, or named
 * (cut to what a message holds) as no whole decimal number. */
void explain_item_word(ProfileRun *run, const DicomElementHead *head, const char *word, size_t n) {
    const unsigned short g = head->group, e = head->element;
    if (n == 0)
        explain(run, "select failed: no item number for sequence (%04hx,%04hx)", g, e);
    else
        explain(run,
                "select failed: %.*s is no item number (a whole decimal number) for sequence "
                "(%04hx,%04hx)",
                (int)std::min(n, kMessageSize / 2), word, g, e);
}

/* A bare 's': no number after the letter; it returns to the top level. */
bool is_bare_select(const char *line) {
    unsigned short probe;
    return sscanf(line + 1, "%hx", &probe) != 1;
}

/* The element one step of a select from pos lands on or in, or null (and
 * why) when it cannot land: pos is an item held as raw bytes, or the
 * element is absent, or, for an item, is no sequence or holds its items
 * as raw bytes.  An item held as raw bytes can be selected (to be
 * deleted); the edits inside it are refused. */
DicomElement *step_target(ProfileRun *run, DicomElement *pos, const DicomElementHead *head,
                          long item) {
    const unsigned short g = head->group, e = head->element;
    if (pos && is_item(pos) && pos->value) {
        explain(run, "select failed: the item has a defined length and is held as raw bytes");
        return nullptr;
    }
    DicomElement *m = find_at_level(run->obj, pos, head->group, head->element);
    if (!m) {
        explain(run, "select failed: (%04hx,%04hx) is absent at the current position", g, e);
        return nullptr;
    }
    if (item == 0)
        return m;
    if (m->vr != VR_SQ) {
        explain(run, "select failed: (%04hx,%04hx) is not a sequence", g, e);
        return nullptr;
    }
    if (m->value) {
        explain(run, "select failed: sequence (%04hx,%04hx) has a defined length and is held "
                     "as raw bytes", g, e);
        return nullptr;
    }
    return m;
}

/* Item n (> 0) of seq for this step of the select; null, and why, when
 * the sequence has no such item. */
DicomElement *select_item(ProfileRun *run, size_t step, DicomElement *seq, long n) {
    long count = 0;
    if (DicomElement *item = nth_item(run, step, seq, n, &count))
        return item;
    if (count == 0)
        explain(run, "select failed: sequence (%04hx,%04hx) has no items, no item %ld", seq->group,
                seq->element, n);
    else
        explain(run, "select failed: sequence (%04hx,%04hx) has items 1 to %ld, no item %ld",
                seq->group, seq->element, count, n);
    return nullptr;
}

/* ---- dispatch ----------------------------------------------------- */

/* The warning of a failed action line: its cause when the action left
 * one, else that its element is absent at the current position, else
 * that its tag is not in the dictionary (the one failure left without a
 * word of its own); then the words the action ignored. */
int16_t checked(ProfileRun *run, int16_t result, long line_no, const DicomElementHead &head) {
    if (result != 0 && !run->why.empty())
        say(2, "In line %ld %s", line_no, run->why.c_str());
    else if (result != 0)
        say(2, "In line %ld group %04hx element %04hx %s", line_no, (unsigned short)head.group,
            (unsigned short)head.element,
            run->absent ? "is absent at the current position" : "is not in dictionary");
    if (!run->note.empty())
        say(2, "In line %ld %s", line_no, run->note.c_str());
    run->why.clear();
    run->note.clear();
    run->absent = false;
    return result;
}

/* An a, e or d line after a failed select: its edit was meant for the
 * position the select did not reach. */
bool skipped(ProfileRun *run, long line_no) {
    if (!run->failed_select)
        return false;
    say(2, "In line %ld skipped: the select in line %ld of %s failed", line_no,
        run->failed_select, run->failed_in.c_str());
    return true;
}

/* An 's' line: it ends the state an earlier line left, and a failure
 * other than that of a bare 's' (which only finds an empty object) holds
 * for the lines after it. */
int16_t select_line(ProfileRun *run, const char *line, long line_no, const char *profile) {
    run->failed_select = 0;
    run->no_item = false;
    DicomElementHead head = {};
    int16_t result = checked(run, edit_select(run, line, &head), line_no, head);
    if (result != 0 && !is_bare_select(line)) {
        run->failed_select = line_no;
        run->failed_in = profile;
    }
    return result;
}

/* The lines of the profile called name, includes included (see
 * process_profile). */
int16_t process_lines(ProfileRun *run, const char *name) {
    ProfileFile file;
    if (!file.open(name)) {
        cannot_open(run, name);
        return -1;
    }
    say(3, "Processing profile %s", name);
    long line_no = 1;
    int16_t result = 0;
    std::string text;
    for (LineRead got; (got = file.read_line(text)) != kFileEnded; line_no++) {
        if (got == kLineTooLong) {
            say(1, "In line %ld of profile %s the line is longer than %zu characters", line_no,
                name, kLineMax);
            run->cut_short++;
            return -1;
        }
        if (refused_for_nul(text, line_no)) {
            result = -1;
            continue;
        }
        char *line = &text[0];
        cut_comment(line);
        DicomElementHead head = {};
        switch (line[0]) {
        case '\0':
        case '\t':
        case '\n':
        case ' ':
        case ';': break;
        case 'a':
        case 'e':
        case 'd':
            if (skipped(run, line_no)) {
                result = -1;
                break;
            }
            result = checked(run,
                             line[0] == 'a'   ? edit_add(run, line, &head)
                             : line[0] == 'e' ? edit_empty(run, line, &head)
                                              : edit_delete(run, line, &head),
                             line_no, head);
            break;
        case 's': result = select_line(run, line, line_no, name); break;
        case 'f':
            if (!run_include(run, file, line, line_no))
                return -1;
            break;
        default: say(2, "Unknown action defined in line %ld", line_no); break;
        }
    }
    if (file.failed()) { /* the rest of the profile could not be read */
        cannot_open(run, name);
        return -1;
    }
    return result;
}

} // namespace

int16_t process_profile(ProfileRun *run) {
    ProfileStack &st = run->stack;
    if (st.depth < 0)
        return -1;
    const char *name = st.names[st.depth];
    try {
        return process_lines(run, name);
    } catch (const std::bad_alloc &) {
        /* The profile ends here, as for a line too long: the edits it
         * would have made are missing, so nothing is written. */
        log_message("Not enough memory to process the profile.", 1);
        run->cut_short++;
        return -1;
    }
}

int16_t edit_add(ProfileRun *run, const char *line, DicomElementHead *head) {
    const char *p = line + 1;
    if (!read_tag(&p, head))
        return -1;
    int vr = lookup_vr(run, head);
    if (refused_as_data(run, head) || refused_here(run))
        return -1;
    const char *rest = p;
    MallocOwner<char> text(value_text(p, &rest));
    if (!text) {
        log_message("Not enough space to allocate memory to add a new element.", 1);
        explain_not_built(run, head, NumberFormat{}, kNoRoom);
        return -1;
    }
    if (vr == -1)
        return -1;
    const bool takes_value = vr != VR_SQ && !is_binary_vr(vr);
    if (!takes_value)
        note_value_ignored(run, vr, p);
    MallocOwner<void> value;
    uint32_t length = 0;
    NumberFormat f = {};
    Built built = kBuilt;
    if (vr == VR_SQ) {
        /* the sequence replaced keeps its items, also raw bytes (DE_add) */
        length = kUndefined;
    } else if (number_format(vr, &f)) {
        if (vr == VR_XS)
            fit_to_pixels(run->obj, &f);
        built = build_numbers(text.get(), f, &value, &length);
    } else if (vr == VR_AT) {
        built = build_tags(text.get(), &value, &length);
    } else if (!is_binary_vr(vr)) {
        length = pad_text(text.get(), vr);
        if (length > 0)
            value.reset(text.release());
    }
    if (built != kBuilt) {
        explain_not_built(run, head, f, built);
        return -1;
    }
    if (takes_value)
        note_words_after(run, "value", rest);
    head->value = value.get();
    head->length = length;
    int16_t result = add_record(run, head);
    head->value = nullptr;
    return result;
}

int16_t edit_empty(ProfileRun *run, const char *line, DicomElementHead *head) {
    const char *p = line + 1;
    if (!read_tag(&p, head))
        return -1;
    note_words_after(run, "tag", p);
    int vr = lookup_vr(run, head);
    if (vr == -1 || refused_as_data(run, head) || refused_here(run))
        return -1;
    head->length = 0;
    if (vr == VR_SQ) {
        if (delete_at_level(run, head) != 0)
            return -1;
        head->length = kUndefined;
    }
    head->value = nullptr;
    return add_record(run, head);
}

int16_t edit_delete(ProfileRun *run, const char *line, DicomElementHead *head) {
    const char *p = line + 1;
    if (!*skip_blanks(p)) {
        head->group = 0xFFFF;
        head->element = 0xFFFF;
        return -1;
    }
    if (!read_tag(&p, head))
        return -1;
    note_words_after(run, "tag", p);
    if (head->group == 0xFFFF && head->element == 0xFFFF)
        return -1;
    if (((uint32_t)head->group << 16 | head->element) == kItemKey)
        return delete_current_item(run);
    if (refused_here(run))
        return -1;
    return delete_at_level(run, head);
}

int16_t edit_select(ProfileRun *run, const char *line, DicomElementHead *head) {
    DicomObject *obj = run->obj;
    if (is_bare_select(line)) {
        DicomElement *top = obj->cursor;
        return DE_search(run->app, obj, &top, 0xFFFF, 0xFFFF, 0);
    }
    DicomElement *pos = obj->cursor;
    const char *p = line + 1;
    for (size_t step = 0; *skip_blanks(p); step++) {
        if (!read_tag(&p, head))
            return -1;
        const char *word = p;
        while (*p && !is_blank(*p))
            p++;
        size_t word_len = (size_t)(p - word);
        p = skip_blanks(p);
        int vr = lookup_vr(run, head);
        if (vr == -1)
            return -1;
        long item = 0;
        if (vr == VR_SQ && !read_item_number(word, word_len, &item)) {
            explain_item_word(run, head, word, word_len);
            return -1;
        }
        /* A failing step leaves no position, as a search that finds
         * nothing does. */
        DicomElement *target = step_target(run, pos, head, item);
        if (target && item > 0)
            target = select_item(run, step, target, item);
        if (!target) {
            obj->cursor = nullptr;
            return -1;
        }
        if (item > 0) {
            pos = obj->cursor = target; /* past the item numbers DE_search takes */
        } else if (const int16_t found = DE_search(run->app, obj, &pos, head->group,
                                                   head->element, item < 0 ? -1 : 0)) {
            if (found == MC_NO_MEMORY)
                throw std::bad_alloc();
            explain(run, "select failed: no item could be appended to sequence (%04hx,%04hx)",
                    (unsigned short)head->group, (unsigned short)head->element);
            return -1;
        }
    }
    return 0;
}
