// The body of a card on the dashboard editor's canvas: the dashboard page's
// own card, drawn not interactive, so what a designer arranges is what the
// page shows. Its title element is found again to write a new title in place
// without drawing the numbers again.
import { renderCard } from "./dashcards.js";

export function drawCardBody(app, card, data, design, size) {
  const body = renderCard(card, data || undefined, { app, design, size, interactive: false });
  body.classList.add("dde-body");
  return body;
}

export function titleElement(body) {
  return body.matches(".dash-heading") ? body : body.querySelector(".dash-card-title");
}
