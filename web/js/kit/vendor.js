// The vendor scripts of js/vendor, put in the page when a screen needs them.

// Puts the named script of js/vendor in the page, unless it is there already
// (being fetched or run). An ordered one runs after the ordered ones put in
// before it, as a script that needs another's globals must.
export function putVendorScript(name, { ordered = true } = {}) {
  if ([...document.scripts].some((s) => s.src.endsWith(`/vendor/${name}`))) return;
  const s = document.createElement("script");
  s.src = new URL(`../vendor/${name}`, import.meta.url).href;
  s.async = !ordered;
  document.head.appendChild(s);
}

// Puts the named vendor scripts in the page and resolves with what `ready`
// finds once they have run (the page may already be fetching them), or with
// null after `waitMs`. Callers asking for the same scripts share one load; a
// load that came to nothing is tried again on the next call.
const vendorLoads = new Map();
export function loadVendorScripts(names, ready, waitMs, { ordered = true } = {}) {
  const found = ready();
  if (found) return Promise.resolve(found);
  const key = names.join(" ");
  if (!vendorLoads.has(key)) {
    const loading = new Promise((resolve) => {
      for (const name of names) putVendorScript(name, { ordered });
      const started = Date.now();
      const tick = () => {
        const lib = ready();
        if (lib) return resolve(lib);
        if (Date.now() - started > waitMs) return resolve(null);
        setTimeout(tick, 40);
      };
      tick();
    });
    vendorLoads.set(key, loading);
    loading.then((lib) => { if (!lib) vendorLoads.delete(key); });
  }
  return vendorLoads.get(key);
}
