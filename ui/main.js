// The editor page: binds the document to the processor through the framework's relays, native
// functions and the "status", "meter" and "fileDrag" events. It decides nothing itself: it shows
// what the native side reports and sends back what the user does.
import * as Juce from "./juce/index.js";
import { helpFor, renderTextsFor, playerTextsFor } from "./help.js";

const BASE_WIDTH = 960;
const BASE_HEIGHT = 600;
const SWEEP_START_DEG = 135;
const SWEEP_DEG = 270;
const DRAG_RANGE_PX = 200;
const FINE_FACTOR = 0.2;
const HELP_DELAY_MS = 600;

const HISTORY_SECONDS = 10;
const HISTORY_POINTS = 300;
const HISTORY_WIDTH = 730;
const METER_WIDTH = 124;
const DISPLAY_HEIGHT = 178;
const STANDALONE_DISPLAY_HEIGHT = 134;

let currentScale = 1;
let defaults = {};
let helpTexts = helpFor("en");
let renderTexts = renderTextsFor("en");
let playerTexts = playerTextsFor("en");

const byId = (id) => document.getElementById(id);
const native = (name, ...args) => Juce.getNativeFunction(name)(...args);

// ---- Writing only what changed ------------------------------------------------------------------
// "status" arrives thirty times a second; rewriting a pressed button's text node would swallow
// the click, so every write compares first.

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function setHidden(element, flag) {
  if (element.hidden !== flag) element.hidden = flag;
}

function setDisabled(element, flag) {
  if (element.disabled !== flag) element.disabled = flag;
}

