// The signature editor: a drawing surface of 520 by 170 that keeps its
// drawing as a PNG data address. Without a pointer, a typed name is written
// onto the surface instead, so the field can be signed from the keyboard.
import { h, icon, uniqueId } from "./ui.js";

const WIDTH = 520;
const HEIGHT = 170;
const RASTER = /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/=\s]+$/i;

export function signaturePad(field, value, lid) {
  const canvas = h("canvas", { class: "signature-pad", width: WIDTH, height: HEIGHT, role: "img", tabindex: "-1" });
  if (lid) canvas.setAttribute("aria-labelledby", lid);
  const ctx = canvas.getContext("2d");
  let touched = false;
  let blank = true;
  const hint = h("span", { class: "field-hint" }, "Sign with the mouse, a finger or a pen.");

  const reset = () => {
    ctx.clearRect(0, 0, WIDTH, HEIGHT);
    ctx.lineWidth = 2.2;
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    ctx.strokeStyle = "#1B1A17";
    blank = true;
  };
  reset();
  if (typeof value === "string" && RASTER.test(value)) {
    const img = new Image();
    img.onload = () => {
      if (touched) return;
      ctx.drawImage(img, 0, 0, WIDTH, HEIGHT);
      blank = false;
    };
    img.src = value;
  }

  const point = (e) => {
    const r = canvas.getBoundingClientRect();
    return [((e.clientX - r.left) * WIDTH) / r.width, ((e.clientY - r.top) * HEIGHT) / r.height];
  };
  let drawing = false;
  canvas.addEventListener("pointerdown", (e) => {
    e.preventDefault();
    if (!touched) reset();
    touched = true;
    drawing = true;
    canvas.setPointerCapture(e.pointerId);
    const [x, y] = point(e);
    ctx.beginPath();
    ctx.moveTo(x, y);
    ctx.lineTo(x + 0.1, y + 0.1);
    ctx.stroke();
    blank = false;
  });
  canvas.addEventListener("pointermove", (e) => {
    if (!drawing) return;
    const [x, y] = point(e);
    ctx.lineTo(x, y);
    ctx.stroke();
  });
  const end = () => { drawing = false; };
  canvas.addEventListener("pointerup", end);
  canvas.addEventListener("pointercancel", end);

  const typedId = uniqueId("sig");
  const typed = h("input", { class: "input input-sm", id: typedId, type: "text", autocomplete: "off", placeholder: "Or type your name to sign" });
  typed.setAttribute("aria-label", "Type your name to sign");
  typed.addEventListener("input", () => {
    touched = true;
    reset();
    const name = typed.value.trim();
    if (!name) return;
    ctx.fillStyle = "#1B1A17";
    ctx.font = "italic 44px 'IBM Plex Sans', sans-serif";
    ctx.textBaseline = "middle";
    ctx.fillText(name, 24, HEIGHT / 2, WIDTH - 48);
    blank = false;
  });
  const clearBtn = h("button", {
    class: "btn btn-sm", type: "button",
    onclick: () => { touched = true; typed.value = ""; reset(); },
  }, icon("eraser", 14), "Clear");

  const read = () => {
    if (!touched) return value;
    return blank ? null : canvas.toDataURL("image/png");
  };
  return {
    el: h("div", { class: "editor signature-editor" }, canvas, h("div", { class: "picker-row" }, clearBtn, typed), hint),
    control: typed,
    value: read,
    changed: () => touched && read() !== value,
    focus: () => typed.focus(),
  };
}
