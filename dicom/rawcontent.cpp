/*
 * rawcontent.cpp -- writes the raw content of sequences and items of
 * defined length, which the reader keeps as bytes in the syntax they were
 * read in, as a save writes every other depth: the content's element
 * headers, the Recoder that parses it as the reader parses content of
 * undefined length and writes it again (the command group left out with
 * all it holds, whatever that could be written as; each item's elements
 * in tag order with the later kept of a tag held twice, group lengths
 * recounted; in the syntax the bytes are in every other
 * element as it stands, in any other re-encoded: values swapped by their
 * VR, pixel data in it native by its own item's Bits Allocated), the
 * RecodedContent a save keeps from its count to its write, the faults that
 * keep such content from being written, and the count of the items such
 * bytes hold (DOU_storedItemCount).
 */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "medcore.h"
#include "object_int.h"
#include "rawcontent_int.h"
#include "reader_int.h"
#include "vr_int.h"
#include "writenode_int.h"
#include "writer_int.h"

const char *read_content_header(const unsigned char *&p, const unsigned char *end,
                                TransferSyntaxCode from, SourceHeader *h) {
    *h = SourceHeader();
    if (end - p < 8)
        return "a header cut short";
    h->key = ((uint32_t)load_u16(p, from) << 16) | load_u16(p + 2, from);
    h->content = from;
    if (!ts_is_explicit(from) || is_item_or_delimiter_key(h->key)) {
        h->length = load_u32(p + 4, from);
        h->header_size = 8;
        p += 8;
    } else {
        const char name[3] = {(char)p[4], (char)p[5], 0};
        h->letters = vr_of_letters(name[0], name[1]);
        /* the reader's length forms, XX's 32 bits among them */
        const LengthForm form = explicit_length_form(name);
        const size_t header = 6 + form.reserved + form.size;
        if (name[0] == 'U' && name[1] == 'N')
            h->content = TS_IMPLICIT_LE;
        if ((size_t)(end - p) < header)
            return "a header cut short";
        const unsigned char *field = p + 6 + form.reserved;
        h->length = form.size == 4 ? load_u32(field, from) : load_u16(field, from);
        h->length_size = form.size;
        h->header_size = (unsigned)header;
        p += header;
    }
    if (h->length != kUndefined && (size_t)(end - p) < h->length)
        return "a length beyond the end of its sequence or item";
    return nullptr;
}

namespace {

const uint32_t kWaveformBits = 0x54001004u;
const uint32_t kBitsAllocated = 0x00280100u;

/* Parses raw content, as the reader parses content of undefined length,
 * and writes it as a save does at every depth: elements of the command
 * group left out, the elements of each item in tag order with the later
 * kept of a tag held twice, and each group length (gggg,0000) of a 4-byte
 * value made to say how many bytes the elements of its group that follow
 * it take.  Every other element goes out as its bytes stand when the
 * output is the syntax they are in (verbatim; content under the VR letters
 * UN stays implicit VR little endian), else encoded again, each value
 * swapped by its VR (value_vr's rules, with the letters of an explicit
 * source standing for the file's). */
class Recoder {
public:
    Recoder(AppData *app, TransferSyntaxCode to, PixelEncoding enc, bool signed_pixels,
            bool verbatim)
        : app_(app), to_(to), enc_(enc), signed_(signed_pixels), verbatim_(verbatim) {}

    /* The content of a sequence (items_only) or of an item. */
    bool run(const unsigned char *p, size_t n, TransferSyntaxCode from,
             std::vector<unsigned char> &out, bool items_only) {
        return level(p, p + n, from, out, items_only, 0, 0);
    }
    const std::string &error() const { return error_; }
    /* The failure is the output syntax's, not the bytes'. */
    bool unwritable() const { return unwritable_; }
    /* The tags of the command group left out, in the order met. */
    const std::vector<uint32_t> &left_out() const { return left_out_; }

private:
    /* Sequences and items inside one another, as deep as the reader takes. */
    static const int kMaxDepth = 2 * READER_MAX_NESTING;
    AppData *app_;
    TransferSyntaxCode to_;
    PixelEncoding enc_;
    bool signed_;
    bool verbatim_;
    bool unwritable_ = false;
    std::string error_;
    std::vector<uint32_t> left_out_;
    int depth_ = 0;
    /* Elements of the command group open, with what they hold: not
     * written, so not refused for how they would be. */
    int command_depth_ = 0;
    /* What the open items have said so far about their values, innermost
     * last: Waveform Bits Allocated, and Bits Allocated of an image (an
     * icon) whose pixel data they hold. */
    struct ItemBits {
        uint16_t waveform = 0;
        uint16_t pixels = 0;
    };
    std::vector<ItemBits> items_;