function setAttribute(element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

function setClass(element, name, flag) {
  if (element.classList.contains(name) !== flag) element.classList.toggle(name, flag);
}

// The style object normalises what it is given ("0.00%" reads back as "0%"), so compare with
// what was last written instead.
const writtenStyles = new WeakMap();
function setStyle(element, property, value) {
  const written = writtenStyles.get(element) ?? {};
  if (written[property] === value) return;
  element.style.setProperty(property, value);
  writtenStyles.set(element, { ...written, [property]: value });
}

function clamp(value, low, high) {
  return Math.max(low, Math.min(high, value));
}

const hasEntry = (table, key) => typeof key === "string" && Object.prototype.hasOwnProperty.call(table, key);

// ---- Scaling --------------------------------------------------------------------------------------

function fitToWindow() {
  const scale = Math.min(window.innerWidth / BASE_WIDTH, window.innerHeight / BASE_HEIGHT);
  if (!(scale > 0)) return;
  byId("editor").style.transform = `scale(${scale})`;
  currentScale = scale;
}

// ---- Knobs ----------------------------------------------------------------------------------------

function polar(cx, cy, r, f) {
  const a = ((SWEEP_START_DEG + SWEEP_DEG * f) * Math.PI) / 180;
  return [cx + r * Math.cos(a), cy + r * Math.sin(a)];
}

function arcPath(cx, cy, r, from, to) {
  if (Math.abs(to - from) < 1e-6) return "";
  const [x0, y0] = polar(cx, cy, r, from);
  const [x1, y1] = polar(cx, cy, r, to);
  const large = Math.abs(to - from) > 2 / 3 ? 1 : 0;
  const clockwise = to > from ? 1 : 0;
  return `M ${x0.toFixed(2)} ${y0.toFixed(2)} A ${r} ${r} 0 ${large} ${clockwise} ${x1.toFixed(2)} ${y1.toFixed(2)}`;
}

function formatValue(value, decimals, bipolar) {
  const text = value.toFixed(decimals);
  // What reads as zero carries no sign either way: "Ride", the gain and the output hover around it.
  if (Number(text) === 0) return (0).toFixed(decimals);
  return bipolar && value > 0 ? "+" + text : text;
}

async function loadDefaults() {
  try {
    const response = await fetch("defaults.json");
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    defaults = await response.json();
  } catch (error) {
    console.warn("could not load defaults.json", error);
  }
}

function normalisedOf(state) {
  const value = state.getNormalisedValue();
  return Number.isFinite(value) ? clamp(value, 0, 1) : 0;
}

function setUpKnob(element) {
  const param = element.dataset.param;
  const decimals = element.dataset.decimals === undefined ? 1 : Number(element.dataset.decimals);
  const bipolar = element.dataset.bipolar === "1";
  const state = Juce.getSliderState(param);
  const linked = element.dataset.link ? Juce.getSliderState(element.dataset.link) : null;
  const targets = linked ? [state, linked] : [state];

  const fill = element.querySelector(".fill");
  const pointer = element.querySelector(".pointer");
  const readout = element.querySelector(".readout-value");
  const drag = { dragging: false, startY: 0, startPosition: 0 };

  // The linked pair shares one range, so one normalised value means the same dB on both.
  const position = () => (linked ? Math.max(normalisedOf(state), normalisedOf(linked)) : normalisedOf(state));

  element.querySelector(".track").setAttribute("d", arcPath(28, 28, 22, 0, 1));
  if (bipolar) {
    const tick = element.querySelector(".centre-tick");
    const [x1, y1] = polar(28, 28, 18, 0.5);
    const [x2, y2] = polar(28, 28, 26, 0.5);
    tick.setAttribute("x1", x1.toFixed(2));
    tick.setAttribute("y1", y1.toFixed(2));
    tick.setAttribute("x2", x2.toFixed(2));
    tick.setAttribute("y2", y2.toFixed(2));
  }

  const redraw = () => {
    const at = position();
    const scaled = state.getScaledValue();
    setAttribute(fill, "d", arcPath(28, 28, 22, bipolar ? 0.5 : 0, at));
    setClass(fill, "negative", bipolar && scaled < 0);
    const [x1, y1] = polar(28, 28, 9, at);
    const [x2, y2] = polar(28, 28, 16, at);
    setAttribute(pointer, "x1", x1.toFixed(2));
    setAttribute(pointer, "y1", y1.toFixed(2));
    setAttribute(pointer, "x2", x2.toFixed(2));
    setAttribute(pointer, "y2", y2.toFixed(2));
    // Presets may set the two ranges apart; then both show.
    const apart = linked && Math.abs(scaled - linked.getScaledValue()) > 0.05;
    setText(readout, apart
      ? `${Math.round(scaled)}/${Math.round(linked.getScaledValue())}`
      : formatValue(scaled, decimals, bipolar));
    setAttribute(element, "aria-valuenow", scaled.toFixed(decimals));
  };

  for (const target of targets) {
    target.valueChangedEvent.addListener(redraw);
    target.propertiesChangedEvent.addListener(redraw);
  }
  redraw();

  const readOnly = () => element.classList.contains("read-only");

  element.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || readOnly()) return;
    drag.dragging = true;
    drag.startY = event.clientY;
    drag.startPosition = position();
    element.setPointerCapture(event.pointerId);
    targets.forEach((target) => target.sliderDragStarted());
    event.preventDefault();
  });

  element.addEventListener("pointermove", (event) => {
    if (!drag.dragging) return;
    // Page pixels, so the feel is the same at any window size; Shift rescales the whole travel.
    const travel = (drag.startY - event.clientY) / currentScale / DRAG_RANGE_PX;
    const factor = event.shiftKey ? FINE_FACTOR : 1;
    const next = clamp(drag.startPosition + travel * factor, 0, 1);
    targets.forEach((target) => target.setNormalisedValue(next));
    redraw();
  });

  const endDrag = (event) => {
    if (!drag.dragging) return;
    drag.dragging = false;
    if (element.hasPointerCapture(event.pointerId)) element.releasePointerCapture(event.pointerId);
    targets.forEach((target) => target.sliderDragEnded());
  };
  element.addEventListener("pointerup", endDrag);
  element.addEventListener("pointercancel", endDrag);

  element.addEventListener("dblclick", () => {
    if (readOnly()) return;
    for (const target of targets) {
      if (!hasEntry(defaults, target.name)) continue;
      target.sliderDragStarted();
      target.setNormalisedValue(defaults[target.name]);
      target.sliderDragEnded();
    }
    redraw();
  });

  // Hosts scroll their own windows with the wheel; a knob must not catch it by accident.
  element.addEventListener("wheel", (event) => event.preventDefault(), { passive: false });

  return { element, redraw };
}

// ---- Switches ---------------------------------------------------------------------------------------

function setUpToggle(element) {
  const state = Juce.getToggleState(element.dataset.param);
  const readout = element.querySelector(".readout-value");
  const redraw = () => {
    const on = state.getValue() === true;
    setAttribute(element, "aria-checked", on ? "true" : "false");
    if (readout) setText(readout, on ? "ON" : "OFF");
  };
  redraw();
  state.valueChangedEvent.addListener(redraw);

  element.addEventListener("click", () => state.setValue(!state.getValue()));
  element.addEventListener("keydown", (event) => {
    if (event.key !== " " && event.key !== "Enter") return;
    event.preventDefault();
    state.setValue(!state.getValue());
  });
}

function setUpSegmented(element, onChange) {
  const state = Juce.getComboBoxState(element.dataset.param);
  const segments = [...element.querySelectorAll(".segment")];
  const redraw = () => {
    const index = Math.round(state.getChoiceIndex());
    segments.forEach((segment, position) =>
      setAttribute(segment, "aria-checked", position === index ? "true" : "false"));
    onChange(index);
  };
  segments.forEach((segment, position) =>
    segment.addEventListener("click", () => state.setChoiceIndex(position)));
  redraw();
  state.valueChangedEvent.addListener(redraw);
}

// ---- Learn target -------------------------------------------------------------------------------

