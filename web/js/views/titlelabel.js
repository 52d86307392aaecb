// The heading of a table's title column, from the labels of the title field
// (a) and of the field shown after it (b): one label, the question both
// share, the last word both end in, or both joined.

const words = (s) => String(s || "").trim().split(/\s+/).filter(Boolean);

// The question before a dash, en dash or colon, or before a bracketed tail.
function question(label) {
  const s = String(label || "").trim();
  const m = /^(.*?)\s*(?:[-–:]|\(.*\)$|\[.*\]$)/.exec(s);
  return m && m[1].trim() ? m[1].trim() : "";
}

export function titleHeaderLabel(a, b) {
  const x = String(a || "").trim();
  const y = String(b || "").trim();
  if (!x) return y || "Title";
  if (!y) return x;
  const qx = question(x);
  const qy = question(y);
  if (qx && qy && qx.toLowerCase() === qy.toLowerCase()) return qx;
  const wx = words(x);
  const wy = words(y);
  if (wx.length > 1 && wy.length > 1 && wx[wx.length - 1].toLowerCase() === wy[wy.length - 1].toLowerCase()) {
    const shared = [];
    const most = Math.min(wx.length, wy.length) - 2;
    for (let i = 0; i < most && wx[i].toLowerCase() === wy[i].toLowerCase(); i++) shared.push(wx[i]);
    const out = [...shared, wx[wx.length - 1]].join(" ");
    return out[0].toUpperCase() + out.slice(1);
  }
  return `${x} + ${y}`;
}
