// The map display of the view page: each record placed by its address field,
// with the coordinates the program has already looked up for that address.
// The list beside the map is drawn from the records alone, so it works when
// the map library or the tile service cannot be reached.
import * as api from "../api.js";
import { routes } from "../router.js";
import { h, icon } from "../ui.js";
import { allRows } from "./viewcalendar.js";

const CHUNK = 1000;
const FIRST_RETRY_MS = 1500;
const MAX_RETRY_MS = 15000;
const PIN_COLOR = "#0C7A6B";
const LIB_WAIT_MS = 15000;
// The page's one address for the map's style: the program serves its own
// style there or sends the page on to the tile service named in its setting.
const STYLE_PATH = "/map/style.json";

// An address's key: lower-cased, letters and digits kept, every run of other
// characters one space, trimmed.
export function addressKey(text) {
  return String(text ?? "").toLowerCase().replace(/[^\p{L}\p{Nd}]+/gu, " ").trim();
}

// The address on one line: lines trimmed, empty ones dropped, joined by ", ".
export function addressLine(text) {
  return String(text ?? "").split(/\r?\n/).map((s) => s.trim()).filter(Boolean).join(", ");
}

// The next wait before asking again about pending addresses.
export const nextDelay = (ms) => Math.min(MAX_RETRY_MS, Math.round(ms * 1.6));

// Why addresses are not placed, in words the person can act on, for the
// program's reasons; any other reason as a sentence of its own.
const REASONS = {
  "hosted accounts are not available on this installation":
    "This version of Orvane Forms cannot look addresses up, so it cannot place them on the map. Every record is in the list.",
  "sign in to place addresses on the map":
    "Sign in to your account to place addresses on the map: open Profile from the app menu and choose Sign in.",
  "could not reach the geocoding service":
    "The address lookup could not be reached. Check your internet connection, then open this view again.",
};

export function reasonSentence(reason) {
  const r = String(reason || "").trim();
  if (!r) return "";
  if (REASONS[r]) return REASONS[r];
  const s = r.charAt(0).toUpperCase() + r.slice(1);
  return /[.!?]$/.test(s) ? s : `${s}.`;
}

// The status line under the list: counts of records by the status of their
// address, and the first reason given.
export function statusLine(items, reason) {
  const n = { placed: 0, notfound: 0, pending: 0, waiting: 0, none: 0 };
  for (const it of items) {
    if (!it.place) n.none++;
    else if (it.place.status === "placed") n.placed++;
    else if (it.place.status === "notfound") n.notfound++;
    else if (it.place.status === "pending") n.pending++;
    else n.waiting++;
  }
  const parts = [`${n.placed} placed`];
  if (n.notfound) parts.push(`${n.notfound} address not recognised`);
  if (n.pending) parts.push(`${n.pending} being placed…`);
  if (n.waiting) parts.push(`${n.waiting} not placed yet`);
  if (n.none) parts.push(`${n.none} with no address`);
  return parts.join(" · ") + (reason ? `. ${reasonSentence(reason)}` : "");
}

// ---------------------------------------------------------------- the library

let libLoading = null;
// The map library, injected once per page load and shared by every map; a
// failed load is tried again by the next map.
export function loadMapLib() {
  if (window.maplibregl) return Promise.resolve(window.maplibregl);
  if (!libLoading) {
    libLoading = new Promise((resolve) => {
      const base = new URL("../../", import.meta.url);
      if (![...document.styleSheets].some((s) => s.href && s.href.endsWith("/css/maplibre-gl.css"))) {
        document.head.appendChild(h("link", { rel: "stylesheet", href: new URL("css/maplibre-gl.css", base).href }));
      }
      const s = document.createElement("script");
      s.src = new URL("js/vendor/maplibre-gl.min.js", base).href;
      const timer = setTimeout(() => resolve(null), LIB_WAIT_MS);
      s.onload = () => {
        clearTimeout(timer);
        resolve(window.maplibregl || null);
      };
      s.onerror = () => {
        clearTimeout(timer);
        s.remove();
        resolve(null);
      };
      document.head.appendChild(s);
    });
    libLoading.then((lib) => { if (!lib) libLoading = null; });
  }
  return libLoading;
}

// Maps drawn by this page; one whose display has gone gives its drawing
// context back when the next map is made.
const liveMaps = new Set();
function dropHiddenMaps() {
  for (const m of liveMaps) {
    if (!m.getContainer().isConnected) {
      m.remove();
      liveMaps.delete(m);
    }
  }
}

