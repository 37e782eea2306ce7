// Drives the profile report like a person would and records what the page
// shows after each step into a "zuv-test-results" element as Base64 JSON.
// The page's own script has run when this runs; the early hook in <head>
// has collected script errors and blocked requests since the start.
window.addEventListener("load", () => {
  const results = { steps: {} };
  const body = document.body;
  const $ = (id) => document.getElementById(id);
  const search = $("search"), kind = $("kind"), flame = $("flame"), timeline = $("timeline");
  const overview = $("overview");

  function details() {
    const out = {};
    const dl = $("details");
    for (const dt of dl.querySelectorAll("dt")) out[dt.textContent] = dt.nextElementSibling.textContent;
    return out;
  }
  function snapshot() {
    return {
      view: [Number(body.dataset.viewStart), Number(body.dataset.viewEnd)],
      cursor: body.dataset.cursor,
      focus: body.dataset.focus,
      caption: $("flame-caption").textContent,
      details: details(),
      search: search.value,
      kind: kind.value,
    };
  }
  function record(name, action) {
    try {
      action();
      results.steps[name] = snapshot();
    } catch (error) {
      results.steps[name] = { error: String(error) };
    }
  }
  // Client coordinates of a point inside a canvas's drawing surface.
  function at(canvas, x, y) {
    const box = canvas.getBoundingClientRect();
    return { clientX: box.left + canvas.clientLeft + x, clientY: box.top + canvas.clientTop + y,
             bubbles: true, cancelable: true };
  }
  function mouse(canvas, type, x, y, extra) {
    const target = type === "mousemove" || type === "mouseup" ? window : canvas;
    const event = new MouseEvent(type, Object.assign(at(canvas, x, y), extra || {}));
    (type === "mousemove" && (extra || {}).onCanvas ? canvas : target).dispatchEvent(event);
  }
  function key(name) {
    document.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
  }

  results.title = document.title;
  results.heading = document.querySelector("h1").textContent;
  results.stats = $("stats").textContent;
  results.sections = [...document.querySelectorAll("h2")].map((h) => h.textContent);
  results.searchLabel = search.parentElement.textContent.trim();
  results.searchPlaceholder = search.placeholder;
  results.kindLabel = kind.parentElement.firstChild.textContent.trim();
  results.kindOptions = [...kind.options].map((o) => o.textContent);
  results.buttons = [...document.querySelectorAll("button")].map((b) => [b.textContent, b.title]);
  results.timelineWidth = timeline.width;
  results.timelineHeight = timeline.height;
  results.overviewSize = [overview.width, overview.height];
  results.flameWidth = flame.width;
  const W = timeline.width;

  record("initial", () => {});
  record("search", () => { search.value = "  MM "; search.dispatchEvent(new Event("input")); });
  record("searchNone", () => { search.value = "nothing"; search.dispatchEvent(new Event("input")); });
  record("kind", () => {
    search.value = ""; search.dispatchEvent(new Event("input"));
    kind.value = "exchange"; kind.dispatchEvent(new Event("change"));
  });
  record("resetButton", () => $("reset").click());
  record("zoomIn", () => $("zoom-in").click());
  record("zoomOut", () => $("zoom-out").click());
  record("keyZoomIn", () => key("="));
  record("keyReset", () => key("0"));
  record("wheel", () => {
    timeline.dispatchEvent(new WheelEvent("wheel", Object.assign(at(timeline, W / 4, 0.5), { deltaY: -100 })));
  });
  record("undoWheel", () => mouse(timeline, "contextmenu", W / 2, 0.5, { button: 2 }));
  record("drag", () => {
    mouse(timeline, "mousedown", 0.1 * W, 0.5, { button: 0 });
    mouse(timeline, "mousemove", 0.2 * W, 0.5);
    mouse(timeline, "mousemove", 0.3 * W, 0.5);
    mouse(timeline, "mouseup", 0.3 * W, 0.5, { button: 0 });
    mouse(timeline, "click", 0.3 * W, 0.5, { button: 0 });
  });
  record("cursor", () => {
    mouse(timeline, "mousedown", W / 2, 0.5, { button: 0 });
    mouse(timeline, "mouseup", W / 2, 0.5, { button: 0 });
    mouse(timeline, "click", W / 2, 0.5, { button: 0 });
  });
  record("cursorZoom", () => key("+"));
  record("undoZooms", () => {
    mouse(timeline, "contextmenu", 1, 0.5, { button: 2 });
    mouse(timeline, "contextmenu", 1, 0.5, { button: 2 });
  });
  // The cursor sits at cycle 200, a fifth of the full range now shown.
  record("cursorCleared", () => {
    mouse(timeline, "mousedown", 0.2 * W, 0.5, { button: 0 });
    mouse(timeline, "mouseup", 0.2 * W, 0.5, { button: 0 });
    mouse(timeline, "click", 0.2 * W, 0.5, { button: 0 });
  });
  record("escape", () => key("Escape"));
  record("focus", () => mouse(flame, "click", 10, 36, { button: 0 }));
  record("unfocus", () => mouse(flame, "contextmenu", 10, 36, { button: 2 }));

  // Hostile texts must show as text: read them back from the tooltip.
  const tooltip = $("tooltip");
  mouse(flame, "mousemove", 10, 60, { onCanvas: true });
  results.flameTooltip = { hidden: tooltip.hidden, text: tooltip.innerText };
  mouse(timeline, "mousemove", 0.1 * W, 0.5, { onCanvas: true });
  results.timelineTooltip = { hidden: tooltip.hidden, text: tooltip.innerText };
  record("hostileCursor", () => {
    mouse(timeline, "mousedown", 0.2 * W, 0.5, { button: 0 });
    mouse(timeline, "mouseup", 0.2 * W, 0.5, { button: 0 });
    mouse(timeline, "click", 0.2 * W, 0.5, { button: 0 });
  });
  results.images = document.querySelectorAll("img").length;
  results.injected = window.zuvInjected === undefined ? null : String(window.zuvInjected);
  results.errors = window.zuvHarnessErrors;
  results.blocked = window.zuvHarnessBlocked;
  results.resources = performance.getEntriesByType("resource").map((entry) => entry.name);

  const out = document.createElement("pre");
  out.id = "zuv-test-results";
  out.textContent = btoa(unescape(encodeURIComponent(JSON.stringify(results))));
  body.appendChild(out);
});
