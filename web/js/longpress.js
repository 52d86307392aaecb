// A touch hold: a finger kept still on an element for half a second does
// what a right-click does with a mouse. The click that follows the lifted
// finger is swallowed, so the hold does not also open what was held.
const HOLD_MS = 500;
const SLOP_PX = 10;

// Calls onHold(event) (the pointerdown event, whose target is what was
// touched) after a still touch of HOLD_MS on el. Gives a function that stops
// listening.
export function onLongPress(el, onHold, ms = HOLD_MS) {
  let timer = 0;
  let start = null;
  let held = false;
  const cancel = () => {
    clearTimeout(timer);
    timer = 0;
    start = null;
  };
  const down = (e) => {
    if (e.pointerType !== "touch" || !e.isPrimary) return;
    cancel();
    held = false;
    start = { x: e.clientX, y: e.clientY };
    timer = setTimeout(() => {
      timer = 0;
      held = true;
      onHold(e);
    }, ms);
  };
  const move = (e) => {
    if (!start) return;
    if (Math.abs(e.clientX - start.x) > SLOP_PX || Math.abs(e.clientY - start.y) > SLOP_PX) cancel();
  };
  const click = (e) => {
    if (!held) return;
    held = false;
    e.preventDefault();
    e.stopPropagation();
  };
  // The browser's own long-press menu would cover ours.
  const menu = (e) => {
    if (held || timer) e.preventDefault();
  };
  el.addEventListener("pointerdown", down);
  el.addEventListener("pointermove", move);
  el.addEventListener("pointerup", cancel);
  el.addEventListener("pointercancel", cancel);
  el.addEventListener("click", click, true);
  el.addEventListener("contextmenu", menu, true);
  return () => {
    cancel();
    el.removeEventListener("pointerdown", down);
    el.removeEventListener("pointermove", move);
    el.removeEventListener("pointerup", cancel);
    el.removeEventListener("pointercancel", cancel);
    el.removeEventListener("click", click, true);
    el.removeEventListener("contextmenu", menu, true);
  };
}
