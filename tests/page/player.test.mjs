// The standalone program's player bar, export panel and drop hint, driven by "status" and
// "fileDrag" and answered with native calls; saves one screenshot per view.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { launch, openPage, emit, calls, watchRepeats } from "./harness.mjs";

const artefacts = process.env.GAINSTEER_TEST_ARTEFACTS
  ? process.env.GAINSTEER_TEST_ARTEFACTS.replace(/\/?$/, "/")
  : fileURLToPath(new URL("../../build/test-artefacts/", import.meta.url));

let browser;
before(async () => { browser = await launch(); await mkdir(artefacts, { recursive: true }); });
after(async () => { await browser?.close(); });

const noFile = { f: "", p: false, l: false, t: 0, d: 0, e: "" };
const status = (pl, ren = null) => ({ ls: 0, lp: 0, ln: 0, lv: -18, pi: 1, ren, pl });
const standalone = (language = "en") => openPage(browser, { uiState: { standalone: true, language } });
const lastCall = async (page) => (await calls(page)).at(-1);

test("the plug-in never shows the player bar", async () => {
  const { page, context } = await openPage(browser);
  assert.equal(await page.isHidden("#player"), true);
  assert.equal(await page.getAttribute("html", "data-standalone"), null);
  await emit(page, "fileDrag", true);
  assert.equal(await page.isHidden("#drop-hint"), true);
  await context.close();
});

test("without a file: the name stands in, everything but Open is disabled and scrubbing is refused", async () => {
  const { page, context } = await standalone();
  assert.equal(await page.isVisible("#player"), true);
  await emit(page, "status", status(noFile));
  assert.equal(await page.textContent("#player-name"), "No file open · audio input");
  assert.equal(await page.isHidden("#player-close"), true);
  for (const id of ["player-rewind", "player-play", "player-loop", "player-export"])
    assert.equal(await page.isDisabled(`#${id}`), true, id);
  assert.equal(await page.$eval("#player-scrub", (s) => s.classList.contains("disabled")), true);
  assert.equal(await page.textContent("#player-time"), "0:00 / 0:00");

  const before = (await calls(page)).length;
  await page.click("#player-scrub");
  assert.equal((await calls(page)).length, before, "no seek without a file");
  assert.equal(await page.$eval("#player-scrub-fill", (f) => parseFloat(f.style.width)), 0);
  await page.click("#player-open");
  assert.deepEqual(await lastCall(page), ["openFile"]);
  await context.close();
});

test("a playing file: name, times, play and loop state, and the calls of each button", async () => {
  const { page, context } = await standalone();
  const file = { f: "Lead vox.wav", p: true, l: false, t: 65.9, d: 3725, e: "" };
  await emit(page, "status", status(file));
  assert.equal(await page.textContent("#player-name"), "Lead vox.wav");
  assert.equal(await page.getAttribute("#player-name", "title"), "Lead vox.wav");
  assert.equal(await page.textContent("#player-time"), "1:05 / 1:02:05");
  assert.equal(await page.getAttribute("#player-play", "data-playing"), "true");
  assert.equal(await page.getAttribute("#player-play", "aria-label"), "Pause");
  assert.equal(await page.$eval("#player-scrub-fill", (f) => f.style.width), "1.77%");
  assert.equal(await page.isVisible("#player-close"), true);

  const presses = [
    ["#player-play", ["pause"]],
    ["#player-rewind", ["seek", 0]],
    ["#player-loop", ["setLoop", true]],
    ["#player-close", ["closeFile"]],
    ["#player-export", ["exportFile"]],
  ];
  for (const [selector, expected] of presses) {
    await page.click(selector);
    assert.deepEqual(await lastCall(page), expected, selector);
  }

  await emit(page, "status", status({ ...file, p: false, l: true, t: -3 }));
  assert.equal(await page.getAttribute("#player-play", "data-playing"), "false");
  assert.equal(await page.getAttribute("#player-play", "aria-label"), "Play");
  assert.equal(await page.getAttribute("#player-loop", "aria-pressed"), "true");
  assert.equal(await page.textContent("#player-time"), "0:00 / 1:02:05");
  await page.click("#player-play");
  assert.deepEqual(await lastCall(page), ["play"]);
  await page.click("#player-loop");
  assert.deepEqual(await lastCall(page), ["setLoop", false]);

  // A status without "pl" leaves the bar as it is.
  await emit(page, "status", { ls: 0, lp: 0, ln: 0, lv: -18, pi: 1, ren: null });
  assert.equal(await page.textContent("#player-name"), "Lead vox.wav");
  await context.close();
});

