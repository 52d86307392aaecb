// Bytes handed to the person as a file: a download in a browser, the share
// sheet of the iOS shell.
import { h } from "./elements.js";
import { toast } from "./notices.js";

function iosBridge() {
  return typeof window !== "undefined" ? window.webkit?.messageHandlers?.orvane : undefined;
}

function isIOS() {
  return document.documentElement.dataset.shell === "ios";
}

export async function saveBlob(bytes, filename) {
  const blob = bytes instanceof Blob ? bytes : new Blob([bytes]);
  if (isIOS()) {
    const bridge = iosBridge();
    if (!bridge) {
      toast("This version of the app cannot save files. Update it from the App Store.", "error");
      return "";
    }
    try {
      const buf = new Uint8Array(await blob.arrayBuffer());
      let bin = "";
      for (let i = 0; i < buf.length; i += 32768) bin += String.fromCharCode(...buf.subarray(i, i + 32768));
      bridge.postMessage({ type: "saveFile", filename, base64: btoa(bin) });
      return "shared";
    } catch {
      toast("Could not prepare the file", "error");
      return "";
    }
  }
  const url = URL.createObjectURL(blob);
  const a = h("a", { href: url, download: filename, style: { display: "none" } });
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 30_000);
  return "downloaded";
}

export function shareSavedFile(path) {
  const bridge = iosBridge();
  if (!isIOS() || !bridge) return false;
  bridge.postMessage({ type: "shareFile", path });
  return true;
}
