// The page's texts (help.js) and the hover help box.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import * as texts from "../../ui/help.js";
import { launch, openPage, emit } from "./harness.mjs";

const { HELP_EN, HELP_CS, HELP_ES, RENDER_EN, RENDER_CS, RENDER_ES, PLAYER_EN, PLAYER_CS, PLAYER_ES,
  helpFor, renderTextsFor, playerTextsFor } = texts;

const helpKeys = ["learn", "target", "range", "rangeUp", "rangeDown", "speed", "tolerance", "idleThreshold", "idleReturn",
  "musicSensitivity", "musicCalibration", "lookahead", "detectorWindow", "kWeighting", "bloom", "grid", "ride",
  "outputTrim", "ceiling", "limiter", "mode", "bypass", "preset", "uiMode", "manual", "playerOpen", "playerClose",
  "playerRewind", "playerPlay", "playerPosition", "playerLoop", "playerCompare", "playerExport", "history", "meter"];

test("the three help tables: the same 35 keys, English titles but the meter's, empty how only where meant", () => {
  const meterTitles = { en: "Gain and Out", cs: "Gain a Out", es: "Gain y Out" };
  for (const [language, table] of Object.entries({ en: HELP_EN, cs: HELP_CS, es: HELP_ES })) {
    assert.deepEqual(Object.keys(table).sort(), [...helpKeys].sort(), language);
    for (const key of helpKeys) {
      const entry = table[key];
      assert.equal(entry.title, key === "meter" ? meterTitles[language] : HELP_EN[key].title, `${language} ${key}`);
      assert.ok(entry.what.length > 0, `${language} ${key} what`);
      assert.equal(entry.how === "", ["manual", "playerClose", "playerRewind"].includes(key), `${language} ${key} how`);
    }
    assert.ok(table.playerOpen.howWindows.length > 0);
  }
  assert.equal(HELP_CS.learn.what, "Poslechne si vokál a nastaví Target na jeho úroveň.");
  assert.equal(HELP_ES.learn.how,
    "Púlsalo y reproduce unos seis segundos de canto. Las pausas y las respiraciones no cuentan. Púlsalo otra vez para cancelar.");
});

test("export and player tables carry the same keys and error names in every language", () => {
  const renderErrors = ["inputUnreadable", "unsupportedChannels", "sameFile", "outputUnwritable", "writeFailed", "unknown"];
  for (const table of [RENDER_EN, RENDER_CS, RENDER_ES]) {
    assert.deepEqual(Object.keys(table), Object.keys(RENDER_EN));
    assert.deepEqual(Object.keys(table.errors), renderErrors);
  }
  for (const table of [PLAYER_EN, PLAYER_CS, PLAYER_ES]) {
    assert.deepEqual(Object.keys(table), Object.keys(PLAYER_EN));
    assert.deepEqual(Object.keys(table.errors), ["inputUnreadable", "unsupportedChannels", "noAudioDevice", "unknown"]);
  }
});

test("language and platform choose the texts; the tables themselves never change", () => {
  const cases = [
    { language: "en", platform: "linux", reveal: "Show in folder", open: "Open…", help: HELP_EN.playerOpen.how },
    { language: "cs", platform: "linux", reveal: "Zobrazit ve složce", open: "Otevřít…", help: HELP_CS.playerOpen.how },
    { language: "es", platform: "linux", reveal: "Mostrar en la carpeta", open: "Abrir…", help: HELP_ES.playerOpen.how },
    { language: "de", platform: "linux", reveal: "Show in folder", open: "Open…", help: HELP_EN.playerOpen.how },
    { language: "de", platform: "windows", reveal: "Show in Explorer", open: "Open…", help: HELP_EN.playerOpen.howWindows },
    { language: "cs", platform: "windows", reveal: "Ukázat v Průzkumníku", open: "Otevřít…", help: HELP_CS.playerOpen.howWindows },
    { language: "cs", platform: "macos", reveal: "Ukázat ve Finderu", open: "Otevřít…", help: HELP_CS.playerOpen.how },
    { language: undefined, platform: undefined, reveal: "Show in Finder", open: "Open…", help: HELP_EN.playerOpen.how },
    { language: "constructor", platform: "windows", reveal: "Show in Explorer", open: "Open…", help: HELP_EN.playerOpen.howWindows },
  ];
  for (const c of cases) {
    const name = `${c.language}/${c.platform}`;
    assert.equal(renderTextsFor(c.language, c.platform).reveal, c.reveal, name);
    assert.equal(playerTextsFor(c.language).open, c.open, name);
    assert.equal(helpFor(c.language, c.platform).playerOpen.how, c.help, name);
    assert.equal(helpFor(c.language, c.platform).playerOpen.title, "Open", name);
  }
  assert.equal(RENDER_EN.reveal, "Show in Finder");
  assert.match(HELP_EN.playerOpen.how, /drag a file/);
  assert.notEqual(helpFor("en", "windows"), HELP_EN);
  assert.notEqual(renderTextsFor("en", "linux"), RENDER_EN);
  assert.equal(renderTextsFor("en", "windows").reveal, "Show in Explorer", "asking for Linux first changed nothing");
});

