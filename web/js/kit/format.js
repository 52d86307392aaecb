// Dates and numbers written for people in the browser's locale, through Intl
// formatters made once and kept.

const fmtCache = new Map();
function formatter(key, make) {
  if (!fmtCache.has(key)) fmtCache.set(key, make());
  return fmtCache.get(key);
}

export function toMillis(v) {
  if (v === null || v === undefined || v === "") return null;
  if (typeof v === "number") return Number.isFinite(v) ? v : null;
  if (v instanceof Date) {
    const t = v.getTime();
    return Number.isNaN(t) ? null : t;
  }
  const s = String(v).trim();
  if (!s) return null;
  if (/^-?\d+$/.test(s)) return Number(s);
  let m = /^(-?\d{4,})-(\d{2})-(\d{2})$/.exec(s);
  if (m) {
    const d = new Date(2000, Number(m[2]) - 1, Number(m[3]));
    d.setFullYear(Number(m[1]));
    return d.getTime();
  }
  m = /^(-?\d{4,})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(s);
  if (m) {
    const d = new Date(2000, Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6] || 0));
    d.setFullYear(Number(m[1]));
    return d.getTime();
  }
  const t = Date.parse(s);
  return Number.isNaN(t) ? null : t;
}

export function fmtRel(v, now = Date.now()) {
  const t = toMillis(v);
  if (t === null) return "";
  const diff = now - t;
  if (Math.abs(diff) < 60_000) return "just now";
  if (diff > 0 && diff < 3_600_000) return `${Math.floor(diff / 60_000)} min ago`;
  if (diff > 0 && diff < 86_400_000) return `${Math.floor(diff / 3_600_000)}h ago`;
  const d = new Date(t);
  const sameYear = d.getFullYear() === new Date(now).getFullYear();
  const f = sameYear
    ? formatter("md", () => new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" }))
    : formatter("mdy", () => new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", year: "numeric" }));
  return f.format(d);
}

export function fmtDate(v) {
  const t = toMillis(v);
  if (t === null) return "";
  const d = new Date(t);
  if (d.getFullYear() === 0) {
    return formatter("md", () => new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" })).format(d);
  }
  return formatter("mdy", () => new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", year: "numeric" })).format(d);
}

export function fmtTimeOfDay(v) {
  const t = toMillis(v);
  if (t === null) return "";
  return formatter("hm", () => new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" })).format(new Date(t));
}

export function fmtDateTime(v) {
  const t = toMillis(v);
  if (t === null) return "";
  return `${fmtDate(t)} · ${fmtTimeOfDay(t)}`;
}

export function isNumberValue(v) {
  if (typeof v === "number") return Number.isFinite(v);
  if (typeof v !== "string" || v.trim() === "" || v.trim() !== v) return false;
  return Number.isFinite(Number(v));
}

export function fmtNumber(v) {
  if (!isNumberValue(v)) return String(v ?? "");
  return formatter("num", () => new Intl.NumberFormat()).format(Number(v));
}

export function fmtFieldNumber(v, unit, decimals) {
  if (!isNumberValue(v)) return String(v ?? "");
  const n = Number(v);
  let text;
  if (Number.isInteger(decimals) && decimals >= 0) {
    text = formatter(`fix${decimals}`, () => new Intl.NumberFormat(undefined, {
      minimumFractionDigits: decimals, maximumFractionDigits: decimals,
    })).format(n);
  } else if (Number.isInteger(n)) {
    text = typeof v === "string" ? v : String(n);
  } else {
    text = formatter("frac", () => new Intl.NumberFormat(undefined, { maximumFractionDigits: 20 })).format(n);
  }
  return unit === "%" ? `${text}%` : text;
}

const KNOWN_CURRENCIES = typeof Intl.supportedValuesOf === "function" ? new Set(Intl.supportedValuesOf("currency")) : null;

function currencyFormatter(code) {
  let c = String(code || "USD").toUpperCase();
  if (KNOWN_CURRENCIES && !KNOWN_CURRENCIES.has(c)) c = "USD";
  try {
    return formatter(`cur${c}`, () => new Intl.NumberFormat(undefined, { style: "currency", currency: c, currencyDisplay: "narrowSymbol" }));
  } catch {
    return formatter("curUSD", () => new Intl.NumberFormat(undefined, { style: "currency", currency: "USD", currencyDisplay: "narrowSymbol" }));
  }
}

export function fmtCurrency(v, code) {
  if (!isNumberValue(v)) return String(v ?? "");
  return currencyFormatter(code).format(Number(v));
}

export function currencySymbol(code) {
  try {
    const part = currencyFormatter(code).formatToParts(0).find((p) => p.type === "currency");
    return part ? part.value : "$";
  } catch {
    return "$";
  }
}