    /* One more level of nesting (when it counts) for as long as it lives,
     * on every way out. */
    struct Level {
        int &depth;
        const bool counts;
        explicit Level(int &d, bool counted = true) : depth(d), counts(counted) {
            if (counts)
                ++depth;
        }
        ~Level() {
            if (counts)
                --depth;
        }
    };

    /* The bytes one element of a level took in the output. */
    struct Span {
        uint32_t key;
        size_t start, end;
        bool group_length;
    };

    /* Per depth of nesting, kept from one level to the next so that long
     * content allocates once: the elements of the level open there, and
     * the content of the sequence or item being made there (a deque keeps
     * them in place as deeper ones are added). */
    struct Scratch {
        std::vector<Span> spans;
        std::vector<unsigned char> inner;
    };
    std::deque<Scratch> scratch_;

    Scratch &scratch() {
        while ((int)scratch_.size() < depth_)
            scratch_.emplace_back();
        return scratch_[depth_ - 1];
    }

    bool fail(const std::string &what, uint32_t key) {
        char tag[40];
        snprintf(tag, sizeof tag, " at element (%04x,%04x)", key >> 16, key & 0xFFFF);
        error_ = what + tag;
        return false;
    }

    bool fail_output(const std::string &what, uint32_t key) {
        unwritable_ = true;
        return fail(what, key);
    }

    /* The syntax content read in `from` goes out in. */
    TransferSyntaxCode out_syntax(TransferSyntaxCode from) const { return verbatim_ ? from : to_; }

    void append_header(std::vector<unsigned char> &out, TransferSyntaxCode to, uint32_t key, int vr,
                       uint32_t length) {
        const ElementHeader h = encode_header(to, key, vr, length);
        out.insert(out.end(), h.bytes, h.bytes + h.size);
    }

    uint16_t waveform_bits() const {
        for (auto it = items_.rbegin(); it != items_.rend(); ++it)
            if (it->waveform)
                return it->waveform;
        return 0;
    }

    /* Pixel data in an item is native, whatever the pass does with the
     * data set's own: bytes where the letters say OB or up to 8 bits
     * allocated, else 16-bit words, by the item's own Bits Allocated. */
    int nested_pixel_vr(int letters) const {
        const uint16_t bits = items_.empty() ? 0 : items_.back().pixels;
        return letters == VR_OB || (bits && bits <= 8) ? VR_OB : VR_OW;
    }

    /* The VR of a value in the content; letters -1 for none. */
    int vr_of(uint32_t key, int letters) const {
        if (is_item_or_delimiter_key(key))
            return VR_XX;
        const int vr = dictionary_vr(app_, key);
        const int decided = deciding_letters(vr, letters);
        if (decided >= 0 && key != kPixelData)
            return decided;
        switch (vr) {
        case VR_XS: return signed_ ? VR_SS : VR_US;
        case VR_XU: return VR_US;
        case VR_OX:
            if (key == kPixelData)
                return nested_pixel_vr(letters);
            if (is_curve_data(key))
                return enc_ == PE_NATIVE ? VR_OW : VR_OB;
            if (is_waveform_value(key))
                return waveform_bits() == 16 ? VR_OW : VR_OB;
            return VR_OB;
        default:
            if (!vr_is_unusable(vr))
                return vr;
            return vr_is_unusable(letters) ? VR_UN : letters;
        }
    }

