#!/usr/bin/env node
// Lays out the front-end file tree the program carries, and the assembler and
// C++ sources that embed it.
//
//   node scripts/build-web.mjs <stage folder> <output .S> <output .cc>
//
// The stage folder receives the page's own files from web/, the vendor
// scripts, stylesheets and fonts copied from the pinned npm packages, and the
// generated glyph table js/lucide-icons.js. The .S file pulls every staged
// file in with .incbin, so megabytes of vendor code cost the assembler a
// moment instead of costing the C++ compiler minutes; the .cc file holds the
// name table. Files are rewritten only when their bytes change, so an
// unchanged tree rebuilds nothing.
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const modules = path.join(root, "node_modules");

// Staged path → file in node_modules.
export const VENDOR_FILES = {
  "js/vendor/quill.min.js": "quill/dist/quill.js",
  "js/vendor/quill-blot-formatter2.min.js":
    "@enzedonline/quill-blot-formatter2/dist/index.js",
  "js/vendor/fullcalendar.min.js": "fullcalendar/index.global.min.js",
  "js/vendor/maplibre-gl.min.js": "maplibre-gl/dist/maplibre-gl.js",
  "css/maplibre-gl.css": "maplibre-gl/dist/maplibre-gl.css",
  "css/vendor/quill.snow.css": "quill/dist/quill.snow.css",
  "css/vendor/quill-blot-formatter2.css":
    "@enzedonline/quill-blot-formatter2/dist/css/quill-blot-formatter2.css",
  "fonts/ibm-plex-sans-latin-wght-normal.woff2":
    "@fontsource-variable/ibm-plex-sans/files/ibm-plex-sans-latin-wght-normal.woff2",
  "fonts/ibm-plex-sans-latin-ext-wght-normal.woff2":
    "@fontsource-variable/ibm-plex-sans/files/ibm-plex-sans-latin-ext-wght-normal.woff2",
  "fonts/ibm-plex-mono-latin-400-normal.woff2":
    "@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-400-normal.woff2",
  "fonts/ibm-plex-mono-latin-500-normal.woff2":
    "@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-500-normal.woff2",
  "fonts/ibm-plex-mono-latin-600-normal.woff2":
    "@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-600-normal.woff2",
};

// The glyphs a person can choose as an app's icon, in the order the picker
// shows them: records and work first, then people and places, money, things,
// and the rest of everyday life.
const APP_GLYPHS = `
database layout-dashboard layout-grid layout-list table kanban list-checks
list-todo clipboard-list clipboard-check square-check circle-check notebook
notebook-pen book book-open library file-text files folder folder-open archive
inbox mail send message-square message-circle phone contact users user
user-check user-plus id-card badge-check briefcase building building-complex
store warehouse factory house hotel school church landmark hospital calendar
calendar-days calendar-check calendar-clock clock alarm-clock timer hourglass
rotate-ccw-clock dollar-sign euro pound-sterling coins wallet credit-card
banknote receipt piggy-bank chart-bar chart-line chart-pie trending-up
calculator percent scale handshake gavel package box boxes truck car bus
person-cycling plane ship train-front map map-pin globe compass route fuel
wrench hammer drill paintbrush palette scissors ruler construction hard-hat key
lock shield shield-check tag tags barcode qr-code shopping-cart shopping-bag
gift heart heart-pulse stethoscope pill syringe activity dumbbell bed baby dog
cat paw-print bird fish leaf tree-pine flower sprout sun cloud snowflake
droplet flame mountain tent utensils coffee wine pizza cake apple chef-hat
camera image film guitar mic headphones video monitor laptop smartphone
printer server graduation-cap book-bookmark pencil pen-tool lightbulb
flask-conical microscope brain puzzle gamepad-2 trophy medal award star flag
target rocket sparkles zap bell megaphone ticket sticky-note bookmark link
paperclip funnel settings bug code recycle sofa shirt glasses anchor
hand-heart tractor
`.split(/\s+/).filter(Boolean);

// The kit's own icon names → the glyph drawn for each.
const KIT_GLYPHS = {
  "chevron-down": "chevron-down", menu: "menu", globe: "globe", code: "code",
  qr: "qr-code", table: "table", search: "search", plus: "plus",
  chevR: "chevron-right", chevL: "chevron-left", chevD: "chevron-down",
  chevUD: "chevrons-up-down", db: "database", chart: "chart-column",
  grid: "layout-grid", people: "users", person: "user", check: "check",
  note: "sticky-note", file: "folder", sync: "refresh-cw", spark: "sparkles",
  x: "x", clock: "clock", trash: "trash", bell: "bell", gear: "settings",
  logout: "log-out", building2: "building-complex",
  warn: "triangle-exclamation-point", send: "send", mail: "mail",
  download: "download", help: "circle-question-mark", info: "info",
  keyboard: "keyboard", history: "rotate-ccw-clock", restore: "rotate-ccw",
  edit: "pencil", cal: "calendar", board: "kanban", box: "package",
  truck: "truck", receipt: "receipt", pin: "map-pin", doc: "file-text",
  attach: "paperclip", dots: "ellipsis", link: "link", filter: "funnel",
  lock: "lock", grip: "grip-vertical", undo: "undo-2", redo: "redo-2",
  copy: "copy", star: "star", up: "arrow-up", down: "arrow-down",
  upload: "upload", printer: "printer", play: "play", eraser: "eraser", eyeOff: "eye-off",
  import: "file-input",
};

