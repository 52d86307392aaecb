// The rich-text editor: Quill with the picture resizer, fed and read only
// through the kit's sanitiser, so nothing the allow-list refuses enters the
// editor or leaves it. The vendor scripts load after the first screen; until
// they arrive (or when they never do) a plain editable box stands in.
import { h, loadVendorScripts, plainText, sanitizeRichText } from "./ui.js";

const LOAD_WAIT_MS = 4000;
const TOOLBAR = [["bold", "italic", "underline"], [{ list: "ordered" }, { list: "bullet" }], ["link", "image"], ["clean"]];
const BUTTON_NAMES = {
  "ql-bold": "Bold", "ql-italic": "Italic", "ql-underline": "Underline", "ql-link": "Link",
  "ql-image": "Insert a picture", "ql-clean": "Clear formatting",
};

let registered = false;

// Resolves with window.Quill once the editor's scripts are there, or null
// after the wait. The page may already be fetching them.
export function loadQuill() {
  return loadVendorScripts(["quill.min.js", "quill-blot-formatter2.min.js"],
    () => (window.Quill && window.QuillBlotFormatter2 ? window.Quill : null), LOAD_WAIT_MS);
}

// Clean markup as text: the sanitiser's fragment serialised.
export function cleanHtml(html) {
  const holder = document.createElement("div");
  holder.appendChild(sanitizeRichText(html));
  return holder.innerHTML;
}

// HTML, or the empty text when the editor holds no text and no picture.
export function richValue(html) {
  const clean = cleanHtml(html);
  if (plainText(clean) === "" && !/<img\b/i.test(clean)) return "";
  return clean;
}

function register(Quill) {
  if (registered) return;
  registered = true;
  const mod = window.QuillBlotFormatter2;
  const BlotFormatter = mod && (mod.default || mod.BlotFormatter);
  if (BlotFormatter) Quill.register("modules/blotFormatter2", BlotFormatter);
}

function nameToolbar(root) {
  for (const b of root.querySelectorAll(".ql-toolbar button")) {
    const cls = [...b.classList].find((c) => c.startsWith("ql-"));
    let name = BUTTON_NAMES[cls];
    if (cls === "ql-list") name = b.value === "ordered" ? "Numbered list" : "Bulleted list";
    if (name) {
      b.setAttribute("aria-label", name);
      b.title = name;
    }
  }
}

export function richTextEditor(field, value, lid) {
  const stored = typeof value === "string" ? value : "";
  const initial = cleanHtml(stored);
  const host = h("div", { class: "rich-editor" });
  const wrap = h("div", { class: "editor" }, host);
  let touched = false;
  let quill = null;

  // The stand-in: an editable box holding the same clean markup.
  const plain = h("div", {
    class: "input rich-plain", contenteditable: "true", role: "textbox", "aria-multiline": "true",
    "aria-labelledby": lid || null,
  });
  plain.appendChild(sanitizeRichText(initial));
  plain.addEventListener("input", () => { touched = true; });
  host.appendChild(plain);

  const mount = (Quill) => {
    if (!Quill || touched) return;
    register(Quill);
    const box = h("div", { class: "rich-quill" });
    host.replaceChildren(box);
    const modules = { toolbar: TOOLBAR };
    if (window.QuillBlotFormatter2) modules.blotFormatter2 = {};
    quill = new Quill(box, { theme: "snow", modules, bounds: host });
    quill.setContents(quill.clipboard.convert({ html: initial }), "silent");
    quill.history.clear();
    quill.on("text-change", (_d, _o, source) => {
      if (source === "user") touched = true;
    });
    const ed = quill.root;
    ed.setAttribute("role", "textbox");
    ed.setAttribute("aria-multiline", "true");
    if (lid) ed.setAttribute("aria-labelledby", lid);
    nameToolbar(host);
    api.control = ed;
  };
  const api = {
    el: wrap,
    control: plain,
    value: () => {
      if (!touched) return value;
      return richValue(quill ? quill.root.innerHTML : plain.innerHTML);
    },
    changed: () => touched && richValue(quill ? quill.root.innerHTML : plain.innerHTML) !== richValue(initial),
    focus: () => (quill ? quill.focus() : plain.focus()),
  };
  if (window.Quill && window.QuillBlotFormatter2) mount(window.Quill);
  else loadQuill().then((Q) => { if (Q && !touched) mount(Q); });
  return api;
}
