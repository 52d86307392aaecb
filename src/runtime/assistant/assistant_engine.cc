/*
 * Puts the assistant engine to work on an open app. It gathers what the model is told about the
 * app, passes the message to the engine, and turns the reply into either answers computed from the
 * records or a proposal card with the rows and changes behind it. ProposeAndStore wraps that path
 * and keeps each proposal under its id together with the design revisions read before the model
 * was asked. Workflow compiling takes the same context through a second engine, whose backend
 * never falls back to the offline rules.
 */
#include "runtime/assistant/assistant_engine.h"

#include <set>
#include <utility>

#include "appdb/manifest.h"
#include "assistant/compiling_workflow_writer.h"
#include "assistant/resolving_record_work.h"
#include "assistant/rule.h"
#include "assistant/text.h"
#include "base/log.h"
#include "base/uuid.h"
#include "dataquery/describe.h"
#include "dataquery/run.h"
#include "design/access.h"
#include "design/filter_time.h"
#include "design/record_check.h"
#include "design/sampledata.h"
#include "documents/head_counts.h"
#include "runtime/account/people.h"
#include "runtime/app/titles.h"
#include "runtime/assistant/assistant_relay.h"
#include "runtime/assistant/assistant_store.h"
#include "runtime/designchange/design_change.h"
#include "security/identity.h"

namespace orvane::runtime {
namespace {

// The limit RecordListerFor asks for per collection; answers and match counts are worked out over
// what that one read returns.
constexpr int64_t kListLimit = 5001;
constexpr std::string_view kCouldNotRead =
    "I could not read those records just now. Try again in a moment.";
constexpr std::string_view kNoValidRecords =
    "I couldn't build valid records for that type — check the form's fields "
    "(a required field with no value, or a dropdown value that isn't one of "
    "its options, will stop a record), then ask again.";

// The backend that compiles workflows: a relay's twin that never lets the
// offline rules answer.
std::shared_ptr<assistant::Backend> CompilingBackend(
    const std::shared_ptr<assistant::Backend>& backend) {
  // Any other backend is shared as it is.
  if (auto* relay = dynamic_cast<HostedAssistantBackend*>(backend.get()))
    return relay->ModelOnly();
  return backend;
}

// Keeps design and system records out of the types and counts the model is told about.
bool ReservedType(std::string_view t) {
  return t.starts_with("design:") || t.starts_with("system:");
}

design::ZonedTime NowIn(std::string_view tz) {
  design::ZonedTime now = design::NowLocal();
  if (!tz.empty()) {
    // An empty or unknown zone name leaves the local zone in place, so a bad name from the page is
    // no error.
    if (auto zone = design::LocateZone(tz)) now.zone = *zone;
  }
  return now;
}

// Adapts the optional title to the pair the assistant library takes, where false means no title
// was found. It inherits RefTitleLookup's reference to the app, so it must not outlive it.
assistant::TitleLookup TitleLookupFor(App& app) {
  design::TitleLookup lookup = RefTitleLookup(app);
  return [lookup](std::string_view id) -> std::pair<std::string, bool> {
    std::optional<std::string> t = lookup(id);
    if (!t) return {"", false};
    return {*t, true};
  };
}

// The pointers lead into `docs`, which must stay alive and unchanged while they are used; a
// temporary vector would leave them dangling.
std::vector<const model::Document*> Pointers(
    const std::vector<model::Document>& docs) {
  std::vector<const model::Document*> out;
  out.reserve(docs.size());
  for (const model::Document& d : docs) out.push_back(&d);
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    if (!out.empty()) out += "\n";
    out += l;
  }
  return out;
}

json::Value TextList(const std::vector<std::string>& list) {
  json::Array out;
  for (const std::string& s : list) out.push_back(json::Value(s));
  return out;
}

}  // namespace

// Optional keys are left out rather than sent empty: a plain answer is just {"message": ...}. The
// rows and changes to be written have no key here, so they stay on the server side.
json::Value AssistantReply::ToJSON() const {
  json::Object o{{"message", json::Value(message)}};
  if (!proposal.is_null()) o.Set("proposal", proposal);
  if (!proposal_id.empty()) o.Set("proposalId", json::Value(proposal_id));
  if (!queries.empty()) {
    json::Array list;
    for (const AssistantQuery& q : queries) {
      json::Object one{{"documentType", json::Value(q.document_type)}};
      if (q.filter) one.Set("filter", design::FilterToJson(q.filter));
      one.Set("count", json::Value(q.count));
      list.push_back(std::move(one));
    }
    o.Set("queries", std::move(list));
  }
  return o;
}

