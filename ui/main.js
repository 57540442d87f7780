import * as Juce from "./juce/index.js";
import { textsFor } from "./help.js";

const sliderIds = [
  "target", "rangeUp", "rangeDown", "speed", "tolerance", "idleThreshold", "idleReturn",
  "musicSensitivity", "musicCalibration", "lookahead", "detectorWindow", "bloom", "grid",
  "ride", "outputTrim", "ceiling",
];
const toggleIds = ["kWeighting", "limiter", "bypass"];
const comboBoxIds = ["mode"];

let defaults = {};

function formatValue(value, label) {
  const digits = Math.abs(value) >= 100 ? 0 : 1;
  return `${value.toFixed(digits)}${label ? " " + label : ""}`;
}

function bindSlider(id, parent) {
  const state = Juce.getSliderState(id);
  const control = document.createElement("div");
  control.className = "control";
  control.dataset.id = id;
  control.innerHTML = `<label><span class="name"></span><output></output></label>
    <input type="range" min="0" max="1" step="0.001">`;
  parent.append(control);

  const name = control.querySelector(".name");
  const output = control.querySelector("output");
  const input = control.querySelector("input");

  const show = () => {
    const text = formatValue(state.getScaledValue(), state.properties.label);
    if (output.textContent !== text) output.textContent = text;
    input.value = state.getNormalisedValue();
  };
  state.valueChangedEvent.addListener(show);
  state.propertiesChangedEvent.addListener(() => {
    name.textContent = state.properties.name || id;
    show();
  });
  name.textContent = id;

  input.addEventListener("pointerdown", () => state.sliderDragStarted());
  input.addEventListener("pointerup", () => state.sliderDragEnded());
  input.addEventListener("input", () => state.setNormalisedValue(Number(input.value)));
  input.addEventListener("dblclick", () => {
    if (!(id in defaults)) return;
    state.sliderDragStarted();
    state.setNormalisedValue(defaults[id]);
    state.sliderDragEnded();
  });
}

function bindToggle(id, parent) {
  const state = Juce.getToggleState(id);
  const label = document.createElement("label");
  label.dataset.id = id;
  label.innerHTML = `<input type="checkbox"><span></span>`;
  parent.append(label);

  const box = label.querySelector("input");
  const name = label.querySelector("span");
  name.textContent = id;
  state.valueChangedEvent.addListener(() => { box.checked = state.getValue(); });
  state.propertiesChangedEvent.addListener(() => { name.textContent = state.properties.name || id; });
  box.addEventListener("change", () => state.setValue(box.checked));
}

function bindComboBox(id, parent) {
  const state = Juce.getComboBoxState(id);
  const label = document.createElement("label");
  label.dataset.id = id;
  label.innerHTML = `<span></span><select></select>`;
  parent.append(label);

  const name = label.querySelector("span");
  const select = label.querySelector("select");
  name.textContent = id;
  state.propertiesChangedEvent.addListener(() => {
    name.textContent = state.properties.name || id;
    select.replaceChildren(...state.properties.choices.map((choice, index) => new Option(choice, index)));
    select.value = state.getChoiceIndex();
  });
  state.valueChangedEvent.addListener(() => { select.value = state.getChoiceIndex(); });
  select.addEventListener("change", () => state.setChoiceIndex(Number(select.value)));
}

async function loadDefaults() {
  try {
    const response = await fetch("defaults.json");
    if (response.ok) defaults = await response.json();
  } catch {
    // Without defaults only double-click reset is lost.
  }
}

async function start() {
  const stateLabel = document.getElementById("page-state");
  const sliders = document.getElementById("sliders");
  const switches = document.getElementById("switches");

  sliderIds.forEach((id) => bindSlider(id, sliders));
  comboBoxIds.forEach((id) => bindComboBox(id, switches));
  toggleIds.forEach((id) => bindToggle(id, switches));

  await loadDefaults();

  let language = "en";
  try {
    const uiState = await Juce.getNativeFunction("getUiState")();
    if (uiState && typeof uiState.language === "string") language = uiState.language;
  } catch {
    // The texts stay English.
  }
  document.documentElement.lang = language;

  await Juce.getNativeFunction("uiReady")();
  stateLabel.textContent = textsFor(language).ready;
  stateLabel.dataset.state = "ready";
}

start();
