// The history strip and the meter, read back from their canvases' pixels.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage, emit, watchRepeats } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const colours = {
  amber: [0xb0, 0x63, 0x2b], teal: [0x37, 0x69, 0x7a], clip: [0xb4, 0x23, 0x18], inkSoft: [0x6e, 0x66, 0x57],
  sunk: [0xeb, 0xe4, 0xd5],
};
// The gain bar is drawn at opacity 0.85 over the well.
const bar = (colour) => colour.map((c, i) => Math.round(c * 0.85 + colours.sunk[i] * 0.15));
const silence = { i: -120, g: 0, t: -18, o: -120, r: 0 };

// The surface pixel under displayed point (x, y), composited on the panel's fill.
async function pixel(page, id, x, y) {
  return page.evaluate(([id, x, y]) => {
    const canvas = document.getElementById(id);
    const scale = canvas.width / parseFloat(getComputedStyle(canvas).width);
    const [r, g, b, a] = canvas.getContext("2d").getImageData(Math.round(x * scale), Math.round(y * scale), 1, 1).data;
    const paper = [0xfa, 0xf6, 0xee];
    return [r, g, b].map((c, i) => Math.round((c * a + paper[i] * (255 - a)) / 255));
  }, [id, x, y]);
}

const near = (actual, colour, tolerance = 24) => actual.every((c, i) => Math.abs(c - colour[i]) <= tolerance);

// Counts pixels of a colour in a displayed rectangle.
async function count(page, id, colour, [x0, y0, x1, y1], tolerance = 24) {
  return page.evaluate(([id, colour, box, tolerance]) => {
    const canvas = document.getElementById(id);
    const scale = canvas.width / parseFloat(getComputedStyle(canvas).width);
    const [x0, y0, x1, y1] = box.map((v) => Math.round(v * scale));
    const data = canvas.getContext("2d").getImageData(x0, y0, x1 - x0, y1 - y0).data;
    let n = 0;
    for (let i = 0; i < data.length; i += 4)
      if (data[i + 3] > 200 && [0, 1, 2].every((k) => Math.abs(data[i + k] - colour[k]) <= tolerance)) n++;
    return n;
  }, [id, colour, [x0, y0, x1, y1], tolerance]);
}

const meter = (page, frame) => emit(page, "meter", { ...silence, ...frame });
const flag = [70, 2, 104, 12];

test("readouts: gain with its sign, output with one decimal or a dash for silence", async () => {
  const { page, context } = await openPage(browser);
  assert.equal(await page.textContent("#meter-value"), "0.0");
  assert.equal(await page.textContent("#out-value"), "\u2013");
  const cases = [
    [{ g: 15, o: -3.26 }, "+15.0", "-3.3"],
    [{ g: -4.44, o: -119 }, "-4.4", "\u2013"],
    [{ g: 0, o: -118.9 }, "0.0", "-118.9"],
    // What rounds to zero reads as zero, with no sign either way.
    [{ g: -0.04, o: -0.04 }, "0.0", "0.0"],
    [{ g: 0.049, o: 0.03 }, "0.0", "0.0"],
    [{ g: -0, o: -0 }, "0.0", "0.0"],
    [{ g: 0.05, o: -0.05 }, "+0.1", "-0.1"],
  ];
  for (const [frame, gain, out] of cases) {
    await meter(page, frame);
    assert.deepEqual([await page.textContent("#meter-value"), await page.textContent("#out-value")], [gain, out]);
  }
  await context.close();
});

test("the gain bar: amber up to the top for +15 dB, teal below the zero line for a cut", async () => {
  const { page, context } = await openPage(browser);
  // Plug-in frame: top 18, bottom 144; the gain well spans x 30..56.
  await meter(page, { g: 15 });
  assert.ok(near(await pixel(page, "meter", 43, 19), bar(colours.amber), 8), "boost reaches the top");
  assert.ok(near(await pixel(page, "meter", 43, 120), colours.sunk, 8), "nothing below zero");
  await meter(page, { g: -6 });
  assert.ok(near(await pixel(page, "meter", 43, 100), bar(colours.teal), 8), "cut drawn below zero");
  assert.ok(near(await pixel(page, "meter", 43, 60), colours.sunk, 8), "nothing above zero");
  await context.close();
});