assistant::RecordLister RecordListerFor(App& app) {
  // The lister shares ownership of the store, so it stays usable without the App itself.
  std::shared_ptr<documents::Store> store = app.store;
  return [store](std::string_view collection)
             -> base::Result<std::vector<model::Document>> {
    documents::ListOptions o;
    o.limit = kListLimit;
    return store->List(collection, o);
  };
}

// Narrows RecordListerFor to what the identity may write, for the collections in `changed` only.
// The identity is copied when the lister is made; a later SetIdentity does not affect it.
assistant::RecordLister WritableRecordListerFor(
    App& app, std::set<std::string, std::less<>> changed) {
  assistant::RecordLister all = RecordListerFor(app);
  const security::Identity who = app.CurrentIdentity();
  return [all, who, changed = std::move(changed)](std::string_view collection)
             -> base::Result<std::vector<model::Document>> {
    ORVANE_ASSIGN_OR_RETURN(std::vector<model::Document> docs, all(collection));
    // Records of other collections are only looked up by their titles.
    if (!changed.contains(collection)) return docs;
    std::erase_if(docs, [&](const model::Document& d) {
      return !security::CanWriteDoc(who, d);
    });
    return docs;
  };
}

// Collects the app's types, record counts and some titles for the model. Failed reads leave their
// part out instead of failing the request, so the context can be thinner than the app.
assistant::AssistantContext BuildAssistantContext(App& app) {
  assistant::AssistantContext ctx;
  ctx.bundle = app.Bundle();
  ctx.app_name = app.Name();
  ctx.standalone = app.standalone;
  // A standalone app leaves the permissions unset.
  if (!app.standalone) {
    const AssistantRights r = RightsOf(app);
    ctx.permissions = assistant::Permissions{r.design, r.write};
  }
  if (const design::Application* a = ctx.bundle->App()) {
    for (const design::DocTypeDef& d : a->document_types)
      if (!d.name.empty()) ctx.doc_types.push_back(d.name);
  }
  // Looks at the list as it grows, so a stored type that the design already names is not added a
  // second time.
  auto known = [&](std::string_view t) {
    for (const std::string& have : ctx.doc_types)
      if (have == t) return true;
    return false;
  };
  if (auto types = documents::LiveTypes(*app.db, 30)) {
    for (std::string& t : *types) {
      if (!t.empty() && !ReservedType(t) && !known(t))
        ctx.doc_types.push_back(std::move(t));
    }
  }
  // One form with access rules withholds the counts of every type, not just its own, because the
  // counts come straight from the database.
  bool rules = false;
  for (const auto& [type, form] : ctx.bundle->forms)
    rules = rules || design::HasAccessRules(form);
  // Counts of records the asker may not see never reach the model.
  if (!rules) {
    if (auto rows = documents::LiveCountsByType(*app.db, 60)) {
      std::map<std::string, int64_t> counts;
      for (const auto& [t, n] : *rows) {
        if (t.empty() || ReservedType(t)) continue;
        counts[t] = n;
      }
      if (!counts.empty()) ctx.record_counts = std::move(counts);
    }
  }
  // Takes up to three records per type and stops at eight titles in all: three types with three
  // titled records each give 3, 3 and 2. Untitled records use up a place among the three but add
  // nothing.
  for (const std::string& t : ctx.doc_types) {
    if (ctx.recent_doc_titles.size() >= 8) break;
    documents::ListOptions o;
    o.limit = 3;
    auto docs = app.store->List(t, o);
    if (!docs) continue;
    for (const model::Document& d : *docs) {
      if (ctx.recent_doc_titles.size() >= 8) break;
      if (!d.title.empty()) ctx.recent_doc_titles.push_back(d.title);
    }
  }
  return ctx;
}

// Describes who and when a workflow may refer to. User "u1" becomes "user:u1", the form the people
// directory's ids are compared with; without a user both `self` and `self_email` stay unset.
assistant::WorkflowContext WorkflowContextFor(App& app, std::string_view tz) {
  assistant::WorkflowContext w;
  w.tz = tz.empty() ? std::string("UTC") : std::string(tz);
  w.standalone = app.standalone;
  const std::string user = app.CurrentIdentity().user_uuid;
  if (!user.empty()) w.self = "user:" + user;
  if (app.people) {
    for (const Person& p : app.people->All()) {
      assistant::Member m;
      m.identity = p.id;
      m.name = p.name;
      m.email = p.email;
      m.kind = p.id.starts_with("group:") ? "group" : "user";
      if (!w.self.empty() && p.id == w.self) w.self_email = p.email;
      w.members.push_back(std::move(m));
    }
  }
  return w;
}

