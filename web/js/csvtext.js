// CSV text as the page reads it before an import: rows (a quoted cell may
// span lines), the cells of a row, where the header ends, and whether a
// pasted text is a table at all. Pure: no page, no requests.

const TITLE_SCAN = 25;

// Rows of a CSV text, each as its raw line: line feeds and lone carriage
// returns outside quotes end a row; blank rows after the first are dropped.
export function splitCsvRows(text) {
  return numberedCsvRows(text).rows;
}

// The rows of splitCsvRows with the row a spreadsheet shows each on
// (`numbers`): the blank rows dropped still count, and a quoted cell over
// several lines leaves its row one row.
export function numberedCsvRows(text) {
  const rows = [];
  const numbers = [];
  let line = 0;
  let cur = "";
  let quoted = false;
  const end = () => {
    line++;
    if (rows.length === 0 || cur.trim() !== "") {
      rows.push(cur);
      numbers.push(line);
    }
    cur = "";
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') {
      if (quoted && text[i + 1] === '"') {
        cur += '""';
        i++;
        continue;
      }
      quoted = !quoted;
      cur += c;
    } else if (!quoted && (c === "\n" || c === "\r")) {
      if (c === "\r" && text[i + 1] === "\n") i++;
      end();
    } else {
      cur += c;
    }
  }
  if (cur !== "") end();
  return { rows, numbers };
}

export function csvCells(row) {
  const cells = [];
  let cur = "";
  let quoted = false;
  for (let i = 0; i < row.length; i++) {
    const c = row[i];
    if (c === '"') {
      if (quoted && row[i + 1] === '"') {
        cur += '"';
        i++;
      } else {
        quoted = !quoted;
      }
    } else if (c === "," && !quoted) {
      cells.push(cur);
      cur = "";
    } else {
      cur += c;
    }
  }
  cells.push(cur);
  return cells;
}

const filled = (cells) => cells.filter((c) => c.trim() !== "").length;
const count = (s, ch) => s.split(ch).length - 1;

// Header rows: the header row's position plus its number of lines (1 or 2).
export function csvHeaderCount(rows) {
  if (!rows.length) return 1;
  const first = rows[0];
  let pos = 0;
  if (count(first, ",") >= count(first, "\t") && count(first, ",") >= count(first, ";")) {
    const scan = rows.slice(0, TITLE_SCAN).map(csvCells);
    for (let i = 0; i < scan.length; i++) {
      const n = filled(scan[i]);
      if (n < 2) continue;
      if (n <= 3 && i + 1 < scan.length && filled(scan[i + 1]) >= 2 * n) continue;
      pos = i;
      break;
    }
  }
  const header = csvCells(rows[pos] || "");
  const below = rows.slice(pos + 1).map(csvCells);
  const next = below[0];
  let lines = 1;
  if (next && header[0].trim() !== "" && (next[0] || "").trim() === "") {
    const blanks = header.map((c, i) => (c.trim() === "" ? i : -1)).filter((i) => i >= 0);
    const covered = blanks.every((i) => (next[i] || "").trim() !== "");
    const survey = below.some((r) => r.some((c) => c === "Response" || c === "Open-Ended Response"));
    if (blanks.length && covered && survey) lines = 2;
  }
  return pos + lines;
}

// Whether a text looks like delimited rows: among the first six non-blank
// rows (at least two), some delimiter occurs equally often in every one.
export function looksTabular(text) {
  const rows = String(text ?? "").split(/\r\n|\n|\r/).filter((r) => r.trim() !== "").slice(0, 6);
  if (rows.length < 2) return false;
  const blanked = rows.map((r) => r.replace(/"[^"]*"/g, '""'));
  return [",", "\t", ";", "|"].some((d) => {
    const n = count(blanked[0], d);
    return n > 0 && blanked.every((r) => count(r, d) === n);
  });
}