test("CLIP latches above 0.001 dBFS until the meter is clicked and hides a live LIM reading", async () => {
  const { page, context } = await openPage(browser);
  await meter(page, { o: 0.0005 });
  assert.equal(await count(page, "meter", colours.clip, flag), 0);
  await meter(page, { o: 0.002 });
  for (let i = 0; i < 5; i++) await meter(page, { o: -30 });
  assert.ok(await count(page, "meter", colours.clip, flag) > 20, "CLIP shows");

  await meter(page, { o: -30, r: -2.34 });
  assert.ok(await count(page, "meter", colours.clip, flag) > 20, "CLIP outranks LIM");
  assert.equal(await count(page, "meter", colours.amber, [70, 2, 104, 11]), 0);

  await page.click("#meter");
  assert.equal(await count(page, "meter", colours.clip, flag), 0);
  assert.ok(await count(page, "meter", colours.amber, [70, 2, 104, 11]) > 20, "LIM shows after the click");
  await context.close();
});

test("LIM shows for 30 events after a reduction beyond -0.1 dB", async () => {
  const { page, context } = await openPage(browser);
  const lim = () => count(page, "meter", colours.amber, [70, 2, 104, 11]);
  await meter(page, { r: -0.05 });
  assert.equal(await lim(), 0);
  await meter(page, { r: -2.34 });
  assert.ok(await lim() > 20);
  for (let i = 0; i < 29; i++) await meter(page, {});
  assert.ok(await lim() > 20, "still held on the 29th quiet event");
  await meter(page, {});
  assert.equal(await lim(), 0, "gone on the 30th");
  await context.close();
});

test("the Out bar falls 0.8 dB per event and leaves the well after 23 events; red only above the ceiling", async () => {
  const { page, context } = await openPage(browser);
  // Out well: x 76..98; y(dB) = 144 - 126 * (dB + 24) / 24.
  const yOut = (db) => 144 - (126 * (db + 24)) / 24;
  await meter(page, { o: -6 });
  assert.ok(near(await pixel(page, "meter", 87, yOut(-6) + 2), colours.inkSoft));
  assert.ok(near(await pixel(page, "meter", 87, yOut(-6) - 3), colours.sunk, 8));
  for (let i = 0; i < 22; i++) await meter(page, {});
  assert.ok(await count(page, "meter", colours.inkSoft, [78, 130, 96, 143]) > 0, "still in the well after 22");
  await meter(page, {});
  assert.equal(await count(page, "meter", colours.inkSoft, [78, 20, 96, 143]), 0, "gone after 23");

  // Ceiling -3 dBFS and an output at -1: red between -1 and -3, dark below.
  await emit(page, "__juce__sliderceiling", { eventType: "valueChanged", value: -3 });
  await meter(page, { o: -1 });
  assert.ok(near(await pixel(page, "meter", 87, yOut(-2)), colours.clip));
  assert.ok(near(await pixel(page, "meter", 87, yOut(-6)), colours.inkSoft));
  await context.close();
});

test("moving the ceiling moves its dashed line at once, without a frame", async () => {
  const { page, context } = await openPage(browser);
  const yOut = (db) => 144 - (126 * (db + 24)) / 24;
  const dashes = (db) => count(page, "meter", colours.amber, [73, yOut(db) - 1, 101, yOut(db) + 1]);
  assert.ok(await dashes(-1) > 10);
  await emit(page, "__juce__sliderceiling", { eventType: "valueChanged", value: -12 });
  assert.ok(await dashes(-12) > 10);
  assert.equal(await dashes(-1), 0);
  await context.close();
});