test("scrubbing follows the pointer and sends exactly one seek, on release", async () => {
  const { page, context } = await standalone();
  await emit(page, "status", status({ f: "take.wav", p: true, l: false, t: 10, d: 100, e: "" }));
  const box = await page.locator("#player-scrub").boundingBox();
  const at = (fraction) => box.x + box.width * fraction;
  const before = (await calls(page)).length;
  await page.mouse.move(at(0.1), box.y + 10);
  await page.mouse.down();
  await page.mouse.move(at(0.405), box.y + 10, { steps: 3 });
  assert.equal(await page.textContent("#player-time"), "0:40 / 1:40");
  // Reports during the drag do not move the handle away from the pointer.
  await emit(page, "status", status({ f: "take.wav", p: true, l: false, t: 11, d: 100, e: "" }));
  await page.mouse.move(at(0.7), box.y + 10, { steps: 3 });
  const shown = await page.textContent("#player-time");
  assert.match(shown, /^1:(09|10) \/ 1:40$/);
  assert.equal((await calls(page)).length, before, "no seek while dragging");
  await page.mouse.up();
  const seeks = (await calls(page)).slice(before);
  assert.equal(seeks.length, 1);
  assert.equal(seeks[0][0], "seek");
  // The pointer lands on whole pixels, so 70 within one pixel of the bar.
  assert.ok(Math.abs(seeks[0][1] - 70) < 100 / box.width, String(seeks[0][1]));
  assert.equal(await page.textContent("#player-time"), shown, "no jump back on release");
  await context.close();
});

test("a report equal to the last one is not handled again, except after a scrub put its own position up", async () => {
  const { page, context } = await standalone();
  const requests = await watchRepeats(page);
  const report = status({ f: "take.wav", p: false, l: false, t: 10, d: 100, e: "" });
  await emit(page, "status", report);
  // So the web layer may drop the equal reports before they reach the page at all.
  assert.deepEqual(await requests(), [["skip", "status"]]);
  // Every handler looks its elements up by id: an equal report must not get that far.
  await page.evaluate(() => {
    window.lookups = 0;
    const original = document.getElementById.bind(document);
    document.getElementById = (id) => { window.lookups++; return original(id); };
  });
  await emit(page, "status", report);
  assert.equal(await page.evaluate(() => window.lookups), 0);
  await emit(page, "status", { ...report, pl: { ...report.pl, t: 11 } });
  assert.equal(await page.textContent("#player-time"), "0:11 / 1:40");

  // The handle shows the released position until the next report, even one equal to the last.
  const box = await page.locator("#player-scrub").boundingBox();
  await page.mouse.move(box.x + box.width * 0.5, box.y + 10);
  await page.mouse.down();
  await page.mouse.up();
  assert.equal(await page.textContent("#player-time"), "0:50 / 1:40");
  assert.deepEqual((await requests()).at(-1), ["keep", "status"]);
  await emit(page, "status", { ...report, pl: { ...report.pl, t: 11 } });
  assert.equal(await page.textContent("#player-time"), "0:11 / 1:40");
  await context.close();
});

test("the space bar plays or pauses from the page background only", async () => {
  const { page, context } = await standalone();
  await emit(page, "status", status({ f: "take.wav", p: false, l: false, t: 0, d: 100, e: "" }));
  const before = (await calls(page)).length;
  await page.focus('.simple-row .knob[data-param="target"]');
  await page.keyboard.press("Space");
  await page.focus("#player-loop");
  await page.keyboard.press(" ");
  const afterLoop = (await calls(page)).slice(before).filter(([name]) => name === "play" || name === "pause");
  assert.deepEqual(afterLoop, [], "not from a knob or a button");
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press(" ");
  assert.deepEqual(await lastCall(page), ["play"]);
  await context.close();
});

