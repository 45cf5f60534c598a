/*
 * tagdefs.cpp -- the attribute tag dictionary and the private data
 * definitions: AppData set-up, the loaders of the tag definition files
 * (primary and secondary table of TagDefEntry rows) and of the private
 * definition files (creator/element tree in DefHolder.prv), the wrappers
 * that find the files along QUENOR_DEF_PATH, and the matching frees.
 * Memory running out fails a load with MC_NO_MEMORY, said naming the file.
 */
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>

#include "deffile_int.h"
#include "lookups_int.h"
#include "platform.h"
#include "private_int.h"
#include "tagdefs_int.h"

namespace {

// load_tag_file refuses a record once a table already holds this many rows, and make_room never
// grows past it, so the signed counts cannot wrap.
const int16_t kMaxRows = 32767; /* the row counts are signed 16-bit */
// Capacity grows 0, 20, 40, … one realloc per 20 rows.
const int kGrowStep = 20;

const char kErrShort[] = "short integer value expected";
// Set when an element list neither goes on with ',' nor closes with '}'.
const char kErrListBrace[] = "5 '}' (right brace) expected";
// Set when the '}' closing a whole private record is missing after its element list.
const char kErrRecordBrace[] = "6 '}' (right brace) expected";

/* One definition as written in a file, before its texts are pooled. */
struct RawDef {
    // For a private definition the block byte is masked off later by add_element_def, so the tag
    // is kept here as written.
    uint32_t tag = 0;
    char name[kTextBuf];
    char vr[kTextBuf];
    int16_t vm = 0;
    char permitted[kTextBuf];
};

// Record: one record read; End: the file ended where a '{' could start; Incomplete: the file ended
// after a tag record's body but before its ','; Syntax: error text set; NoMemory: an allocation
// failed.
enum class ReadResult { Record, End, Incomplete, Syntax, NoMemory };

/* Result of one reader call checked against 1; 'error' gets the text for
 * the token, or eof_text (when given) if the file ended there. */
bool expect(int16_t r, const char *text, const char *eof_text, const char **error) {
    // The pd_ readers return 1 on a match, 0 on a mismatch and -1 at end of file; -1 without
    // eof_text reports the token's own text.
    if (r == 1)
        return true;
    *error = (r == -1 && eof_text != nullptr) ? eof_text : text;
    return false;
}

/* tag ',' name ',' VR ',' VM ',' permitted '}' -- the common body of a tag
 * record and of a private element definition, after its '{'. */
bool read_def_body(PDBuffer *buf, RawDef &def, const char *eof_text, const char **error) {
    // The && chain stops at the first token that fails, so error names that token and the rest of
    // the record stays unread.
    return expect(pd_get_hex_value_spcs(buf, &def.tag), kErrHex, eof_text, error) &&
           expect(pd_skip_char_spcs(buf, ','), kErrComma, eof_text, error) &&
           expect(pd_get_string_value_spcs(buf, def.name, kTextMax), kErrString, eof_text, error) &&
           expect(pd_skip_char_spcs(buf, ','), kErrComma, eof_text, error) &&
           expect(pd_get_string_value_spcs(buf, def.vr, kTextMax), kErrString, eof_text, error) &&
           expect(pd_skip_char_spcs(buf, ','), kErrComma, eof_text, error) &&
           expect(pd_get_short_value_spcs(buf, &def.vm), kErrShort, eof_text, error) &&
           expect(pd_skip_char_spcs(buf, ','), kErrComma, eof_text, error) &&
           expect(pd_get_string_value_spcs(buf, def.permitted, kTextMax), kErrString, eof_text,
                  error) &&
           expect(pd_skip_char_spcs(buf, '}'), kErrRightBrace, eof_text, error);
}

/* ---- tag definition files ---------------------------------------- */

/* '{' body '}' ',' -- Incomplete when the file ends where the ',' belongs. */
ReadResult read_tag_record(PDBuffer *buf, RawDef &def, const char **error) {
    // End of file before a '{' is the normal end of a tag file, not an error.
    const int16_t open = pd_skip_char_spcs(buf, '{');
    if (open == -1)
        return ReadResult::End;
    if (open == 0) {
        *error = kErrLeftBrace;
        return ReadResult::Syntax;
    }
    if (!read_def_body(buf, def, nullptr, error))
        return ReadResult::Syntax;
    // load_tag_file stops on Incomplete as on End, so a record ended by the end of file instead of
    // ',' is not added.
    const int16_t comma = pd_skip_char_spcs(buf, ',');
    if (comma == -1)
        return ReadResult::Incomplete;
    if (comma == 0) {
        *error = kErrComma;
        return ReadResult::Syntax;
    }
    return ReadResult::Record;
}

// Points at the count, capacity and row fields of one table in AppData, so one code path fills
// either table.
struct TagTable {
    TagDefEntry **rows;
    int16_t *count;
    int16_t *capacity;
};

TagTable choose_table(AppData *app, int16_t primary) {
    if (primary)
        return {&app->primary_tags, &app->primary_count, &app->primary_capacity};
    return {&app->secondary_tags, &app->secondary_count, &app->secondary_capacity};
}

/* Room for one more row: steps of 20, the last step cut at 32767. */
bool make_room(TagTable t) {
    if (*t.count < *t.capacity)
        return true;
    // The sum is taken in int so it cannot overflow int16_t; e.g. capacity 32760 gives min(32780,
    // 32767) = 32767.
    const int16_t grown = (int16_t)std::min<int>(*t.capacity + kGrowStep, kMaxRows);
    // On failure the old rows and capacity are left as they were.
    void *rows = realloc(*t.rows, sizeof(TagDefEntry) * (size_t)grown);
    if (rows == nullptr)
        return false;
    *t.rows = static_cast<TagDefEntry *>(rows);
    *t.capacity = grown;
    return true;
}

// The tag is passed apart from def so private definitions can store it masked; false when either
// text could not be added to the pool.
bool fill_entry(TagDefEntry &entry, const RawDef &def, uint32_t tag, DStringBuffer *pool) {
    entry.tag = tag;
    entry.name = AddToDStringBuffer(pool, def.name);
    entry.vr = changeVRnameToVR(def.vr);
    entry.vm = def.vm;
    entry.permitted = AddToDStringBuffer(pool, def.permitted);
    return entry.name != nullptr && entry.permitted != nullptr;
}

bool append_row(AppData *app, TagTable t, const RawDef &def) {
    TagDefEntry entry;
    // The row is stored and counted only when both pooling and growth succeed; on failure the
    // count stays as it was.
    if (!fill_entry(entry, def, def.tag, app->pool) || !make_room(t))
        return false;
    (*t.rows)[*t.count] = entry;
    ++*t.count;
    return true;
}

/* ---- private definition files ------------------------------------- */

PrvCreatorDef *find_or_add_creator(PrvDef *tree, const char *name) {
    // Exact name match, so records naming the same creator add to one creator's element list
    // instead of making a second one.
    for (PrvCreatorDef *c = tree->first; c != nullptr; c = c->next)
        if (strcmp(c->name, name) == 0)
            return c;
    return _append_creator_def(tree, name);
}

/* The block byte of the element number (bits 8-15) is not stored: the
 * definition stands for the element in whichever block the creator got. */
bool add_element_def(PrvDef *tree, PrvCreatorDef *creator, const RawDef &def) {
    // E.g. tag 0x00291010 is stored as 0x00290010, matching the element in any block the creator
    // reserved.
    TagDefEntry entry;
    return fill_entry(entry, def, def.tag & 0xFFFF00FFu, tree->pool) &&
           _append_prv_element_def(creator, &entry) != nullptr;
}

/* The element definitions after the list's '{', up to its '}'. */
ReadResult read_element_list(PDBuffer *buf, PrvDef *tree, PrvCreatorDef *creator,
                             const char **error) {
    // Reused for each element; every body read overwrites all its fields.
    RawDef def;
    for (;;) {
        // End of file anywhere inside a list is a syntax error, reported with kErrEof.
        if (pd_skip_comment(buf) == -1) {
            *error = kErrEof;
            return ReadResult::Syntax;
        }
        // A '}' where an element could start closes the list, so an empty list and a trailing ','
        // are both accepted.
        if (pd_skip_char(buf, '}') == 1)
            return ReadResult::Record;
        if (!expect(pd_skip_char(buf, '{'), kErrLeftBrace, kErrEof, error) ||
            !read_def_body(buf, def, kErrEof, error))
            return ReadResult::Syntax;
        if (!add_element_def(tree, creator, def))
            return ReadResult::NoMemory;
        if (pd_skip_comment(buf) == -1) {
            *error = kErrEof;
            return ReadResult::Syntax;
        }
        if (pd_skip_char(buf, ',') == 1)
            continue;
        if (pd_skip_char(buf, '}') == 1)
            return ReadResult::Record;
        *error = kErrListBrace;
        return ReadResult::Syntax;
    }
}

/* '{' creator ',' '{' element list '}' '}' */
ReadResult read_prv_record(PDBuffer *buf, PrvDef *tree, const char **error) {
    char creator_text[kTextBuf];
    const int16_t open = pd_skip_char_spcs(buf, '{');
    if (open == -1)
        return ReadResult::End;
    if (open == 0) {
        *error = kErrLeftBrace;
        return ReadResult::Syntax;
    }
    if (!expect(pd_get_string_value_spcs(buf, creator_text, kTextMax), kErrString, nullptr,
                error) ||
        !expect(pd_skip_char_spcs(buf, ','), kErrComma, nullptr, error))
        return ReadResult::Syntax;
    // The creator is found or added before its list is read, so a later syntax error leaves it in
    // the tree that the caller then frees.
    PrvCreatorDef *creator = find_or_add_creator(tree, creator_text);
    if (creator == nullptr)
        return ReadResult::NoMemory;
    if (!expect(pd_skip_char_spcs(buf, '{'), kErrLeftBrace, nullptr, error))
        return ReadResult::Syntax;
    // Syntax and NoMemory pass up unchanged for load_prv_file to handle.
    const ReadResult list = read_element_list(buf, tree, creator, error);
    if (list != ReadResult::Record)
        return list;
    if (!expect(pd_skip_char_spcs(buf, '}'), kErrRecordBrace, nullptr, error))
        return ReadResult::Syntax;
    return ReadResult::Record;
}

PrvDef *new_prv_tree() {
    // Zeroed, so first and last start null and an empty file yields an empty tree.
    PrvDef *tree = static_cast<PrvDef *>(calloc(1, sizeof(PrvDef)));
    if (tree == nullptr)
        return nullptr;
    tree->pool = InitDStringBuffer(kPoolBlock);
    // Without a pool the tree could store no texts, so it is freed and the failure reported as no
    // memory.
    if (tree->pool == nullptr) {
        free(tree);
        return nullptr;
    }
    return tree;
}

/* ---- loading one file ---------------------------------------------- */

int16_t load_tag_file(AppData *app, const char *path, int16_t primary) {
    const TagTable table = choose_table(app, primary);
    // A missing primary file fails the load (-1); a missing secondary file is allowed (0).
    FILE *f = open_def_file(path, primary);
    if (f == nullptr)
        return primary ? -1 : 0;
    DefFile file(f);
    // One pool serves both tables and every load, made on the first load that needs it; DoneTagDef
    // frees it.
    if (app->pool == nullptr && (app->pool = InitDStringBuffer(kPoolBlock)) == nullptr)
        return log_def_no_memory(path);
    log_def_loading("Attribute Tag", primary, path);
    if ((file.buf = pd_init_buffer(f)) == nullptr)
        return log_def_no_memory(path);

    RawDef def;
    for (;;) {
        const char *error = nullptr;
        const ReadResult r = read_tag_record(file.buf, def, &error);
        if (r == ReadResult::End || r == ReadResult::Incomplete)
            break;
        if (r == ReadResult::Syntax) {
            log_def_syntax_error(error);
            return -1;
        }
        // Checked before appending, so a file of more than 32767 records fails with its own
        // message rather than a memory error.
        if (*table.count >= kMaxRows) {
            log_message((std::string("Too many attribute definitions in ") + path +
                         ": a table holds at most 32767.")
                            .c_str(),
                        1);
            return -1;
        }
        if (!append_row(app, table, def))
            return log_def_no_memory(path);
    }
    // Reached only when the file ended without a syntax, count or memory failure.
    Setup_CPU_Arch();
    return 0;
}

int16_t load_prv_file(DefHolder *defs, const char *path, int16_t primary) {
    FILE *f = open_def_file(path, primary);
    // A missing secondary file is allowed only when a private tree already exists; a missing
    // primary, or a secondary with nothing loaded, fails.
    if (f == nullptr)
        return (!primary && defs->prv != nullptr) ? 0 : -1;
    DefFile file(f);
    // A primary load always builds a fresh tree; a secondary load adds into the held tree, or
    // builds one when none is held.
    PrvDef *tree = primary ? nullptr : defs->prv;
    const bool fresh = tree == nullptr;
    if (fresh && (tree = new_prv_tree()) == nullptr)
        return log_def_no_memory(path);
    log_def_loading("Private Data", primary, path);
    file.buf = pd_init_buffer(f);

    // A buffer that could not be made takes the NoMemory path below without reading.
    ReadResult r = file.buf ? ReadResult::Record : ReadResult::NoMemory;
    const char *error = nullptr;
    while (r == ReadResult::Record)
        r = read_prv_record(file.buf, tree, &error);
    // On a syntax error the tree being built and the held tree are both freed, so no private
    // definitions stay loaded; when they are the same tree it is freed once.
    if (r == ReadResult::Syntax) {
        if (tree != defs->prv)
            _free_prv_def(&tree);
        _free_prv_def(&defs->prv);
        log_def_syntax_error(error);
        return -1;
    }
    // Only a fresh tree is freed here; a held tree that a secondary load was adding to stays, with
    // whatever records were added.
    if (r == ReadResult::NoMemory) {
        if (fresh)
            _free_prv_def(&tree);
        return log_def_no_memory(path);
    }
    // On success a fresh tree replaces, and frees, any tree held before.
    if (tree != defs->prv)
        _free_prv_def(&defs->prv);
    defs->prv = tree;
    return 0;
}

} // namespace