function setUpLearn() {
  const buttons = [...document.querySelectorAll(".learn")];
  let learning = false;
  let lastCount = null;
  let doneTimer = null;
  let shown = "idle";

  const show = (state, text) => {
    shown = state;
    for (const button of buttons) {
      setAttribute(button, "data-state", state);
      setText(button, text);
    }
  };

  for (const button of buttons)
    button.addEventListener("click", () => native(learning ? "cancelLearn" : "learnTarget"));

  return (status) => {
    // A count already above 0 when the page starts belongs to an earlier learn.
    if (lastCount === null) lastCount = status.ln;

    if (status.ln !== lastCount) {
      lastCount = status.ln;
      learning = false;
      show("done", "Target " + formatValue(Number(status.lv), 1, false));
      clearTimeout(doneTimer);
      doneTimer = setTimeout(() => {
        doneTimer = null;
        show("idle", "Learn target");
      }, 2500);
      return;
    }

    learning = status.ls === 1;
    if (learning) {
      clearTimeout(doneTimer);
      doneTimer = null;
      show("learning", "Listening " + Math.round(Number(status.lp) * 100) + "%");
    } else if (shown === "learning") {
      show("idle", "Learn target");
    }
  };
}

// ---- Simple / Advanced ------------------------------------------------------------------------------

function applyUiMode(mode) {
  setAttribute(document.documentElement, "data-ui", mode);
  for (const button of byId("ui-mode").querySelectorAll(".segment"))
    setAttribute(button, "aria-checked", button.dataset.mode === mode ? "true" : "false");
}

function setUpUiMode() {
  for (const button of byId("ui-mode").querySelectorAll(".segment")) {
    button.addEventListener("click", async () => {
      const mode = button.dataset.mode;
      applyUiMode(mode);
      const answer = await native("setUiMode", mode);
      if (answer && typeof answer === "object" && typeof answer.uiMode === "string") applyUiMode(answer.uiMode);
    });
  }
}

// ---- Presets ----------------------------------------------------------------------------------------

function setUpPresets() {
  const button = byId("preset-button");
  const menu = byId("preset-menu");
  const nameElement = byId("preset-name");
  let names = [];
  let current = -1;

  const render = () => {
    const known = Number.isInteger(current) && current >= 0 && current < names.length;
    setText(nameElement, known ? names[current] : "Preset");
    [...menu.children].forEach((item, index) =>
      setAttribute(item, "aria-selected", index === current ? "true" : "false"));
  };

  const close = () => {
    setHidden(menu, true);
    setAttribute(button, "aria-expanded", "false");
  };

  button.addEventListener("click", (event) => {
    event.stopPropagation();
    const open = menu.hidden;
    setHidden(menu, !open);
    setAttribute(button, "aria-expanded", open ? "true" : "false");
  });
  document.addEventListener("click", (event) => {
    if (!menu.hidden && !menu.contains(event.target)) close();
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") close();
  });

  return {
    setPresets(newNames, index) {
      names = Array.isArray(newNames) ? newNames.map(String) : [];
      current = index;
      menu.replaceChildren(...names.map((name, position) => {
        const item = document.createElement("li");
        item.setAttribute("role", "option");
        item.textContent = name;
        item.addEventListener("click", async () => {
          close();
          const answer = await native("selectPreset", position);
          current = answer && typeof answer === "object" && typeof answer.preset === "number" ? answer.preset : position;
          render();
        });
        return item;
      }));
      render();
    },
    setCurrent(index) {
      if (index === current) return;
      current = index;
      render();
    },
  };
}

// ---- Hover help -------------------------------------------------------------------------------------