test("Original and Gainsteer are the Bypass parameter, in both directions", async () => {
  const { page, context } = await standalone();
  const checked = () => page.$$eval("#player-compare .segment", (s) => s.map((e) => e.getAttribute("aria-checked")));
  assert.deepEqual(await checked(), ["false", "true"]);
  await page.click('#player-compare [data-bypass="1"]');
  await page.waitForFunction(() => document.querySelector('.toggle[data-param="bypass"]').getAttribute("aria-checked") === "true");
  assert.deepEqual(await checked(), ["true", "false"]);
  await page.click('.toggle[data-param="bypass"]');
  await page.waitForFunction(() => document.querySelector('#player-compare [data-bypass="0"]').getAttribute("aria-checked") === "true");
  const sent = await page.evaluate(() => window.__relay("__juce__togglebypass").map((p) => p.value));
  assert.deepEqual(sent.filter((v) => v !== undefined), [true, false]);
  await context.close();
});

test("open errors replace the name in red, in the interface language, with a fallback for unknown names", async () => {
  const cases = [
    ["en", "inputUnreadable", "Could not read that file. Gainsteer opens WAV, AIFF and FLAC."],
    ["cs", "unsupportedChannels", "Otevřít jde jen mono a stereo soubory."],
    ["es", "somethingNew", "No se pudo abrir el archivo."],
    ["en", "noAudioDevice", "No audio output is running. Choose one in Options, then open the file again."],
    ["cs", "noAudioDevice", "Neběží žádný zvukový výstup. Vyber ho v Options a pak soubor otevři znovu."],
    ["es", "noAudioDevice",
      "No hay ninguna salida de audio en marcha. Elige una en Options y luego vuelve a abrir el archivo."],
  ];
  for (const [language, error, text] of cases) {
    const { page, context } = await standalone(language);
    await emit(page, "status", status({ ...noFile, e: error, n: 1 }));
    assert.equal(await page.textContent("#player-name"), text);
    assert.equal(await page.textContent("#player-message"), text, "the whole text, however narrow the field");
    assert.equal(await page.getAttribute("#player-name", "title"), "", "no file open, no name to show");
    assert.equal(await page.$eval("#player-name", (n) => n.classList.contains("error")), true);
    assert.equal(await page.$eval("#player-name", (n) => getComputedStyle(n).color), "rgb(180, 35, 24)");
    await emit(page, "status", status({ f: "take.wav", p: false, l: false, t: 0, d: 10, e: "" }));
    assert.equal(await page.textContent("#player-name"), "take.wav");
    assert.equal(await page.$eval("#player-name", (n) => n.classList.contains("error")), false);
    assert.equal(await page.isHidden("#player-message"), true);
    await context.close();
  }
});

