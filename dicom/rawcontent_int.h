/*
 * rawcontent_int.h -- the raw content of sequences and items of defined
 * length, which the reader keeps as bytes in the syntax they were read in,
 * as the writer's files share it (not exported): its element headers, the
 * syntax it is in, and the same content as a save writes it.
 */
#ifndef QUENOR_RAWCONTENT_INT_H
#define QUENOR_RAWCONTENT_INT_H

#include <string>
#include <unordered_map>
#include <vector>

#include "medcore.h"

/* An element header of raw content as it stands there. */
struct SourceHeader {
    uint32_t key = 0;
    uint32_t length = 0;
    int letters = -1;                     /* VR of the letters; -1 none */
    TransferSyntaxCode content = TS_NONE; /* syntax of a sequence's content */
    unsigned header_size = 0;             /* bytes of the whole header */
    unsigned length_size = 4;             /* bytes of the length field, last in the header */
};

/* Reads the header at p, encoded in `from`, and moves p past it; an error
 * text for a header cut short or a length beyond the content (key then
 * holds what could be read of the tag), else nullptr. */
const char *read_content_header(const unsigned char *&p, const unsigned char *end,
                                TransferSyntaxCode from, SourceHeader *h);

/* The syntax raw bytes are encoded in: PNG data sets are explicit LE. */
TransferSyntaxCode byte_syntax(TransferSyntaxCode ts);

/* The syntax the raw content of a sequence or item is encoded in. */
TransferSyntaxCode raw_syntax(const DicomElement *e, const IOObject *io);

/* A sequence or item of defined length whose content is raw bytes. */
bool holds_raw_content(AppData *app, const DicomElement *e);

/* Raw content as the save writes it in the syntax in force, kept from the
 * count of a save to its write so that each is made once: re-encoded when
 * that is another syntax than the bytes are in, else each element's bytes
 * as they stand; in either, the command group left out, group lengths
 * recounted and, of a tag held twice at one level, the later kept, in tag
 * order.  An entry serves the value bytes and the pass state it was made
 * for; asked for any other, it is made again.  The syntax the bytes are in
 * is the element's own and the read's (raw_syntax), the same for the
 * whole save. */
class RecodedContent {
public:
    struct Entry {
        const void *value = nullptr;
        uint32_t length = 0;
        TransferSyntaxCode to = TS_NONE;
        PixelEncoding encoding = PE_NATIVE;
        bool ok = false;         /* else error says why the bytes cannot be written */
        bool unwritable = false; /* not ok for the output syntax, not for the bytes */
        bool as_stored = false;  /* the stored bytes are what is written; bytes empty */
        std::vector<unsigned char> bytes;
        std::vector<uint32_t> left_out; /* tags of the command group it held */
        std::string error;
    };

    /* For the pass state of io. */
    const Entry &of(AppData *app, const DicomElement *e, const IOObject *io) {
        return of(app, e, io, byte_syntax(io->ts_in_force), io->pass_encoding);
    }
    /* For content written in the syntax `to` with pixel data so encoded. */
    const Entry &of(AppData *app, const DicomElement *e, const IOObject *io, TransferSyntaxCode to,
                    PixelEncoding encoding);
    /* Once written, an element's bytes are needed no more. */
    void forget(const DicomElement *e) { entries_.erase(e); }

private:
    std::unordered_map<const DicomElement *, Entry> entries_;
};

/* Why the value of e cannot be written where it stands, or empty: the
 * value of an item, or one that readers of the output take for a
 * sequence's content (labelled SQ, or in implicit VR under a tag the
 * dictionary calls SQ), must parse, in the syntax it is in, as elements or
 * as items, and be written in the output data-set syntax: in implicit VR,
 * a value it holds under a tag the dictionary calls SQ must be items too,
 * and items under a tag it calls anything else cannot stand.  Elements
 * with children have no value of their own.  What is made of the content
 * is kept in `made` for the save's count (but for content a meta-header
 * rebuild may replace). */
std::string raw_content_fault(AppData *app, const DicomElement *e, const IOObject *io,
                              RecodedContent &made);

/* Sets the pass to native pixel data for nested pixel data, and back. */
class NativeForNested {
public:
    NativeForNested(IOObject *io, const DicomElement *e);
    ~NativeForNested() { io_->pass_encoding = saved_; }

private:
    IOObject *io_;
    PixelEncoding saved_;
};

#endif
