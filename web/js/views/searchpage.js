// The search results screen: hits of an app's records a page at a time,
// narrowed by record type, the searched words in bold.
import * as api from "../api.js";
import { docTypeLabel } from "../fields.js";
import { navigate, routes } from "../router.js";
import { clear, errorState, fmtRel, h, highlightTerms, pluralize, renderSnippet, retryAction } from "../ui.js";
import { autoPress } from "./morebutton.js";
import { shellOrError, topbarMain } from "./shell.js";
import { emptyBox } from "./viewempty.js";
import { humanName } from "./viewrules.js";

export async function renderSearch(root, app, query = {}) {
  const gen = root._renderGen;
  const frame = await shellOrError(root, app, "search");
  if (!frame || root._renderGen !== gen) return;
  const q = String(query.q || "");
  const type = String(query.type || "");
  const detail = frame.detail || {};
  const bar = topbarMain(frame, app, { title: "Search", initialQuery: q, searchType: type });
  const host = h("div", { class: "search-page" });
  clear(frame.content).appendChild(host);
  if (!q.trim()) {
    bar.setCount("type to search");
    host.appendChild(emptyBox("search", "Search this app", "Start typing to find records by title or text field."));
    return;
  }
  const application = detail.application || {};
  const typeLabel = (t) => docTypeLabel(application, t) || humanName(t);
  const declared = (application.documentTypes || []).map((t) => t.name).filter(Boolean);
  const chips = h("div", { class: "vt-chips search-types", role: "group", "aria-label": "Record type" });
  const list = h("ul", { class: "search-hits" });
  const more = h("button", { class: "btn vt-more", type: "button" }, "Show more results");
  host.append(chips, list);
  const hits = [];
  let hasMore = false;
  const drawChips = () => {
    clear(chips);
    const types = declared.length ? declared : [...new Set(hits.map((x) => x.docType).filter(Boolean))];
    const chip = (label, t) => h("button", {
      class: `vt-chip${t === type ? " active" : ""}`, type: "button", "aria-pressed": String(t === type),
      onclick: () => navigate(routes.search(app, q, t)),
    }, label);
    chips.appendChild(chip("All", ""));
    for (const t of types) chips.appendChild(chip(typeLabel(t), t));
  };
  const load = async () => {
    more.disabled = true;
    let r;
    try {
      r = await api.search(app, q, { type: type || undefined, offset: hits.length || undefined });
    } catch (err) {
      if (root._renderGen !== gen) return;
      clear(host).appendChild(errorState("Couldn’t search", err.message, retryAction(err, () => renderSearch(root, app, query))));
      return;
    } finally {
      more.disabled = false;
    }
    if (root._renderGen !== gen) return;
    const page = (r && r.hits) || [];
    hasMore = Boolean(r && r.hasMore);
    for (const hit of page) {
      hits.push(hit);
      const snippet = String(hit.snippet || "");
      const bare = snippet.split("\u0002").join("").split("\u0003").join("");
      const li = h("li", null, h("a", { class: "search-hit", href: routes.doc(app, hit.docUuid) },
        h("span", { class: "search-hit-title" }, highlightTerms(hit.title || "Untitled", q)),
        h("span", { class: "search-hit-meta" }, typeLabel(hit.docType), hit.parent ? ` · in ${hit.parent}` : "",
          " · ", fmtRel(hit.updatedAt)),
        bare && bare.trim() !== String(hit.title || "").trim() ? h("span", { class: "search-hit-snippet" }, renderSnippet(snippet)) : null));
      list.appendChild(li);
    }
    bar.setCount(`${hits.length}${hasMore ? "+" : ""} ${hits.length === 1 ? "result" : "results"}`);
    drawChips();
    if (!hits.length) {
      const named = type ? ` in ${pluralize(typeLabel(type)).toLowerCase()}` : "";
      host.appendChild(errorState(`Nothing found for “${q}”${named}`,
        "Words match from the start — “bever” finds “Beverages”. Several words must all appear. Search looks at titles and text fields.",
        type ? h("button", { class: "btn", type: "button", onclick: () => navigate(routes.search(app, q, "")) }, "Search all types") : null));
    }
    if (hasMore && !more.isConnected) host.appendChild(more);
    if (!hasMore) more.remove();
  };
  more.addEventListener("click", load);
  autoPress(host, more, load);
  await load();
}