test("a failed open keeps the open file's name within reach and the bar in place", async () => {
  const { page, context } = await standalone();
  const take = { f: "Lead vox take 3.wav", p: true, l: false, t: 12, d: 200, e: "", n: 1 };
  await emit(page, "status", status(take));
  const layout = () => page.$$eval("#player > *", (items) => items.map((item) => {
    const box = item.getBoundingClientRect();
    return [item.id || item.className, Math.round(box.x), Math.round(box.width)];
  }));
  const before = await layout();

  await emit(page, "status", status({ ...take, e: "inputUnreadable", n: 2 }));
  const error = "Could not read that file. Gainsteer opens WAV, AIFF and FLAC.";
  assert.equal(await page.textContent("#player-name"), error);
  assert.equal(await page.getAttribute("#player-name", "title"), "Lead vox take 3.wav", "the name stays on hover");
  assert.deepEqual(await layout(), before, "nothing in the bar moves");
  assert.equal(await page.$eval("#player-name", (n) => n.scrollWidth > n.clientWidth), true,
    "the field cuts the text off, so the message under it has to carry it");
  assert.equal(await page.textContent("#player-message"), error);

  // The user acts: the name of the file that stays open (the one Export processes) is back.
  await page.click("#player-loop");
  assert.equal(await page.isHidden("#player-message"), true);
  assert.equal(await page.textContent("#player-name"), "Lead vox take 3.wav");
  assert.equal(await page.getAttribute("#player-name", "title"), "Lead vox take 3.wav");
  assert.equal(await page.$eval("#player-name", (n) => n.classList.contains("error")), false);
  await emit(page, "status", status({ ...take, e: "inputUnreadable", n: 2 }));
  assert.equal(await page.textContent("#player-name"), "Lead vox take 3.wav", "the same report stays dismissed");

  // The next failure shows again, even with the same error name; a key press dismisses it too.
  await emit(page, "status", status({ ...take, e: "inputUnreadable", n: 3 }));
  assert.equal(await page.textContent("#player-name"), error);
  await page.keyboard.press("Shift");
  assert.equal(await page.textContent("#player-name"), "Lead vox take 3.wav");
  await emit(page, "status", status({ ...take, e: "unsupportedChannels", n: 4 }));
  assert.equal(await page.textContent("#player-name"), "Only mono and stereo files can be opened.");
  assert.deepEqual(await layout(), before);
  await context.close();
});

// Every open error in every language, the longest included, with and without a file open: the
// whole text shows under the name field inside the fixed 960 x 600 editor, clipped nowhere,
// covering no control, and nothing else on the page moves or resizes.
test("a failed open shows its whole text under the name field, and nothing else moves", async () => {
  const errors = {
    en: { inputUnreadable: "Could not read that file. Gainsteer opens WAV, AIFF and FLAC.",
      unsupportedChannels: "Only mono and stereo files can be opened.",
      noAudioDevice: "No audio output is running. Choose one in Options, then open the file again.",
      unknown: "The file could not be opened." },
    cs: { inputUnreadable: "Soubor nejde přečíst. Gainsteer otevírá WAV, AIFF a FLAC.",
      unsupportedChannels: "Otevřít jde jen mono a stereo soubory.",
      noAudioDevice: "Neběží žádný zvukový výstup. Vyber ho v Options a pak soubor otevři znovu.",
      unknown: "Soubor nejde otevřít." },
    es: { inputUnreadable: "No se pudo leer ese archivo. Gainsteer abre WAV, AIFF y FLAC.",
      unsupportedChannels: "Solo se pueden abrir archivos mono y estéreo.",
      noAudioDevice:
        "No hay ninguna salida de audio en marcha. Elige una en Options y luego vuelve a abrir el archivo.",
      unknown: "No se pudo abrir el archivo." },
  };
  const noFileTexts = { en: "No file open · audio input", cs: "Žádný soubor · zvukový vstup",
    es: "Sin archivo · entrada de audio" };
  const take = { f: "Lead vox take 3 (comp, final).wav", p: false, l: false, t: 12, d: 200, e: "" };
  // Boxes of everything on the page but the message, and where the message and the controls are.
  const measure = (page) => page.evaluate(() => {
    const box = (e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round); };
    const message = document.querySelector("#player-message");
    const others = [...document.querySelectorAll("#editor *")].filter((e) => !message.contains(e))
      .map((e) => `${e.id || e.className?.baseVal || e.className || e.tagName}:${box(e)}`);
    const controls = [...document.querySelectorAll("button, .knob, .toggle, [role=slider], #meter")]
      .filter((e) => e.getClientRects().length > 0).map((e) => [e.id || e.className, e.getBoundingClientRect().toJSON()]);
    return { others, controls, message: message.getBoundingClientRect().toJSON(),
      clipped: message.scrollWidth > message.clientWidth || message.scrollHeight > message.clientHeight,
      name: document.querySelector("#player-name").getBoundingClientRect().toJSON(),
      bar: document.querySelector("#player").getBoundingClientRect().toJSON() };
  });
  const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

  for (const [language, texts] of Object.entries(errors)) {
    const { page, context } = await standalone(language);
    assert.deepEqual(await page.evaluate(() => [innerWidth, innerHeight]), [960, 600]);
    let attempt = 0;
    for (const [error, text] of Object.entries(texts)) {
      for (const pl of [noFile, take]) {
        const label = `${language} ${error} ${pl.f || "no file"}`;
        await emit(page, "status", status(pl));
        const before = await measure(page);
        await emit(page, "status", status({ ...pl, e: error, n: ++attempt }));
        assert.equal(await page.isVisible("#player-message"), true, label);
        assert.equal(await page.textContent("#player-message"), text, label);
        assert.equal(await page.getAttribute("#player-name", "title"), pl.f, label);
        const after = await measure(page);
        assert.equal(after.clipped, false, label);
        assert.deepEqual(after.others, before.others, `${label}: nothing else moves`);
        const { message, name, bar } = after;
        assert.ok(Math.abs(message.x - name.x) <= 1 && message.y >= bar.y + bar.height, `${label}: under the name field`);
        assert.ok(message.x + message.width <= 960 - 20 && message.y + message.height <= 600, `${label}: inside the editor`);
        for (const [control, rect] of after.controls) assert.ok(!overlap(message, rect), `${label}: covers ${control}`);
        if (error === "noAudioDevice" && pl === take)
          await page.screenshot({ path: `${artefacts}page-standalone-open-error-${language}.png` });

        // Until the user acts, wherever that is; then the field shows the name or the audio input again.
        await page.mouse.click(940, 590);
        assert.equal(await page.isHidden("#player-message"), true, label);
        assert.equal(await page.textContent("#player-name"), pl.f || noFileTexts[language], label);
      }
    }
    await context.close();
  }
});

