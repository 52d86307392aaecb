/*
 * Carries out a definition's steps in order and reports what became of each. Execute builds one
 * template context and takes a step through calcs, substitution, the condition, the missing-target
 * check and the hosted-only check before it reaches the record steps, the action sink, the
 * language model or FanOut. Query results and AI answers go into the context's tables, where the
 * tokens of later steps find them, so the order of steps matters. Nothing here undoes what earlier
 * steps wrote or queued when a later one fails.
 */
#include "workflows/execute.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "base/uuid.h"
#include "design/values.h"
#include "model/json_codec.h"
#include "pdf/value_text.h"
#include "workflows/calc.h"
#include "workflows/conditions.h"
#include "workflows/dryrun.h"
#include "workflows/tokens.h"
#include "workflows/values.h"

namespace orvane::workflows {
namespace {

// The parameter whose unresolved token is kept: Execute looks for a token left in "doc" to skip
// the step and to word the note.
const std::set<std::string, std::less<>> kKeepDoc = {"doc"};

// An absent key and a value that is not text both read as "", so callers treat a number under "as"
// like no name at all.
std::string TextOf(const json::Object& o, std::string_view key) {
  const json::Value* v = o.Find(key);
  return v != nullptr && v->is_string() ? v->as_string() : "";
}

bool TrueAt(const json::Object& o, std::string_view key) {
  const json::Value* v = o.Find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

std::string Records(size_t n) {
  return n == 1 ? "1 record" : fmt::format("{} records", n);
}

base::Error StepFailure(std::string msg) {
  return base::Error(base::ErrorKind::kInvalidArgument, std::move(msg));
}

// A substituted parameter object, with the cap on its texts.
base::Result<json::Object> Substituted(const json::Object& p,
                                       const TemplateContext& ctx) {
  // Works on a copy, so the step's raw parameters stay intact for FanOut, which substitutes them
  // again for each record.
  json::Value s = SubstituteValue(json::Value(p), ctx);
  json::Object out = std::move(s.as_object());
  // FanOut and Execute hand the raw "calcs" to SetNamedCalcs themselves. Dropped here, they
  // neither count towards the text cap nor end up in an action's payload.
  out.Erase("calcs");
  BlankUnresolvedRecordValues(out, kKeepDoc);
  // Measured after substitution, since a short template can grow past the cap: two tokens of
  // 524,298 bytes each make 1,048,596, over the limit of 1,048,576. A text of exactly the limit
  // passes.
  if (size_t n = LongestText(json::Value(out)); n > kMaxStepTextBytes) {
    return base::Fail(base::ErrorKind::kTooLarge,
                      fmt::format("a parameter's text of {} bytes is over the "
                                  "{}-byte limit",
                                  n, kMaxStepTextBytes));
  }
  return out;
}

std::string MissingTargetNote(std::string_view target) {
  if (auto m = FindToken(target)) {
    // A leftover {{query.late.first.uuid}} splits into "query", "late" and so on, and the note
    // names "late". A path such as doc.uuid gets the general wording below.
    std::vector<std::string_view> parts = SplitPath(m->path);
    if (parts.size() >= 2 && parts[0] == "query") {
      return "\"" + std::string(parts[1]) +
             "\" found no records, so there was nothing to act on";
    }
  }
  return "the record it points at was not found, so there was nothing to act "
         "on";
}

bool HostedOnlyStep(const std::string& op, const json::Object& raw) {
  if (InTable(kHostedOnlyOps, op)) return true;
  // A notification is hosted-only just when its raw "to" holds text: {"to":"user:x"} waits for the
  // host, one without "to" runs anywhere. As the raw text is tested, a token that would resolve to
  // nothing still counts as an addressee.
  if (op != "notify_user") return false;
  const json::Value* to = raw.Find("to");
  return to != nullptr && to->is_string() && !IsBlank(to->as_string());
}

std::string ActionNote(std::string_view op) {
  if (op == "send_email") return "email queued";
  if (op == "notify_user") return "notification queued";
  if (op == "call_webhook") return "webhook queued";
  if (op == "generate_pdf") return "PDF queued";
  return "";
}

// For a PDF's fields: a field written as one token shows its value the way a
// person reads it (money, numbers with unit, dates, choice labels).
void PrintFields(const json::Object& raw, json::Object& s,
                 const TemplateContext& ctx) {
  const json::Value* fields = raw.Find("fields");
  json::Value* out = s.Find("fields");
  if (fields == nullptr || !fields->is_object() || out == nullptr ||
      !out->is_object())
    return;
  for (const auto& [label, text] : fields->as_object()) {
    if (!text.is_string()) continue;
    // The raw text tells which field the token names; the substituted copy holds just its value by
    // now. Mixed text such as "w {{doc.payload.weight}}" is not one whole token and keeps its
    // plain substitution.
    auto path = WholeToken(text.as_string());
    json::Value* value = out->as_object().Find(label);
    if (!path || value == nullptr) continue;
    FieldRef f = FieldAt(ctx, *path);
    // Without a form field behind the path there is nothing to format by, so the substituted value
    // stays.
    if (!f) continue;
    *value = json::Value(pdf::FieldValueString(f.field, value));
  }
}

base::Status EnqueueAction(const RunState& run, const std::string& op,
                           const json::Object& raw, json::Object s,
                           std::string_view key, const TemplateContext& ctx) {
  if (op == "generate_pdf") PrintFields(raw, s, ctx);
  if (run.env->actions == nullptr) {
    return base::Fail(StepFailure(op + ": no action sink configured"));
  }
  // The flag is set here and nowhere else. A value the definition put there is dropped for all
  // actions, so a true that reaches the sink means the raw "to" was one doc.payload token.
  s.Erase("toFromRecord");
  if (op == "send_email") {
    // Judged on the raw parameter, because the substituted address no longer shows where it came
    // from.
    const json::Value* to = raw.Find("to");
    if (to != nullptr && to->is_string() && IsRecordFieldToken(to->as_string()))
      s.Set("toFromRecord", json::Value(true));
    if (json::Value* t = s.Find("to");
        t != nullptr && t->is_string() && IsPersonText(t->as_string())) {
      const bool group = t->as_string().starts_with("group:");
      // Turns a person or group into addresses through the template resolver: a throwaway record
      // holds the text under payload "to", and the path ending in email or emails is resolved
      // against it. "user:ann" becomes one address, "group:g" an array of them. The probe is a
      // copy, so the caller's context keeps its own record.
      TemplateContext probe = ctx;
      auto doc = std::make_shared<model::Document>();
      doc->payload.emplace();
      doc->payload->Set("to", *t);
      probe.doc = doc;
      auto found = Resolve(
          probe, group ? "doc.payload.to.emails" : "doc.payload.to.email");
      // When nothing resolves, the person or group text goes out as it stands.
      if (found) *t = std::move(*found);
    }
  }
  ExternalAction a;
  // The uuid is new on each call. What stays the same when a run is repeated under its run key is
  // the idempotency key.
  a.uuid = base::NewUUID();
  a.kind = op;
  a.payload = std::move(s);
  a.idempotency_key = std::string(key);
  return run.env->actions->Enqueue(a);
}

// The language-model step. Gives the note.
base::Result<std::string> ExecAskAI(const RunState& run, json::Object s,
                                    int index, TemplateContext& ctx) {
  std::string name = TextOf(s, "as");
  // The name under which later steps read the answer, so {{ai.answer}} works when the step gives
  // no "as".
  if (name.empty()) name = "answer";
  std::vector<std::string> options = StringList(s.Find("options"));
  // A rehearsal returns before the model, the sink and the field write. It still fills the table,
  // so that later tokens find some text under the name.
  if (run.env->dry_run) {
    ctx.tables->ai[name] = "(AI answer)";
    std::string note = "would ask AI; the answer is not known in a rehearsal";
    if (!options.empty()) {
      note += " \xE2\x80\x94 it would be one of ";
      for (size_t i = 0; i < options.size(); ++i) {
        if (i > 0) note += " / ";
        note += options[i];
      }
    }
    return note;
  }
  // With no model at hand the question itself is queued and the step ends with an empty note. The
  // ai table is not filled on this path, and "field" is not written here.
  if (!run.env->ask_ai) {
    if (run.env->actions == nullptr)
      return base::Fail(StepFailure("ask_ai: no action sink configured"));
    ExternalAction a;
    a.uuid = base::NewUUID();
    a.kind = "ask_ai";
    a.payload = std::move(s);
    a.idempotency_key = fmt::format("{}:{}", run.run_key, index);
    ORVANE_RETURN_IF_ERROR(run.env->actions->Enqueue(a));
    return std::string();
  }
  std::string prompt(TrimBlank(Stringify(s.Find("prompt"))));
  if (prompt.empty())
    return base::Fail(StepFailure("ask_ai: no prompt (params.prompt)"));
  auto answer = run.env->ask_ai(prompt, options, ToInt(s.Find("maxTokens")));
  if (!answer) return base::Fail(std::move(answer).error().Wrap("ask_ai"));
  std::string taken(TrimBlank(*answer));
  if (!options.empty()) {
    // Compared trimmed and in lower case, and then the option's own spelling is taken: "  YES "
    // against yes and no becomes "yes". A reply such as "maybe" fails the step before the table or
    // the record changes. Without options the trimmed reply is taken as it is.
    const std::string folded = design::LowerText(taken);
    const std::string* match = nullptr;
    for (const std::string& o : options) {
      if (design::LowerText(o) == folded) {
        match = &o;
        break;
      }
    }
    if (match == nullptr) {
      return base::Fail(StepFailure("ask_ai: the answer " + base::Quote(taken) +
                                    " is not one of the allowed options"));
    }
    taken = *match;
  }
  ctx.tables->ai[name] = taken;
  std::string note = "AI answered " + base::Quote(taken);
  std::string field = TextOf(s, "field");
  if (!field.empty()) {
    std::string target = TextOf(s, "doc");
    // The step's own "doc" comes first, then the context's record. A run started without a record
    // must therefore name one here.
    if (target.empty() && ctx.doc != nullptr) target = ctx.doc->uuid;
    if (target.empty()) {
      return base::Fail(StepFailure(
          "ask_ai: a field to write into needs a record (params.doc)"));
    }
    // The write goes through the same record step as update_document, under a record step's key.
    json::Object change;
    change.Set("doc", json::Value(target));
    change.Set("set", json::Value(json::Object{{field, json::Value(taken)}}));
    ORVANE_RETURN_IF_ERROR(ExecUpdateDocument(
        run, change, fmt::format("{}:step:{}", run.run_key, index), ctx.doc));
  }
  return note;
}

// One step with "forEach": a round per record of the named result. Gives the
// note.
base::Result<std::string> FanOut(const RunState& run, const Step& step,
                                 int index, TemplateContext& ctx,
                                 std::string_view verb) {
  const std::string name = TextOf(step.params, "forEach");
  // A name that no earlier query saved is an error. A query that found nothing is a valid list: no
  // rounds run and the note reads "updated 0 records".
  auto it = ctx.tables->queries.find(name);
  if (it == ctx.tables->queries.end()) {
    return base::Fail(
        StepFailure("no earlier query named " + base::Quote(name)));
  }
  // The rounds may run queries of their own that replace the saved result;
  // they walk the list as it was when the step began.
  const std::vector<model::Document> records = it->second;
  size_t done = 0, skipped = 0;
  for (const model::Document& r : records) {
    // Each round gets its own copy of the context, in which doc is the round's record, so
    // {{doc.title}} means that record and the round's calcs do not carry over into the next.
    TemplateContext round = ctx;
    auto doc = std::make_shared<const model::Document>(r);
    round.doc = doc;
    auto fail = [&](base::Error e) {
      return base::Fail(std::move(e).Wrap(TitleOrUntitled(r.title)));
    };
    // Must follow the change of doc, which the calcs may read, and come before the substitution,
    // which may use the calcs.
    if (auto st = round.SetNamedCalcs(step.params.Find("calcs")); !st)
      return fail(std::move(st).error());
    auto s = Substituted(step.params, round);
    if (!s) return fail(std::move(s).error());
    // forEach and onlyIf steer the round. Both are taken out so that they do not travel in a
    // queued action's payload.
    s->Erase("forEach");
    // Gives null when all conditions hold, otherwise the first that does not. An error is neither:
    // it ends the step, while an unmet condition just skips this record.
    auto unmet = FirstUnmet(s->Find("onlyIf"), round, round.Now());
    if (!unmet) return base::Fail(std::move(unmet).error());
    s->Erase("onlyIf");
    if (*unmet != nullptr) {
      ++skipped;
      continue;
    }
    // Built from the record's uuid, not its place in the list, so a repeated run gives a record
    // the same key even when the query returns another order.
    const std::string key = fmt::format("{}:{}:{}", run.run_key, index, r.uuid);
    base::Status st;
    if (step.op == "create_document") {
      // The trigger is still the event's record. The round's record has its effect through the
      // tokens already substituted into the parameters.
      st = ExecCreateDocument(run, *s, key, run.event->doc);
    } else if (step.op == "update_document") {
      // The round decides the target, so a "doc" given in the parameters is overwritten.
      s->Set("doc", json::Value(r.uuid));
      st = ExecUpdateDocument(run, *s, key, doc);
    } else {
      st = EnqueueAction(run, step.op, step.params, std::move(*s), key, round);
    }
    // Ends the whole step at the first failing round. Earlier rounds stay written or queued, and
    // the message begins with the title of the record that failed.
    if (!st) return fail(std::move(st).error());
    ++done;
  }
  std::string note = std::string(verb) + " " + Records(done);
  if (skipped > 0)
    note += fmt::format(" ({} skipped: condition did not hold)", skipped);
  return note;
}

}  // namespace

json::Value StepResult::ToJSON() const {
  json::Object o;
  o.Set("index", json::Value(index));
  o.Set("op", json::Value(op));
  o.Set("status", json::Value(status));
  // Empty texts are left out; StepResultFromJSON reads a missing key as empty, so the result comes
  // back the same.
  if (!note.empty()) o.Set("note", json::Value(note));
  if (!error.empty()) o.Set("error", json::Value(error));
  return json::Value(std::move(o));
}

base::Result<StepResult> StepResultFromJSON(const json::Value& v) {
  // Being no object is the sole shape error. A text of the wrong type reads as empty and a missing
  // index stays 0.
  if (!v.is_object())
    return base::Fail(base::ErrorKind::kInvalidArgument, "step: not an object");
  StepResult r;
  if (const json::Value* i = v.Find("index"))
    r.index = static_cast<int>(ToInt(i));
  auto text = [&](std::string_view k) {
    const json::Value* x = v.Find(k);
    return x != nullptr && x->is_string() ? x->as_string() : std::string();
  };
  r.op = text("op");
  r.status = text("status");
  r.note = text("note");
  r.error = text("error");
  return r;
}

json::Value Execution::ToJSON() const {
  json::Object o;
  o.Set("uuid", json::Value(uuid));
  o.Set("workflowUuid", json::Value(workflow_uuid));
  o.Set("status", json::Value(status));
  o.Set("startedAt", json::Value(started_at));
  o.Set("finishedAt", json::Value(finished_at));
  json::Array s;
  for (const StepResult& r : steps) s.push_back(r.ToJSON());
  o.Set("steps", json::Value(std::move(s)));
  if (!error.empty()) o.Set("error", json::Value(error));
  return json::Value(std::move(o));
}

// Counts bytes, not characters, at any depth: ["ab",{"k":"abcd"}] gives 4. Object keys are not
// measured, and numbers, booleans and null count as 0.
size_t LongestText(const json::Value& v) {
  if (v.is_string()) return v.as_string().size();
  size_t n = 0;
  if (v.is_array()) {
    for (const json::Value& e : v.as_array()) n = std::max(n, LongestText(e));
  } else if (v.is_object()) {
    for (const auto& [k, e] : v.as_object()) n = std::max(n, LongestText(e));
  }
  return n;
}

bool IsRecordFieldToken(std::string_view text) {
  auto path = WholeToken(TrimBlank(text));
  // True for " {{doc.payload.contact}} ", false for {{doc.title}} and for a token with other text
  // beside it.
  return path && path->starts_with("doc.payload.");
}

base::Result<model::Document> DecodeSnapshot(std::string_view bytes) {
  auto v = json::Parse(bytes);
  if (!v) return base::Fail(std::move(v).error().Wrap("decode snapshot"));
  auto d = model::DocumentFromJson(*v);
  if (!d) return base::Fail(std::move(d).error().Wrap("decode snapshot"));
  return d;
}

RunOutcome Execute(const Definition* def, const Env& env_in,
                   const RunEvent& ev) {
  RunOutcome out;
  // These two failures come before there is an execution, so the outcome carries a status alone. A
  // failing step gives both.
  if (def == nullptr) {
    out.status = base::Fail(base::ErrorKind::kInvalidArgument,
                            "execute: nil definition");
    return out;
  }
  if (env_in.docs == nullptr) {
    out.status = base::Fail(base::ErrorKind::kInvalidArgument,
                            "execute: env.Docs is required");
    return out;
  }
  // Copied because the definition's time zone may fill in a missing location. The run and the
  // context point at this copy. A location the caller set wins, and a zone that cannot be found
  // leaves it null.
  Env env = env_in;
  if (env.location == nullptr && !def->tz.empty()) {
    if (auto z = design::LocateZone(def->tz)) env.location = *z;
  }
  RunState run;
  run.def = def;
  run.env = &env;
  run.event = &ev;
  run.actor = ActorIdentity(ev.actor);
  // Without a run key the run's uuid takes its place. If that is new as well, a repeat shares no
  // keys with this run and its records and actions are made anew.
  const std::string run_uuid =
      ev.run_uuid.empty() ? base::NewUUID() : ev.run_uuid;
  run.run_key = ev.run_key.empty() ? run_uuid : ev.run_key;

  Execution exec;
  exec.uuid = run_uuid;
  exec.workflow_uuid = def->uuid;
  exec.started_at = env.Now();

  TemplateContext ctx;
  ctx.doc = ev.doc;
  ctx.prev = ev.prev;
  ctx.actor = run.actor;
  ctx.env = &env;

  for (size_t i = 0; i < def->steps.size(); ++i) {
    const Step& step = def->steps[i];
    const int index = static_cast<int>(i);
    StepResult res;
    res.index = index;
    res.op = step.op;
    res.status = "ok";
    // Closes the run at this step and gives the finished outcome, so its result has to be returned
    // at once. The execution's error reads "step 0 (create_document): ...", while the status also
    // names the workflow.
    auto fail_step = [&](const base::Error& err) {
      res.status = "failed";
      res.error = err.message();
      exec.steps.push_back(res);
      exec.status = "failed";
      exec.error =
          fmt::format("step {} ({}): {}", index, step.op, err.message());
      exec.finished_at = env.Now();
      out.execution = exec;
      out.status = base::Fail(err.Wrap(
          fmt::format("workflow {} step {} ({})", def->uuid, index, step.op)));
      return out;
    };
    const std::string for_each = TextOf(step.params, "forEach");
    if (for_each.empty()) {
      if (auto st = ctx.SetNamedCalcs(step.params.Find("calcs")); !st)
        return fail_step(st.error());
    } else {
      // A fan-out evaluates its calcs per round. Clearing them keeps those of the step before out
      // of the substitution below.
      ctx.calcs = nullptr;
    }
    auto subst = Substituted(step.params, ctx);
    if (!subst) return fail_step(subst.error());
    json::Object& s = *subst;
    std::string rehearsal_note;
    if (for_each.empty()) {
      const json::Value* rows = s.Find("onlyIf");
      json::Value kept;
      // When a rehearsal has no previous revision, the rows to check come from WithoutPrevRows,
      // with a note that replaces the step's own if the step goes through. kept is declared
      // outside the branch because rows points to it until FirstUnmet is done.
      if (env.dry_run && ctx.prev == nullptr && rows != nullptr) {
        PrevRows pr = WithoutPrevRows(step.params.Find("onlyIf"), *rows, ctx);
        kept = std::move(pr.rows);
        rehearsal_note = std::move(pr.note);
        rows = &kept;
      }
      auto unmet = FirstUnmet(rows, ctx, ctx.Now());
      if (!unmet) return fail_step(unmet.error());
      // A skip is no failure: the loop goes on, and later steps run as usual.
      if (*unmet != nullptr) {
        res.status = "skipped";
        res.note = "its condition did not hold";
        res.unmet = *unmet;
        exec.steps.push_back(std::move(res));
        continue;
      }
    }
    s.Erase("onlyIf");
    // A token still in "doc" after substitution led to no record, so the step is skipped instead
    // of failing on a bad uuid. Fan-outs are passed over, since their rounds set the target of an
    // update themselves.
    if (for_each.empty()) {
      const json::Value* target = s.Find("doc");
      if (target != nullptr && target->is_string() &&
          FindToken(target->as_string())) {
        res.status = "skipped";
        res.note = MissingTargetNote(target->as_string());
        exec.steps.push_back(std::move(res));
        continue;
      }
    }
    const bool action_op =
        step.op == "notify_user" || step.op == "send_email" ||
        step.op == "call_webhook" || step.op == "generate_pdf";
    // Comes after the condition and the target, so their notes win over this one. Record steps and
    // queries are not asked and run wherever Execute does.
    if ((action_op || step.op == "ask_ai") &&
        HostedOnlyStep(step.op, step.params) && !env.hosted) {
      res.status = "skipped";
      res.note = "hosted-only operation: runs once on the server";
      exec.steps.push_back(std::move(res));
      continue;
    }
    if (step.op == "create_document" || step.op == "update_document" ||
        action_op) {
      if (!for_each.empty()) {
        std::string_view verb = step.op == "create_document"   ? "created"
                                : step.op == "update_document" ? "updated"
                                                               : "queued for";
        auto note = FanOut(run, step, index, ctx, verb);
        if (!note) return fail_step(note.error());
        res.note = std::move(*note);
      } else if (step.op == "create_document") {
        // Record steps are keyed "key:step:0" and actions "key:0". The new record's uuid is
        // derived from this text, so another format would make a repeated run create second
        // records.
        auto st = ExecCreateDocument(
            run, s, fmt::format("{}:step:{}", run.run_key, index), ev.doc);
        if (!st) return fail_step(st.error());
        res.note = "created a record";
      } else if (step.op == "update_document") {
        auto st = ExecUpdateDocument(
            run, s, fmt::format("{}:step:{}", run.run_key, index), ctx.doc);
        if (!st) return fail_step(st.error());
        res.note = TrueAt(s, "delete")    ? "moved a record to the trash"
                   : TrueAt(s, "restore") ? "restored a record"
                                          : "updated a record";
      } else {
        // The raw parameters go along because PDF fields and the toFromRecord flag depend on the
        // tokens as written. s is given away here, so the note is made from the op alone.
        auto st = EnqueueAction(run, step.op, step.params, std::move(s),
                                fmt::format("{}:{}", run.run_key, index), ctx);
        if (!st) return fail_step(st.error());
        res.note = ActionNote(step.op);
      }
    } else if (step.op == "query_documents") {
      auto n = ExecQueryDocuments(run, s, ctx);
      if (!n) return fail_step(n.error());
      res.note = "found " + Records(*n);
    } else if (step.op == "ask_ai") {
      auto note = ExecAskAI(run, std::move(s), index, ctx);
      if (!note) return fail_step(note.error());
      res.note = std::move(*note);
    } else {
      // Reached when the step was not skipped before. The error keeps its mark through the
      // wrapping in fail_step, so IsUnknownOperation works on the outcome's status.
      return fail_step(UnknownOperation(base::Quote(step.op)));
    }
    if (!rehearsal_note.empty()) res.note = rehearsal_note;
    exec.steps.push_back(std::move(res));
  }
  // Skipped steps do not count against the run; one whose steps were all skipped succeeds too.
  exec.status = "succeeded";
  exec.finished_at = env.Now();
  out.execution = std::move(exec);
  return out;
}

}  // namespace orvane::workflows
