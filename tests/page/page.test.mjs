// The page's controls against a stand-in for the native side: start-up, relays, knobs, switches,
// views, presets, Learn target, scaling, and that "status" touches the document only on change.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage, emit, calls, clearSent, relay, sliders, toggles, defaults, presetNames } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const status = (extra = {}) => ({ ls: 0, lp: 0, ln: 0, lv: -18, pi: 1, ren: null, ...extra });
const knob = (param, row = "simple") => `.${row === "simple" ? "simple-row" : "advanced-only"} .knob[data-param="${param}"]`;
const readout = (page, selector) => page.textContent(`${selector} .readout-value`);

async function centreOf(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function dragVertically(page, selector, pixels, { shift = false } = {}) {
  const { x, y } = await centreOf(page, selector);
  await page.mouse.move(x, y);
  await page.mouse.down();
  if (shift) await page.keyboard.down("Shift");
  await page.mouse.move(x, y - pixels, { steps: 4 });
  if (shift) await page.keyboard.up("Shift");
  await page.mouse.up();
}

test("start-up binds every relay, asks for the interface state and calls uiReady last", async () => {
  const { page, context, messages } = await openPage(browser);
  const sent = await page.evaluate(() => window.__sent);
  const initial = new Set(sent.filter((m) => m.payload?.eventType === "requestInitialUpdate").map((m) => m.eventId));
  assert.deepEqual(initial, new Set([
    ...sliders.map((id) => "__juce__slider" + id),
    ...Object.keys(toggles).map((id) => "__juce__toggle" + id),
    "__juce__comboBoxmode",
  ]));
  const names = (await calls(page)).map(([name]) => name);
  assert.deepEqual(names, ["getUiState", "uiReady"]);

  assert.equal(await page.locator(".knob").count(), 22);
  assert.equal(await page.locator(".toggle").count(), 3);
  const params = await page.$$eval(".knob", (all) => [...new Set(all.map((k) => k.dataset.param))]);
  assert.deepEqual(new Set(params), new Set(sliders));

  // Readouts in each parameter's own unit and decimals.
  const expected = { target: "-18.0", speed: "40", outputTrim: "0.0", musicSensitivity: "0.00", idleThreshold: "-50",
    lookahead: "100", detectorWindow: "50", ceiling: "-1.0", ride: "0.0" };
  for (const [param, text] of Object.entries(expected))
    assert.equal(await page.locator(`.knob[data-param="${param}"] .readout-value`).first().textContent(), text, param);
  assert.equal(await page.textContent('.toggle[data-param="limiter"] .readout-value'), "ON");
  assert.equal(await page.getAttribute('.toggle[data-param="bypass"]', "aria-checked"), "false");
  assert.equal(await page.getAttribute('.segmented[data-param="mode"] [data-index="0"]', "aria-checked"), "true");
  assert.deepEqual(messages.filter((m) => /error|warn/i.test(m)), []);
  await context.close();
});

test("a missing defaults.json only costs the double-click reset, with a warning", async () => {
  const { page, context, messages } = await openPage(browser, { defaults: null });
  assert.ok(messages.some((m) => m.startsWith("could not load defaults.json")), messages.join("\n"));
  await clearSent(page);
  await page.dblclick(knob("target"));
  const sent = await relay(page, "__juce__slidertarget");
  assert.deepEqual(sent.filter((p) => p.eventType === "valueChanged"), []);
  await context.close();
});

test("knob drag: 200 page pixels for the full travel, Shift for a fifth, the same feel at any scale", async () => {
  const cases = [
    { name: "scale 1", viewport: { width: 960, height: 600 }, pixels: 100, shift: false, expected: 50 },
    { name: "scale 1 with Shift", viewport: { width: 960, height: 600 }, pixels: 100, shift: true, expected: 10 },
    { name: "scale 2", viewport: { width: 1920, height: 1200 }, pixels: 200, shift: false, expected: 50 },
    { name: "beyond the top", viewport: { width: 960, height: 600 }, pixels: 400, shift: false, expected: 100 },
  ];
  for (const c of cases) {
    const { page, context } = await openPage(browser, { viewport: c.viewport });
    await clearSent(page);
    await dragVertically(page, knob("bloom"), c.pixels, { shift: c.shift });
    const sent = await relay(page, "__juce__sliderbloom");
    assert.equal(sent[0].eventType, "sliderDragStarted", c.name);
    assert.equal(sent.at(-1).eventType, "sliderDragEnded", c.name);
    const last = sent.filter((p) => p.eventType === "valueChanged").at(-1);
    assert.ok(Math.abs(last.value - c.expected) < 1e-9, `${c.name}: ${last.value}`);
    await page.waitForFunction((v) => document.querySelector('.simple-row .knob[data-param="bloom"] .readout-value')
      .textContent === v, String(c.expected));
    await context.close();
  }
});

test("the Simple Range knob shows both ranges when apart and a drag sets both to one value", async () => {
  const { page, context } = await openPage(browser);
  const range = knob("rangeUp");
  await emit(page, "__juce__sliderrangeDown", { eventType: "valueChanged", value: 0 });
  assert.equal(await readout(page, range), "6/0");
  // The dial stands at the larger one, 6 dB of 0..12: halfway, pointer straight up.
  assert.equal(await page.getAttribute(`${range} .pointer`, "x2"), "28.00");
  await emit(page, "__juce__sliderrangeDown", { eventType: "valueChanged", value: 5.96 });
  assert.equal(await readout(page, range), "6.0", "0.05 apart or closer reads as one value");

  await emit(page, "__juce__sliderrangeDown", { eventType: "valueChanged", value: 0 });
  await clearSent(page);
  await dragVertically(page, range, 20);
  const up = (await relay(page, "__juce__sliderrangeUp")).filter((p) => p.eventType === "valueChanged").at(-1);
  const down = (await relay(page, "__juce__sliderrangeDown")).filter((p) => p.eventType === "valueChanged").at(-1);
  assert.equal(up.value, down.value);
  assert.ok(Math.abs(up.value - 7.2) < 1e-9, String(up.value));
  await page.waitForFunction((s) => document.querySelector(s + " .readout-value").textContent === "7.2", range);
  await context.close();
});

test("bipolar knobs sign their readout and draw the fill from the top centre, teal below zero", async () => {
  const { page, context } = await openPage(browser);
  const output = knob("outputTrim");
  for (const [value, text, negative] of [[1.5, "+1.5", false], [0, "0.0", false], [-1.5, "-1.5", true]]) {
    await emit(page, "__juce__slideroutputTrim", { eventType: "valueChanged", value });
    assert.equal(await readout(page, output), text);
    assert.equal(await page.$eval(`${output} .fill`, (f) => f.classList.contains("negative")), negative, text);
    const d = await page.getAttribute(`${output} .fill`, "d");
    if (value === 0) assert.equal(d, "");
    else assert.match(d, /^M 28\.00 6\.00 A 22 22 0 0 [01] /);
  }
  // Values that read as zero carry no sign, whichever side of it they lie.
  for (const [value, text] of [[0.04, "0.0"], [-0.04, "0.0"], [0.06, "+0.1"], [-0.06, "-0.1"]]) {
    await emit(page, "__juce__slideroutputTrim", { eventType: "valueChanged", value });
    assert.equal(await readout(page, output), text, String(value));
  }
  assert.equal(await page.$eval(`${output} .centre-tick`, (t) => getComputedStyle(t).display), "inline");
  assert.equal(await page.$eval(`${knob("target")} .centre-tick`, (t) => getComputedStyle(t).display), "none");
  await context.close();
});

test("double-click resets inside one gesture; the wheel changes nothing", async () => {
  const { page, context } = await openPage(browser);
  await emit(page, "__juce__slidertarget", { eventType: "valueChanged", value: -30 });
  await clearSent(page);
  await page.dblclick(knob("target"));
  const sent = (await relay(page, "__juce__slidertarget")).map((p) => p.eventType);
  assert.deepEqual(sent.slice(-3), ["sliderDragStarted", "valueChanged", "sliderDragEnded"]);
  const value = (await relay(page, "__juce__slidertarget")).filter((p) => p.eventType === "valueChanged").at(-1).value;
  assert.ok(Math.abs(value - -18) < 1e-3, String(value));

  await clearSent(page);
  const { x, y } = await centreOf(page, knob("speed"));
  await page.mouse.move(x, y);
  await page.mouse.wheel(0, 300);
  assert.deepEqual(await relay(page, "__juce__sliderspeed"), []);
  await context.close();
});

test("the Ride knob is a display in Ride mode and a control in Read mode", async () => {
  const { page, context } = await openPage(browser, { uiState: { uiMode: "advanced" } });
  const ride = knob("ride", "advanced");
  assert.equal(await page.$eval(ride, (k) => k.classList.contains("read-only")), true);
  await clearSent(page);
  await dragVertically(page, ride, 50);
  await page.dblclick(ride);
  assert.deepEqual(await relay(page, "__juce__sliderride"), []);

  await page.click('.segmented[data-param="mode"] [data-index="1"]');
  assert.deepEqual((await relay(page, "__juce__comboBoxmode")).at(-1), { eventType: "valueChanged", value: 1 });
  await page.waitForFunction((s) => !document.querySelector(s).classList.contains("read-only"), ride);
  assert.equal(await page.getAttribute('.segmented[data-param="mode"] [data-index="1"]', "aria-checked"), "true");
  await dragVertically(page, ride, 50);
  assert.ok((await relay(page, "__juce__sliderride")).some((p) => p.eventType === "valueChanged"));

  // A host-side change back to Ride dims it again.
  await emit(page, "__juce__comboBoxmode", { eventType: "valueChanged", value: 0 });
  assert.equal(await page.$eval(ride, (k) => k.classList.contains("read-only")), true);
  await context.close();
});

test("switches: click, Space and Enter toggle through the relay; ON and OFF follow the value", async () => {
  const { page, context } = await openPage(browser, { uiState: { uiMode: "advanced" } });
  await clearSent(page);
  await page.click('.toggle[data-param="bypass"]');
  assert.deepEqual((await relay(page, "__juce__togglebypass")).at(-1), { eventType: "valueChanged", value: true });
  await page.waitForFunction(() => document.querySelector('.toggle[data-param="bypass"]').getAttribute("aria-checked") === "true");

  await page.focus('.toggle[data-param="kWeighting"]');
  await page.keyboard.press("Space");
  await page.waitForFunction(() => document.querySelector('.toggle[data-param="kWeighting"] .readout-value').textContent === "OFF");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector('.toggle[data-param="kWeighting"] .readout-value').textContent === "ON");
  const values = (await relay(page, "__juce__togglekWeighting")).map((p) => p.value);
  assert.deepEqual(values, [false, true]);

  await emit(page, "__juce__togglelimiter", { eventType: "valueChanged", value: false });
  assert.equal(await page.getAttribute('.toggle[data-param="limiter"]', "aria-checked"), "false");
  await context.close();
});

