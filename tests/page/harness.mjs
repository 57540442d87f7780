// Opens the page in headless Chromium with a stand-in for the native side: the relays answer with
// the processor's ranges and echo changes back as the parameter attachments do, native functions
// answer like the editor, and everything the page posts is recorded.
import { readFile } from "node:fs/promises";
import { extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const ui = fileURLToPath(new URL("../../ui/", import.meta.url));
const origin = "http://gainsteer.test";
const types = { ".html": "text/html", ".css": "text/css", ".js": "text/javascript", ".json": "application/json",
  ".woff2": "font/woff2", ".png": "image/png" };

// id: [start, end, skew, default] as the processor lays them out.
export const sliderRanges = {
  target: [-40, 0, 1.159425, -18], rangeUp: [0, 12, 1, 6], rangeDown: [0, 12, 1, 6], speed: [1, 50, 0.409034, 40],
  tolerance: [0, 3, 0.63093, 0], idleThreshold: [-80, -20, 1, -50], idleReturn: [0, 10, 0.575717, 0],
  musicSensitivity: [0, 1, 1, 0], musicCalibration: [-40, 0, 1.159425, -18], lookahead: [0, 100, 0.430677, 100],
  detectorWindow: [20, 500, 0.386853, 50], bloom: [0, 100, 1, 0], grid: [0, 100, 1, 0], ride: [-12, 12, 1, 0],
  outputTrim: [-12, 12, 1, 0], ceiling: [-12, 0, 2.409421, -1],
};
export const sliders = Object.keys(sliderRanges);
export const toggles = { kWeighting: true, bypass: false, limiter: true };
export const presetNames = ["Gentle", "Standard", "Warm Lead", "Lift Quiet Phrases", "Tame Loud Phrases", "Pop Lead",
  "Ballad", "Rap & Spoken", "Podcast & Voice-over", "Backing Vocals", "Upfront", "Live Vocal"];

const normalise = ([start, end, skew], value) => Math.pow((value - start) / (end - start), skew);
export const defaults = {
  ...Object.fromEntries(sliders.map((id) => [id, normalise(sliderRanges[id], sliderRanges[id][3])])),
  kWeighting: 1, mode: 0, limiter: 1, bypass: 0,
};

export function uiState(overrides = {}) {
  return { uiMode: "simple", language: "en", presets: presetNames, preset: 1, standalone: false, version: "1.2.0",
    platform: "linux", ...overrides };
}

function nativeStandIn({ sliderRanges, toggles, uiState, answers }) {
  const sent = [];
  const values = {};
  const state = { ...uiState };
  const emit = (id, payload) => setTimeout(() => window.__JUCE__.backend.emitByBackend(id, JSON.stringify(payload)), 0);
  window.__sent = sent;
  window.__values = values;
  window.__emit = emit;
  window.__calls = () => sent.filter((m) => m.eventId === "__juce__invoke").map((m) => [m.payload.name, ...m.payload.params]);
  window.__relay = (id) => sent.filter((m) => m.eventId === id).map((m) => m.payload);

  const functions = {
    getUiState: () => ({ ...state }),
    setUiMode: (mode) => {
      if (mode !== undefined) state.uiMode = mode === "advanced" ? "advanced" : "simple";
      return { ...state };
    },
    selectPreset: (index) => {
      if (index >= 0 && index < state.presets.length) state.preset = index;
      return { ...state };
    },
    openFile: () => "choosing",
    exportFile: () => "choosing",
  };

  window.__JUCE__ = {
    initialisationData: {
      __juce__platform: ["linux"],
      __juce__functions: ["uiReady", "learnTarget", "cancelLearn", "getUiState", "setUiMode", "selectPreset",
        "openManual", "openFile", "closeFile", "play", "pause", "seek", "setLoop", "exportFile", "cancelRender",
        "closeRender", "revealRenderedFile"],
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: Object.keys(sliderRanges),
      __juce__toggles: Object.keys(toggles),
      __juce__comboBoxes: ["mode"],
    },
    postMessage(text) {
      const message = JSON.parse(text);
      sent.push(message);
      const { eventId, payload } = message;
      if (eventId === "__juce__invoke") {
        const body = answers === "void" ? undefined : functions[payload.name];
        emit("__juce__complete", { promiseId: payload.resultId, result: body ? body(...payload.params) ?? null : null });
        return;
      }
      const initial = payload.eventType === "requestInitialUpdate";
      if (eventId.startsWith("__juce__slider")) {
        const id = eventId.slice("__juce__slider".length);
        const [start, end, skew, fallback] = sliderRanges[id];
        if (initial) {
          values[id] ??= fallback;
          emit(eventId, { eventType: "propertiesChanged", start, end, skew, name: id, label: "", numSteps: 2147483647,
            interval: 0, parameterIndex: 0 });
          emit(eventId, { eventType: "valueChanged", value: values[id] });
        } else if (payload.eventType === "valueChanged") {
          values[id] = payload.value;
          emit(eventId, { eventType: "valueChanged", value: payload.value });
        }
      } else if (eventId.startsWith("__juce__toggle")) {
        const id = eventId.slice("__juce__toggle".length);
        if (initial) {
          values[id] ??= toggles[id];
          emit(eventId, { eventType: "propertiesChanged", name: id, parameterIndex: 0 });
        } else {
          values[id] = payload.value;
        }
        emit(eventId, { eventType: "valueChanged", value: values[id] });
      } else if (eventId === "__juce__comboBoxmode") {
        if (initial) {
          values.mode ??= 0;
          emit(eventId, { eventType: "propertiesChanged", name: "mode", parameterIndex: 0, choices: ["Ride", "Read"] });
        } else {
          values.mode = payload.value;
        }
        emit(eventId, { eventType: "valueChanged", value: values.mode });
      }
    },
  };
}

export async function launch() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--font-render-hinting=none"],
  });
}

