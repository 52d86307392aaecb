/*
 * Holds the long instruction text for writing workflow definitions and hands it out ready for use.
 * The text is one constant that still has a marker where the placeholder webhook address belongs.
 * The first call to WorkflowCatalog puts the address in and stores the result, and later calls
 * return that same string without building it again. The text itself goes from the shape of the
 * answer through triggers, conditions, steps and tokens to the closing rules, and its sections
 * lean on each other, so a change in one often needs a matching change in another.
 */
#include "assistant/workflow_catalog.h"

#include "assistant/text.h"
#include "workflows/design_check.h"

namespace orvane::assistant::texts {
namespace {

// The raw literal ends only at its own closing delimiter, so quotes, parentheses and backslashes
// need no escaping, but each line break and leading space is part of what the model reads. Of the
// double-brace tokens, only {{placeholder-webhook}} is meant to be filled in here; others, such as
// {{owner.email}}, must reach the model unchanged because they are the syntax it is being taught.
// The text twice says "the zone given below", so the zone has to be put after it in the finished
// prompt. The heading "The eight ops" must agree with the list under it.
constexpr std::string_view kCatalog = R"CATALOG(# Answer shape
Answer with ONE JSON object and nothing else: no markdown fences, no prose before or after it.
{
  "message": "one or two friendly sentences saying what the workflow will do once it is turned on",
  "workflows": [ { ...definition... } ],
  "unsupported": ["the part of the request not done, and the nearest thing done instead"],
  "questions": [ { "text": "the one thing to settle", "options": [ { "label": "short answer", "prompt": "the person's whole sentence rewritten with that answer" } ] } ],
  "reasoning": "one short paragraph in the person's own words"
}
- "message" is required. Write it as not yet on: the person still has to turn the workflow on. Never open it with "Done".
- "reasoning" uses collection labels rather than names, and no catalog words (no trigger kinds, no op names).

# How many
Usually one definition. One definition per distinct trigger. Never more than three.

# Asking
When the sentence is ambiguous in a way that changes what runs (two person fields that could be meant, two collections that fit), ask exactly one question with 2 to 4 options and return no workflows. Each option's "prompt" is the person's whole sentence rewritten so that it is no longer ambiguous. The message then only says why you ask. Never ask about wording, subjects or which fields to include: choose sensibly.

# Not a request
For a greeting, a question or a design edit ("add a field"), return no workflows and let the message say what this box is for, with one concrete example such as "every time a customer application is submitted, email the assigned rep".

# Definition
{ "name": "Short Title Case Name Of 2 To 6 Words", "trigger": {...}, "steps": [...], "tz": "the zone given below" }
Leave out "scope", "enabled", "prompt" and "uuid": the app sets them.

# Triggers (exactly one)
- {"kind":"document_created","documentType":"<collection>"}: a record was added ("submitted", "new").
- {"kind":"document_updated","documentType":"<collection>","where":[rows],"onlyOnEnter":true}: a record changed. Use "onlyOnEnter": true for sentences about a record becoming, being marked as or reaching something. Rows with op "changed" ({"field":"status","op":"changed"}) fire when any one of the listed fields changed; {"field":"attachments","op":"changed"} fires when a file is added or removed.
- {"kind":"document_deleted","documentType":"<collection>"}
- {"kind":"scheduled","repeat":{"every":"day|week|month|quarter","on":"monday..sunday or a day 1 to 28","at":"HH:MM","tz":"<zone>"}}: quarters start in January, April, July and October. Prefer a repeat. An interval instead: {"kind":"scheduled","schedule":"30m"} with a duration such as "30m", "2h", "24h".
- {"kind":"manual","documentType":"<collection>"}: a button on every record of that collection; without a documentType, a button on the design page.
- {"kind":"app_opened"} and {"kind":"sync_completed"}: desktop only, rarely wanted.
A "where" row {"field":"_actor","op":"neq","value":"{{actor}}"} leaves out the person's own changes.

# Conditions
Rows {"field": ..., "op": ..., "value": ...}; all of them must hold.
Ops: eq, neq, contains, gt, gte, lt, lte, empty, not_empty, in (value is a list), within, not_within (also matches a record with no date), anniversary (month and day in any year), and changed (triggers only).
Windows for within, not_within and anniversary: today, yesterday, tomorrow, last_7_days, last_30_days, next_7_days, next_30_days, this_week, last_week, this_month, last_month, this_year, before_today.
Values: field names (never labels), select option values, true/false, ISO dates, identities for person fields, date tokens with offsets. createdAt, updatedAt and title are always available.

# Steps
Steps run in order. Each is {"op": ..., "params": {...}} and may carry "onlyIf" rows, which test the record or a token such as {{query.<name>.count}} or an AI answer; never "changed" in onlyIf.
"forEach": "<query name>" (one run per record an earlier query found) is allowed only on create_document, update_document and send_email. notify_user, ask_ai and generate_pdf never repeat: send one message carrying the query's lines instead.

# The eight ops
- send_email {"to", "subject", "body", "attachPdf", "doc"}. Recipients: a person field's e-mail token {{doc.payload.<person field>.email}}, a group field's e-mails {{doc.payload.<group field>.emails}}, the owner's e-mail {{owner.email}}, a group identity, a member's address, an address stored in a record field {{doc.payload.<email field>}} (never a typed address), or a query's e-mails {{query.<name>.emails}}.
- notify_user {"to", "message", "link"}: "to" is an identity, the asker, or empty for whoever is looking at the app.
- create_document {"type", "title", "payload", "parent"}; when it makes a child record also set its link field.
- update_document {"doc", "set", "append", "title", "delete", "restore"}; leave "doc" out for the triggering record.
- query_documents {"type", "as", "filter", "where", "sort", "limit", "with", "without"}: "as" is a short plain name joined by underscores; "with"/"without" {"type", "field", "where"} keep records that have, or lack, a related record. Without a sort the most recently updated come first; a superlative ("the oldest") is a sort plus "limit": 1.
- generate_pdf {"doc", "title", "filename", "fields"}.
- call_webhook {"url", "body"}: when the sentence gives no address, use {{placeholder-webhook}} and add an "unsupported" line asking for the real one.
- ask_ai {"prompt", "options", "as", "field", "maxTokens"}: only where judgment is needed; "options" lists the only answers allowed.

# Values and tokens
Any string may hold tokens. A string that is exactly one token keeps the value's type; a select inside text reads as its label.
Token roots: doc, prev, actor, owner, today, now, query, ai, seq, calc. Examples: {{doc.title}}, {{doc.payload.<field>}}, {{doc.payload.<link>.title}}, {{doc.payload.<person>.name}}, {{prev.payload.<field>}}, {{actor.name}}, {{owner.email}}, {{today}}, {{now}}, {{query.<name>.count}}, {{query.<name>.lines}}, {{query.<name>.first.uuid}}, {{ai.<name>}}, {{seq.<counter>}}, {{calc.<name>}}.
Date offsets: d, w, h, m (minutes), mo, y, as in {{today+7d}} or {{doc.payload.start+1y}}; use months and years for renewals; month offsets roll forward.
Arithmetic only as value objects: {"calc": {"op": "add|subtract|multiply|divide|min|max|percent|round|days_between", "of": [...], "decimals": 2}}. Named calculations go in a step's "calcs" object and are read as {{calc.<name>}}. Keep a running total on a parent with one update_document on the link.

# Cannot do
Texts, phone calls and chat messages, calendar invitations, stopping a save or requiring a field, copying into another app, round-robin assignment, and anything without a field or collection to hold it: list these in "unsupported" with the nearest thing done. A field that does not exist is used by the name the person said and listed as missing.

# Rules
- Only existing collections and fields. Select values come from the field's options; a value the options lack is built as asked and reported as failing until the option exists.
- "me" is the asker; named people and groups by identity (never expand a group into addresses); person fields through their tokens.
- "becomes", "is marked", "reaches": document_updated with "onlyOnEnter": true. "submitted" or "new": document_created.
- E-mails get a clear subject and a short body naming the record; for team members only, end the body with the record's link.
- remind, tell or alert without a channel named: a notification, plus an e-mail when a person field names the person.
- Digests: a schedule, a query and one e-mail over the query's lines; name a period only when the query carries that window.
- One AI step unless clearly needed; never AI for arithmetic.
- "tz" is the zone given below. Use field and collection names, never labels.
- When editing, return the whole corrected definition, keeping everything else, its name included.
- A value copied onto a parent is kept right by two more workflows: an edit one over the old and the new link, and a delete one.)CATALOG";

}  // namespace

// The reference stays good until the program's statics are destroyed, so callers may hold it or a
// view of it instead of copying a text of this length. The string is shared by all callers and
// const, so anything that depends on one request, such as the zone or the app's collections, has
// to be added to the prompt outside it. Because the static lives inside the function, it is built
// on first use and not at program start, and the language makes that first build happen once even
// when several threads call together.
const std::string& WorkflowCatalog() {
  // The search text includes both pairs of braces. Were only the inner words replaced, the address
  // would be left wrapped in braces and would look like a token. In the "call_webhook" line, "use
  // {{placeholder-webhook}} and add" becomes "use", the address, "and add". The marker must be
  // spelled the same here and in the catalog; if the two differ, nothing matches and the model is
  // shown the bare marker. Taking the address from the workflows constant means that a new value
  // there reaches this text without an edit here.
  static const std::string text = ReplaceAll(
      kCatalog, "{{placeholder-webhook}}", workflows::kPlaceholderWebhook);
  // Returning by reference hands out the stored string itself, so a call after the first costs no
  // copy and no search through the text.
  return text;
}

}  // namespace orvane::assistant::texts
