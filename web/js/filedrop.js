// A file dragged onto the window, taken while a screen wants one.
export const IMPORT_ACCEPT = ".csv,.txt,.mer,.xlsx,.dbf,.vcf,.zip,text/csv";

// onOver(true/false) follows a drag over the window; onFile(file) gets a
// dropped file, onRefuse(message) a drop that holds none. isLive says whether
// the screen still wants files; gives the stop function.
export function watchFileDrag({ isLive, onOver, onFile, onRefuse }) {
  let depth = 0;
  const hasFiles = (e) => [...(e.dataTransfer?.types || [])].includes("Files");
  const enter = (e) => {
    if (!isLive() || !hasFiles(e)) return;
    e.preventDefault();
    depth += 1;
    onOver(true);
  };
  const over = (e) => {
    if (isLive() && hasFiles(e)) e.preventDefault();
  };
  const leave = () => {
    depth = Math.max(0, depth - 1);
    if (!depth) onOver(false);
  };
  const drop = (e) => {
    if (!isLive()) return;
    e.preventDefault();
    depth = 0;
    onOver(false);
    const files = [...(e.dataTransfer?.files || [])];
    if (files.length === 1) onFile(files[0]);
    else onRefuse(files.length ? "Drop one file at a time." : "That was not a file.");
  };
  window.addEventListener("dragenter", enter);
  window.addEventListener("dragover", over);
  window.addEventListener("dragleave", leave);
  window.addEventListener("drop", drop);
  return () => {
    window.removeEventListener("dragenter", enter);
    window.removeEventListener("dragover", over);
    window.removeEventListener("dragleave", leave);
    window.removeEventListener("drop", drop);
  };
}
