// A "Show more" button pressed by itself as the person scrolls near it.

const NEAR_BOTTOM_PX = 600;

// Presses `button` by itself while it is within reach of the bottom of the
// screen (two screens, at least 600 pixels), once per animation frame.
export function autoPress(holder, button, press) {
  let pending = false;
  let busy = false;
  const check = () => {
    pending = false;
    if (!holder.isConnected) {
      window.removeEventListener("scroll", onScroll, true);
      return;
    }
    if (busy || !button.isConnected || button.disabled) return;
    const reach = Math.max(NEAR_BOTTOM_PX, 2 * window.innerHeight);
    if (button.getBoundingClientRect().top - window.innerHeight > reach) return;
    busy = true;
    Promise.resolve(press()).finally(() => {
      busy = false;
    });
  };
  const onScroll = () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(check);
  };
  window.addEventListener("scroll", onScroll, { capture: true, passive: true });
}
