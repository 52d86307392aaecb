// What the assistant's button and panel both ask: whether its first-use hint
// was dismissed (remembered in local storage) and whether the person may
// change the app's design, which decides what the hint and the starters offer.

const HINT_KEY = "orvane.hint.assistant";

export function hintSeen() {
  try {
    return localStorage.getItem(HINT_KEY) === "1";
  } catch {
    return true;
  }
}

export function markHintSeen() {
  try {
    localStorage.setItem(HINT_KEY, "1");
  } catch {
    // storage refused: the hint simply shows again next time
  }
}

export function mayDesign(detail) {
  return Boolean(detail && (detail.standalone || ["designer", "manager", "owner"].includes(detail.selfRole)));
}