    /* Reads the header at p and moves p past it; false for a header cut
     * short or a length beyond the content. */
    bool read_header(const unsigned char *&p, const unsigned char *end, TransferSyntaxCode from,
                     SourceHeader *h) {
        const char *error = read_content_header(p, end, from, h);
        return !error || fail(error, h->key);
    }

    /* One level of content from p to end, the items of a sequence
     * (items_only) or the elements of an item, or, for content of
     * undefined length, up to and with its delimitation item `until`;
     * owner is the tag of what holds it. */
    bool level(const unsigned char *&p, const unsigned char *end, TransferSyntaxCode from,
               std::vector<unsigned char> &out, bool items_only, uint32_t until, uint32_t owner) {
        const Level nesting(depth_);
        if (depth_ > kMaxDepth)
            return fail("sequences and items nested more than " + std::to_string(kMaxDepth) +
                            " deep",
                        owner);
        std::vector<Span> &spans = scratch().spans;
        spans.clear();
        for (uint32_t key = 0; until ? key != until : p < end;) {
            if (p >= end)
                return fail("undefined length without a delimitation item", owner);
            const size_t start = out.size(), noted = left_out_.size();
            SourceHeader h;
            if (!element(p, end, from, out, &h, items_only))
                return false;
            key = h.key;
            if (key >> 16 == 0) { /* the command group, with all it holds */
                out.resize(start);
                left_out_.resize(noted);
                left_out_.push_back(key);
                continue;
            }
            const bool group_length = (key & 0xFFFF) == 0 && h.length == 4 && key >> 16 != 0xFFFE;
            spans.push_back({key, start, out.size(), group_length});
        }
        if (!items_only)
            put_in_order(out, spans, until != 0);
        store_group_lengths(out, spans, out_syntax(from));
        return true;
    }

    /* Ascending tags, items beside one another. */
    static bool in_order(const std::vector<Span> &spans, size_t n) {
        for (size_t i = 1; i < n; i++)
            if (spans[i].key < spans[i - 1].key ||
                (spans[i].key == spans[i - 1].key && spans[i].key != TAG_KEY_ITEM))
                return false;
        return true;
    }