test("player texts follow the interface language", async () => {
  const cases = {
    cs: ["Otevřít…", "Smyčka", "Exportovat…", "Originál", "Žádný soubor · zvukový vstup", "Přehrát"],
    es: ["Abrir…", "Bucle", "Exportar…", "Original", "Sin archivo · entrada de audio", "Reproducir"],
  };
  for (const [language, [open, loop, exportText, original, none, play]] of Object.entries(cases)) {
    const { page, context } = await standalone(language);
    await emit(page, "status", status(noFile));
    assert.deepEqual([
      await page.textContent("#player-open"), await page.textContent("#player-loop"),
      await page.textContent("#player-export"), await page.textContent('#player-compare [data-bypass="1"]'),
      await page.textContent("#player-name"), await page.getAttribute("#player-play", "aria-label"),
    ], [open, loop, exportText, original, none, play], language);
    await context.close();
  }
});

test("the drop hint shows while a file is dragged over the standalone window", async () => {
  const { page, context } = await standalone("es");
  await emit(page, "fileDrag", true);
  assert.equal(await page.isVisible("#drop-hint"), true);
  assert.equal(await page.textContent("#drop-hint-text"), "Suelta un archivo WAV, AIFF o FLAC para abrirlo");
  await emit(page, "fileDrag", false);
  assert.equal(await page.isHidden("#drop-hint"), true);
  await emit(page, "fileDrag", "true");
  assert.equal(await page.isHidden("#drop-hint"), true, "only exactly true shows it");
  await context.close();
});