test("Simple and Advanced: applied at once, sent through setUiMode, only hiding controls", async () => {
  const { page, context } = await openPage(browser);
  const visible = (selector) => page.$eval(selector, (e) => getComputedStyle(e).display !== "none");
  assert.equal(await visible(".simple-row"), true);
  assert.equal(await visible(".advanced-only"), false);

  await page.click('#ui-mode [data-mode="advanced"]');
  assert.equal(await page.getAttribute("html", "data-ui"), "advanced");
  assert.deepEqual((await calls(page)).at(-1), ["setUiMode", "advanced"]);
  assert.equal(await visible(".simple-row"), false);
  assert.equal(await page.$$eval(".advanced-only", (rows) => rows.every((r) => getComputedStyle(r).display !== "none")), true);
  assert.equal(await page.getAttribute('#ui-mode [data-mode="advanced"]', "aria-checked"), "true");
  // Every control fits the 600 high editor.
  const bottom = await page.$$eval(".advanced-only", (rows) => Math.max(...rows.map((r) => r.getBoundingClientRect().bottom)));
  assert.ok(bottom <= 600, String(bottom));
  // Hidden knobs stay bound.
  await emit(page, "__juce__slidergrid", { eventType: "valueChanged", value: 35 });
  await page.click('#ui-mode [data-mode="simple"]');
  assert.equal(await readout(page, knob("grid")), "35");
  await context.close();
});