function hasWebGL() {
  try {
    const c = document.createElement("canvas");
    return Boolean(c.getContext("webgl2") || c.getContext("webgl"));
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------- the display

export function renderMap(ctx) {
  const holder = h("div", { class: "vmap" }, h("div", { class: "view-loading", "aria-busy": "true" }, "Loading…"));
  const fields = (ctx.form && ctx.form.fields) || [];
  const addrField = fields.find((f) => f.type === "address");
  if (!addrField) {
    holder.replaceChildren(h("div", { class: "empty-state" },
      h("h3", null, `${ctx.typeLabel} has no address field`),
      h("p", null, "A map places each record by an address. Add an address field to this collection in Settings, then fill it in on the records you want to see here.")));
    return holder;
  }
  allRows(ctx).then((rows) => drawMap(ctx, holder, addrField, rows.map((r) => r.row)), (err) => {
    holder.replaceChildren(h("p", { class: "vt-note" }, `Couldn’t load this map: ${err.message}`));
  });
  return holder;
}

function drawMap(ctx, holder, addrField, rows) {
  const { app } = ctx;
  const places = new Map(); // key -> {text, rows, status, point, marker}
  const items = rows.map((row) => {
    const raw = (row.fields || {})[addrField.name];
    const text = typeof raw === "string" ? raw : "";
    const key = addressKey(text);
    let place = null;
    if (key) {
      place = places.get(key);
      if (!place) {
        place = { key, text, rows: [], status: "", point: null };
        places.set(key, place);
      }
      place.rows.push(row);
    }
    const own = (row.fields || {})[ctx.titleField];
    const title = (typeof own === "string" && own.trim()) || row.title || "Untitled";
    return { row, title, text, place };
  });
  if (!places.size) {
    holder.replaceChildren(h("div", { class: "empty-state" }, h("h3", null, "No addresses yet"),
      h("p", null, `Fill in “${addrField.label || addrField.name}” on a record and it will appear here.`)));
    return;
  }

  const status = h("p", { class: "vmap-status", role: "status" });
  const marks = new Map(); // item -> mark element
  const list = h("ul", { class: "vmap-list", "aria-label": "Records on the map" }, items.map((it) => {
    const mark = h("span", { class: "vmap-mark" });
    marks.set(it, mark);
    return h("li", null, h("a", { class: "vmap-row", href: routes.doc(app, it.row.uuid) },
      h("span", { class: "vmap-title" }, it.title),
      h("span", { class: "vmap-addr" }, addressLine(it.text) || "No address"), mark));
  }));
  const mapBox = h("div", { class: "vmap-map", role: "region", "aria-label": "Map" });
  const note = h("div", { class: "vmap-note", hidden: true });
  holder.replaceChildren(h("div", { class: "vmap-map-wrap" }, mapBox, note), h("div", { class: "vmap-side" }, list, status));

  let reason = "";
  const paintList = () => {
    for (const it of items) {
      const m = marks.get(it);
      const st = it.place ? it.place.status : "none";
      m.dataset.status = st || "asking";
      m.textContent = st === "placed" ? "On the map" : st === "notfound" ? "Not found" : st === "unknown" ? "Unknown" : "";
    }
    status.textContent = statusLine(items, reason);
  };
  paintList();

  let map = null;
  let lib = null;
  let movedByViewer = false;
  const markerOf = new Map();
  const addPins = () => {
    if (!map || !lib) return;
    const placed = [...places.values()].filter((p) => p.status === "placed" && p.point);
    for (const p of placed) {
      if (markerOf.has(p.key)) continue;
      const body = h("div", { class: "vmap-popup" }, h("p", { class: "vmap-popup-addr" }, addressLine(p.text)),
        p.rows.map((r) => h("a", { class: "btn btn-sm", href: routes.doc(app, r.uuid) },
          items.find((it) => it.row === r).title)));
      const popup = new lib.Popup({ offset: 24, maxWidth: "280px" }).setDOMContent(body);
      const el = h("span", {
        class: "vmap-pin", role: "button", tabindex: "0", "aria-label": addressLine(p.text),
        style: { color: PIN_COLOR }, dataset: { key: p.key },
      }, icon("pin", 30));
      const marker = new lib.Marker({ element: el, anchor: "bottom" }).setLngLat([p.point.lon, p.point.lat]).setPopup(popup).addTo(map);
      el.addEventListener("keydown", (e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          marker.togglePopup();
        }
      });
      markerOf.set(p.key, marker);
    }
    if (movedByViewer || !placed.length) return;
    if (placed.length === 1) {
      map.jumpTo({ center: [placed[0].point.lon, placed[0].point.lat], zoom: 13 });
    } else {
      const b = new lib.LngLatBounds();
      for (const p of placed) b.extend([p.point.lon, p.point.lat]);
      map.fitBounds(b, { padding: 48, maxZoom: 15, animate: false });
    }
  };

  const stillShown = () => holder.isConnected;
  const ask = async (list) => {
    for (let i = 0; i < list.length; i += CHUNK) {
      const chunk = list.slice(i, i + CHUNK);
      try {
        const r = await api.geocodeBatch(chunk.map((p) => p.text));
        const results = (r && r.results) || [];
        chunk.forEach((p, j) => {
          const a = results[j] || {};
          if (a.status === "placed" && a.point && Number.isFinite(a.point.lat) && Number.isFinite(a.point.lon)) {
            p.status = "placed";
            p.point = { lat: a.point.lat, lon: a.point.lon };
          } else if (a.status === "notfound" || a.status === "pending") {
            p.status = a.status;
          } else {
            p.status = "unknown";
          }
        });
        if (r && r.reason && !reason) reason = String(r.reason);
      } catch (err) {
        for (const p of chunk) if (p.status !== "pending") p.status = "unknown";
        if (!reason) reason = err.message;
      }
    }
    paintList();
    addPins();
    sayWhyEmpty();
  };
  let delay = FIRST_RETRY_MS;
  const again = () => {
    const pending = [...places.values()].filter((p) => p.status === "pending");
    if (!pending.length || !stillShown()) return;
    setTimeout(async () => {
      if (!stillShown()) return;
      await ask(pending);
      delay = nextDelay(delay);
      again();
    }, delay);
  };

  let failed = false;
  const fail = (title, text) => {
    failed = true;
    note.hidden = false;
    note.replaceChildren(h("h3", null, title), h("p", null, text));
  };
  // A map with no pin says why on the map itself, not only under the list.
  const sayWhyEmpty = () => {
    if (failed || !stillShown()) return;
    const placed = [...places.values()].some((p) => p.status === "placed");
    const asking = [...places.values()].some((p) => p.status === "pending" || !p.status);
    if (placed || asking) {
      note.hidden = true;
      return;
    }
    const notFound = [...places.values()].every((p) => p.status === "notfound");
    note.hidden = false;
    note.replaceChildren(h("h3", null, "Nothing is on the map yet"),
      h("p", null, notFound ? "None of these addresses was recognised. Check them on the records, then open this view again."
        : reasonSentence(reason) || "The addresses could not be looked up just now. Open this view again later."));
  };
  const lookups = ask([...places.values()]).then(() => {
    sayWhyEmpty();
    again();
  });

  if (!hasWebGL()) {
    fail("This window cannot draw maps", "Maps need WebGL, which this window does not have. Your records are listed beside it and nothing is missing from them. The same view works in a browser.");
    return;
  }
  loadMapLib().then((got) => {
    if (!stillShown()) return;
    if (!got) {
      fail("The map could not load", "Your records are listed beside it. Try again in a moment.");
      return;
    }
    lib = got;
    dropHiddenMaps();
    try {
      map = new lib.Map({
        container: mapBox,
        style: new URL(STYLE_PATH, location.href).href,
        center: [0, 20],
        zoom: 1,
        attributionControl: { compact: true },
      });
    } catch {
      fail("This window cannot draw maps", "Your records are listed beside it and nothing is missing from them. The same view works in a browser.");
      return;
    }
    map.addControl(new lib.NavigationControl({ showCompass: false }), "top-right");
    // Escape closes an open pin's popup (and goes back to its pin) before
    // it means anything to the page.
    mapBox.addEventListener("keydown", (e) => {
      if (e.key !== "Escape") return;
      for (const marker of markerOf.values()) {
        const popup = marker.getPopup();
        if (popup && popup.isOpen()) {
          e.stopPropagation();
          marker.togglePopup();
          marker.getElement().focus();
          return;
        }
      }
    });
    // Only the viewer's own moves stop the map from framing the pins.
    const byViewer = (e) => {
      if (e.originalEvent) movedByViewer = true;
    };
    map.on("dragstart", byViewer);
    map.on("zoomstart", byViewer);
    // A style or tile that cannot load leaves the pins and the list as they
    // are; the library reports it here instead of on the page.
    map.on("error", () => {});
    liveMaps.add(map);
    lookups.then(addPins);
    addPins();
  });
}