export const GLYPH_COUNT = 191;

function readJSON(rel) {
  return JSON.parse(fs.readFileSync(path.join(modules, rel), "utf8"));
}

// The generated module: the app glyph table with keywords, and the kit's
// glyphs, each as element data (tag and attributes), never as markup.
function lucideModule() {
  const nodes = readJSON("lucide-static/icon-nodes.json");
  const tags = readJSON("lucide-static/tags.json");
  if (APP_GLYPHS.length !== GLYPH_COUNT) {
    throw new Error(`app glyph list holds ${APP_GLYPHS.length} names, not ${GLYPH_COUNT}`);
  }
  const body = (name) => {
    const n = nodes[name];
    if (!n) throw new Error(`lucide-static has no glyph ${name}`);
    return n;
  };
  const table = APP_GLYPHS.map((name) => [
    name,
    (tags[name] || []).join(" "),
    body(name),
  ]);
  const kit = Object.fromEntries(
    Object.entries(KIT_GLYPHS).map(([k, v]) => [k, body(v)]),
  );
  const version = readJSON("lucide-static/package.json").version;
  return `// Generated at build time from lucide-static ${version} (ISC licence); do not edit.
const GLYPHS = ${JSON.stringify(table)};
const KIT = ${JSON.stringify(kit)};
const BY_NAME = new Map(GLYPHS.map((g) => [g[0], g]));

export const LUCIDE_GLYPHS = GLYPHS.map((g) => g[0]);

export function hasLucide(name) {
  return BY_NAME.has(name);
}

export function lucideKeywords(name) {
  const g = BY_NAME.get(name);
  return g ? g[1] : "";
}

// The glyph's shapes as [tag, attributes] pairs, or null.
export function lucideBody(name) {
  const g = BY_NAME.get(name);
  return g ? g[2] : null;
}

// The kit's own icon names (ui.js icon()).
export function hasKitIcon(name) {
  return Object.prototype.hasOwnProperty.call(KIT, name);
}

const SVG_NS = "http://www.w3.org/2000/svg";

function drawSvg(body, size) {
  const svg = document.createElementNS(SVG_NS, "svg");
  const attrs = {
    width: size, height: size, viewBox: "0 0 24 24", fill: "none",
    stroke: "currentColor", "stroke-width": 2, "stroke-linecap": "round",
    "stroke-linejoin": "round", "aria-hidden": "true", focusable: "false",
  };
  for (const [k, v] of Object.entries(attrs)) svg.setAttribute(k, String(v));
  for (const [tag, a] of body || []) {
    const el = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(a)) el.setAttribute(k, String(v));
    svg.appendChild(el);
  }
  return svg;
}

// An SVG element of the glyph, drawn in a 24 by 24 box with stroke width 2
// and round caps and joins, in the current colour.
export function lucideSvg(name, size = 24) {
  return drawSvg(lucideBody(name), size);
}

export function kitSvg(name, size = 24) {
  return drawSvg(hasKitIcon(name) ? KIT[name] : KIT.doc, size);
}

// Glyphs whose name and keywords hold every word of the query: exact name
// first, then names starting with it (shorter first), names containing it,
// keyword matches; table order breaks ties. An empty query gives them all.
export function searchLucide(query) {
  const q = String(query || "").trim().toLowerCase();
  if (!q) return LUCIDE_GLYPHS.slice();
  const words = q.split(/\\s+/);
  const hits = [];
  GLYPHS.forEach((g, i) => {
    const hay = g[0] + " " + g[1].toLowerCase();
    if (!words.every((w) => hay.includes(w))) return;
    let rank = 3;
    let len = 0;
    if (g[0] === q) rank = 0;
    else if (g[0].startsWith(q)) { rank = 1; len = g[0].length; }
    else if (g[0].includes(q)) rank = 2;
    hits.push({ name: g[0], rank, len, i });
  });
  hits.sort((a, b) => a.rank - b.rank || a.len - b.len || a.i - b.i);
  return hits.map((h) => h.name);
}
`;
}

function listFiles(dir, base = dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...listFiles(p, base));
    else if (e.isFile()) out.push(path.relative(base, p).split(path.sep).join("/"));
  }
  return out;
}