    /* The elements of one level in tag order, of a tag held twice the
     * later kept (items all kept, in their order); a closing delimitation
     * item stays last. */
    static void put_in_order(std::vector<unsigned char> &out, std::vector<Span> &spans,
                             bool closed) {
        const size_t n = spans.size() - (closed && !spans.empty() ? 1 : 0);
        if (in_order(spans, n))
            return;
        std::vector<Span> sorted(spans.begin(), spans.begin() + n);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Span &a, const Span &b) { return a.key < b.key; });
        std::vector<Span> kept;
        for (const Span &s : sorted) {
            if (!kept.empty() && kept.back().key == s.key && s.key != TAG_KEY_ITEM)
                kept.back() = s;
            else
                kept.push_back(s);
        }
        kept.insert(kept.end(), spans.begin() + n, spans.end());
        const size_t base = spans.front().start;
        const std::vector<unsigned char> bytes(out.begin() + base, out.end());
        out.resize(base);
        for (Span &s : kept) {
            const size_t size = s.end - s.start, at = out.size();
            out.insert(out.end(), bytes.begin() + (s.start - base), bytes.begin() + (s.end - base));
            s.start = at;
            s.end = at + size;
        }
        spans.swap(kept);
    }

    /* Each group length of the level says how many bytes the elements of
     * its group that follow it take, in the syntax ts. */
    static void store_group_lengths(std::vector<unsigned char> &out, const std::vector<Span> &spans,
                                    TransferSyntaxCode ts) {
        const Span *pending = nullptr;
        uint32_t sum = 0;
        auto store = [&]() {
            if (!pending)
                return;
            uint32_t v = sum;
            if (ts_needs_swap(ts))
                swapbytes(&v, 4);
            memcpy(out.data() + pending->end - 4, &v, 4);
            pending = nullptr;
        };
        for (const Span &s : spans) {
            if (s.group_length) {
                store();
                pending = &s;
                sum = 0;
            } else if (pending && s.key >> 16 == pending->key >> 16) {
                sum += (uint32_t)(s.end - s.start);
            } else {
                store();
            }
        }
        store();
    }

    /* An item's content, with its own Waveform Bits Allocated in scope. */
    bool item(const unsigned char *&p, const unsigned char *end, uint32_t length,
              TransferSyntaxCode from, std::vector<unsigned char> &out) {
        items_.push_back(ItemBits());
        bool ok;
        if (length == kUndefined) {
            ok = level(p, end, from, out, false, TAG_KEY_ITEM_DELIM, TAG_KEY_ITEM);
        } else {
            const unsigned char *content = p;
            p += length;
            ok = level(content, p, from, out, false, 0, TAG_KEY_ITEM);
        }
        items_.pop_back();
        return ok;
    }

    /* The header of a sequence or item, then what was made of its content:
     * verbatim its own header, its length field made to count the content
     * when that changed; else a header encoded again. */
    void append_container(std::vector<unsigned char> &out, const unsigned char *header,
                          const SourceHeader &h, TransferSyntaxCode from, int vr,
                          const std::vector<unsigned char> &inner) {
        const uint32_t length = h.length == kUndefined ? kUndefined : (uint32_t)inner.size();
        if (!verbatim_) {
            append_header(out, to_, h.key, vr, length);
        } else {
            out.insert(out.end(), header, header + h.header_size);
            ElementHeader field;
            if (h.length_size == 4)
                field.put32(from, length);
            else
                field.put16(from, (uint16_t)length); /* content only shrinks */
            memcpy(out.data() + out.size() - field.size, field.bytes, field.size);
        }
        out.insert(out.end(), inner.begin(), inner.end());
    }

    /* An ordinary value: its bytes swapped by its VR when the byte order
     * changes. */
    void value(const unsigned char *&p, const SourceHeader &h, int vr, TransferSyntaxCode from,
               std::vector<unsigned char> &out) {
        append_header(out, to_, h.key, vr, h.length);
        const size_t at = out.size();
        out.insert(out.end(), p, p + h.length);
        p += h.length;
        if (h.length >= 2 && !items_.empty()) {
            if (h.key == kWaveformBits)
                items_.back().waveform = load_u16(out.data() + at, from);
            else if (h.key == kBitsAllocated)
                items_.back().pixels = load_u16(out.data() + at, from);
        }
        if (ts_needs_swap(from) != ts_needs_swap(to_) && h.length > 0) {
            /* one-byte samples that a big-endian source holds in OW words
             * are put back in order */
            const bool words =
                h.key == kPixelData && vr == VR_OB && h.letters == VR_OW && from == TS_EXPLICIT_BE;
            DicomElementHead swapped = {};
            swapped.value = out.data() + at;
            swapped.length = h.length;
            change_TransferSyntax(words ? VR_OW : vr, &swapped);
        }
    }

    /* A sequence, of undefined length or with its content in `content`. */
    bool sequence(const unsigned char *&p, const unsigned char *end, const unsigned char *header,
                  const SourceHeader &h, TransferSyntaxCode from, int vr,
                  std::vector<unsigned char> &out) {
        if (h.length == kUndefined) {
            if (verbatim_)
                out.insert(out.end(), header, header + h.header_size);
            else
                append_header(out, to_, h.key, VR_SQ, kUndefined);
            return level(p, end, h.content, out, true, TAG_KEY_SEQ_DELIM, h.key);
        }
        std::vector<unsigned char> &inner = scratch().inner;
        inner.clear();
        const unsigned char *content = p;
        p += h.length;
        if (!level(content, p, h.content, inner, true, 0, h.key))
            return false;
        append_container(out, header, h, from, vr, inner);
        return true;
    }

    /* One element; in a sequence (items_only) an item or a delimiter. */
    bool element(const unsigned char *&p, const unsigned char *end, TransferSyntaxCode from,
                 std::vector<unsigned char> &out, SourceHeader *header, bool items_only) {
        SourceHeader &h = *header;
        const unsigned char *source = p;
        if (!read_header(p, end, from, &h))
            return false;
        const TransferSyntaxCode to = out_syntax(from);
        if (items_only && !is_item_or_delimiter_key(h.key))
            return fail("no item where a sequence holds only items", h.key);
        if (h.key == TAG_KEY_ITEM_DELIM || h.key == TAG_KEY_SEQ_DELIM) {
            p += h.length == kUndefined ? 0 : h.length;
            append_header(out, to, h.key, VR_XX, 0);
            return true;
        }
        if (h.key == TAG_KEY_ITEM) {
            std::vector<unsigned char> &inner = scratch().inner;
            inner.clear();
            if (!item(p, end, h.length, from, inner))
                return false;
            append_container(out, source, h, from, VR_XX, inner);
            return true;
        }
        int vr = vr_of(h.key, h.letters);
        /* The command group is left out with all it holds: what its
         * content could not be written as does not matter. */
        const Level command(command_depth_, h.key >> 16 == 0);
        const bool written = command_depth_ == 0;
        /* Implicit VR keeps no letters: a value under a tag the dictionary
         * calls SQ is read back as a sequence, so it must be one; and items
         * under a tag it calls anything else are read back as its value. */
        const bool made_sequence = written && vr != VR_SQ && !ts_is_explicit(to) &&
                                   dictionary_vr(app_, h.key) == VR_SQ;
        if (made_sequence)
            vr = VR_SQ;
        if (vr == VR_SQ || h.length == kUndefined) {
            const std::string lost = written ? items_lost_in(app_, h.key, to) : std::string();
            if (!lost.empty())
                return fail_output(lost, h.key);
            if (sequence(p, end, source, h, from, vr, out))
                return true;
            if (made_sequence)
                fail_output("a value that implicit VR makes a sequence but that is not items",
                            h.key);
            return false;
        }
        if (verbatim_) {
            out.insert(out.end(), source, p + h.length);
            p += h.length;
            return true;
        }
        value(p, h, vr, from, out);
        return true;
    }
};

} // namespace