test("the mode answered by getUiState and by setUiMode wins; answered null, the page keeps the click", async () => {
  const shown = await openPage(browser, { uiState: { uiMode: "advanced" } });
  assert.equal(await shown.page.getAttribute("html", "data-ui"), "advanced");
  await shown.context.close();

  const silent = await openPage(browser, { answers: "void" });
  assert.equal(await silent.page.getAttribute("html", "data-ui"), "simple");
  await silent.page.click('#ui-mode [data-mode="advanced"]');
  assert.equal(await silent.page.getAttribute("html", "data-ui"), "advanced");
  assert.equal(await silent.page.isHidden("#player"), true);
  assert.equal(await silent.page.textContent("#preset-name"), "Standard");
  await emit(silent.page, "status", status());
  assert.equal(await silent.page.textContent("#preset-name"), "Preset");
  await silent.context.close();
});

test("the preset picker lists the presets, selects through selectPreset and follows the host's choice", async () => {
  const { page, context } = await openPage(browser);
  assert.equal(await page.textContent("#preset-name"), "Standard");
  await page.click("#preset-button");
  assert.equal(await page.getAttribute("#preset-button", "aria-expanded"), "true");
  assert.deepEqual(await page.$$eval("#preset-menu li", (items) => items.map((i) => i.textContent)), presetNames);
  assert.equal(await page.getAttribute("#preset-menu li:nth-child(2)", "aria-selected"), "true");

  await page.click("#preset-menu li:nth-child(6)");
  assert.equal(await page.isHidden("#preset-menu"), true);
  assert.deepEqual((await calls(page)).at(-1), ["selectPreset", 5]);
  await page.waitForFunction(() => document.querySelector("#preset-name").textContent === "Pop Lead");
  assert.equal(await page.getAttribute("#preset-menu li:nth-child(6)", "aria-selected"), "true");

  // Escape and a click elsewhere close it.
  await page.click("#preset-button");
  await page.keyboard.press("Escape");
  assert.equal(await page.isHidden("#preset-menu"), true);
  await page.click("#preset-button");
  await page.mouse.click(480, 560);
  assert.equal(await page.isHidden("#preset-menu"), true);
  assert.equal(await page.getAttribute("#preset-button", "aria-expanded"), "false");

  await emit(page, "status", status({ pi: 10 }));
  assert.equal(await page.textContent("#preset-name"), "Upfront");
  await context.close();
});

