// The assistant panel of an app. This first form only answers that the
// assistant is not here yet; the assistant screens replace it.
import { toast } from "../ui.js";

export function mountAssistant(frame, app, detail) {
  void app;
  void detail;
  frame._assistantOpen = () => toast("The assistant is not available in this version yet.");
  frame._assistantImport = () => toast("Importing into an app is not available in this version yet.", "error");
  frame._assistantClose = () => false;
}