function setUpTooltips() {
  const editor = byId("editor");
  const header = byId("header");
  const menu = byId("preset-menu");
  const card = byId("render-panel");
  const dropHint = byId("drop-hint");
  const box = byId("tooltip");
  const title = box.querySelector(".tip-title");
  const what = box.querySelector(".tip-what");
  const how = box.querySelector(".tip-how");
  let timer = null;
  let lastHidden = 0;
  let pointerHeld = false;

  const hide = () => {
    clearTimeout(timer);
    timer = null;
    if (!box.hidden) lastHidden = Date.now();
    setHidden(box, true);
  };

  // Help never covers what the user has to reach: the open preset menu, the drop hint, or the
  // export card and its veil, which leave only the header usable.
  const covered = (element) => !menu.hidden || !dropHint.hidden || (!card.hidden && !header.contains(element));

  const show = (element) => {
    const key = element.dataset.help ?? element.dataset.param;
    if (!hasEntry(helpTexts, key) || pointerHeld || covered(element)) return;
    const entry = helpTexts[key];
    setText(title, entry.title);
    setText(what, entry.what);
    setText(how, entry.how ?? "");
    setHidden(box, false);

    // Place it in the editor's own 960 x 600 coordinates, 8 below the element, flipped above near
    // the bottom, and never closer than 8 to an edge.
    const area = editor.getBoundingClientRect();
    const rect = element.getBoundingClientRect();
    const x = (rect.left - area.left) / currentScale;
    const y = (rect.top - area.top) / currentScale;
    const w = rect.width / currentScale;
    const h = rect.height / currentScale;
    const boxWidth = box.offsetWidth;
    const boxHeight = box.offsetHeight;
    const left = clamp(x + w / 2 - boxWidth / 2, 8, BASE_WIDTH - boxWidth - 8);
    let top = y + h + 8;
    if (top + boxHeight > BASE_HEIGHT - 8) top = y - boxHeight - 8;
    top = clamp(top, 8, BASE_HEIGHT - boxHeight - 8);
    setStyle(box, "left", `${left}px`);
    setStyle(box, "top", `${top}px`);
  };

  for (const element of document.querySelectorAll("[data-help], [data-param]")) {
    element.addEventListener("pointerenter", () => {
      clearTimeout(timer);
      const delay = Date.now() - lastHidden < 400 ? 60 : HELP_DELAY_MS;
      timer = setTimeout(() => {
        timer = null;
        show(element);
      }, delay);
    });
    element.addEventListener("pointerleave", hide);
  }

  // A box already open goes when one of them appears.
  const appeared = new MutationObserver(() => {
    if (!menu.hidden || !dropHint.hidden || !card.hidden) hide();
  });
  for (const layer of [menu, dropHint, card]) appeared.observe(layer, { attributeFilter: ["hidden"] });

  // Seen before the target handles it: nothing shows while a knob is dragged or a button held.
  document.addEventListener("pointerdown", () => {
    pointerHeld = true;
    hide();
  }, true);
  const release = () => { pointerHeld = false; };
  document.addEventListener("pointerup", release, true);
  document.addEventListener("pointercancel", release, true);
}

// ---- History and meters -------------------------------------------------------------------------

const history = {
  input: new Array(HISTORY_POINTS).fill(-120),
  target: new Array(HISTORY_POINTS).fill(-18),
  gain: new Array(HISTORY_POINTS).fill(0),
};
let appliedGainDb = 0;
let displayedOutputDb = -120;
let limiterReductionDb = 0;
let limitHoldFrames = 0;
let clipLatched = false;
let ceilingState = null;

// The last "status" report handled; forgotten when the page shows something of its own in place
// of what the report said.
let lastStatus = null;

// The web layer can drop an event equal to the last one of its kind before it wakes the page (a
// plain browser has no such offer). The page takes it for an event only while a repeat would
// change nothing here, and withdraws it when that stops being so.
function skipRepeats(eventId) {
  window.__gainsteerEvents?.skipRepeats(eventId);
}

function keepRepeats(eventId) {
  window.__gainsteerEvents?.keepRepeats(eventId);
}

// Compares two values made by JSON.parse without building anything, since "status" is compared
// thirty times a second and every string or array made here is garbage to collect.
function sameJson(a, b) {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return false;
  let keys = 0;
  for (const key in a) {
    if (!Object.hasOwn(b, key) || !sameJson(a[key], b[key])) return false;
    ++keys;
  }
  for (const key in b) --keys;
  return keys === 0;
}