// Builds the two-way mapping between names and identities. The functions capture copies, so they
// need neither the host nor the app later. A null host only means that the local user's name is
// unknown.
assistant::PeopleSources PeopleSourcesFor(AssistantHost* host, App& app) {
  const std::string self = app.CurrentIdentity().user_uuid;
  std::string local_name;
  if (host != nullptr) {
    if (auto u = host->Profile().LocalUser()) local_name = u->name;
  }
  assistant::PeopleSources ps;
  // Resolves the asker alone: "me", "myself" or the local name, compared trimmed and in lower
  // case. Any other name gives an empty list.
  ps.members_named = [self, local_name](std::string_view name) {
    std::vector<std::string> out;
    if (self.empty()) return out;
    const std::string n = assistant::LowerText(assistant::Trim(name));
    if (n == "me" || n == "myself" ||
        (!local_name.empty() && n == assistant::LowerText(local_name)))
      out.push_back("user:" + self);
    return out;
  };
  // Everyone the app's people directory names reads by their name too, so a
  // card never shows a bare identity for a member.
  std::map<std::string, std::string, std::less<>> members;
  if (app.people) {
    for (const Person& p : app.people->All())
      if (!p.id.empty() && !p.name.empty()) members[p.id] = p.name;
  }
  ps.name_of = [self, local_name,
                members = std::move(members)](std::string_view identity) {
    if (self.empty()) return std::string();
    // With self "42", both "user:42" and "42" give the local name, or "You" without one. This
    // comes before the directory, so the asker's entry there is not used. Others are looked up by
    // the full identity, prefix included.
    std::string_view id = identity;
    if (id.starts_with("user:")) id.remove_prefix(5);
    if (id == self) return local_name.empty() ? std::string("You") : local_name;
    if (auto it = members.find(identity); it != members.end())
      return it->second;
    return std::string();
  };
  return ps;
}

// Makes sample records for a type that has a form; without one there is nothing to generate. Rows
// that fail the form's check are dropped, so fewer than the requested count can come back.
std::vector<assistant::DataUpdate> GenerateSampleRows(
    App& app, const assistant::SampleDataIntent& intent) {
  std::vector<assistant::DataUpdate> out;
  design::BundlePtr bundle = app.Bundle();
  // `form` points into the bundle, so the local `bundle` must be held until the loop ends.
  const design::Form* form = bundle->FormFor(intent.document_type);
  if (form == nullptr) return out;
  const std::string user = app.CurrentIdentity().user_uuid;
  const std::string creator = user.empty() ? std::string() : "user:" + user;
  std::shared_ptr<documents::Store> store = app.store;
  // Offers up to 50 ids per type for generated reference fields; a failed list is passed on as an
  // error.
  design::ReferenceLookup ids =
      [store](std::string_view type) -> base::Result<std::vector<std::string>> {
    documents::ListOptions o;
    o.limit = 50;
    ORVANE_ASSIGN_OR_RETURN(std::vector<model::Document> docs,
                            store->List(type, o));
    std::vector<std::string> out;
    for (const model::Document& d : docs) out.push_back(d.uuid);
    return out;
  };
  for (json::Object& payload :
       design::GenerateDocuments(form, static_cast<int>(intent.count),
                                 intent.examples, creator, ids)) {
    design::RecordFields fields{"", 0, 0, &payload};
    if (!design::ValidateDocumentUpdate(form, &fields, nullptr)) continue;
    // The title has to be derived before the payload is moved into the row.
    std::string title = DeriveTitle(app, intent.document_type, payload);
    out.push_back(assistant::DataUpdate{"", intent.document_type,
                                        std::move(title), std::move(payload)});
  }
  return out;
}

// Every missing part gets a default. Members are initialised in the order the class declares them,
// so records_, backend_ and workflows_ must be declared ahead of engine_ and compiler_, which are
// built from them. The compiler gets no light backend.
EngineAssistant::EngineAssistant(
    std::shared_ptr<assistant::Backend> backend,
    std::weak_ptr<AssistantHost> host,
    std::shared_ptr<const assistant::RecordWork> records,
    std::shared_ptr<assistant::WorkflowWriter> workflows)
    : records_(records
                   ? std::move(records)
                   : std::make_shared<const assistant::ResolvingRecordWork>()),
      backend_(backend ? std::move(backend) : assistant::DefaultBackend()),
      workflows_(workflows
                     ? std::move(workflows)
                     : std::make_shared<assistant::CompilingWorkflowWriter>()),
      engine_(backend_, assistant::DefaultLightBackend(), records_, workflows_),
      compiler_(CompilingBackend(backend_), nullptr, records_, workflows_),
      host_(std::move(host)) {}

