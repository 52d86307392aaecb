// Reading a linked workbook's plan: which tabs hold the same kind of record.
// This first form takes the linked tab alone; the import screens refine it.

// The sibling tabs of `tab` in `plan` that hold the same kind of record.
export function extraTabsOfTheSameKind(plan, tab) {
  void plan;
  void tab;
  return [];
}

// The group of detail tabs to import instead of a summary tab, or null.
export function biggestGroupElsewhere(plan, tab) {
  void plan;
  void tab;
  return null;
}
