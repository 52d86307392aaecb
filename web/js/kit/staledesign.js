// A design save that someone else overtook: put to the person, who may
// replace the other version or keep it.
import { confirmModal } from "./dialogs.js";

let designWrite = (fn) => fn();
export function setDesignWriteWrapper(wrap) {
  designWrite = typeof wrap === "function" ? wrap : (fn) => fn();
}

export function isStaleDesignError(err) {
  return Boolean(err && err.status === 409 && err.body && Array.isArray(err.body.stale));
}

export function staleDesignNames(err) {
  const names = err && err.body && Array.isArray(err.body.names) ? err.body.names.filter(Boolean) : [];
  return names;
}

export function confirmOverwrite(subject, options = {}) {
  const who = String(subject ?? "");
  const message = options.message || `${who.charAt(0).toUpperCase()}${who.slice(1)} was saved somewhere else — another device, or another person — after you opened it. Saving now replaces their version with yours. Reload instead to see theirs; your unsaved edits here would be lost.`;
  return confirmModal("Someone else changed this", message, {
    danger: true, confirmLabel: "Replace theirs", cancelLabel: options.cancelLabel || "Cancel",
    dismissValue: Object.hasOwn(options, "dismissValue") ? options.dismissValue : false,
  });
}

export async function saveDesignChange(apply, baseRevisions, subject, options = {}) {
  try {
    await designWrite(() => apply(baseRevisions));
    return true;
  } catch (err) {
    if (!isStaleDesignError(err)) throw err;
    const names = staleDesignNames(err);
    const who = subject || (names.length ? names.map((n) => `“${n}”`).join(", ") : "this item");
    const ok = await confirmOverwrite(who, options);
    if (ok === null) return null;
    if (!ok) return false;
    await designWrite(() => apply(undefined));
    return true;
  }
}