// Asks the engine and finishes its reply in one of three ways: data questions are answered from
// the records, a reply without a proposal is returned as text, and a proposal is resolved, checked
// and made into a card. Only an engine failure is returned as an error; later problems become text
// in the message or warnings.
base::Result<AssistantReply> EngineAssistant::Propose(
    const AssistantCall& call, App& app, std::string_view message,
    const std::vector<AssistantTurn>& history) {
  std::vector<assistant::Turn> turns;
  turns.reserve(history.size());
  for (const AssistantTurn& t : history)
    turns.push_back(assistant::Turn{t.role, t.content});
  assistant::AssistantContext ctx = BuildAssistantContext(app);
  ctx.workflow = WorkflowContextFor(app, call.tz);
  ORVANE_ASSIGN_OR_RETURN(
      assistant::Reply reply,
      engine_.Propose(call.cancel, message, turns, ctx, call.on_text));
  AssistantReply out;
  out.message = reply.message;
  const assistant::RecordWork& work = *records_;
  const assistant::RecordLister lister = RecordListerFor(app);
  // The host is held weakly and may be gone; the shared pointer taken here keeps it alive for the
  // rest of the call.
  std::shared_ptr<AssistantHost> host = host_.lock();
  const assistant::PeopleSources people = PeopleSourcesFor(host.get(), app);
  const assistant::TitleLookup titles = TitleLookupFor(app);

  std::vector<dataquery::Query> questions = reply.Questions();
  // Computed answers replace the model's own message, and the return at the end of this block
  // means a proposal in the same reply is not looked at.
  if (!questions.empty()) {
    design::BundlePtr bundle = app.Bundle();
    // The labels take a raw bundle pointer and a reference to `people`, so both must outlive them.
    dataquery::BundleLabels labels(bundle.get(), titles,
                                   [&people](std::string_view identity) {
                                     return people.name_of(identity);
                                   });
    const design::ZonedTime now = NowIn(call.tz);
    std::vector<std::string> answers;
    for (dataquery::Query& q : questions) {
      // A collection that cannot be read costs only its own question; the loop goes on, so each
      // question still gets one answer, in order.
      auto records = lister(q.document_type);
      if (!records) {
        answers.emplace_back(kCouldNotRead);
        continue;
      }
      // Names in the filter are made ids before the query runs. The result is stored back in `q`,
      // so the list the page opens uses the same filter that was counted.
      q.filter = work.ResolveFilterReferences(bundle.get(), q.document_type,
                                              q.filter, lister);
      q.filter = work.ResolvePersonFilters(bundle.get(), q.document_type,
                                           q.filter, lister, people);
      base::Result<dataquery::Result> result;
      if (const dataquery::Relation* rel = q.relation()) {
        auto related = lister(rel->document_type);
        std::vector<model::Document> none;
        result = dataquery::RunRelated(
            Pointers(*records), Pointers(related ? *related : none), q, now);
      } else {
        result = dataquery::Run(Pointers(*records), q, now);
      }
      if (!result) {
        answers.emplace_back(kCouldNotRead);
        continue;
      }
      answers.push_back(dataquery::Describe(labels, q, *result));
      if (dataquery::Listable(*result, q)) {
        out.queries.push_back(
            AssistantQuery{q.document_type, q.filter, result->matched});
      }
    }
    std::string joined;
    for (const std::string& a : answers) {
      if (!joined.empty()) joined += "\n\n";
      joined += a;
    }
    out.message = std::move(joined);
    return out;
  }
  // Without a proposal the model's message is the whole answer.
  if (!reply.proposal) return out;
  assistant::Proposal& p = *reply.proposal;
  design::BundlePtr bundle = app.Bundle();

  std::vector<assistant::DataUpdate> rows;
  // Sample rows were checked against the form when generated, so they go in first and skip the
  // validation that the model's own rows pass through below.
  if (p.sample_data) rows = GenerateSampleRows(app, *p.sample_data);
  // What could not be resolved comes back as notes, which become warnings on the card or, without
  // a card, lines of the message.
  assistant::RowsResolved resolved =
      work.ResolveRowReferences(bundle.get(), p.data_updates, lister, people);
  for (std::string& n : resolved.notes) p.warnings.push_back(std::move(n));
  // Remembered so that a request for rows that ends with none can be explained at the end.
  const bool asked_for_rows =
      p.sample_data.has_value() || !p.data_updates.empty();
  for (assistant::DataUpdate& r : work.ValidateDataRows(
           bundle.get(), std::move(resolved.rows),
           [&app](std::string_view type, const json::Object&payload) {
             return DeriveTitle(app, type, payload);
           }))
    rows.push_back(std::move(r));

  std::optional<json::Object> card;
  if (p.change) card = design::ChangePayload(*p.change);
  // An empty summary is dropped rather than shown as a blank line on the card.
  if (card && p.change->summary.empty()) card->Erase("summary");
  // Changes to records are resolved and previewed against this bundle, while new rows use the
  // current one. Without a design change a null pointer is passed.
  design::BundlePtr after =
      work.ProposalBundle(bundle, p.change ? &*p.change : nullptr);
  bool change_notes = false;
  if (!p.data_changes.empty()) {
    assistant::ChangesResolved cr = work.ResolveChangeReferences(
        after.get(), std::move(p.data_changes), lister, people);
    p.data_changes = std::move(cr.changes);
    // The notes go out of scope with this block, so whether there were any is kept for the message
    // below.
    change_notes = !cr.notes.empty();
    for (std::string& n : cr.notes) p.warnings.push_back(std::move(n));
  }
  assistant::PendingResolved pending;
  // Records the asker may not write are never offered for change (the apply
  // checks each one again).
  if (!p.data_changes.empty()) {
    // Only the collections being changed are narrowed to writable records; the others stay whole
    // for finding titles.
    std::set<std::string, std::less<>> changed;
    for (const assistant::DataChange& c : p.data_changes)
      changed.insert(c.document_type);
    pending = work.ResolveDataChanges(
        after.get(), p.data_changes,
        WritableRecordListerFor(app, std::move(changed)));
  }

  // Data alone also needs a card to be applied from, so one is started with just the summary. If
  // there is neither a design change, a valid row nor a record change, no card is made.
  if (!card && (!rows.empty() || !p.data_changes.empty()))
    card = json::Object{{"summary", json::Value(p.summary)}};
  if (card) {
    if (!rows.empty()) {
      json::Value preview = work.DataPreview(rows);
      // Runs on the finished preview, with the new rows' own titles at hand, since rows may refer
      // to one another before any of them has an id in the store.
      work.LabelPreviewReferences(
          bundle.get(), preview,
          work.SiblingTitles(bundle.get(), rows, titles));
      card->Set("addData", std::move(preview));
    }
    if (!p.data_changes.empty()) {
      assistant::PreviewLookups lookups;
      lookups.title_of = titles;
      lookups.name_of = people.name_of;
      // Answers -1 for a count that is withheld or could not be read, so 0 keeps its meaning of no
      // records.
      lookups.count_of = [&app, &after](std::string_view type) -> int64_t {
        // Records the asker may not see are never counted for them.
        const design::Form* form = after ? after->FormFor(type) : nullptr;
        if (form != nullptr && design::HasAccessRules(*form)) return -1;
        auto n = documents::CountLiveOfType(*app.db, type);
        return n ? *n : -1;
      };
      json::Value preview = work.ChangePreview(after.get(), pending.pending,
                                               pending.too_many, lookups);
      // Tells the page that the change touches no record, as opposed to touching too many. With
      // `already` at 3 the preview gets "none": true and "already": 3; at 0 the second key is left
      // out.
      if (pending.pending.empty() && pending.too_many.empty() &&
          preview.is_object()) {
        preview.as_object().Set("none", json::Value(true));
        if (pending.already > 0)
          preview.as_object().Set("already", json::Value(pending.already));
      }
      card->Set("changeData", std::move(preview));
    }
    if (!p.bullets.empty()) card->Set("bullets", TextList(p.bullets));
    if (!p.warnings.empty()) card->Set("warnings", TextList(p.warnings));
    if (!p.security_impact.empty())
      card->Set("securityImpact", json::Value(p.security_impact));
    out.proposal = json::Value(std::move(*card));
    out.proposal_id = p.id;
    // Moved out only now, because the previews above were built from these same rows and changes.
    out.data_rows = std::move(rows);
    out.data_changes = std::move(pending.pending);
    return out;
  }
  // Reached only when no card was made, so `rows` and p.data_changes are both empty here. The
  // reasons are put into the message, as there is no card to carry them.
  std::vector<std::string> list;
  if (!p.security_impact.empty()) list.push_back(p.security_impact);
  if (change_notes && p.data_changes.empty())
    out.message = "I couldn't make that change:";
  for (const std::string& w : p.warnings) list.push_back(w);
  // The general explanation is added only when there were no specific notes. The notes' texts were
  // moved into the warnings, but the vector keeps its length, so empty() still answers correctly.
  if (asked_for_rows && resolved.notes.empty())
    list.emplace_back(kNoValidRecords);
  if (!list.empty()) {
    // Trimming removes the leading blank line when the model's message was empty.
    out.message =
        std::string(assistant::Trim(out.message + "\n\n" + JoinLines(list)));
  }
  return out;
}