test("the history advances one point per event and draws each lane within its range", async () => {
  const { page, context } = await openPage(browser);
  // Plug-in geometry: level lane 12..108, gain lane 120..154, newest point at x 700.
  const yLevel = (db) => 12 + 96 * (1 - (db + 48) / 48);
  const yGain = (db) => 120 + 34 * (1 - (db + 12) / 24);
  assert.ok(near(await pixel(page, "history", 690, yGain(0)), colours.amber), "gain starts flat at 0 dB");

  await meter(page, { i: -12, g: 6, t: -30 });
  await meter(page, { i: -12, g: 6, t: -30 });
  assert.ok(near(await pixel(page, "history", 699, yGain(6)), colours.amber), "newest gain point");
  assert.ok(near(await pixel(page, "history", 690, yGain(0)), colours.amber), "older points unchanged");
  assert.ok(near(await pixel(page, "history", 699.5, yLevel(-12)), [0x8e, 0x83, 0x6d], 40), "input on the level lane");

  // Beyond the lane: drawn at its edge.
  await meter(page, { g: 15 });
  assert.ok(near(await pixel(page, "history", 699.5, yGain(12) + 0.5), colours.amber), "gain clamped to +12");

  // No events, no movement.
  const before = await page.evaluate(() => document.getElementById("history").toDataURL());
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
  assert.equal(await page.evaluate(() => document.getElementById("history").toDataURL()), before);
  await context.close();
});

test("steady silence redraws nothing, and sound moves both drawings at once", async () => {
  const { page, context } = await openPage(browser);
  // Each drawing starts by clearing its canvas.
  await page.evaluate(() => {
    window.cleared = { history: 0, meter: 0 };
    const clear = CanvasRenderingContext2D.prototype.clearRect;
    CanvasRenderingContext2D.prototype.clearRect = function (...args) {
      window.cleared[this.canvas.id]++;
      return clear.apply(this, args);
    };
  });
  const cleared = () => page.evaluate(() => ({ ...window.cleared }));

  // The strip starts out as silence at the default target.
  for (let k = 0; k < 5; ++k) await meter(page);
  assert.deepEqual(await cleared(), { history: 0, meter: 0 });

  await meter(page, { i: -20, g: 3, o: -6 });
  assert.deepEqual(await cleared(), { history: 1, meter: 1 });
  assert.ok(near(await pixel(page, "meter", 43, 144 - (126 * 15) / 24 + 1), bar(colours.amber), 8), "gain bar at +3");

  // After it the strip moves on until that point leaves it, 300 events later, and the Out bar
  // falls out of its well after 23; from then on silence draws nothing again. The gain stays at
  // +3, so the meter keeps its bar.
  for (let k = 0; k < 310; ++k) await meter(page, { g: 3 });
  assert.deepEqual(await cleared(), { history: 301, meter: 24 });
  for (let k = 0; k < 3; ++k) await meter(page, { g: 3 });
  assert.deepEqual(await cleared(), { history: 301, meter: 24 });

  // A held LIM reading is drawn until its last event, and gone with the next.
  await meter(page, { g: 3, r: -2 });
  for (let k = 0; k < 31; ++k) await meter(page, { g: 3 });
  const { meter: draws } = await cleared();
  assert.equal(draws, 24 + 2, "drawn when LIM appears and when it goes, not between");
  await context.close();
});

test("the page asks to drop repeats of a frame only while that frame again would change nothing", async () => {
  const { page, context } = await openPage(browser);
  const requests = await watchRepeats(page);
  await page.evaluate(() => {
    window.drawn = 0;
    const clear = CanvasRenderingContext2D.prototype.clearRect;
    CanvasRenderingContext2D.prototype.clearRect = function (...args) {
      window.drawn++;
      return clear.apply(this, args);
    };
  });
  const picture = () => page.evaluate(() =>
    [window.drawn, document.getElementById("meter-value").textContent, document.getElementById("out-value").textContent]);

  // Sends a frame; where the page asks to skip its repeats, sends it once more, which must draw
  // and write nothing. Answers whether it asked.
  const skipped = async (frame) => {
    await meter(page, frame);
    const asked = (await requests()).some(([what, id]) => what === "skip" && id === "meter");
    if (asked) {
      const before = await picture();
      await meter(page, frame);
      assert.deepEqual(await picture(), before, JSON.stringify(frame));
      await requests();
    }
    return asked;
  };
  const run = async (frame, times) => {
    const answers = [];
    for (let k = 0; k < times; ++k) answers.push(await skipped(frame));
    return answers.indexOf(true);
  };

  assert.equal(await run({}, 1), 0, "silence on a silent strip");
  assert.equal(await skipped({ i: -20, g: 3, o: -6 }), false);
  // The strip moves on for 300 points, the Out bar falls for 23.
  assert.equal(await run({ g: 3 }, 302), 300);
  // LIM holds for 30 frames after the last reduction.
  assert.equal(await run({ g: 3, r: -2 }, 2), 1);
  assert.equal(await run({ g: 3 }, 32), 30);
  // A latched CLIP that the meter's click clears comes back with the next frame, even an equal one.
  assert.equal(await run({ g: 3, o: 0.5 }, 2), 1);
  await page.click("#meter");
  assert.deepEqual(await requests(), [["keep", "meter"]]);
  await context.close();
});

