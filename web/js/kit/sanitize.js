// Rich text enters the page only through sanitizeRichText, and leaves it as
// plain text through plainText.

const RICH_KEEP = new Set(["P", "BR", "B", "STRONG", "I", "EM", "U", "UL", "OL", "LI", "H1", "H2", "H3", "A", "BLOCKQUOTE", "CODE", "PRE", "DIV", "SPAN", "IMG"]);
const RICH_DROP = new Set(["SCRIPT", "STYLE", "IFRAME", "OBJECT", "EMBED"]);
const LIST_MARKS = new Set(["bullet", "ordered", "checked", "unchecked"]);
// Pictures: raster data addresses, or paths on this server. A picture from
// elsewhere would tell another site that the record was opened, and SVG is
// a document that can carry script.
const INLINE_IMAGE = /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/=\s]*$/i;
const LOCAL_PATH = /^\/(?![/\\])[^\\\s]*$/;
const LINK = /^(https?:\/\/|mailto:)/i;

function imageWidth(el) {
  const attr = el.getAttribute("width");
  if (attr && /^\d{1,4}%?$/.test(attr.trim())) return attr.trim().endsWith("%") ? attr.trim() : `${attr.trim()}px`;
  const m = /(?:^|;)\s*width\s*:\s*(\d{1,4}(?:px|%))\s*(?:;|$)/i.exec(el.getAttribute("style") || "");
  return m ? m[1].toLowerCase() : "";
}

function cleanNode(node, out) {
  for (const child of [...node.childNodes]) {
    if (child.nodeType === 3) {
      out.appendChild(document.createTextNode(child.nodeValue));
      continue;
    }
    if (child.nodeType !== 1) continue;
    const tag = child.tagName.toUpperCase();
    if (RICH_DROP.has(tag)) continue;
    if (!RICH_KEEP.has(tag)) {
      cleanNode(child, out);
      continue;
    }
    if (tag === "IMG") {
      const src = child.getAttribute("src") || "";
      if (!INLINE_IMAGE.test(src) && !LOCAL_PATH.test(src)) continue;
      const img = document.createElement("img");
      img.setAttribute("src", src);
      const alt = child.getAttribute("alt");
      if (alt) img.setAttribute("alt", alt);
      const w = imageWidth(child);
      if (w) img.style.width = w;
      out.appendChild(img);
      continue;
    }
    const el = document.createElement(tag === "DIV" ? "p" : tag.toLowerCase());
    if (tag === "LI") {
      const mark = child.getAttribute("data-list");
      if (mark && LIST_MARKS.has(mark)) el.setAttribute("data-list", mark);
      const indent = [...child.classList].find((c) => /^ql-indent-[1-8]$/.test(c));
      if (indent) el.className = indent;
    }
    if (tag === "A") {
      const href = (child.getAttribute("href") || "").trim();
      if (LINK.test(href)) {
        el.setAttribute("href", href);
        if (!/^mailto:/i.test(href)) el.setAttribute("target", "_blank");
        el.setAttribute("rel", "noopener noreferrer");
      } else {
        cleanNode(child, out);
        continue;
      }
    }
    cleanNode(child, el);
    out.appendChild(el);
  }
}


// Rich text rebuilt from an inert parse, keeping only an allow-list of
// elements and attributes: the one door through which stored HTML may enter.
export function sanitizeRichText(html) {
  const doc = new DOMParser().parseFromString(`<body>${String(html ?? "")}</body>`, "text/html");
  const frag = document.createDocumentFragment();
  cleanNode(doc.body, frag);
  return frag;
}

const BLOCKS = new Set(["P", "DIV", "LI", "BR", "TR", "H1", "H2", "H3", "H4", "H5", "H6", "BLOCKQUOTE", "PRE"]);

export function plainText(html) {
  const doc = new DOMParser().parseFromString(String(html ?? ""), "text/html");
  let text = "";
  const walk = (node) => {
    for (const c of node.childNodes) {
      if (c.nodeType === 3) text += c.nodeValue;
      else if (c.nodeType === 1) {
        if (RICH_DROP.has(c.tagName)) continue;
        walk(c);
        if (BLOCKS.has(c.tagName)) text += " ";
      }
    }
  };
  walk(doc.body);
  return text.replace(/\s+/g, " ").trim();
}