test("Linux texts name neither Explorer nor Finder, in any language", () => {
  for (const language of ["en", "cs", "es"]) {
    const shown = [...Object.values(helpFor(language, "linux")).flatMap(({ title, what, how }) => [title, what, how]),
      renderTextsFor(language, "linux").reveal];
    for (const text of shown) assert.doesNotMatch(text, /Explor|Průzkum|Finder/, `${language}: ${text}`);
  }
});

test("the learn help gives the six seconds the learner measures, in every language", () => {
  const six = { en: /about six seconds/, cs: /asi šest sekund/, es: /unos seis segundos/ };
  for (const [language, table] of Object.entries({ en: HELP_EN, cs: HELP_CS, es: HELP_ES })) {
    assert.match(table.learn.how, six[language], language);
    assert.doesNotMatch(table.learn.how, /ten|deset|diez/, language);
  }
});

// ---- The help box in the page ---------------------------------------------------------------------

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const tip = (page) => page.$eval("#tooltip", (box) => ({
  hidden: box.hidden,
  title: box.querySelector(".tip-title").textContent,
  what: box.querySelector(".tip-what").textContent,
  how: box.querySelector(".tip-how").textContent,
  howShown: getComputedStyle(box.querySelector(".tip-how")).display !== "none",
  left: parseFloat(box.style.left), top: parseFloat(box.style.top), width: box.offsetWidth, height: box.offsetHeight,
}));

async function hover(page, selector) {
  const box = await page.locator(selector).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  return box;
}

const shownWithin = (page, ms) => page.waitForFunction(() => !document.querySelector("#tooltip").hidden, null, { timeout: ms });

test("hover help in the interface language, after a pause, placed inside the editor", async () => {
  const cases = [
    ["en", '.simple-row .learn', "Learn target", HELP_EN.learn],
    ["cs", '.simple-row .learn', "Learn target", HELP_CS.learn],
    ["es", "#meter-panel", "Gain y Out", HELP_ES.meter],
  ];
  for (const [language, selector, title, entry] of cases) {
    const { page, context } = await openPage(browser, { uiState: { language } });
    await page.mouse.move(5, 590);
    await hover(page, selector);
    const started = Date.now();
    await shownWithin(page, 5000);
    assert.ok(Date.now() - started >= 450, "waits about 600 ms");
    const shown = await tip(page);
    assert.deepEqual([shown.title, shown.what, shown.how], [title, entry.what, entry.how], language);
    assert.ok(shown.left >= 8 && shown.left + shown.width <= 952 && shown.top >= 8 && shown.top + shown.height <= 592);
    await context.close();
  }
});

test("moving straight to the next control shows its help after 60 ms; a press hides it and keeps it away", async () => {
  // The page's own clock, moved by the test: what is measured is the page's delay, not how soon a
  // loaded machine gets round to it.
  const { page, context } = await openPage(browser);
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(10000);
  await hover(page, '.simple-row .knob[data-param="target"]');
  await page.clock.runFor(600);
  assert.equal((await tip(page)).hidden, false);
  await hover(page, '.simple-row .knob[data-param="rangeUp"]');
  await page.clock.runFor(59);
  assert.equal((await tip(page)).hidden, true, "not before 60 ms");
  await page.clock.runFor(1);
  assert.deepEqual([(await tip(page)).hidden, (await tip(page)).title], [false, "Range"], "the linked Simple knob has its own help");

  await page.mouse.down();
  assert.equal((await tip(page)).hidden, true);
  await hover(page, '.simple-row .knob[data-param="speed"]');
  await page.clock.runFor(800);
  assert.equal((await tip(page)).hidden, true, "nothing while a pointer is held");
  await page.mouse.up();
  await context.close();
});