TransferSyntaxCode byte_syntax(TransferSyntaxCode ts) {
    if (ts == TS_PNG)
        return TS_EXPLICIT_LE;
    return ts < TS_IMPLICIT_LE ? TS_IMPLICIT_LE : ts;
}

TransferSyntaxCode raw_syntax(const DicomElement *e, const IOObject *io) {
    return byte_syntax(content_syntax(e, byte_syntax(io->in_ds_ts)));
}

bool holds_raw_content(AppData *app, const DicomElement *e) {
    if (!e->value || e->length == kUndefined || e->first_child)
        return false;
    return is_container(app, e);
}

const RecodedContent::Entry &RecodedContent::of(AppData *app, const DicomElement *e,
                                                const IOObject *io, TransferSyntaxCode to,
                                                PixelEncoding encoding) {
    Entry &entry = entries_[e];
    if (entry.value && entry.value == e->value && entry.length == e->length && entry.to == to &&
        entry.encoding == encoding)
        return entry;
    entry = Entry();
    entry.value = e->value;
    entry.length = e->length;
    entry.to = to;
    entry.encoding = encoding;
    const TransferSyntaxCode from = raw_syntax(e, io);
    Recoder r(app, to, encoding, signed_pixels_of(e), from == to);
    entry.ok = r.run(static_cast<const unsigned char *>(e->value), e->length, from, entry.bytes,
                     !is_item(e));
    if (!entry.ok) {
        entry.error = r.error();
        entry.unwritable = r.unwritable();
    }
    entry.left_out = r.left_out();
    /* most content has nothing to change: it goes out from the tree */
    if (entry.ok && entry.bytes.size() == e->length &&
        memcmp(entry.bytes.data(), e->value, e->length) == 0) {
        entry.as_stored = true;
        std::vector<unsigned char>().swap(entry.bytes);
    }
    return entry;
}

