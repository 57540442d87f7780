// The page alone in headless Chromium, with a stand-in for the native side.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const ui = fileURLToPath(new URL("../../ui/", import.meta.url));
const origin = "http://gainsteer.test";
const types = { ".html": "text/html", ".css": "text/css", ".js": "text/javascript", ".woff2": "font/woff2", ".png": "image/png" };
const sliders = ["target", "rangeUp", "rangeDown", "speed", "tolerance", "idleThreshold", "idleReturn", "musicSensitivity",
  "musicCalibration", "lookahead", "detectorWindow", "bloom", "grid", "ride", "outputTrim", "ceiling"];
const toggles = ["kWeighting", "bypass", "limiter"];
const defaults = Object.fromEntries([...sliders, ...toggles, "mode"].map((id) => [id, id === "target" ? 0.25 : 0.5]));

// Runs in the page before its scripts: records what the page posts and answers like the editor.
function nativeStandIn({ sliders, toggles }) {
  const sent = [];
  const emit = (id, payload) => setTimeout(() => window.__JUCE__.backend.emitByBackend(id, JSON.stringify(payload)), 0);
  window.__sent = sent;
  window.__emit = emit;
  window.__JUCE__ = {
    initialisationData: {
      __juce__platform: ["linux"],
      __juce__functions: ["uiReady", "getUiState"],
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: sliders,
      __juce__toggles: toggles,
      __juce__comboBoxes: ["mode"],
    },
    postMessage(text) {
      const message = JSON.parse(text);
      sent.push(message);
      const { eventId, payload } = message;
      if (eventId === "__juce__invoke") {
        const result = payload.name === "getUiState" ? { language: "cs", uiMode: "simple" } : null;
        emit("__juce__complete", { promiseId: payload.resultId, result });
      } else if (payload.eventType === "requestInitialUpdate" && eventId.startsWith("__juce__slider")) {
        emit(eventId, { eventType: "propertiesChanged", start: -60, end: 0, skew: 1, name: eventId.slice(14),
          label: "dB", numSteps: 601, interval: 0.1, parameterIndex: 0 });
        emit(eventId, { eventType: "valueChanged", value: -18 });
      }
    },
  };
}

let browser, page;

before(async () => {
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  page = await browser.newPage({ viewport: { width: 960, height: 600 } });
  await page.route(`${origin}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname.slice(1) || "index.html";
    if (path === "defaults.json")
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(defaults) });
    try {
      const body = await readFile(join(ui, path));
      return route.fulfill({ status: 200, contentType: types[extname(path)] ?? "application/octet-stream", body });
    } catch {
      return route.fulfill({ status: 404, body: "" });
    }
  });
  await page.addInitScript(nativeStandIn, { sliders, toggles });
  await page.goto(`${origin}/`);
  await page.waitForSelector('#page-state[data-state="ready"]', { timeout: 20000 });
});

after(async () => {
  await browser?.close();
});

test("the page binds every relay, then calls uiReady last, and speaks the interface language", async () => {
  const sent = await page.evaluate(() => window.__sent);
  const initial = sent.filter((m) => m.payload?.eventType === "requestInitialUpdate").map((m) => m.eventId);
  assert.deepEqual(new Set(initial), new Set([
    ...sliders.map((id) => "__juce__slider" + id),
    ...toggles.map((id) => "__juce__toggle" + id),
    "__juce__comboBoxmode",
  ]));

  const invokes = sent.filter((m) => m.eventId === "__juce__invoke").map((m) => m.payload.name);
  assert.equal(invokes.at(-1), "uiReady");
  assert.equal(await page.textContent("#page-state"), "připraveno");
  assert.equal(await page.getAttribute("html", "lang"), "cs");
});

test("values from the native side are shown, in the parameter's units", async () => {
  await page.evaluate(() => window.__emit("__juce__slidertarget", { eventType: "valueChanged", value: -12.5 }));
  await page.waitForFunction(() =>
    document.querySelector('[data-id="target"] output').textContent === "-12.5 dB");
  assert.equal(await page.textContent('[data-id="speed"] output'), "-18.0 dB");
});

test("double-click resets a slider to its default inside a drag gesture", async () => {
  await page.evaluate(() => { window.__sent.length = 0; });
  await page.dblclick('[data-id="target"] input');
  const sent = await page.evaluate(() => window.__sent.filter((m) => m.eventId === "__juce__slidertarget"));
  const types = sent.map((m) => m.payload.eventType);
  assert.equal(types[0], "sliderDragStarted");
  assert.equal(types.at(-1), "sliderDragEnded");
  // The default 0.25 of -60..0 dB is -45 dB.
  const reset = sent.filter((m) => m.payload.eventType === "valueChanged").at(-1);
  assert.equal(reset.payload.value, -45);
});
