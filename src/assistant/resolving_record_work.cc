/*
 * Plugs the full record resolution into the record work interface by forwarding each override to a
 * free function, or for the linker to a concrete class. The class adds no fields, so what a call
 * needs comes in through its arguments: the design bundle, the record lister and, where names of
 * people matter, the people sources.
 */
#include "assistant/resolving_record_work.h"

#include "assistant/change_preview.h"
#include "assistant/record_changes.h"
#include "assistant/record_names.h"
#include "assistant/sample_linker.h"

namespace orvane::assistant {

std::vector<DataChange> ResolvingRecordWork::SanitizeDataChanges(
    const std::vector<DataChange>& changes, const AssistantContext& ctx) const {
  // The assistant:: prefix is needed here and in the other forwarding overrides. Inside the class
  // the bare name finds the member first, and with the same arguments the method would call itself
  // without end.
  return assistant::SanitizeDataChanges(changes, ctx);
}

design::FilterPtr ResolvingRecordWork::ResolveFilterReferences(
    const design::Bundle* bundle, std::string_view collection,
    const design::FilterPtr& filter, const RecordLister& lister) const {
  return assistant::ResolveFilterReferences(bundle, collection, filter, lister);
}

design::FilterPtr ResolvingRecordWork::ResolvePersonFilters(
    const design::Bundle* bundle, std::string_view collection,
    const design::FilterPtr& filter, const RecordLister& lister,
    const PeopleSources& people) const {
  return assistant::ResolvePersonFilters(bundle, collection, filter, lister,
                                         people);
}

RowsResolved ResolvingRecordWork::ResolveRowReferences(
    const design::Bundle* bundle, std::vector<DataUpdate> rows,
    const RecordLister& lister, const PeopleSources& people) const {
  // The rows were taken by value, so they are moved on instead of copied again;
  // ResolveChangeReferences does the same with its changes.
  return assistant::ResolveRowReferences(bundle, std::move(rows), lister,
                                         people);
}

ChangesResolved ResolvingRecordWork::ResolveChangeReferences(
    const design::Bundle* bundle, std::vector<DataChange> changes,
    const RecordLister& lister, const PeopleSources& people) const {
  return assistant::ResolveChangeReferences(bundle, std::move(changes), lister,
                                            people);
}

PendingResolved ResolvingRecordWork::ResolveDataChanges(
    const design::Bundle* bundle, const std::vector<DataChange>& changes,
    const RecordLister& lister) const {
  return assistant::ResolveDataChanges(bundle, changes, lister);
}

json::Value ResolvingRecordWork::ChangePreview(
    const design::Bundle* bundle, const std::vector<PendingChange>& pending,
    const std::vector<std::string>& too_many,
    const PreviewLookups& lookups) const {
  return assistant::ChangePreview(bundle, pending, too_many, lookups);
}

std::unique_ptr<SampleLinker> ResolvingRecordWork::NewSampleLinker(
    const design::Application& app, const std::vector<design::Form>& forms,
    std::string creator) const {
  // Each call builds a new linker, owned by the caller through the base class pointer.
  return std::make_unique<TitleSampleLinker>(app, forms, std::move(creator));
}

}  // namespace orvane::assistant