namespace {

/* Whether readers of the output take the value of e, which has no
 * children, for a sequence's content: the writer labels it SQ or, in
 * implicit VR, the dictionary calls its tag SQ (then every reader does,
 * whatever VR letters kept from the file said). */
bool read_back_as_sequence(AppData *app, const DicomElement *e, const IOObject *io) {
    return is_container(app, e) ||
           (!ts_is_explicit(io->out_ds_ts) && dictionary_vr(app, element_key(e)) == VR_SQ);
}

/* Whether e lies in a top-level element of groups 0000-0003, which a
 * meta-header rebuild may replace. */
bool under_meta_group(const DicomElement *e) {
    while (e->parent && e->parent->parent)
        e = e->parent;
    return e->group <= 3;
}

/* Whether raw content in the syntax `from` starts as a sequence's (with an
 * item) or as an item's (with an element header). */
bool starts_as(const unsigned char *bytes, uint32_t length, TransferSyntaxCode from, bool items) {
    SourceHeader h;
    const unsigned char *p = bytes;
    if (read_content_header(p, bytes + length, from, &h))
        return false;
    return !items || h.key == TAG_KEY_ITEM;
}

} // namespace

std::string raw_content_fault(AppData *app, const DicomElement *e, const IOObject *io,
                              RecodedContent &made) {
    if (!e->value || !has_value_bytes(e->length) || e->first_child)
        return std::string();
    const bool item = is_item(e);
    if (!item && !read_back_as_sequence(app, e, io))
        return std::string();
    RecodedContent own;
    const PixelEncoding encoding = io->out_ds_ts > TS_EXPLICIT_BE ? PE_PNG : PE_NATIVE;
    const RecodedContent::Entry &r =
        (under_meta_group(e) ? own : made).of(app, e, io, byte_syntax(io->out_ds_ts), encoding);
    if (r.ok)
        return std::string();
    if (r.unwritable)
        return "holds content that cannot be written in the output syntax: " + r.error;
    if (!starts_as(static_cast<const unsigned char *>(e->value), e->length, raw_syntax(e, io),
                   !item))
        return item ? "holds bytes that are not elements"
                    : "is written as a sequence, but its value is not items";
    return std::string(item ? "holds elements" : "holds items") +
           " that cannot be parsed: " + r.error;
}

namespace {

/* Moves p past one element of raw content, its value and any nested
 * content of undefined length included, and gives its tag; false where
 * the bytes end first or nest deeper than the reader takes. */
bool skip_content_element(const unsigned char *&p, const unsigned char *end,
                          TransferSyntaxCode from, int depth, uint32_t *key) {
    SourceHeader h;
    if (depth > 2 * READER_MAX_NESTING || read_content_header(p, end, from, &h))
        return false;
    *key = h.key;
    if (h.length != kUndefined) {
        p += h.length;
        return true;
    }
    const uint32_t until = h.key == TAG_KEY_ITEM ? TAG_KEY_ITEM_DELIM : TAG_KEY_SEQ_DELIM;
    for (uint32_t k = 0; k != until;)
        if (!skip_content_element(p, end, h.content, depth + 1, &k))
            return false;
    return true;
}

} // namespace

int32_t DOU_storedItemCount(const DicomElement *sequence) {
    if (!sequence || !sequence->content_ts || !sequence->value || sequence->first_child ||
        !has_value_bytes(sequence->length))
        return 0;
    const unsigned char *p = static_cast<const unsigned char *>(sequence->value);
    const unsigned char *end = p + sequence->length;
    const TransferSyntaxCode from = byte_syntax(content_syntax(sequence, TS_NONE));
    int32_t count = 0;
    for (uint32_t key = 0;
         p < end && skip_content_element(p, end, from, 0, &key) && key == TAG_KEY_ITEM;)
        ++count;
    return count;
}

NativeForNested::NativeForNested(IOObject *io, const DicomElement *e)
    : io_(io), saved_(io->pass_encoding) {
    if (is_nested(e))
        io->pass_encoding = PE_NATIVE;
}

bool recode_raw_content(AppData *app, const void *bytes, uint32_t length, TransferSyntaxCode from,
                        TransferSyntaxCode to, std::vector<unsigned char> &out) {
    Recoder r(app, byte_syntax(to), PE_NATIVE, false, false);
    return r.run(static_cast<const unsigned char *>(bytes), length, byte_syntax(from), out, false);
}
