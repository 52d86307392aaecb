// The software keyboard's covered height, for phone shells: published as the
// style variable "--kb" (the stylesheet declares it 0px) and the class
// "kb-up" while the keyboard is up, so fixed bars can sit above it.
export function installKeyboardInset() {
  const vv = window.visualViewport;
  if (!vv) return;
  const root = document.documentElement;
  const update = () => {
    let covered = Math.round(window.innerHeight - vv.height);
    if (covered <= 2) covered = 0;
    root.style.setProperty("--kb", `${covered}px`);
    root.classList.toggle("kb-up", covered > 0);
  };
  vv.addEventListener("resize", update);
  vv.addEventListener("scroll", update);
  window.addEventListener("resize", update);
  window.addEventListener("orientationchange", () => {
    requestAnimationFrame(update);
    setTimeout(update, 300);
  });
  document.addEventListener("focusout", () => setTimeout(update, 50));
  update();
}