test("Learn target: listening progress, the learned level for 2.5 s on both buttons, cancel while listening", async () => {
  const { page, context } = await openPage(browser, { uiState: { uiMode: "advanced" } });
  const states = () => page.$$eval(".learn", (all) => all.map((b) => `${b.dataset.state}:${b.textContent}`));

  // A completion counted before the page started shows nothing.
  await emit(page, "status", status({ ln: 4, lv: -20 }));
  assert.deepEqual(await states(), ["idle:Learn target", "idle:Learn target"]);
  await page.click(".advanced-only .learn");
  assert.deepEqual((await calls(page)).at(-1), ["learnTarget"]);

  await emit(page, "status", status({ ls: 1, lp: 0.42, ln: 4 }));
  assert.deepEqual(await states(), ["learning:Listening 42%", "learning:Listening 42%"]);
  await page.click(".advanced-only .learn");
  assert.deepEqual((await calls(page)).at(-1), ["cancelLearn"]);

  // Cancelled: back to idle without a completion.
  await emit(page, "status", status({ ls: 0, ln: 4 }));
  assert.deepEqual(await states(), ["idle:Learn target", "idle:Learn target"]);

  await emit(page, "status", status({ ls: 1, lp: 0.999, ln: 4 }));
  await emit(page, "status", status({ ls: 0, lp: 1, ln: 5, lv: -17.36 }));
  assert.deepEqual(await states(), ["done:Target -17.4", "done:Target -17.4"]);
  await emit(page, "status", status({ ls: 0, lp: 1, ln: 5, lv: -17.36 }));
  assert.deepEqual(await states(), ["done:Target -17.4", "done:Target -17.4"]);
  const heights = await page.$$eval(".advanced-only .group", (groups) => groups.map((g) => g.offsetHeight));
  await page.waitForFunction(() => document.querySelector(".learn").dataset.state === "idle", null, { timeout: 10000 });
  assert.deepEqual(await states(), ["idle:Learn target", "idle:Learn target"]);
  assert.deepEqual(await page.$$eval(".advanced-only .group", (groups) => groups.map((g) => g.offsetHeight)), heights);
  await context.close();
});