/* ---- builders and frees of the private tree ------------------------- */

PrvCreatorDef *_append_creator_def(PrvDef *tree, const char *name) {
    if (tree->pool == nullptr)
        tree->pool = InitDStringBuffer(kPoolBlock);
    // The name lives in the tree's pool; it stays there if the creator allocation below fails.
    char *pooled = tree->pool ? AddToDStringBuffer(tree->pool, name) : nullptr;
    if (pooled == nullptr)
        return nullptr;
    PrvCreatorDef *c = static_cast<PrvCreatorDef *>(calloc(1, sizeof(PrvCreatorDef)));
    if (c == nullptr)
        return nullptr;
    c->name = pooled;
    // Appending at the tail keeps creators in file order.
    append_at_tail(tree->first, tree->last, c);
    return c;
}

PrvElementDef *_append_prv_element_def(PrvCreatorDef *creator, const TagDefEntry *row) {
    PrvElementDef *d = static_cast<PrvElementDef *>(calloc(1, sizeof(PrvElementDef)));
    // The row is copied into an allocation of its own, owned by d and freed with it; its texts
    // stay in the tree's pool.
    TagDefEntry *entry = static_cast<TagDefEntry *>(calloc(1, sizeof(TagDefEntry)));
    // Either allocation failing frees both, so nothing is linked in half-made.
    if (d == nullptr || entry == nullptr) {
        free(d);
        free(entry);
        return nullptr;
    }
    *entry = *row;
    d->entry = entry;
    d->creator = creator;
    append_at_tail(creator->first, creator->last, d);
    return d;
}