namespace {

// Whether a language model stands behind the backend now.
bool ModelBehind(assistant::Backend& backend) {
  // The offline rules are no model. A relay counts when its local backend is one, found by asking
  // again, or when the server has one. Any other backend is taken to be a model.
  if (dynamic_cast<assistant::RuleBackend*>(&backend) != nullptr) return false;
  if (auto* relay = dynamic_cast<HostedAssistantBackend*>(&backend))
    return ModelBehind(relay->local()) || relay->ServerModel();
  return true;
}

}  // namespace

bool EngineAssistant::Offline() {
  // A light backend is enough to count as online, whatever stands behind the main one.
  if (engine_.light() != nullptr) return false;
  return !ModelBehind(engine_.backend());
}

// There is no app to describe yet, so the caller supplies the workflow context itself.
base::Result<assistant::NewAppProposal> EngineAssistant::ProposeNewApp(
    const base::CancelToken& cancel, std::string_view message,
    const assistant::WorkflowContext& wctx) {
  return engine_.ProposeNewApp(cancel, message, wctx);
}

base::Result<assistant::NewAppProposal> EngineAssistant::ProposeNewAppStream(
    const base::CancelToken& cancel, std::string_view message,
    const assistant::TextCallback& on_text,
    const assistant::WorkflowContext& wctx) {
  return engine_.ProposeNewAppStream(cancel, message, on_text, wctx);
}

