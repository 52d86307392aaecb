// The record work behind a chat proposal, behind one interface: cleaning the
// model's record changes, resolving record titles and person names against
// the stored data, working record changes out per record, checking proposed
// records against their forms, the previews a proposal card shows, and the
// linking of a new app's example records.
//
// The engine and the runtime's assistant call only this interface. The form
// given here (BasicRecordWork) does the least a proposal needs: proposed
// records are checked against their forms and previewed; "me" in a person
// condition is the asker; record changes are not offered; a new app's
// example records drop links they cannot resolve. A fuller implementation
// replaces it by being handed to the engine.
#ifndef ORVANE_ASSISTANT_RECORD_WORK_H_
#define ORVANE_ASSISTANT_RECORD_WORK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/context.h"
#include "assistant/records.h"
#include "base/error.h"
#include "base/json.h"
#include "design/bundle.h"
#include "design/change.h"
#include "model/document.h"

namespace orvane::assistant {

// The live records of a collection, newest update first, at most 5001.
using RecordLister = std::function<base::Result<std::vector<model::Document>>(
    std::string_view collection)>;
// A record's title and whether it exists (not deleted).
using TitleLookup =
    std::function<std::pair<std::string, bool>(std::string_view id)>;
// The title a record saved without one gets.
using TitleDeriver = std::function<std::string(std::string_view collection,
                                               const json::Object& payload)>;

// What a proposal card's lines look up in the app; each may be empty.
struct PreviewLookups {
  TitleLookup title_of;  // a record's title
  // The name of a person ("user:<id>"); "" when unknown.
  std::function<std::string(std::string_view identity)> name_of;
  // How many live records a collection holds; below 0 when that is not to
  // be told (records the asker may not see would be counted).
  std::function<int64_t(std::string_view collection)> count_of;
};

// The people a request can name.
struct PeopleSources {
  // The identities ("user:<id>") a name stands for.
  std::function<std::vector<std::string>(std::string_view name)> members_named;
  // The name shown for an identity ("" when unknown).
  std::function<std::string(std::string_view identity)> name_of;
};

struct RowsResolved {
  std::vector<DataUpdate> rows;
  std::vector<std::string> notes;
};
struct ChangesResolved {
  std::vector<DataChange> changes;
  std::vector<std::string> notes;
};
struct PendingResolved {
  std::vector<PendingChange> pending;
  std::vector<std::string> too_many;  // collections too large to scan
  int64_t already = 0;                // records already in the wanted state
};

// Links a new app's example records to each other while they are created.
class SampleLinker {
 public:
  virtual ~SampleLinker() = default;
  // The records in creation order (records others point at first).
  virtual std::vector<SampleDoc> Order(std::vector<SampleDoc> docs) = 0;
  // The payload to store for one record.
  virtual json::Object Resolve(std::string_view collection,
                               std::string_view title,
                               const json::Object& payload) = 0;
  // Remembers a created record under its collection and title.
  virtual void Record(std::string_view collection, std::string_view title,
                      const json::Object& payload, std::string_view id) = 0;
};

class RecordWork {
 public:
  virtual ~RecordWork() = default;

  // The model's record changes that the design allows.
  virtual std::vector<DataChange> SanitizeDataChanges(
      const std::vector<DataChange>& changes,
      const AssistantContext& ctx) const = 0;

  // Record titles written for reference fields, and person names and "me",
  // turned into ids inside a filter.
  virtual design::FilterPtr ResolveFilterReferences(
      const design::Bundle* bundle, std::string_view collection,
      const design::FilterPtr& filter, const RecordLister& lister) const = 0;
  virtual design::FilterPtr ResolvePersonFilters(
      const design::Bundle* bundle, std::string_view collection,
      const design::FilterPtr& filter, const RecordLister& lister,
      const PeopleSources& people) const = 0;

