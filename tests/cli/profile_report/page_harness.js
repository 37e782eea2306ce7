// Drives the profile report like a person would and records what the page
// shows after each step. The page's own script has run when this runs; the
// early hook in <head> has collected script errors, blocked requests and the
// page's state while it was loading.
async function drive(results) {
  results.steps = {};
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
  // The unit written beside each detail that has one.
  function detailUnits() {
    const out = {};
    for (const dt of $("details").querySelectorAll("dt")) {
      const unit = dt.nextElementSibling.nextElementSibling;
      if (unit && unit.classList.contains("unit") && unit.textContent !== "") out[dt.textContent] = unit.textContent;
    }
    return out;
  }
  function ruler(id) {
    return [...$(id).querySelectorAll(".lane")].map((lane) => ({
      unit: lane.querySelector(".lane-unit").textContent,
      ticks: [...lane.querySelectorAll(".tick")].map((tick) => tick.textContent),
      positions: [...lane.querySelectorAll(".tick")].map((tick) => parseFloat(tick.style.left)),
    }));
  }
  function snapshot() {
    return {
      view: [Number(body.dataset.viewStart), Number(body.dataset.viewEnd)],
      cursor: body.dataset.cursor,
      focus: body.dataset.focus,
      pending: body.dataset.pending || "",
      caption: $("flame-caption").textContent,
      captionUnit: $("flame-unit").textContent,
      details: details(),
      units: detailUnits(),
      timelineRuler: ruler("timeline-ruler"),
      search: search.value,
      kind: kind.value,
    };
  }
  // The search text is applied once typing pauses.
  function settled() {
    return new Promise((resolve) => {
      const check = () => (body.dataset.pending ? setTimeout(check, 10) : resolve());
      check();
    });
  }
  async function record(name, action) {
    try {
      await action();
      results.steps[name] = snapshot();
    } catch (error) {
      results.steps[name] = { error: String(error) };
    }
  }
  function type(text) {
    search.value = text;
    search.dispatchEvent(new Event("input"));
  }
  // Client coordinates of a point inside a canvas's drawing surface, in CSS
  // pixels. Synthetic mouse events keep whole pixels only, so the point is
  // moved to the whole pixel within half a pixel of it.
  function at(canvas, x, y) {
    const box = canvas.getBoundingClientRect();
    const whole = (value) => Math.ceil(value - 0.5);
    return { clientX: whole(box.left + canvas.clientLeft + x), clientY: whole(box.top + canvas.clientTop + y),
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
  const canvasSize = (canvas) => [canvas.width, canvas.height, canvas.clientWidth, canvas.clientHeight];

  results.loading = window.zuvHarnessLoading;
  results.reading = body.dataset.reading;
  results.ready = { state: body.dataset.state, controlsInert: $("controls").inert, chartsInert: $("charts").inert,
                    loadingDisplay: getComputedStyle($("loading")).display };
  results.devicePixelRatio = window.devicePixelRatio;
  results.canvases = { flame: canvasSize(flame), overview: canvasSize(overview), timeline: canvasSize(timeline) };
  results.legend = [...document.querySelectorAll("#legend li")].map((item) =>
    [item.textContent, getComputedStyle(item.querySelector(".swatch")).backgroundColor]);
  results.statsUnit = $("stats-unit").textContent;
  results.overviewRuler = ruler("overview-ruler");
  results.title = document.title;
  results.heading = document.querySelector("h1").textContent;
  results.stats = $("stats").textContent;
  results.sections = [...document.querySelectorAll("h2")].map((h) => h.textContent);
  results.searchLabel = search.parentElement.textContent.trim();
  results.searchPlaceholder = search.placeholder;
  results.kindLabel = kind.parentElement.firstChild.textContent.trim();
  results.kindOptions = [...kind.options].map((o) => o.textContent);
  results.buttons = [...document.querySelectorAll("button")].map((b) => [b.textContent, b.title]);
  results.timelineWidth = timeline.clientWidth;
  results.timelineHeight = timeline.clientHeight;
  results.overviewSize = [overview.clientWidth, overview.clientHeight];
  results.flameWidth = flame.clientWidth;

  // The timeline's width now: a page grown taller may have taken a scroll bar's width.
  const W = () => timeline.clientWidth;

  await record("initial", () => {});
  await record("searchTyped", () => type("  MM "));
  await record("search", settled);
  await record("searchNone", () => { type("nothing"); return settled(); });
  await record("kind", () => {
    type("");
    kind.value = "exchange"; kind.dispatchEvent(new Event("change"));
  });
  await record("resetButton", () => $("reset").click());
  await record("zoomIn", () => $("zoom-in").click());
  await record("zoomOut", () => $("zoom-out").click());
  await record("keyZoomIn", () => key("="));
  await record("keyReset", () => key("0"));
  await record("wheel", () => {
    timeline.dispatchEvent(new WheelEvent("wheel", Object.assign(at(timeline, W() / 4, 0.5), { deltaY: -100 })));
  });
  await record("undoWheel", () => mouse(timeline, "contextmenu", W() / 2, 0.5, { button: 2 }));
  await record("drag", () => {
    mouse(timeline, "mousedown", 0.1 * W(), 0.5, { button: 0 });
    mouse(timeline, "mousemove", 0.2 * W(), 0.5);
    mouse(timeline, "mousemove", 0.3 * W(), 0.5);
    mouse(timeline, "mouseup", 0.3 * W(), 0.5, { button: 0 });
    mouse(timeline, "click", 0.3 * W(), 0.5, { button: 0 });
  });
  await record("cursor", () => {
    mouse(timeline, "mousedown", W() / 2, 0.5, { button: 0 });
    mouse(timeline, "mouseup", W() / 2, 0.5, { button: 0 });
    mouse(timeline, "click", W() / 2, 0.5, { button: 0 });
  });
  await record("cursorZoom", () => key("+"));
  await record("undoZooms", () => {
    mouse(timeline, "contextmenu", 1, 0.5, { button: 2 });
    mouse(timeline, "contextmenu", 1, 0.5, { button: 2 });
  });
  // The cursor sits at cycle 200, a fifth of the full range now shown.
  await record("cursorCleared", () => {
    mouse(timeline, "mousedown", 0.2 * W(), 0.5, { button: 0 });
    mouse(timeline, "mouseup", 0.2 * W(), 0.5, { button: 0 });
    mouse(timeline, "click", 0.2 * W(), 0.5, { button: 0 });
  });
  await record("escape", () => key("Escape"));
  await record("focus", () => mouse(flame, "click", 10, 36, { button: 0 }));
  await record("unfocus", () => mouse(flame, "contextmenu", 10, 36, { button: 2 }));

  // Hostile texts must show as text: read them back from the tooltip.
  const tooltip = $("tooltip");
  mouse(flame, "mousemove", 10, 60, { onCanvas: true });
  results.flameTooltip = { hidden: tooltip.hidden, text: tooltip.innerText };
  mouse(timeline, "mousemove", 0.1 * W(), 0.5, { onCanvas: true });
  results.timelineTooltip = { hidden: tooltip.hidden, text: tooltip.innerText };
  await record("hostileCursor", () => {
    mouse(timeline, "mousedown", 0.2 * W(), 0.5, { button: 0 });
    mouse(timeline, "mouseup", 0.2 * W(), 0.5, { button: 0 });
    mouse(timeline, "click", 0.2 * W(), 0.5, { button: 0 });
  });
  results.images = document.querySelectorAll("img").length;
  results.injected = window.zuvInjected === undefined ? null : String(window.zuvInjected);
  results.errors = window.zuvHarnessErrors;
  results.blocked = window.zuvHarnessBlocked;
  results.resources = performance.getEntriesByType("resource").map((entry) => entry.name);
}