test("export panel: running, done and failed, with their texts, progress and buttons", async () => {
  const { page, context } = await standalone("cs");
  const job = (extra) => ({ s: "running", p: 0, name: "Lead vox (Gainsteer).wav", e: "unknown", ...extra });
  const visible = async (id) => page.isVisible(`#${id}`);

  await emit(page, "status", status(noFile, job({ p: 0.425 })));
  assert.equal(await visible("render-panel"), true);
  assert.equal(await page.textContent("#render-title"), "Exportuji");
  assert.equal(await page.textContent("#render-intro"), "Riduji Lead vox (Gainsteer).wav s aktuálním nastavením.");
  assert.equal(await page.textContent("#render-percent"), "42 %");
  assert.equal(await page.$eval("#render-fill", (f) => f.style.width), "42.5%");
  assert.deepEqual([await visible("render-cancel"), await visible("render-close"), await visible("render-reveal")],
    [true, false, false]);
  assert.equal(await page.textContent("#render-cancel"), "Zrušit");
  await page.click("#render-cancel");
  assert.deepEqual(await calls(page).then((c) => c.at(-1)), ["cancelRender"]);

  await emit(page, "status", status(noFile, job({ p: 1.7 })));
  assert.equal(await page.textContent("#render-percent"), "100 %");
  assert.equal(await page.$eval("#render-fill", (f) => f.style.width), "100%");
  // Whole percentages whose product in binary falls just short, and one that truly does.
  for (const [p, text] of [[0.29, "29 %"], [0.57, "57 %"], [0.289999, "28 %"]]) {
    await emit(page, "status", status(noFile, job({ p })));
    assert.equal(await page.textContent("#render-percent"), text, String(p));
  }

  await emit(page, "status", status(noFile, job({ s: "done", p: 1 })));
  assert.equal(await page.textContent("#render-title"), "Hotovo");
  assert.equal(await page.textContent("#render-intro"), "Lead vox (Gainsteer).wav je uložený. Originál zůstal beze změny.");
  assert.equal(await visible("render-progress"), false);
  assert.deepEqual([await visible("render-cancel"), await visible("render-close"), await visible("render-reveal")],
    [false, true, true]);
  assert.equal(await page.textContent("#render-reveal"), "Zobrazit ve složce");
  await page.click("#render-reveal");
  assert.deepEqual(await calls(page).then((c) => c.at(-1)), ["revealRenderedFile"]);

  await emit(page, "status", status(noFile, job({ s: "failed", e: "sameFile", name: "$& {name}.wav" })));
  assert.equal(await page.textContent("#render-title"), "Soubor se nezpracoval");
  assert.equal(await visible("render-intro"), false);
  assert.equal(await visible("render-progress"), false);
  assert.equal(await page.textContent("#render-message"), "Výsledek pojmenuj jinak, ať se nepřepíše originál.");
  assert.equal(await page.$eval("#render-message", (m) => m.classList.contains("error")), true);
  assert.deepEqual([await visible("render-cancel"), await visible("render-close"), await visible("render-reveal")],
    [false, true, false]);

  // A cancelled job stops being reported: the panel goes.
  await emit(page, "status", status(noFile, null));
  assert.equal(await visible("render-panel"), false);
  await context.close();
});

test("Close hides a finished export at once; reports sent before it do not bring it back", async () => {
  const { page, context } = await standalone();
  const done = { s: "done", p: 1, name: "take (Gainsteer).wav", e: "unknown" };
  await emit(page, "status", status(noFile, done));
  await page.click("#render-close");
  assert.deepEqual(await calls(page).then((c) => c.at(-1)), ["closeRender"]);
  assert.equal(await page.isHidden("#render-panel"), true);
  await emit(page, "status", status(noFile, done));
  assert.equal(await page.isHidden("#render-panel"), true);
  await emit(page, "status", status(noFile, null));
  await emit(page, "status", status(noFile, { ...done, s: "running", p: 0.1 }));
  assert.equal(await page.isVisible("#render-panel"), true, "the next export shows again");
  assert.equal(await page.textContent("#render-intro"), "Riding take (Gainsteer).wav with the current settings.");
  await context.close();
});

test("while an export shows, the header stays usable, its preset menu included", async () => {
  const { page, context } = await standalone();
  await emit(page, "status", status(noFile, { s: "running", p: 0.3, name: "take (Gainsteer).wav", e: "" }));
  await page.click("#preset-button");
  const onTop = (selector) => page.$eval(selector, (element) => {
    const box = element.getBoundingClientRect();
    return element.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
  });
  // The menu reaches far below the header, over the panel's veil.
  assert.equal(await onTop("#preset-menu li:nth-child(12)"), true);
  await page.click("#preset-menu li:nth-child(6)");
  assert.deepEqual(await lastCall(page), ["selectPreset", 5]);
  for (const selector of ['#ui-mode [data-mode="advanced"]', '.segmented[data-param="mode"] [data-index="1"]',
    '.toggle[data-param="bypass"]', "#manual-button"])
    assert.equal(await onTop(selector), true, selector);
  assert.equal(await onTop("#player-open"), false, "the player bar lies under the panel");
  await context.close();
});

