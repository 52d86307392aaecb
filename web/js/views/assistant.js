// The assistant on every screen inside an app: the round button, its
// first-use hint and the hooks other screens call. The panel itself (the
// conversation, its cards and imports, and its stylesheet) is loaded the
// first time it is opened, so a screen's first load carries only this
// button. Conversations live here, one per app, and outlive the screens:
// the shell is rebuilt on every route, the thread is not.
import { shellPickImport } from "../api.js";
import { h, icon, toast } from "../ui.js";
import { hintSeen, markHintSeen, mayDesign } from "./assistanthint.js";

const threads = new Map();

// The conversation of an app in this page load.
export function threadFor(app) {
  let t = threads.get(app);
  if (!t) {
    t = { turns: [], open: false, chatUuid: "", saved: 0, restored: false, busy: false, panel: null };
    threads.set(app, t);
  }
  return t;
}

let loading = null;

// The panel's module and its stylesheet, loaded once.
function loadPanel() {
  if (!loading) {
    const css = new Promise((resolve) => {
      if (document.querySelector("link[data-assistant-css]")) return resolve();
      const link = h("link", { rel: "stylesheet", href: "/css/assistant.css", "data-assistant-css": "1" });
      link.addEventListener("load", () => resolve());
      link.addEventListener("error", () => resolve());
      document.head.appendChild(link);
    });
    loading = Promise.all([import("./assistantpanel.js"), css]).then(([m]) => m);
    loading.catch(() => { loading = null; });
  }
  return loading;
}

// Adds the button and the hooks to an app's shell element.
export function mountAssistant(shellRoot, appUuid, detail) {
  const thread = threadFor(appUuid);
  let panel = null;
  const withPanel = (fn) => loadPanel().then((m) => {
    if (!shellRoot.isConnected) return undefined;
    if (!panel) panel = m.buildPanel(shellRoot, appUuid, detail, thread, launch);
    return fn(panel);
  });

  const hintBox = h("div", { class: "as-hint" });
  const launcher = h("button", {
    class: "as-launcher", type: "button", "aria-label": "Open the assistant", title: "Assistant",
    onclick: () => shellRoot._assistantOpen(),
  }, icon("spark", 22));
  const launch = h("div", { class: "as-launch" }, hintBox, launcher);
  const hideHint = () => { hintBox.hidden = true; };
  if (!thread.turns.length && !hintSeen()) {
    hintBox.append(
      h("button", { class: "as-hint-text", type: "button", onclick: () => shellRoot._assistantOpen() },
        mayDesign(detail) ? "Ask to change this app" : "Ask about this app"),
      h("button", {
        class: "as-hint-close", type: "button", "aria-label": "Dismiss tip", title: "Dismiss tip",
        onclick: () => { markHintSeen(); hideHint(); launcher.focus(); },
      }, icon("x", 14)));
  } else {
    hideHint();
  }
  launch._hideHint = hideHint;
  shellRoot.appendChild(launch);

  shellRoot._assistantOpen = () => withPanel((p) => p.open());
  shellRoot._assistantClose = () => (panel ? panel.close() : false);
  shellRoot._assistantImport = (file, docType) => withPanel((p) => p.importFile(file, docType || ""));
  shellRoot._assistantSheet = (url) => withPanel((p) => p.importSheet(url));
  shellRoot._assistantBrief = (text, opts) => withPanel((p) => p.brief(text, opts || {}));
  if (thread.open) withPanel((p) => p.open({ rebuilt: true }));
}

// A button that chooses a table file and hands it to the assistant's import
// for a collection (the empty state of a collection's view). The native
// window asks the program's file chooser instead.
export function importChooser(docType, text) {
  const take = (f, from) => {
    const shell = from.closest(".shell");
    if (f && shell && typeof shell._assistantImport === "function") shell._assistantImport(f, docType);
  };
  const input = h("input", {
    type: "file", accept: ".csv,.txt,.mer,.xlsx,.dbf,.vcf,.zip,text/csv", hidden: true,
    onchange: () => {
      const f = input.files && input.files[0];
      input.value = "";
      take(f, input);
    },
  });
  const button = h("button", {
    class: "btn", type: "button",
    onclick: async () => {
      if (document.documentElement.dataset.shell === "webview") {
        try {
          take(await shellPickImport(), button);
        } catch (err) {
          toast(err.message, "error");
        }
        return;
      }
      input.click();
    },
  }, icon("upload", 16), text);
  return h("span", { class: "as-import-choose" }, input, button);
}
