// The record page's rules for a save, pure: the payload the form sends, the
// problems that keep it from saving, and a stale save's own edits laid over
// the version that came first.
import { DISPLAY_ONLY, evalCondition, fieldLabel, isEmptyValue, looksLikeEmail, looksLikePhone, looksLikeUrl, matchesFormat, sameValue } from "../fields.js";
import { isNumberValue } from "../ui.js";

export function withFullStop(s) {
  const t = String(s ?? "").trim();
  return /[.!?…]$/.test(t) ? t : `${t}.`;
}

function quote(label) {
  return `“${label}”`;
}

// The payload the edit form holds: the stored one, each edited field that
// its condition does not hide set (or removed when empty).
export function collectPayload(stored, fields, values) {
  const out = JSON.parse(JSON.stringify(stored || {}));
  const probe = { ...out };
  for (const f of fields) if (Object.hasOwn(values, f.name)) probe[f.name] = values[f.name];
  for (const f of fields) {
    if (DISPLAY_ONLY.has(f.type) || !Object.hasOwn(values, f.name)) continue;
    if (!evalCondition(f.condition, probe, probe.title)) continue;
    const v = values[f.name];
    if (v === undefined || isEmptyValue(v)) delete out[f.name];
    else out[f.name] = v;
  }
  return out;
}

function boundText(n) {
  const x = Number(n);
  return Number.isFinite(x) ? String(x) : String(n);
}

// The problems of a payload about to be saved, by field name. `before` is
// the stored payload (empty for a new record), `changed` names the fields the
// person edited.
export function validatePayload(fields, payload, before, changed, isNew) {
  const problems = {};
  for (const f of fields) {
    if (DISPLAY_ONLY.has(f.type)) continue;
    if (!evalCondition(f.condition, payload, payload.title)) continue;
    const v = payload[f.name];
    const label = quote(fieldLabel(f));
    const edited = changed.has(f.name);
    if (f.type === "checkbox" && edited && !isEmptyValue(v) && typeof v !== "boolean") {
      problems[f.name] = `${label} needs a Yes or No before this record can be saved.`;
      continue;
    }
    if (isEmptyValue(v)) {
      if (f.required && (isNew || !isEmptyValue(before[f.name]))) problems[f.name] = `${label} is required.`;
      continue;
    }
    if (!edited) continue;
    const text = typeof v === "string" ? v.trim() : "";
    if (f.type === "email" && !looksLikeEmail(text)) problems[f.name] = `${label} is not a valid email address.`;
    else if (f.type === "url" && !looksLikeUrl(text)) problems[f.name] = `${label} is not a valid web address.`;
    else if (f.type === "phone" && !looksLikePhone(text)) problems[f.name] = `${label} is not a valid phone number.`;
    else if ((f.type === "number" || f.type === "currency") && !isNumberValue(v)) {
      problems[f.name] = `${label} must hold a number before this record can be saved.`;
    } else if (f.type === "text" && f.format && typeof v === "string" && !matchesFormat(f.format, text)) {
      problems[f.name] = `${label} must look like ${f.format} (# is a number, ? is a letter).`;
    } else if ((f.type === "number" || f.type === "currency") && f.min !== undefined && f.min !== null && Number(v) < Number(f.min)) {
      problems[f.name] = `${label} must be ${boundText(f.min)} or more.`;
    } else if ((f.type === "number" || f.type === "currency") && f.max !== undefined && f.max !== null && Number(v) > Number(f.max)) {
      problems[f.name] = `${label} must be ${boundText(f.max)} or less.`;
    }
  }
  return problems;
}

// The person's own edits since the form opened: each changed key with its
// value, each cleared key as null.
export function ownEdits(opened, now) {
  const out = {};
  const keys = new Set([...Object.keys(opened || {}), ...Object.keys(now || {})]);
  for (const k of keys) {
    const a = (opened || {})[k];
    const b = (now || {})[k];
    if (sameValue(a, b)) continue;
    out[k] = b === undefined ? null : b;
  }
  return out;
}

export function overlayEdits(payload, edits) {
  const out = JSON.parse(JSON.stringify(payload || {}));
  for (const [k, v] of Object.entries(edits || {})) {
    if (v === null) delete out[k];
    else out[k] = JSON.parse(JSON.stringify(v));
  }
  return out;
}
