// Elements built from tag, attributes and children. Text given to `h` always
// becomes a text node: stored text (record values, names, file names) never
// turns into markup here.

export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (k.startsWith("on") && typeof v === "function") {
      el.addEventListener(k.slice(2).toLowerCase(), v);
    } else if (k === "class") {
      el.className = v;
    } else if (k === "dataset") {
      for (const [dk, dv] of Object.entries(v)) el.dataset[dk] = dv;
    } else if (k === "style" && typeof v === "object") {
      for (const [sk, sv] of Object.entries(v)) {
        if (sv === null || sv === undefined) continue;
        if (sk.startsWith("--") || sk.includes("-")) el.style.setProperty(sk, sv);
        else el.style[sk] = sv;
      }
    } else if (k === "value" && ("value" in el)) {
      el.value = v;
    } else if (k === "checked" || k === "disabled" || k === "selected" || k === "required") {
      el[k] = Boolean(v);
    } else if (v === true) {
      el.setAttribute(k, "");
    } else {
      el.setAttribute(k, String(v));
    }
  }
  append(el, children);
  return el;
}

export function append(el, children) {
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    if (Array.isArray(c)) append(el, c);
    else if (typeof c === "object" && typeof c.nodeType === "number") el.appendChild(c);
    else el.appendChild(document.createTextNode(String(c)));
  }
}

export function clear(el) {
  while (el && el.firstChild) el.removeChild(el.firstChild);
  return el;
}

const DATE_RUN = /(\d{4}-\d{1,2}(?:-\d{1,2})?|\d{1,2}[./-]\d{1,2}[./-]\d{2,4})/g;

// The name with its date-like runs kept from breaking across lines.
export function appNameNodes(name) {
  const text = String(name ?? "");
  const out = [];
  let last = 0;
  for (const m of text.matchAll(DATE_RUN)) {
    if (m.index > last) out.push(text.slice(last, m.index));
    out.push(h("span", { class: "nowrap" }, m[0]));
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

let idCounter = 0;
export function uniqueId(prefix = "ui") {
  idCounter += 1;
  return `${prefix}-${idCounter}`;
}

const NATIVE = new Set(["INPUT", "SELECT", "TEXTAREA", "BUTTON", "METER", "OUTPUT", "PROGRESS"]);

export function associateLabel(label, control) {
  if (!label || !control) return;
  if (NATIVE.has(control.tagName)) {
    if (label.tagName === "LABEL") {
      if (!control.id) control.id = uniqueId("f");
      label.htmlFor = control.id;
      return;
    }
    if (!label.id) label.id = uniqueId("l");
    control.setAttribute("aria-labelledby", label.id);
    return;
  }
  if (!label.id) label.id = uniqueId("l");
  if (!control.getAttribute("role")) control.setAttribute("role", "group");
  control.setAttribute("aria-labelledby", label.id);
}

export function clickableContainer(tag, attrs, activate, ...children) {
  const el = h(tag, { ...attrs, role: "button", tabindex: "0" }, ...children);
  el.addEventListener("click", (e) => activate(e));
  el.addEventListener("keydown", (e) => {
    if (e.target !== el) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      activate(e);
    }
  });
  return el;
}
