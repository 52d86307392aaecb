// The restart banner: shown while a downloaded update waits to be installed.
import * as api from "./api.js";
import { h, toast } from "./ui.js";

export function mountUpdateBanner() {
  let banner = null;
  const check = async () => {
    let s;
    try {
      s = await api.updateStatus();
    } catch {
      return;
    }
    if (!s || s.state !== "ready") {
      if (banner) banner.remove();
      banner = null;
      return;
    }
    if (banner) return;
    banner = h("div", { class: "update-banner", role: "status" },
      h("span", null, `Orvane Forms ${s.latestVersion || ""} is ready to install.`.replace("  ", " ")),
      h("button", {
        class: "btn btn-primary btn-sm", type: "button",
        onclick: () => api.installUpdate().catch((e) => toast(e.message, "error")),
      }, "Restart to update"));
    document.body.appendChild(banner);
  };
  check();
  setInterval(check, 60_000);
}
