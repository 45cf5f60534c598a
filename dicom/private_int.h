/*
 * private_int.h -- what the private binding (private.cpp) keeps about the
 * links it makes from private element definitions into an object's tree,
 * for the code that frees what the links point at (object.cpp) or the
 * definitions that hold them (tagdefs.cpp), and for the verification,
 * which checks a bound element against its definition.  Not exported.
 */
#ifndef QUENOR_PRIVATE_INT_H
#define QUENOR_PRIVATE_INT_H

#include <unordered_map>

#include "medcore.h"

/* Unbinds every private element definition bound to an element of obj
 * that lies in subtree; a null subtree means the whole object, which is
 * then forgotten (it is being closed). */
void _drop_prv_links(const DicomObject *obj, const DicomElement *subtree);

/* prv is being freed: its links are no longer looked after. */
void _forget_prv_def(const PrvDef *prv);

/* The VR that a private definition gives each element bound to it, by
 * element: for the definitions of prv, and for those of any tree bound to
 * obj (either may be null).  Definitions the binding made give none. */
std::unordered_map<const DicomElement *, int> _bound_prv_vrs(const PrvDef *prv,
                                                             const DicomObject *obj);

#endif