test("the box flips above elements near the bottom, keeps 8 from the edges, and drops an empty second paragraph", async () => {
  const { page, context } = await openPage(browser, { viewport: { width: 1920, height: 1200 } });
  const output = await hover(page, '.simple-row .knob[data-param="outputTrim"]');
  await shownWithin(page, 5000);
  let shown = await tip(page);
  assert.ok(shown.top + shown.height <= output.y / 2 - 8 + 0.5, "above the element, in page pixels at scale 2");
  assert.ok(shown.left + shown.width <= 952);

  await page.mouse.move(1, 1);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 500)));
  await hover(page, ".preset-picker");
  await shownWithin(page, 5000);
  shown = await tip(page);
  assert.equal(shown.title, "Preset");
  assert.ok(shown.left >= 8);

  await hover(page, "#manual-button");
  await shownWithin(page, 5000);
  await page.waitForFunction(() => document.querySelector("#tooltip .tip-title").textContent === "Manual");
  shown = await tip(page);
  assert.equal(shown.howShown, false);
  await context.close();
});

test("help for the leftmost control keeps 8 from the editor's left edge", async () => {
  const { page, context } = await openPage(browser, { uiState: { standalone: true } });
  await hover(page, "#player-open");
  await shownWithin(page, 5000);
  const shown = await tip(page);
  assert.equal(shown.title, "Open");
  assert.equal(shown.left, 8);
  assert.equal(shown.how, HELP_EN.playerOpen.how, "on Linux a file can be dragged onto the window");
  await context.close();
});

test("no help over what the user has to reach: the open preset menu, the export card, the drop hint", async () => {
  const { page, context } = await openPage(browser, { uiState: { standalone: true } });
  const waitAWhile = () => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 900)));
  const status = (ren) => ({ ls: 0, lp: 0, ln: 0, lv: -18, pi: 1, ren,
    pl: { f: "take.wav", p: false, l: false, t: 0, d: 10, e: "" } });

  // The menu open: the picker and the controls beside it stay quiet.
  await page.click("#preset-button");
  for (const selector of [".preset-picker", "#ui-mode"]) {
    await hover(page, selector);
    await waitAWhile();
    assert.equal((await tip(page)).hidden, true, selector);
  }
  await page.keyboard.press("Escape");
  await hover(page, ".preset-picker");
  await shownWithin(page, 5000);
  // A box already open goes when the menu opens.
  await page.click("#preset-button");
  assert.equal((await tip(page)).hidden, true);
  await page.keyboard.press("Escape");

  // An export in progress: a control resting under the pointer when the card appears says nothing;
  // the header keeps its help.
  await page.mouse.move(1, 1);
  await hover(page, "#player-export");
  await shownWithin(page, 5000);
  await emit(page, "status", status({ s: "running", p: 0.2, name: "take (Gainsteer).wav", e: "" }));
  assert.equal((await tip(page)).hidden, true, "the card hides the box");
  const cancel = await page.locator("#render-cancel").boundingBox();
  await page.mouse.move(1, 1);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 500)));
  await page.evaluate(() => {
    // The pointer was on a control when the card appeared: its pending help must not open.
    document.querySelector('.simple-row .knob[data-param="speed"]').dispatchEvent(new PointerEvent("pointerenter"));
  });
  await waitAWhile();
  assert.equal((await tip(page)).hidden, true, "no help from under the veil");
  await page.mouse.move(cancel.x + cancel.width / 2, cancel.y + cancel.height / 2);
  await waitAWhile();
  assert.equal((await tip(page)).hidden, true);
  await hover(page, "#manual-button");
  await shownWithin(page, 5000);
  assert.equal((await tip(page)).title, "Manual", "the header stays usable");

  // The drop hint covers everything.
  await page.mouse.move(1, 1);
  await emit(page, "status", status(null));
  await emit(page, "fileDrag", true);
  await page.evaluate(() => document.querySelector("#player-open").dispatchEvent(new PointerEvent("pointerenter")));
  await waitAWhile();
  assert.equal((await tip(page)).hidden, true, "no help under the drop hint");
  await context.close();
});
