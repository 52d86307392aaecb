// What the view page keeps per view for the page's life: the header sort
// a click chose, the totals shown, the groups opened.

export const headerSorts = new Map();
export const shownTotals = new Map();
export const openGroups = new Map();
export const viewKey = (app, view) => `${app}/${view}`;