function css(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

function well(context, x, y, w, h) {
  context.fillStyle = css("--paper-sunk");
  context.fillRect(x, y, w, h);
  context.strokeStyle = css("--rule-soft");
  context.lineWidth = 1;
  context.strokeRect(x + 0.5, y + 0.5, w - 1, h - 1);
}

function line(context, x1, y1, x2, y2, colour, width) {
  context.strokeStyle = colour;
  context.lineWidth = width;
  context.beginPath();
  context.moveTo(x1, y1);
  context.lineTo(x2, y2);
  context.stroke();
}

function ticks(context, values, y, tickFrom, tickTo, align, textX, label) {
  const rule = css("--rule");
  context.fillStyle = css("--ink-faint");
  context.font = `8px ${css("--mono")}`;
  context.textAlign = align;
  for (const value of values) {
    line(context, tickFrom, y(value), tickTo, y(value), rule, 1);
    context.fillText(label(value), textX, y(value) + 3);
  }
}

const signed = (value) => (value > 0 ? "+" + value : String(value));

// Starts a drawing in displayed pixels on a surface twice that size; answers the displayed height.
function beginDrawing(canvas, displayedWidth) {
  const context = canvas.getContext("2d");
  const scale = canvas.width / displayedWidth;
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.setTransform(scale, 0, 0, scale, 0, 0);
  context.setLineDash([]);
  context.globalAlpha = 1;
  return { context, height: canvas.height / scale };
}

// What drawMeter paints depends on nothing else (besides the ceiling, which redraws on its own).
function meterPicture() {
  const out = displayedOutputDb > -24 ? displayedOutputDb : null;
  const flag = clipLatched ? "CLIP" : limitHoldFrames > 0 ? "LIM " + limiterReductionDb.toFixed(1) : "";
  return `${appliedGainDb}|${out}|${flag}`;
}

// A lane that holds only this value already stays as it is. A plain loop: this runs for every
// "meter" event, and a callback would be one more object to collect each time.
function pushHistory(values, value) {
  let same = true;
  for (let k = 0; k < values.length && same; ++k) same = values[k] === value;
  if (same) return false;
  values.copyWithin(0, 1);
  values[HISTORY_POINTS - 1] = value;
  return true;
}

// Takes one frame; answers which drawings it changed, so that a frame of steady silence, thirty
// times a second, redraws nothing, and whether the frame left everything as it was, so that the
// same frame again would too.
function pushMeterFrame(frame) {
  const gainBefore = appliedGainDb;
  const outputBefore = displayedOutputDb;
  const clipBefore = clipLatched;
  const reductionBefore = limiterReductionDb;
  const holdBefore = limitHoldFrames;
  const historyMoved = pushHistory(history.input, frame.i) | pushHistory(history.target, frame.t) |
    pushHistory(history.gain, frame.g);

  const pictureBefore = meterPicture();
  appliedGainDb = frame.g;
  setText(byId("meter-value"), formatValue(frame.g, 1, true));

  // Jumps up at once and falls 0.8 dB per event, so a single peak stays readable.
  displayedOutputDb = Math.max(frame.o, displayedOutputDb - 0.8);
  if (frame.o > 0.001) clipLatched = true;

  if (frame.r < -0.1) {
    limiterReductionDb = frame.r;
    limitHoldFrames = 30;
  } else {
    limitHoldFrames = Math.max(0, limitHoldFrames - 1);
  }

  setText(byId("out-value"), frame.o <= -119 ? "\u2013" : formatValue(frame.o, 1, false));
  const steady = historyMoved === 0 && appliedGainDb === gainBefore && displayedOutputDb === outputBefore &&
    clipLatched === clipBefore && limiterReductionDb === reductionBefore && limitHoldFrames === holdBefore;
  return { history: historyMoved !== 0, meter: meterPicture() !== pictureBefore, steady };
}

function drawHistory() {
  const { context, height } = beginDrawing(byId("history"), HISTORY_WIDTH);
  const left = 34;
  const plotWidth = HISTORY_WIDTH - 34 - 30;
  const top = 12;
  const laneGap = 12;
  const gainHeight = 34;
  const levelHeight = height - 12 - 12 - 34 - 24;
  const levelBottom = top + levelHeight;
  const gainTop = levelBottom + laneGap;
  const gainBottom = gainTop + gainHeight;
  const right = left + plotWidth;

  const yLevel = (db) => top + levelHeight * (1 - (clamp(db, -48, 0) + 48) / 48);
  const yGain = (db) => gainTop + gainHeight * (1 - (clamp(db, -12, 12) + 12) / 24);
  const x = (k) => left + (plotWidth * k) / (HISTORY_POINTS - 1);

  const ruleSoft = css("--rule-soft");
  context.font = `8px ${css("--mono")}`;
  context.fillStyle = css("--ink-faint");

  context.textAlign = "right";
  for (const db of [0, -12, -24, -36, -48]) {
    line(context, left, yLevel(db), right, yLevel(db), ruleSoft, 1);
    context.fillText(String(db), left - 7, yLevel(db) + 3);
  }

  context.textAlign = "left";
  for (const db of [12, 0, -12]) {
    line(context, left, yGain(db), right, yGain(db), db === 0 ? css("--rule") : ruleSoft, 1);
    context.fillText(signed(db), right + 6, yGain(db) + 3);
  }

  context.textAlign = "center";
  for (let s = 0; s <= HISTORY_SECONDS; s += 2)
    context.fillText(`${s - HISTORY_SECONDS}s`, left + (plotWidth * s) / HISTORY_SECONDS, gainBottom + 13);

  context.beginPath();
  context.moveTo(left, levelBottom);
  history.input.forEach((db, k) => context.lineTo(x(k), yLevel(db)));
  context.lineTo(right, levelBottom);
  context.closePath();
  context.globalAlpha = 0.32;
  context.fillStyle = css("--taupe-fill");
  context.fill();
  context.globalAlpha = 1;

  const polyline = (values, y, colour, width, dash) => {
    context.setLineDash(dash);
    context.strokeStyle = colour;
    context.lineWidth = width;
    context.beginPath();
    values.forEach((db, k) => (k === 0 ? context.moveTo(x(k), y(db)) : context.lineTo(x(k), y(db))));
    context.stroke();
    context.setLineDash([]);
  };
  polyline(history.input, yLevel, css("--taupe"), 1.25, []);
  polyline(history.target, yLevel, css("--teal"), 1.5, [4, 3]);
  polyline(history.gain, yGain, css("--amber"), 1.75, []);
}

function drawMeter() {
  const { context, height } = beginDrawing(byId("meter"), METER_WIDTH);
  const top = 18;
  const bottom = height - 34;
  const span = bottom - top;

  const yGain = (db) => bottom - (span * (clamp(db, -12, 12) + 12)) / 24;
  well(context, 30, top, 26, span);
  ticks(context, [12, 6, 0, -6, -12], yGain, 24, 28, "right", 21, signed);
  const zero = yGain(0);
  const gainY = yGain(appliedGainDb);
  context.globalAlpha = 0.85;
  context.fillStyle = css(appliedGainDb >= 0 ? "--amber" : "--teal");
  context.fillRect(30, Math.min(zero, gainY), 26, Math.abs(gainY - zero));
  context.globalAlpha = 1;
  const ink = css("--ink");
  line(context, 28, zero, 58, zero, ink, 1);
  line(context, 27, gainY, 59, gainY, ink, 2);

  const yOut = (db) => bottom - (span * (clamp(db, -24, 0) + 24)) / 24;
  well(context, 76, top, 22, span);
  ticks(context, [0, -6, -12, -18, -24], yOut, 100, 104, "left", 106, String);
  const ceiling = ceilingState ? ceilingState.getScaledValue() : -1;
  if (displayedOutputDb > -24) {
    const outY = yOut(displayedOutputDb);
    context.fillStyle = css("--ink-soft");
    context.fillRect(76, outY, 22, bottom - outY);
    if (displayedOutputDb > ceiling) {
      context.fillStyle = css("--clip");
      context.fillRect(76, outY, 22, yOut(ceiling) - outY);
    }
  }
  context.setLineDash([3, 2]);
  line(context, 73, yOut(ceiling), 101, yOut(ceiling), css("--amber"), 1.5);
  context.setLineDash([]);

  context.font = `500 7px ${css("--mono")}`;
  context.textAlign = "center";
  if (clipLatched) {
    context.fillStyle = css("--clip");
    context.fillText("CLIP", 87, 10);
  } else if (limitHoldFrames > 0) {
    context.fillStyle = css("--amber");
    context.fillText("LIM " + limiterReductionDb.toFixed(1), 87, 10);
  }
}

// A canvas does not wait for a web font: text drawn before its face has loaded stays in a fallback
// face until the next drawing. The labels use the mono faces, so draw again once they are in.
function redrawWhenFontsLoad() {
  const mono = css("--mono");
  Promise.all([`8px ${mono}`, `500 7px ${mono}`].map((font) => document.fonts.load(font)))
    .then(() => document.fonts.ready)
    .then(() => {
      drawMeter();
      drawHistory();
    })
    .catch((error) => console.warn("the drawings' fonts did not load", error));
}

// ---- Player bar ---------------------------------------------------------------------------------

function formatTime(seconds) {
  const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

function errorText(errors, name) {
  return hasEntry(errors, name) ? errors[name] : errors.unknown;
}

function setUpPlayer() {
  const bar = byId("player");
  const open = byId("player-open");
  const rewind = byId("player-rewind");
  const play = byId("player-play");
  const name = byId("player-name");
  const message = byId("player-message");
  const close = byId("player-close");
  const scrub = byId("player-scrub");
  const fill = byId("player-scrub-fill");
  const time = byId("player-time");
  const loop = byId("player-loop");
  const compare = [...byId("player-compare").querySelectorAll(".segment")];
  const exportButton = byId("player-export");
  const hint = byId("drop-hint");
  const hintText = byId("drop-hint-text");
  const bypass = Juce.getToggleState("bypass");

  let player = { f: "", p: false, l: false, t: 0, d: 0, e: "" };
  let scrubFraction = null;
  let shown = false;
  // The failed open the user has already seen: its name and the attempt it belongs to.
  let dismissedError = null;
  let errorShown = false;

  const fileOpen = () => typeof player.f === "string" && player.f !== "";
  const duration = () => (Number.isFinite(player.d) ? player.d : 0);

  const render = () => {
    setText(open, playerTexts.open);
    setText(loop, playerTexts.loop);
    setText(exportButton, playerTexts.export);
    for (const segment of compare)
      setText(segment, segment.dataset.bypass === "1" ? playerTexts.original : playerTexts.gainsteer);

    const hasFile = fileOpen();
    const reported = typeof player.e === "string" && player.e !== "";
    const error = reported && errorKey() !== dismissedError ? errorText(playerTexts.errors, player.e) : null;
    errorShown = error !== null;
    // The field is narrow and cuts an error off: the message under it shows the whole text, and
    // the field's title keeps the open file's name within reach meanwhile.
    setText(name, error ?? (hasFile ? player.f : playerTexts.noFile));
    setClass(name, "error", errorShown);
    setAttribute(name, "title", hasFile ? player.f : "");
    setText(message, error ?? "");
    if (errorShown) {
      setStyle(message, "left", `${name.offsetLeft}px`);
      setStyle(message, "top", `${bar.offsetTop + bar.offsetHeight + 6}px`);
    }
    setHidden(message, !(errorShown && shown));

    setHidden(close, !hasFile);
    for (const button of [rewind, play, loop, exportButton]) setDisabled(button, !hasFile);
    setClass(scrub, "disabled", !hasFile);

    const playing = player.p === true;
    setAttribute(play, "data-playing", playing ? "true" : "false");
    setAttribute(play, "aria-label", playing ? playerTexts.pause : playerTexts.play);
    setAttribute(loop, "aria-pressed", player.l === true ? "true" : "false");

    const d = duration();
    const position = scrubFraction !== null ? scrubFraction * d : player.t;
    const fraction = d > 0 ? clamp(position / d, 0, 1) : 0;
    setStyle(fill, "width", `${((Number.isFinite(fraction) ? fraction : 0) * 100).toFixed(2)}%`);
    setText(time, `${formatTime(position)} / ${formatTime(d)}`);

    const bypassed = bypass.getValue() === true;
    for (const segment of compare)
      setAttribute(segment, "aria-checked", (segment.dataset.bypass === "1") === bypassed ? "true" : "false");
  };

  const playOrPause = () => native(player.p === true ? "pause" : "play");

  // A failed open stands in the name field until the user does anything; then the name of the
  // file that is still open (the one Export would process) is back. The attempt count tells the
  // next failure from the same one reported again.
  const errorKey = () => `${player.e}/${player.n}`;
  const dismissError = () => {
    if (!errorShown) return;
    dismissedError = errorKey();
    render();
  };
  document.addEventListener("pointerdown", dismissError, true);
  document.addEventListener("keydown", dismissError, true);

  open.addEventListener("click", () => native("openFile"));
  close.addEventListener("click", () => native("closeFile"));
  rewind.addEventListener("click", () => native("seek", 0));
  play.addEventListener("click", playOrPause);
  loop.addEventListener("click", () => native("setLoop", !(player.l === true)));
  exportButton.addEventListener("click", () => native("exportFile"));
  for (const segment of compare)
    segment.addEventListener("click", () => bypass.setValue(segment.dataset.bypass === "1"));
  bypass.valueChangedEvent.addListener(render);

  document.addEventListener("keydown", (event) => {
    if (event.key !== " " || !shown || !fileOpen()) return;
    if (event.target instanceof Element && event.target.closest("button, input, textarea, select, .knob, .toggle")) return;
    event.preventDefault();
    playOrPause();
  });

  // Window pixels on both ends, so the editor's scale cancels out.
  const fractionAt = (event) => {
    const box = scrub.getBoundingClientRect();
    return box.width > 0 ? clamp((event.clientX - box.left) / box.width, 0, 1) : 0;
  };
  scrub.addEventListener("pointerdown", (event) => {
    if (event.button !== 0 || !fileOpen()) return;
    scrubFraction = fractionAt(event);
    scrub.setPointerCapture(event.pointerId);
    render();
    event.preventDefault();
  });
  scrub.addEventListener("pointermove", (event) => {
    if (scrubFraction === null) return;
    scrubFraction = fractionAt(event);
    render();
  });
  const endScrub = (event) => {
    if (scrubFraction === null) return;
    const seconds = scrubFraction * duration();
    scrubFraction = null;
    if (scrub.hasPointerCapture(event.pointerId)) scrub.releasePointerCapture(event.pointerId);
    // Until the next report, so the handle does not jump back; that report is taken even when
    // it equals the one before.
    player = { ...player, t: seconds };
    lastStatus = null;
    keepRepeats("status");
    native("seek", seconds);
    render();
  };
  scrub.addEventListener("pointerup", endScrub);
  scrub.addEventListener("pointercancel", endScrub);

  return {
    show() {
      setHidden(bar, false);
      shown = true;
      render();
    },
    update(next) {
      if (!next || typeof next !== "object") return;
      player = next;
      render();
    },
    showDropHint(visible) {
      if (visible) setText(hintText, playerTexts.dropHint);
      setHidden(hint, !(visible && shown));
    },
  };
}

// ---- Export panel -------------------------------------------------------------------------------

function setUpRender() {
  const panel = byId("render-panel");
  const title = byId("render-title");
  const intro = byId("render-intro");
  const progress = byId("render-progress");
  const fill = byId("render-fill");
  const percent = byId("render-percent");
  const message = byId("render-message");
  const cancel = byId("render-cancel");
  const close = byId("render-close");
  const reveal = byId("render-reveal");
  let job = null;
  let dismissed = false;

  const render = () => {
    if (!job) {
      setHidden(panel, true);
      return;
    }
    const texts = renderTexts;
    const running = job.s === "running";
    const done = job.s === "done";
    const failed = !running && !done;
    const name = typeof job.name === "string" ? job.name : "";

    setText(title, running ? texts.titleRunning : done ? texts.titleDone : texts.titleFailed);
    setText(intro, (running ? texts.introRunning : texts.introDone).replace("{name}", () => name));
    setHidden(intro, failed);

    setHidden(progress, !running);
    const fraction = clamp(Number.isFinite(job.p) ? job.p : 0, 0, 1);
    setStyle(fill, "width", `${(fraction * 100).toFixed(1)}%`);
    // 0.29 x 100 is 28.999999999999996 in binary; the bar beside it says 29.0%.
    setText(percent, `${Math.floor(fraction * 100 + 1e-9)} %`);

    setText(message, failed ? errorText(texts.errors, job.e) : "");
    setClass(message, "error", failed);
    setHidden(message, !failed);

    setText(cancel, texts.cancel);
    setText(close, texts.close);
    setText(reveal, texts.reveal);
    setHidden(cancel, !running);
    setHidden(close, running);
    setHidden(reveal, !done);
    setHidden(panel, false);
  };

  cancel.addEventListener("click", () => native("cancelRender"));
  reveal.addEventListener("click", () => native("revealRenderedFile"));
  close.addEventListener("click", () => {
    dismissed = true;
    native("closeRender");
    job = null;
    render();
  });

  // Reports already on their way after Close still carry the finished job.
  return (ren) => {
    if (dismissed) {
      if (ren) return;
      dismissed = false;
    }
    job = ren && typeof ren === "object" ? ren : null;
    render();
  };
}

// ---- Start ------------------------------------------------------------------------------------------

async function start() {
  await loadDefaults();

  const knobs = [...document.querySelectorAll(".knob")].map(setUpKnob);
  document.querySelectorAll(".toggle").forEach(setUpToggle);

  const onLearnStatus = setUpLearn();
  const presets = setUpPresets();
  setUpUiMode();
  setUpTooltips();

  const onRenderStatus = setUpRender();
  const player = setUpPlayer();

  byId("manual-button").addEventListener("click", () => native("openManual"));

  let uiState = null;
  try {
    uiState = await native("getUiState");
  } catch {
    uiState = null;
  }
  if (uiState && typeof uiState === "object") {
    helpTexts = helpFor(uiState.language, uiState.platform);
    renderTexts = renderTextsFor(uiState.language, uiState.platform);
    playerTexts = playerTextsFor(uiState.language);
    applyUiMode(uiState.uiMode);
    presets.setPresets(uiState.presets, uiState.preset);
    if (uiState.standalone === true) {
      document.documentElement.setAttribute("data-standalone", "1");
      for (const canvas of [byId("history"), byId("meter")])
        canvas.height = Math.round((canvas.height * STANDALONE_DISPLAY_HEIGHT) / DISPLAY_HEIGHT);
      player.show();
    }
  } else {
    applyUiMode("simple");
  }

  const backend = window.__JUCE__.backend;
  backend.addEventListener("status", (status) => {
    if (!status || typeof status !== "object") return;
    // A report equal to the last one, thirty times a second while nothing moves, changes nothing
    // the handlers below would show.
    if (!sameJson(status, lastStatus)) {
      lastStatus = status;
      onLearnStatus(status);
      presets.setCurrent(status.pi);
      onRenderStatus(status.ren);
      player.update(status.pl);
    }
    skipRepeats("status");
  });
  backend.addEventListener("fileDrag", (payload) => player.showDropHint(payload === true));

  ceilingState = Juce.getSliderState("ceiling");
  ceilingState.valueChangedEvent.addListener(drawMeter);
  byId("meter").addEventListener("click", () => {
    clipLatched = false;
    // The next frame may latch it again, even one equal to the last.
    keepRepeats("meter");
    drawMeter();
  });

  // In Ride mode the processor writes "ride"; its knob is then only a display.
  const rideKnob = knobs.find(({ element }) => element.dataset.param === "ride")?.element;
  setUpSegmented(document.querySelector('.segmented[data-param="mode"]'), (index) => {
    if (rideKnob) setClass(rideKnob, "read-only", index === 0);
  });

  backend.addEventListener("meter", (frame) => {
    if (!frame || typeof frame !== "object") return;
    const changed = pushMeterFrame(frame);
    if (changed.meter) drawMeter();
    if (changed.history) drawHistory();
    if (changed.steady) skipRepeats("meter");
  });

  fitToWindow();
  window.addEventListener("resize", fitToWindow);

  drawMeter();
  drawHistory();
  redrawWhenFontsLoad();

  // Last: from here on the native side may send events, which need the listeners above.
  native("uiReady");
}

start();