test("the standalone program shortens both drawings to 134 and the level lane to 52", async () => {
  const { page, context } = await openPage(browser, { uiState: { standalone: true } });
  assert.deepEqual(await page.$eval("#history", (c) => [c.width, c.height, c.getBoundingClientRect().height]), [1460, 268, 134]);
  assert.deepEqual(await page.$eval("#meter", (c) => [c.width, c.height, c.getBoundingClientRect().height]), [248, 268, 134]);
  await meter(page, { g: 12, i: 0 });
  // Gain lane now 76..110; the meter's span 82 (18..100).
  assert.ok(near(await pixel(page, "history", 699.5, 76.5), colours.amber));
  assert.ok(near(await pixel(page, "meter", 43, 19), bar(colours.amber), 8));
  assert.ok(near(await pixel(page, "meter", 43, 102), [0xfa, 0xf6, 0xee], 6), "nothing below the well");
  // Everything still fits the editor in both views.
  for (const mode of ["simple", "advanced"]) {
    await page.click(`#ui-mode [data-mode="${mode}"]`);
    const bottom = await page.$$eval(".control-row", (rows) => Math.max(...rows
      .filter((r) => getComputedStyle(r).display !== "none").map((r) => r.getBoundingClientRect().bottom)));
    assert.ok(bottom <= 600, `${mode}: ${bottom}`);
  }
  await context.close();
});

test("a learned target that rounds to zero reads Target 0.0", async () => {
  const { page, context } = await openPage(browser);
  const learned = (ln, lv) => emit(page, "status", { ls: 0, lp: 0, ln, lv, pi: 1, ren: null });
  await learned(0, -18);
  for (const [ln, lv, text] of [[1, -0.04, "Target 0.0"], [2, 0.02, "Target 0.0"], [3, -0.06, "Target -0.1"]]) {
    await learned(ln, lv);
    assert.equal(await page.textContent(".simple-row .learn"), text, String(lv));
  }
  await context.close();
});

test("the first picture already draws its labels in the mono face, without waiting for a meter event", async () => {
  const { page, context } = await openPage(browser, {
    // The fonts arrive late, as from a busy helper: the page starts drawing before they are in.
    delay: (path) => (path.startsWith("fonts/") ? 400 : 0),
    initScript: () => {
      window.__labels = [];
      const fillText = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
        window.__labels.push({ canvas: this.canvas.id, font: this.font, loaded: document.fonts.check(this.font, String(text)) });
        return fillText.call(this, text, ...rest);
      };
    },
  });
  const lastLabels = () => page.evaluate(() => ["history", "meter"].map((id) => window.__labels.filter((l) => l.canvas === id).at(-1)));
  await page.waitForFunction(() => ["history", "meter"].every((id) =>
    window.__labels.filter((l) => l.canvas === id).at(-1)?.loaded), null, { timeout: 10000 });
  const [history, meter] = await lastLabels();
  assert.match(history.font, /IBM Plex Mono/);
  assert.match(meter.font, /IBM Plex Mono/);
  assert.equal(await page.evaluate(() => window.__labels.some((l) => !l.loaded)), true,
    "the first drawing came before the fonts, so this test saw the late case");
  await context.close();
});
