// The record work of the assistant in full: record changes resolved per
// record with previews, record titles and person names resolved to ids, and
// a new app's example records linked by title. Proposed records are checked
// and previewed as the basic form does.
#ifndef ORVANE_ASSISTANT_RESOLVING_RECORD_WORK_H_
#define ORVANE_ASSISTANT_RESOLVING_RECORD_WORK_H_

#include "assistant/record_work.h"

namespace orvane::assistant {

class ResolvingRecordWork : public BasicRecordWork {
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
  std::unique_ptr<SampleLinker> NewSampleLinker(
      const design::Application& app, const std::vector<design::Form>& forms,
      std::string creator) const override;
};

}  // namespace orvane::assistant

#endif  // ORVANE_ASSISTANT_RESOLVING_RECORD_WORK_H_
