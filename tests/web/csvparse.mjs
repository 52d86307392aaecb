// A strict CSV reader for the tests that read back the files the page writes.

// RFC 4180, strictly: a quote may only open a field and must be doubled
// inside one; every record ends in CR LF. Throws on anything else.
export function parseCsv(text) {
  const records = [];
  let i = 0;
  while (i < text.length) {
    const rec = [];
    for (;;) {
      let cell = "";
      if (text[i] === '"') {
        i++;
        for (;;) {
          if (i >= text.length) throw new Error("unterminated quote");
          if (text[i] === '"') {
            if (text[i + 1] === '"') {
              cell += '"';
              i += 2;
              continue;
            }
            i++;
            break;
          }
          cell += text[i++];
        }
      } else {
        while (i < text.length && text[i] !== "," && text[i] !== "\r" && text[i] !== "\n") {
          if (text[i] === '"') throw new Error(`stray quote at ${i}`);
          cell += text[i++];
        }
      }
      rec.push(cell);
      if (text[i] === ",") {
        i++;
        continue;
      }
      if (text[i] === "\r" && text[i + 1] === "\n") {
        i += 2;
        break;
      }
      throw new Error(`record not ended by CR LF at ${i}`);
    }
    records.push(rec);
  }
  return records;
}