// A fresh page, started and waiting for "uiReady". Options: viewport, uiState overrides, answers
// ("void": every native function answers null), defaults (object, or null for a missing file),
// delay (path => milliseconds before that file is served), initScript (run before the page's own).
export async function openPage(browser, options = {}) {
  const viewport = options.viewport ?? { width: 960, height: 600 };
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const messages = [];
  page.on("console", (message) => messages.push(message.text()));
  page.on("pageerror", (error) => messages.push("pageerror: " + error.message));
  const served = options.defaults === undefined ? defaults : options.defaults;
  await page.route(`${origin}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname.slice(1) || "index.html";
    const delay = options.delay?.(path) ?? 0;
    if (delay > 0) await new Promise((resolve) => setTimeout(resolve, delay));
    if (path === "defaults.json")
      return served === null
        ? route.fulfill({ status: 404, body: "" })
        : route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(served) });
    try {
      const body = await readFile(join(ui, path));
      return route.fulfill({ status: 200, contentType: types[extname(path)] ?? "application/octet-stream", body });
    } catch {
      return route.fulfill({ status: 404, body: "" });
    }
  });
  await page.addInitScript(nativeStandIn, {
    sliderRanges, toggles, uiState: uiState(options.uiState), answers: options.answers ?? "all",
  });
  if (options.initScript) await page.addInitScript(options.initScript);
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => window.__calls().some(([name]) => name === "uiReady"), null, { timeout: 20000 });
  await page.evaluate(() => document.fonts.ready);
  // Let the relays' first answers arrive.
  await page.waitForFunction(() => document.querySelector('.knob[data-param="target"] .readout-value').textContent === "-18.0");
  return { page, context, messages };
}

// Sends a native event and waits until the page has handled it.
export async function emit(page, id, payload) {
  await page.evaluate(([id, payload]) => new Promise((resolve) => {
    window.__JUCE__.backend.emitByBackend(id, JSON.stringify(payload));
    resolve();
  }), [id, payload]);
}

// Stands in for the web layer's offer to drop repeated events; answers a function that takes what
// the page asked for since the last time, as [what, eventId] pairs.
export async function watchRepeats(page) {
  await page.evaluate(() => {
    window.__repeatRequests = [];
    window.__gainsteerEvents = {
      skipRepeats: (eventId) => window.__repeatRequests.push(["skip", eventId]),
      keepRepeats: (eventId) => window.__repeatRequests.push(["keep", eventId]),
    };
  });
  return () => page.evaluate(() => window.__repeatRequests.splice(0));
}

export const calls = (page) => page.evaluate(() => window.__calls());
export const clearSent = (page) => page.evaluate(() => { window.__sent.length = 0; });
export const relay = (page, id) => page.evaluate((id) => window.__relay(id), id);