// Writes `data` to `file` unless it already holds exactly those bytes.
function writeIfChanged(file, data) {
  const bytes = Buffer.isBuffer(data) ? data : Buffer.from(data);
  try {
    if (fs.readFileSync(file).equals(bytes)) return;
  } catch {
    // missing: write it
  }
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes);
}

function asmString(s) {
  return '"' + s.replace(/\\/g, "\\\\").replace(/"/g, '\\"') + '"';
}

// The settings of this build the page reads (the build's ORVANE_HOSTED_ORIGIN).
function buildConfigModule(hostedOrigin) {
  if (!/^https?:\/\/[A-Za-z0-9.:[\]-]+$/.test(hostedOrigin)) {
    throw new Error(`hosted origin ${JSON.stringify(hostedOrigin)} is not a scheme and host`);
  }
  return `// Generated at build time; do not edit.

// The hosted account server the page signs in with when neither a shell nor a
// development override names another.
export const HOSTED_ORIGIN = ${JSON.stringify(hostedOrigin)};
`;
}

function main() {
  if (process.argv[2] === "--list-generated") {
    // The staged files that do not come from web/, for the build's rules.
    const generated = ["js/lucide-icons.js", "js/build-config.js"];
    for (const rel of [...Object.keys(VENDOR_FILES), ...generated].sort()) {
      console.log(rel);
    }
    return;
  }
  const options = process.argv.slice(2).filter((a) => a.startsWith("--"));
  const [stage, outAsm, outCc] = process.argv.slice(2).filter((a) => !a.startsWith("--"));
  if (!stage || !outAsm || !outCc) {
    console.error(
      "usage: build-web.mjs <stage folder> <output .S> <output .cc> [--hosted-origin=<origin>]",
    );
    process.exit(2);
  }
  const hostedOrigin =
    options.find((o) => o.startsWith("--hosted-origin="))?.slice("--hosted-origin=".length) ||
    "https://orvaneforms.com";
  const files = new Map(); // staged name → bytes
  const web = path.join(root, "web");
  for (const rel of listFiles(web)) {
    if (rel.endsWith(".test.mjs") || rel.startsWith("js/vendor/")) continue;
    files.set(rel, fs.readFileSync(path.join(web, rel)));
  }
  for (const [rel, src] of Object.entries(VENDOR_FILES)) {
    files.set(rel, fs.readFileSync(path.join(modules, src)));
  }
  files.set("js/lucide-icons.js", Buffer.from(lucideModule()));
  files.set("js/build-config.js", Buffer.from(buildConfigModule(hostedOrigin)));

  const names = [...files.keys()].sort();
  // Drop staged files that no longer belong to the tree.
  if (fs.existsSync(stage)) {
    for (const rel of listFiles(stage)) {
      if (!files.has(rel) && rel !== "package.json") fs.rmSync(path.join(stage, rel));
    }
  }
  for (const rel of names) writeIfChanged(path.join(stage, rel), files.get(rel));
  // Lets Node load the staged modules as ES modules (the page tests do);
  // not part of the embedded tree.
  writeIfChanged(path.join(stage, "package.json"), '{"type": "module"}\n');

  let asm = "// Generated by scripts/build-web.mjs; do not edit.\n";
  asm += '  .section .rodata.orvane_web,"a"\n';
  let table = "";
  let decls = "";
  names.forEach((rel, i) => {
    const digest = createHash("sha256").update(files.get(rel)).digest("hex");
    // The digest makes this text change with the file, so no cache can hand
    // back an object built from older bytes.
    asm += `  .balign 16\n  .globl orvane_web_${i}\n  .hidden orvane_web_${i}\n`;
    asm += `orvane_web_${i}:  // ${rel} ${digest}\n`;
    asm += `  .incbin ${asmString(path.resolve(stage, rel))}\n`;
    asm += `  .globl orvane_web_${i}_end\n  .hidden orvane_web_${i}_end\n`;
    asm += `orvane_web_${i}_end:\n`;
    decls += `extern "C" const char orvane_web_${i}[], orvane_web_${i}_end[];\n`;
    table += `      {${JSON.stringify(rel)}, std::string_view(orvane_web_${i}, orvane_web_${i}_end - orvane_web_${i})},\n`;
  });
  asm += '  .section .note.GNU-stack,"",@progbits\n';
  const cc = `// Generated by scripts/build-web.mjs; do not edit.
#include <string_view>

#include "runtime/web_files.h"

${decls}
namespace orvane::runtime {

const httpserver::FileTree& EmbeddedWebFiles() {
  static const httpserver::FileTree* tree = new httpserver::FileTree{{
${table}  }};
  return *tree;
}

}  // namespace orvane::runtime
`;
  writeIfChanged(outAsm, asm);
  writeIfChanged(outCc, cc);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main();
}