bool EngineAssistant::CompilesWorkflows() const {
  // Both must hold: the engine supports compiling, and a model is there now. The second can change
  // between calls, as a relay asks about its server each time.
  return engine_.CompilesWorkflows() && ModelBehind(*backend_);
}

base::Result<json::Value> EngineAssistant::CompileWorkflows(
    const base::CancelToken& cancel, App& app, std::string_view sentence,
    const std::optional<json::Object>& existing, std::string_view tz) {
  assistant::AssistantContext ctx = BuildAssistantContext(app);
  ctx.workflow = WorkflowContextFor(app, tz);
  // Uses compiler_ rather than engine_, so that behind a relay the sentence is not answered by the
  // offline rules.
  return compiler_.ProposeWorkflows(cancel, sentence, existing, ctx);
}

// Runs one chat request and keeps what it proposes under an id, so that a later apply can find it.
// An error from the assistant returns at once and stores nothing.
base::Result<AssistantReply> ProposeAndStore(
    AssistantHost& host, const AssistantCall& call, App& app,
    std::string_view message, const std::vector<AssistantTurn>& turns) {
  std::shared_ptr<Assistant> assistant = host.CurrentAssistant();
  // Read before the assistant is asked: a design change made while the model is writing then
  // differs from the stored base. If the revisions cannot be read, an empty set is stored.
  design::BaseRevisions base =
      DesignRevisions(app).value_or(design::BaseRevisions());
  ORVANE_ASSIGN_OR_RETURN(AssistantReply reply,
                          assistant->Propose(call, app, message, turns));
  if (!reply.proposal.is_null() || !reply.data_rows.empty() ||
      !reply.data_changes.empty()) {
    // A proposal without an id gets one here, so the page and the store know it by the same id.
    if (reply.proposal_id.empty()) reply.proposal_id = base::NewUUID();
    StoredProposal sp;
    sp.app_uuid = app.uuid;
    // Copied rather than moved, because the caller still gets the whole reply.
    sp.proposal = reply.proposal;
    sp.data = reply.data_rows;
    sp.changes = reply.data_changes;
    sp.base = std::move(base);
    host.Proposals().Put(reply.proposal_id, std::move(sp));
  }
  return reply;
}

}  // namespace orvane::runtime