void _free_prv_element_def(PrvElementDef *def) {
    if (def == nullptr)
        return;
    free(def->entry);
    free(def);
}

void _free_creator_def(PrvCreatorDef *creator) {
    if (creator == nullptr)
        return;
    free_def_list(creator->first, _free_prv_element_def);
    free(creator);
}

void _free_prv_def(PrvDef **tree) {
    if (tree == nullptr || *tree == nullptr)
        return;
    // Called while the tree is still whole, before any of its parts are freed.
    _forget_prv_def(*tree);
    free_def_list((*tree)->first, _free_creator_def);
    // The pool goes last, after every creator and element whose texts point into it.
    DoneDStringBuffer(&(*tree)->pool);
    free(*tree);
    *tree = nullptr;
}

extern "C" {

// Leaves every table and pool empty so the loaders start from nothing; call before any Init
// function.
void init_AppData(AppData *app, const char *name, const char *version, char *banner) {
    app->name = name;
    app->version = version;
    app->pool = nullptr;
    app->primary_tags = nullptr;
    app->secondary_tags = nullptr;
    app->primary_count = app->secondary_count = 0;
    app->primary_capacity = app->secondary_capacity = 0;
    app->index = nullptr;
    if (banner != nullptr)
        sprintf(banner, "%s %s", name ? name : "", version ? version : "");
}

/* The loaders build their messages in std::string: memory running out
 * there fails the load like any other shortage. */
int16_t InitDICOMTagDef(AppData *app, const char *path, int16_t primary) {
    // Any std::bad_alloc from the loader, such as from building a message, becomes the same
    // no-memory result naming the file.
    try {
        return load_tag_file(app, path, primary);
    } catch (const std::bad_alloc &) {
        return log_def_no_memory(path);
    }
}

int16_t InitDICOMPrvDef(AppData *, DefHolder *defs, const char *path, int16_t primary) {
    try {
        return load_prv_file(defs, path, primary);
    } catch (const std::bad_alloc &) {
        return log_def_no_memory(path);
    }
}

// Each file name is handed to InitDICOMTagDef with its primary flag; load_def_pair decides which
// files are loaded.
int16_t InitTagDef(AppData *app, int16_t only_primary) {
    return load_def_pair(
        "tag_tab.def", "tag2_tab.def", only_primary,
        [app](const char *path, int16_t primary) { return InitDICOMTagDef(app, path, primary); });
}

int16_t InitPrvDef(AppData *app, DefHolder *defs, int16_t only_primary) {
    return load_def_pair("prv_tab.def", "prv2_tab.def", only_primary,
                         [app, defs](const char *path, int16_t primary) {
                             return InitDICOMPrvDef(app, defs, path, primary);
                         });
}

int16_t InitTagPrvDef(AppData *app, DefHolder *defs, int16_t only_primary) {
    // The private definitions load only when the tag dictionary loaded; the first nonzero result
    // is returned.
    const int16_t r = InitTagDef(app, only_primary);
    if (r != 0)
        return r;
    return InitPrvDef(app, defs, only_primary);
}

void DoneTagDef(AppData *app) {
    // The index is freed before the tables it may refer to.
    tag_index_free(app);
    free(app->primary_tags);
    free(app->secondary_tags);
    app->primary_tags = app->secondary_tags = nullptr;
    DoneDStringBuffer(&app->pool);
    // Counts and capacities go back to zero so a later InitTagDef starts from empty tables.
    app->primary_count = app->secondary_count = 0;
    app->primary_capacity = app->secondary_capacity = 0;
}

void DonePrvDef(DefHolder *defs) {
    _free_prv_def(&defs->prv);
}

void DoneTagPrvDef(AppData *app, DefHolder *defs) {
    // Private definitions are freed first, then the tag dictionary.
    DonePrvDef(defs);
    DoneTagDef(app);
}

} // extern "C"
