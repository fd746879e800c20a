// The page script of `scripts/demo --check` (test builds run it once the page has loaded): signs in
// with the demo account that scripts/demo puts in front of this text as `credentials`, and returns
// once the home view shows the launcher's state and has been painted.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(what, check, ms) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`${what} did not come within ${ms} ms`);
    await sleep(50);
  }
}
function type(input, value) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}
await until("the sign-in form", () => document.querySelector("#username"), 20000);
type(document.querySelector("#username"), credentials.username);
type(document.querySelector("#password"), credentials.password);
document.querySelector("form.auth-form").requestSubmit();
const primary = () => document.querySelector(".sidebar__primary")?.textContent.trim() ?? "";
await until("the home view with the launcher's state", () => document.querySelector("[data-node-id=home]") && ["INSTALL", "PLAY", "UPDATE", "REPAIR"].includes(primary()), 30000);
// Two animation frames: the home view has been painted once the second one starts.
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return { primaryAction: primary() };
