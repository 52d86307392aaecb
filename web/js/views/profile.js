// The profile dialog and the sign-out confirmation, in their first form: the
// name and e-mail address this device shows for its user.
import * as api from "../api.js";
import * as state from "../state.js";
import { confirmModal, h, openModal, toast } from "../ui.js";

export const SUPPORT_EMAIL = "support@orvaneforms.com";

export function supportMailto(subject) {
  return `mailto:${SUPPORT_EMAIL}?subject=${encodeURIComponent(subject || "Orvane Forms")}`;
}

export async function openProfileModal() {
  let me;
  try {
    me = await state.me();
  } catch (e) {
    toast(e.message, "error");
    return;
  }
  const user = (me && me.user) || {};
  const name = h("input", { class: "input", type: "text", value: user.name || "", autocomplete: "name" });
  const email = h("input", { class: "input", type: "email", value: user.email || "", autocomplete: "email" });
  const error = h("p", { class: "field-error", role: "alert" });
  const save = h("button", { class: "btn btn-primary", type: "submit", form: "profile-form" }, "Save");
  const form = h("form", {
    id: "profile-form", class: "form-stack",
    onsubmit: async (e) => {
      e.preventDefault();
      save.disabled = true;
      error.textContent = "";
      try {
        await api.setMe(name.value.trim(), email.value.trim());
        await state.me(true);
        close();
        toast("Profile saved");
      } catch (err) {
        error.textContent = err.message;
        save.disabled = false;
      }
    },
  },
  h("div", { class: "field" }, h("label", { class: "field-label" }, "Your name"), name),
  h("div", { class: "field" }, h("label", { class: "field-label" }, "E-mail address"), email),
  h("p", { class: "field-hint" }, me && me.device ? `This device: ${me.device.name || "This device"}` : ""),
  error);
  const close = openModal("Your profile", form, [
    h("button", { class: "btn", type: "button", onclick: () => close() }, "Cancel"), save,
  ], 440);
}

export async function signOut() {
  const ok = await confirmModal("Sign out?", "Your apps stay on this device. You will need to sign in again to open them.", { danger: true, confirmLabel: "Sign out" });
  if (!ok) return;
  try {
    await api.logoutAccount();
    location.reload();
  } catch (e) {
    toast(e.message, "error");
  }
}
