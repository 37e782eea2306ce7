// Measures the profile report in the browser, in milliseconds: when the
// charts were drawn, and how long a zoom, a cursor click and a search take.
// Each interaction is timed until every canvas holds its new picture: reading
// a pixel back makes the browser finish drawing it.
async function drive(results) {
  const $ = (id) => document.getElementById(id);
  const canvases = [$("flame"), $("overview"), $("timeline")];
  const finishDrawing = () => { for (const canvas of canvases) canvas.getContext("2d").getImageData(0, 0, 1, 1); };
  const timed = (action) => {
    const began = performance.now();
    action();
    finishDrawing();
    return performance.now() - began;
  };

  // A page that marks its first drawing says when; for others it is now.
  const mark = performance.getEntriesByName("zuv:charts-drawn")[0];
  finishDrawing();
  results.chartsPainted = performance.now();
  results.chartsDrawn = mark ? mark.startTime : results.chartsPainted;
  const paint = performance.getEntriesByName("first-contentful-paint")[0];
  results.firstPaint = paint ? paint.startTime : null;

  results.zoomIn = [];
  results.zoomOut = [];
  for (let i = 0; i < 5; i++) {
    results.zoomIn.push(timed(() => $("zoom-in").click()));
    results.zoomOut.push(timed(() => $("zoom-out").click()));
  }

  const timeline = $("timeline");
  const click = (x) => {
    const box = timeline.getBoundingClientRect();
    const at = { clientX: Math.ceil(box.left + timeline.clientLeft + x - 0.5),
                 clientY: Math.ceil(box.top + timeline.clientTop + 99.5), bubbles: true, button: 0 };
    timeline.dispatchEvent(new MouseEvent("mousedown", at));
    window.dispatchEvent(new MouseEvent("mouseup", at));
    timeline.dispatchEvent(new MouseEvent("click", at));
  };
  results.cursor = [];
  for (let i = 0; i < 5; i++) results.cursor.push(timed(() => click(timeline.clientWidth * (0.15 + 0.15 * i))));

  // A keystroke only schedules the search; "change" applies a scheduled one at
  // once, which times the search without the pause in typing.
  const search = $("search");
  results.keystroke = [];
  results.search = [];
  for (const text of ["l", "la", "layer0.op1", "layer0.op12", "op3", ""]) {
    results.keystroke.push(timed(() => { search.value = text; search.dispatchEvent(new Event("input")); }));
    if (document.body.dataset.pending) results.search.push(timed(() => search.dispatchEvent(new Event("change"))));
    else results.search.push(results.keystroke[results.keystroke.length - 1]);
  }
}
