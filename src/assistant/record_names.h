// Names written in the assistant's proposals turned into what the app
// stores: record titles into record ids for "reference" fields, person names
// (and "me") into identities for "person" fields, with a note for each name
// that stands for no record or person, or for several.
//
// Titles match when both, trimmed, are equal ignoring case; a person matches
// by the name the people sources give, else by the names of the identities
// already stored in person fields. Pure functions of their arguments; each
// call keeps its own cache of listed collections, so a collection is listed
// at most once however many names point into it.
#ifndef ORVANE_ASSISTANT_RECORD_NAMES_H_
#define ORVANE_ASSISTANT_RECORD_NAMES_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/record_work.h"
#include "assistant/records.h"
#include "design/bundle.h"
#include "design/filter.h"
#include "model/document.h"

namespace orvane::assistant {

// Collection name to its listed records, for one operation.
using ListCache =
    std::map<std::string, std::vector<model::Document>, std::less<>>;

// "user:", "group:" or "role:" followed by a UUID.
bool IsIdentity(std::string_view text);

// The ids of the stored records of the field's targets whose titles match,
// in target order, then listing order.
std::vector<std::string> ReferenceMatches(const design::Field* field,
                                          std::string_view name,
                                          const RecordLister& lister,
                                          ListCache& cache);

// The first identity a person's name stands for and how many it could be.
struct PersonMatch {
  std::string identity;
  size_t count = 0;
};
PersonMatch ResolvePerson(const PeopleSources& people,
                          const design::Bundle* bundle,
                          std::string_view collection,
                          const design::Field* field, std::string_view name,
                          const RecordLister& lister, ListCache& cache);

// The notes for a name that stands for nobody or for several people.
std::string UnknownPerson(const design::Field& field, std::string_view name,
                          std::string_view tail);
std::string AmbiguousPerson(const design::Field& field, std::string_view name,
                            size_t count, std::string_view tail);

// A copy of the filter with record titles of reference conditions replaced
// by ids; the filter itself when nothing needs or finds a look-up.
design::FilterPtr ResolveFilterReferences(const design::Bundle* bundle,
                                          std::string_view collection,
                                          const design::FilterPtr& filter,
                                          const RecordLister& lister);
// A copy of the filter with person names replaced by identities where the
// name stands for exactly one person.
design::FilterPtr ResolvePersonFilters(const design::Bundle* bundle,
                                       std::string_view collection,
                                       const design::FilterPtr& filter,
                                       const RecordLister& lister,
                                       const PeopleSources& people);

// Record changes with names resolved; a change naming a record or person
// that is not exactly one is dropped with a note.
ChangesResolved ResolveChangeReferences(const design::Bundle* bundle,
                                        std::vector<DataChange> changes,
                                        const RecordLister& lister,
                                        const PeopleSources& people);

// Proposed records with names resolved, also to other proposed records of
// the same batch (which then receive an id and come first); a name that is
// not exactly one record or person is removed with a note.
RowsResolved ResolveRowReferences(const design::Bundle* bundle,
                                  std::vector<DataUpdate> rows,
                                  const RecordLister& lister,
                                  const PeopleSources& people);

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_RECORD_NAMES_H_