test("export error names without a text fall back to the unknown message; other platforms say Finder", async () => {
  const { page, context } = await openPage(browser, { uiState: { standalone: true, platform: "macos" } });
  await emit(page, "status", status(noFile, { s: "failed", p: 0, name: "x.wav", e: "diskOnFire" }));
  assert.equal(await page.textContent("#render-message"), "Something went wrong. Nothing was saved.");
  await emit(page, "status", status(noFile, { s: "done", p: 1, name: "x.wav", e: "unknown" }));
  assert.equal(await page.textContent("#render-reveal"), "Show in Finder");
  await context.close();
});

test("Linux wording on the export card in every language", async () => {
  const cases = [["en", "Show in folder"], ["cs", "Zobrazit ve složce"], ["es", "Mostrar en la carpeta"]];
  for (const [language, reveal] of cases) {
    const { page, context } = await standalone(language);
    await emit(page, "status", status(noFile, { s: "done", p: 1, name: "take (Gainsteer).wav", e: "unknown" }));
    assert.equal(await page.textContent("#render-reveal"), reveal, language);
    await context.close();
  }
});

// ---- Screenshots for people to look at ----------------------------------------------------------------

async function feedMeters(page, frames = 300) {
  await page.evaluate((frames) => {
    for (let k = 0; k < frames; k++) {
      const t = k / 30;
      const i = -23 + 7 * Math.sin(t * 1.3) + 3.5 * Math.sin(t * 5.1) - (Math.sin(t * 0.9) > 0.85 ? 60 : 0);
      const g = Math.max(-6, Math.min(6, -0.6 * (i + 18)));
      const frame = { i, g: i < -60 ? 0 : g, t: -18 + 1.5 * Math.sin(t * 0.4), o: Math.min(-0.4, i + g + 16), r: k > 285 ? -1.84 : 0 };
      window.__JUCE__.backend.emitByBackend("meter", JSON.stringify(frame));
    }
  }, frames);
}

test("screenshots: simple, advanced, and the standalone program playing a file while exporting", async () => {
  const views = [
    ["page-simple", { uiState: { preset: 1 } }, null],
    ["page-advanced", { uiState: { uiMode: "advanced", preset: 5 } }, null],
    ["page-standalone", { uiState: { standalone: true } }, {
      pl: { f: "Lead vox take 3.wav", p: true, l: true, t: 83.4, d: 212.6, e: "" },
      ren: { s: "running", p: 0.634, name: "Lead vox take 3 (Gainsteer).wav", e: "unknown" } }],
  ];
  for (const [name, options, extra] of views) {
    const { page, context } = await openPage(browser, options);
    await feedMeters(page);
    await emit(page, "status", { ls: 0, lp: 0, ln: 0, lv: -18, pi: options.uiState.preset ?? 1, ren: null, ...extra });
    await page.screenshot({ path: `${artefacts}${name}.png` });
    if (extra) {
      await emit(page, "status", { ls: 1, lp: 0.37, ln: 0, lv: -18, pi: 1, ren: null, pl: extra.pl });
      await page.screenshot({ path: `${artefacts}page-standalone-playing.png` });
      await emit(page, "status", { ls: 0, lp: 0, ln: 0, lv: -18, pi: 1, pl: extra.pl,
        ren: { ...extra.ren, s: "done", p: 1 } });
      await page.screenshot({ path: `${artefacts}page-standalone-export-done.png` });
      await emit(page, "status", { ls: 0, lp: 0, ln: 0, lv: -18, pi: 1, ren: null,
        pl: { ...extra.pl, p: false, e: "noAudioDevice", n: 2 } });
      await page.screenshot({ path: `${artefacts}page-standalone-open-error.png` });
    }
    await context.close();
  }
});