  // Proposed records: names resolved, then the ones their forms accept.
  virtual RowsResolved ResolveRowReferences(
      const design::Bundle* bundle, std::vector<DataUpdate> rows,
      const RecordLister& lister, const PeopleSources& people) const = 0;
  virtual std::vector<DataUpdate> ValidateDataRows(
      const design::Bundle* bundle, std::vector<DataUpdate> rows,
      const TitleDeriver& derive) const = 0;

  // The design as the proposal's change leaves it (the given one when there
  // is no change or it does not apply).
  virtual design::BundlePtr ProposalBundle(
      const design::BundlePtr& bundle, const design::Change* change) const = 0;

  // Record changes: names in their values resolved, then one pending change
  // per record to write.
  virtual ChangesResolved ResolveChangeReferences(
      const design::Bundle* bundle, std::vector<DataChange> changes,
      const RecordLister& lister, const PeopleSources& people) const = 0;
  virtual PendingResolved ResolveDataChanges(
      const design::Bundle* bundle, const std::vector<DataChange>& changes,
      const RecordLister& lister) const = 0;

  // The previews of a proposal card.
  virtual json::Value ChangePreview(const design::Bundle* bundle,
                                    const std::vector<PendingChange>& pending,
                                    const std::vector<std::string>& too_many,
                                    const PreviewLookups& lookups) const = 0;
  virtual json::Value DataPreview(
      const std::vector<DataUpdate>& rows) const = 0;
  virtual void LabelPreviewReferences(const design::Bundle* bundle,
                                      json::Value& preview,
                                      const TitleLookup& title_of) const = 0;
  virtual TitleLookup SiblingTitles(const design::Bundle* bundle,
                                    const std::vector<DataUpdate>& rows,
                                    TitleLookup fallback) const = 0;

  // The linker of one new app's example records; `creator` is "user:<id>"
  // or empty.
  virtual std::unique_ptr<SampleLinker> NewSampleLinker(
      const design::Application& app, const std::vector<design::Form>& forms,
      std::string creator) const = 0;
};

class BasicRecordWork : public RecordWork {
 public:
  std::vector<DataChange> SanitizeDataChanges(
      const std::vector<DataChange>& changes,
      const AssistantContext& ctx) const override;
  design::FilterPtr ResolveFilterReferences(
      const design::Bundle* bundle, std::string_view collection,
      const design::FilterPtr& filter,
      const RecordLister& lister) const override;
  design::FilterPtr ResolvePersonFilters(
      const design::Bundle* bundle, std::string_view collection,
      const design::FilterPtr& filter, const RecordLister& lister,
      const PeopleSources& people) const override;
  RowsResolved ResolveRowReferences(const design::Bundle* bundle,
                                    std::vector<DataUpdate> rows,
                                    const RecordLister& lister,
                                    const PeopleSources& people) const override;
  std::vector<DataUpdate> ValidateDataRows(
      const design::Bundle* bundle, std::vector<DataUpdate> rows,
      const TitleDeriver& derive) const override;
  design::BundlePtr ProposalBundle(const design::BundlePtr& bundle,
                                   const design::Change* change) const override;
  ChangesResolved ResolveChangeReferences(
      const design::Bundle* bundle, std::vector<DataChange> changes,
      const RecordLister& lister, const PeopleSources& people) const override;
  PendingResolved ResolveDataChanges(const design::Bundle* bundle,
                                     const std::vector<DataChange>& changes,
                                     const RecordLister& lister) const override;
  json::Value ChangePreview(const design::Bundle* bundle,
                            const std::vector<PendingChange>& pending,
                            const std::vector<std::string>& too_many,
                            const PreviewLookups& lookups) const override;
  json::Value DataPreview(const std::vector<DataUpdate>& rows) const override;
  void LabelPreviewReferences(const design::Bundle* bundle,
                              json::Value& preview,
                              const TitleLookup& title_of) const override;
  TitleLookup SiblingTitles(const design::Bundle* bundle,
                            const std::vector<DataUpdate>& rows,
                            TitleLookup fallback) const override;
  std::unique_ptr<SampleLinker> NewSampleLinker(
      const design::Application& app, const std::vector<design::Form>& forms,
      std::string creator) const override;
};

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_RECORD_WORK_H_
