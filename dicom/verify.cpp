/*
 * verify.cpp -- verification of an object, reported in the log: element by
 * element against the tag dictionaries (VerifyObjectByTag), or module by
 * module along the object definition bound to it (VerifyObjectByModule),
 * adding the type rules of the attribute definitions (Type 1 present and
 * not empty, by content rather than encoding: a text of padding alone is
 * empty; Type 2 present) to the value checks of checks.cpp.  A module of
 * usage U is checked only when the object holds an attribute of its own,
 * one that no mandatory module holds as well.  Both walks also report
 * VR letters of another kind than an element's definition gives: an error
 * against the dictionary, a warning against a private definition; the
 * catch-all module of what no module describes is checked for that alone.
 *
 * Findings are log lines only; neither the object nor the definitions
 * change (a deferred Item definition is checked through a copy of its own,
 * bound and let go; only bound flags inside its item are set anew).
 * Memory running out, also for such a copy, ends either walk with
 * MC_NO_MEMORY: a verify short of an item's findings is none.
 */
#include <stdio.h>
#include <string.h>

#include <new>
#include <set>
#include <unordered_map>

#include "checks_int.h"
#include "logf_int.h"
#include "objdefs_int.h"
#include "object_int.h"
#include "private_int.h"

namespace {

const char *const kBitLines[16] = {
    "\t\tLength of element is less or greater than the permitted minimum/maximum.",
    "\t\tElement contains extra characters.",
    "\t\tElement does not satisfy the standard VR format.",
    "\t\tElement contains impossible value.",
    "\t\tVR of element is unknown.",
    "\t\tVM of element is incorrect.",
    "\t\tElement contains nonpermitted value.",
    "\t\tType 1 element is missing.",
    "\t\tType 1 element has 0 length.",
    "\t\tType 2 element is missing.",
    "\t\tUnhandled error code.",
    "\t\tUnhandled error code.",
    "\t\tUnhandled error code.",
    "\t\tUnhandled error code.",
    "\t\tUnhandled error code.",
    "\t\tUnhandled error code.",
};

/* The header names the tag, its name and the value text; the name is cut
 * so that a value text of the full 511 characters always fits. */
const int kNameLimit = 255;
const int kValueSize = 512;

/* The VR that a private definition gives each element bound to one. */
using PrivateVrs = std::unordered_map<const DicomElement *, int>;

/* VR letters of another kind than the element's definition gives: the
 * letters' VR and the defined one (letters -1: none).  Against a private
 * definition they are a warning only. */
struct OtherLetters {
    int letters = -1;
    int defined = -1;
    bool against_private = false;
    bool found() const { return letters >= 0; }
    bool is_error() const { return found() && !against_private; }
};

/* The letters of e against the dictionary, or against the private
 * definition bound to it (privates: null where none can be, inside items). */
OtherLetters other_letters(AppData *app, const DicomElement *e, const PrivateVrs *privates) {
    OtherLetters o;
    if (!e || e->file_vr == 0) /* no letters kept (implicit VR) */
        return o;
    o.against_private = (e->group & 1) != 0;
    if (!o.against_private) {
        getVR(app, element_key(e), &o.defined);
    } else if (privates) {
        const auto bound = privates->find(e);
        if (bound != privates->end())
            o.defined = bound->second;
    }
    o.letters = _letters_of_other_kind(e, o.defined);
    return o;
}

void _report_element_errors(uint32_t tag, const char *name, const char *value, VerifyErrorBits bits,
                            const OtherLetters &letters, bool conditional) {
    char header[64 + kNameLimit + kValueSize];
    snprintf(header, sizeof header, "\t(%04hX, %04hX) -- %.*s\n\tValue:\t%.*s",
             (unsigned short)(tag >> 16), (unsigned short)(tag & 0xFFFF), kNameLimit,
             name ? name : "", kValueSize - 1, value ? value : "");
    const bool warning =
        conditional || (bits & VERIFY_UNKNOWN_VR) != 0 || (bits == 0 && !letters.is_error());
    log_message(header, warning ? -2 : -1);
    if (letters.found())
        log_formatted(conditional || letters.against_private ? 2 : 1,
                      "\t\tVR of element is %s, defined as %s.", changeVRToVRname(letters.letters),
                      changeVRToVRname(letters.defined));
    for (int i = 0; i < 16; i++) {
        const unsigned bit = 1u << i;
        if (bits & bit)
            log_message(kBitLines[i], conditional || bit == VERIFY_UNKNOWN_VR ? 2 : 1);
    }
}

/* The value text of an element as every report shows it ("" for none). */
struct ValueText {
    char text[kValueSize];
    ValueText(AppData *app, DicomElement *e) {
        text[0] = '\0';
        if (e)
            print_element_value(app, e, text, sizeof text);
    }
};

void report_element(AppData *app, DicomElement *e, VerifyErrorBits bits,
                    const OtherLetters &letters) {
    const char *name = nullptr;
    getAttrName(app, element_key(e), &name);
    _report_element_errors(element_key(e), name, ValueText(app, e).text, bits, letters, false);
}

/* True when the subtree of e holds an element that fails.  A finding of
 * unknown VR alone is a warning and does not fail; neither do letters
 * against a private definition. */
bool _verify_element(AppData *app, DicomElement *e, const PrivateVrs *privates) {
    bool failed = false;
    const VerifyErrorBits bits = _check_value(app, e);
    const OtherLetters letters = other_letters(app, e, privates);
    if (bits != 0 || letters.found()) {
        report_element(app, e, bits, letters);
        failed = (bits != 0 && (bits & VERIFY_UNKNOWN_VR) == 0) || letters.is_error();
    }
    for (DicomElement *c = e->first_child; c; c = c->next)
        failed = _verify_element(app, c, privates) || failed;
    return failed;
}

/* A sequence or item of defined length is kept as its raw bytes, without
 * children: what lies inside it was never parsed, so nothing inside can be
 * found missing. */
bool holds_raw_content(const DicomElement *e) {
    return e && !e->first_child && e->value && e->length != 0 && e->length != 0xFFFFFFFFu;
}

/* Empty by content, whatever the encoding: length 0, or an undefined
 * length that closes on nothing but its delimiter (a sequence without
 * items). */
bool holds_nothing(const DicomElement *e) {
    if (e->length == 0)
        return true;
    if (e->length != 0xFFFFFFFFu)
        return false;
    for (const DicomElement *c = e->first_child; c; c = c->next) {
        const uint32_t key = element_key(c);
        if (key != TAG_KEY_ITEM_DELIM && key != TAG_KEY_SEQ_DELIM)
            return false;
    }
    return true;
}

VerifyErrorBits _check_attr_type(AppData *app, const AttrDef *a) {
    const DicomElement *e = a->element;
    if (strcmp(a->type, "1") == 0) {
        if (!e)
            return VERIFY_TYPE1_MISSING;
        if (holds_nothing(e) || _holds_padding_only(app, e))
            return VERIFY_TYPE1_EMPTY;
    } else if (strcmp(a->type, "2") == 0) {
        if (!e)
            return VERIFY_TYPE2_MISSING;
    }
    return e ? _check_value(app, e) : 0;
}

/* Reports the findings (bits) of one attribute definition with the
 * letters of its element; true when they count against its module. */
bool report_attr(AppData *app, const AttrDef *a, VerifyErrorBits bits, bool conditional,
                 const PrivateVrs *privates) {
    const OtherLetters letters = other_letters(app, a->element, privates);
    if (bits == 0 && !letters.found())
        return false;
    _report_element_errors(a->tag, a->name, ValueText(app, a->element).text, bits, letters,
                           conditional);
    return bits != 0 || letters.is_error();
}

/* Checks one attribute definition; true when its findings count against
 * its module. */
bool check_and_report(AppData *app, const AttrDef *a, bool conditional,
                      const PrivateVrs *privates) {
    return report_attr(app, a, _check_attr_type(app, a), conditional, privates);
}

void _verify_sq_attrs(AppData *app, const AttrDef *a, bool conditional);

/* Lets a bound copy of an Item definition go when it goes out of scope. */
struct ItemCopy {
    AttrDef *def;
    ~ItemCopy() { _let_go_item_copy(def); }
};

void verify_item_attrs(AppData *app, const AttrDef *item, bool conditional) {
    for (const AttrDef *x = item->first_child; x; x = x->next) {
        check_and_report(app, x, conditional, nullptr); /* privates bind at the top level */
        _verify_sq_attrs(app, x, conditional);
    }
}

/* The attribute definitions inside the Item definitions of a, at every
 * depth.  Their findings do not change a module's result.  Only Item
 * definitions paired with an item of the file are looked into: the types
 * inside an item bind only where the item exists, so an absent or empty
 * sequence has nothing missing inside it.  A deferred Item definition is
 * checked through a bound copy of its own, let go at once, so that the
 * items of a long sequence are checked one at a time. */
void _verify_sq_attrs(AppData *app, const AttrDef *a, bool conditional) {
    if (holds_raw_content(a->element))
        return;
    for (const AttrDef *item = a->first_child; item; item = item->next) {
        if (!item->element || holds_raw_content(item->element))
            continue;
        if (!(item->flags & ATTR_FLAG_ITEM_DEFERRED)) {
            verify_item_attrs(app, item, conditional);
        } else {
            const ItemCopy copy{_bind_item_copy(app, item)};
            if (!copy.def) /* memory ran out: the item's findings would be lost */
                throw std::bad_alloc();
            verify_item_attrs(app, copy.def, conditional);
        }
    }
}

/* True when a finding outside a conditional module makes the module fail. */
bool _verify_module_attrs(AppData *app, const ModuleDef *m, bool conditional,
                          const PrivateVrs *privates) {
    bool failed = false;
    for (const AttrDef *a = m->first; a; a = a->next) {
        if (check_and_report(app, a, conditional, privates) && !conditional)
            failed = true;
        _verify_sq_attrs(app, a, conditional);
    }
    return failed;
}

/* A deferred Item definition would bind an element of its item exactly
 * where the binding left that element's bound flag. */
bool deferred_item_has_binding(const AttrDef *item) {
    for (const DicomElement *c = item->element ? item->element->first_child : nullptr; c;
         c = c->next)
        if (c->flags & DE_FLAG_BOUND)
            return true;
    return false;
}

/* True when some attribute definition inside the Item definitions of a,
 * at any depth, is bound. */
bool sq_has_binding(const AttrDef *a) {
    for (const AttrDef *item = a->first_child; item; item = item->next) {
        if (item->flags & ATTR_FLAG_ITEM_DEFERRED) {
            if (deferred_item_has_binding(item))
                return true;
            continue;
        }
        for (const AttrDef *x = item->first_child; x; x = x->next)
            if (x->element || sq_has_binding(x))
                return true;
    }
    return false;
}

/* Modules of usage neither C nor U are checked whatever the object holds.
 * A conditional module does not count: its condition is not known here,
 * so an attribute it shares tells nothing for sure. */
bool is_mandatory(const ModuleDef *m) {
    return m->usage[0] != 'C' && m->usage[0] != 'U';
}

/* The tags of the top-level attribute definitions of the mandatory modules. */
std::set<uint32_t> mandatory_tags(const ABCDef *abc) {
    std::set<uint32_t> tags;
    for (const ModuleDef *m = abc->first; m; m = m->next)
        if (is_mandatory(m))
            for (const AttrDef *a = m->first; a; a = a->next)
                tags.insert(a->tag);
    return tags;
}

/* A module is empty unless an attribute of its own is bound: one that no
 * mandatory module holds as well.  Number of Frames or Instance Number,
 * say, stand in optional modules too, and the object holds them for the
 * mandatory ones.  Tags compare at the top level: what lies inside a
 * sequence is bound only through the sequence, and the items of a sequence
 * that a mandatory module holds are that module's. */
bool _is_module_empty(const ModuleDef *m, const std::set<uint32_t> &mandatory) {
    for (const AttrDef *a = m->first; a; a = a->next)
        if ((a->element || sq_has_binding(a)) && !mandatory.count(a->tag))
            return false;
    return true;
}

bool is_catch_all(const ModuleDef *m) {
    return m->reference && strcmp(m->reference, CATCH_ALL_MODULE_REF) == 0;
}

/* The catch-all module holds what no module describes, values unchecked:
 * only the letters of its elements are.  True when one is an error. */
bool verify_catch_all_letters(AppData *app, const ModuleDef *m, const PrivateVrs *privates) {
    bool failed = false;
    for (const AttrDef *a = m->first; a; a = a->next)
        failed = report_attr(app, a, 0, false, privates) || failed;
    return failed;
}

int16_t verify_by_tag(AppData *app, DicomObject *obj) {
    bool failed = false;
    const PrivateVrs privates = _bound_prv_vrs(nullptr, obj);
    for (DicomElement *e = obj->root->first_child; e; e = e->next)
        failed = _verify_element(app, e, &privates) || failed;
    return failed ? 1 : 0;
}

int16_t verify_by_module(AppData *app, DefHolder *defs) {
    const ABCDef *abc = defs->abc;
    log_formatted(-1, "%s", abc->title ? abc->title : "");
    const std::set<uint32_t> mandatory = mandatory_tags(abc);
    const PrivateVrs privates = _bound_prv_vrs(defs->prv, nullptr);
    bool failed = false;
    for (const ModuleDef *m = abc->first; m; m = m->next) {
        const char *title = m->title ? m->title : "";
        const bool conditional = m->usage[0] == 'C';
        log_message("", -3);
        if (conditional)
            log_formatted(-1, "Checking %s Module -- Type = C", title);
        else
            log_formatted(-1, "Checking %s Module", title);
        if (is_catch_all(m)) {
            failed = verify_catch_all_letters(app, m, &privates) || failed;
            continue;
        }
        if (m->usage[0] == 'U' && _is_module_empty(m, mandatory))
            continue;
        if (_verify_module_attrs(app, m, conditional, &privates))
            failed = true;
    }
    return failed ? 1 : 0;
}

} // namespace

int16_t VerifyObjectByTag(AppData *app, DicomObject *obj) {
    if (!obj || !obj->root)
        return 0;
    try {
        return verify_by_tag(app, obj);
    } catch (const std::bad_alloc &) {
        return MC_NO_MEMORY;
    }
}

int16_t VerifyObjectByModule(AppData *app, DefHolder *defs) {
    if (!defs || !defs->abc)
        return 2;
    try {
        return verify_by_module(app, defs);
    } catch (const std::bad_alloc &) {
        return MC_NO_MEMORY;
    }
}

int16_t isSQEmpty(AttrDef *sq) {
    return sq && sq_has_binding(sq) ? 0 : 1;
}
