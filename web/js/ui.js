// The kit every screen draws with, one module per job under kit/; screens
// import it from here. Text given to `h` always becomes a text node: stored
// text (record values, names, file names) never turns into markup. Rich text
// enters the page only through sanitizeRichText.
export * from "./kit/avatars.js";
export * from "./kit/dialogs.js";
export * from "./kit/elements.js";
export * from "./kit/emphasis.js";
export * from "./kit/errors.js";
export * from "./kit/files.js";
export * from "./kit/format.js";
export * from "./kit/icons.js";
export * from "./kit/keys.js";
export * from "./kit/loading.js";
export * from "./kit/notices.js";
export * from "./kit/popovers.js";
export * from "./kit/sanitize.js";
export * from "./kit/staledesign.js";
export * from "./kit/vendor.js";
export * from "./kit/wording.js";
