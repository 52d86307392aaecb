// Rows pasted from a spreadsheet onto a data view: read as tab-separated
// text, given the view's column labels as their header when they carry none,
// and written as a CSV file for the import.

// The pasted text's rows, or null when it is no table (no tab at all, or no
// row with a filled cell).
export function parsePasted(text) {
  const s = String(text ?? "");
  if (!s.includes("\t")) return null;
  const rows = [];
  let row = [];
  let cell = "";
  let quoted = false;
  let fresh = true; // nothing read into the cell yet
  const endRow = () => {
    row.push(cell);
    if (row.some((c) => c.trim() !== "")) rows.push(row);
    row = [];
    cell = "";
    fresh = true;
  };
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (quoted) {
      if (c === '"' && s[i + 1] === '"') {
        cell += '"';
        i++;
      } else if (c === '"') {
        quoted = false;
      } else {
        cell += c;
      }
      continue;
    }
    if (c === '"' && fresh) {
      quoted = true;
      fresh = false;
    } else if (c === "\t") {
      row.push(cell);
      cell = "";
      fresh = true;
    } else if (c === "\r" || c === "\n") {
      if (c === "\r" && s[i + 1] === "\n") i++;
      endRow();
    } else {
      cell += c;
      fresh = false;
    }
  }
  if (cell !== "" || row.length) endRow();
  return rows.length ? rows : null;
}

// The one normalisation of the import, as the program's: compatibility
// forms composed, case folded, only the letters, marks and digits of any
// script kept ("E-mail" gives "email", "Straße" "strasse", "顧客 番号"
// "顧客番号").
const norm = (v) => String(v ?? "").trim().normalize("NFKC").toUpperCase().toLowerCase().replace(/[^\p{L}\p{M}\p{N}]/gu, "");

// The rows with a header: their own first row when a cell of it names a
// field (by label or name), else the first view column labels. Throws when a
// headerless paste is wider than the view.
export function headedRows(rows, fields, cols) {
  const names = new Set();
  for (const f of fields || []) {
    if (norm(f.label)) names.add(norm(f.label));
    if (norm(f.name)) names.add(norm(f.name));
  }
  if ((rows[0] || []).some((c) => norm(c) && names.has(norm(c)))) return rows;
  const width = Math.max(0, ...rows.map((r) => r.length));
  if (width > cols.length) {
    throw new Error(`That paste has ${width} columns and this table shows ${cols.length}. Copy the header row too, so each column can be matched.`);
  }
  return [cols.slice(0, width), ...rows];
}

// The rows as CSV text: cells with a quote, comma, CR or LF quoted (inner
// quotes doubled), CR LF after every row.
export function toCsv(rows) {
  const cell = (c) => {
    const s = String(c ?? "");
    return /["\r\n,]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
  };
  return rows.map((r) => r.map(cell).join(",")).join("\r\n") + "\r\n";
}

// The pasted rows as the file the import reads.
export function pastedFile(rows) {
  return new File([toCsv(rows)], "pasted-rows.csv", { type: "text/csv" });
}