test("keyboard focus rings a knob and its face in amber; a click leaves neither", async () => {
  const { page, context } = await openPage(browser);
  const look = (selector) => page.$eval(selector, (k) => [getComputedStyle(k).outlineStyle,
    getComputedStyle(k).outlineColor, getComputedStyle(k.querySelector(".face")).stroke]);
  const target = knob("target");
  await page.click(target);
  assert.deepEqual(await look(target), ["none", "rgb(25, 23, 19)", "rgb(232, 225, 210)"]);
  await page.evaluate(() => document.activeElement.blur());
  await page.focus(".simple-row .learn");
  await page.keyboard.press("Tab");
  await page.waitForFunction((s) => document.activeElement === document.querySelector(s), knob("target"));
  assert.deepEqual(await look(target), ["solid", "rgb(176, 99, 43)", "rgb(176, 99, 43)"]);
  await context.close();
});

test("the manual button calls openManual", async () => {
  const { page, context } = await openPage(browser);
  await page.click("#manual-button");
  assert.deepEqual((await calls(page)).at(-1), ["openManual"]);
  await context.close();
});

test("the editor scales as a whole to the window and keeps its top left corner", async () => {
  const cases = [
    { viewport: { width: 960, height: 600 }, scale: 1 },
    { viewport: { width: 1200, height: 600 }, scale: 1 },
    { viewport: { width: 480, height: 300 }, scale: 0.5 },
    { viewport: { width: 1920, height: 1200 }, scale: 2 },
  ];
  for (const c of cases) {
    const { page, context } = await openPage(browser, { viewport: c.viewport });
    const box = await page.$eval("#editor", (e) => e.getBoundingClientRect().toJSON());
    assert.deepEqual([box.x, box.y, box.width, box.height], [0, 0, 960 * c.scale, 600 * c.scale], JSON.stringify(c));
    await context.close();
  }
  const { page, context } = await openPage(browser);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.waitForFunction(() => document.querySelector("#editor").getBoundingClientRect().width === 1440);
  await context.close();
});

test("repeated status events leave the document untouched", async () => {
  const { page, context } = await openPage(browser, { uiState: { standalone: true } });
  const full = status({ ls: 1, lp: 0.5, ln: 2, pi: 3,
    ren: { s: "running", p: 0.3, name: "take (Gainsteer).wav", e: "unknown" },
    pl: { f: "take.wav", p: true, l: true, t: 12.5, d: 100, e: "" } });
  await emit(page, "status", full);
  await emit(page, "status", full);
  await page.evaluate(() => {
    window.__mutations = 0;
    new MutationObserver((records) => { window.__mutations += records.length; })
      .observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  for (let i = 0; i < 10; i++) await emit(page, "status", full);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.equal(await page.evaluate(() => window.__mutations), 0);

  // A change in one value writes that value only.
  await emit(page, "status", { ...full, pl: { ...full.pl, t: 13.5 } });
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.ok(await page.evaluate(() => window.__mutations) <= 2);
  await context.close();
});

test("defaults served to the page are the ones the stand-in reports", () => {
  // Guards the harness itself: the ceiling's normalised default of -1 dBFS is about 0.81087.
  assert.ok(Math.abs(defaults.ceiling - 0.81087) < 1e-4);
  assert.ok(Math.abs(defaults.speed - 0.91086) < 1e-4);
});
