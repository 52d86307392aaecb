// A file dragged onto the window, taken while a screen wants one. Drags that
// carry files are watched on the whole window, so that a file let go anywhere
// never makes the browser open it in place of the app.

// The extensions the file chooser offers, and those let through so that the
// program can say what to do with them.
export const IMPORT_EXTENSIONS = [".csv", ".txt", ".mer", ".xlsx", ".dbf", ".vcf", ".zip"];
const EXPLAINED = [".xls", ".ods", ".accdb", ".mdb"];

// The chooser's accept list.
export function importAccept() {
  return `${IMPORT_EXTENSIONS.join(",")},text/csv`;
}
export const IMPORT_ACCEPT = importAccept();

// Why a drop cannot be read, or "" when its one file may be.
export function dropRefusal(files) {
  if (files.length !== 1) return "Drop one file at a time. Each file makes its own app.";
  const name = files[0].name || "";
  const dot = name.lastIndexOf(".");
  const ext = dot >= 0 ? name.slice(dot).toLowerCase() : "";
  if (IMPORT_EXTENSIONS.includes(ext) || EXPLAINED.includes(ext)) return "";
  const what = ext ? `a ${ext} file` : "a folder, or a file with no type";
  return `That looks like ${what}. This reads CSV, Excel (.xlsx), .dbf and .vcf files.`;
}

// While isLive() holds, every drag of files over the window is accepted (as a
// copy when isReady() says the screen can take a file now, else as nothing);
// onOver(true) starts the hover, onOver(false) ends it half a second after
// the last dragover. A drop while ready gives onFile(file), or onRefuse(sentence).
// Gives the stop function.
export function watchFileDrag({ isLive, isReady = isLive, onOver, onFile, onRefuse }) {
  let timer = 0;
  const hasFiles = (e) => [...(e.dataTransfer?.types || [])].includes("Files");
  const end = () => {
    if (!timer) return;
    clearTimeout(timer);
    timer = 0;
    onOver(false);
  };
  const over = (e) => {
    if (!isLive() || !hasFiles(e)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = isReady() ? "copy" : "none";
    if (timer) clearTimeout(timer);
    else onOver(true);
    timer = setTimeout(end, 500);
  };
  const drop = (e) => {
    if (!isLive() || !hasFiles(e)) return;
    e.preventDefault();
    end();
    if (!isReady()) return;
    const files = [...(e.dataTransfer?.files || [])];
    const refusal = dropRefusal(files);
    if (refusal) onRefuse(refusal);
    else onFile(files[0]);
  };
  window.addEventListener("dragenter", over);
  window.addEventListener("dragover", over);
  window.addEventListener("drop", drop);
  return () => {
    clearTimeout(timer);
    timer = 0;
    window.removeEventListener("dragenter", over);
    window.removeEventListener("dragover", over);
    window.removeEventListener("drop", drop);
  };
}
