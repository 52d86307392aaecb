// One value of a form field, shown and edited by the field's type, for every
// screen: the record page uses the full view and the editors, lists and cards
// the one-line form and the shared colours, the design screens the labels and
// widths. Stored values are outside input: they reach the page as text nodes,
// rich text only through the kit's sanitiser, and a value that no longer fits
// a retyped field is shown readably and sent back untouched. Screens import it
// from here; each job is a module of its own, and they import one another,
// never this one.
export * from "./fieldcolors.js";
export * from "./fielddisplay.js";
export * from "./fieldeditors.js";
export * from "./fieldlabels.js";
export * from "./fieldlinks.js";
export * from "./fieldvalues.js";
export * from "./showwhen.js";
