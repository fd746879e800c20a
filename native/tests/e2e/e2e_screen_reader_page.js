// Runs inside the launcher's page for e2e_screen_reader_test.mjs and drives nothing: it says on the
// console which control holds the focus each time the focus moves ("torvane-e2e focus NAME"), so
// that the test, which walks the page with real key presses as a player with a screen reader does,
// knows where each press took the focus. The account's `credentials` and e2e_page_prelude.js stand
// in front of this text.
const describe = (element) => (element ? element.id || element.getAttribute("aria-label") || element.textContent.trim().slice(0, 40) || element.tagName : "nothing");
const tell = (element) => console.log(`torvane-e2e focus ${describe(element)}`);
document.addEventListener("focusin", (event) => tell(event.target), true);
tell(document.activeElement);
return {};
