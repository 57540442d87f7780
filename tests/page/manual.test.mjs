// The user manual as the program writes it, opened from a file in headless Chromium.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

// The carried manual has its fonts inlined by the build; ui/manual.html alone has an empty block.
const built = process.env.GAINSTEER_MANUAL
  ?? fileURLToPath(new URL("../../build/webdata/manual.html", import.meta.url));
const artefacts = process.env.GAINSTEER_ARTEFACTS
  ?? fileURLToPath(new URL("../../build/test-artefacts/", import.meta.url));

const sections = [
  ["start", "Getting started", "Začínáme", "Primeros pasos"],
  ["reading", "Reading the display", "Jak číst displej", "Cómo leer la pantalla"],
  ["rider", "Rider controls", "Ovladače rideru", "Controles del rider"],
  ["idle", "Idle", "Idle", "Idle"],
  ["detector", "Detector", "Detektor", "Detector"],
  ["sidechain", "Sidechain", "Sidechain", "Sidechain"],
  ["colour", "Colour", "Barva", "Color"],
  ["output", "Output and peak safety", "Výstup a ochrana špiček", "Salida y protección de picos"],
  ["automation", "Recording the ride", "Nahrávání ridingu", "Grabar el ride"],
  ["file", "Working with a file", "Práce se souborem", "Trabajar con un archivo"],
  ["latency", "Latency", "Latence", "Latencia"],
  ["trouble", "If something is wrong", "Když něco nefunguje", "Si algo anda mal"],
];
const storageKey = "gainsteer-manual-lang";
const languages = [
  { code: "en", column: 1, prefix: "", contents: "Contents" },
  { code: "cs", column: 2, prefix: "cs-", contents: "Obsah" },
  { code: "es", column: 3, prefix: "es-", contents: "Contenido" },
];

let browser, folder, source;
const files = {};

// The file as "openManual" writes it for a language: the first auto replaced, nothing else.
function writtenFor(code) {
  return source.replace('data-default-lang="auto"', `data-default-lang="${code}"`);
}

before(async () => {
  source = await readFile(built, "utf8");
  folder = await mkdtemp(join(tmpdir(), "gainsteer-manual-"));
  for (const code of ["auto", "en", "cs", "es"]) {
    const path = join(folder, `manual-${code}.html`);
    await writeFile(path, code === "auto" ? source : writtenFor(code));
    files[code] = pathToFileURL(path).href;
  }
  await mkdir(artefacts, { recursive: true });
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
});

after(async () => {
  await browser?.close();
  if (folder)
    await rm(folder, { recursive: true, force: true });
});

// A browser of its own (own storage), offline, with the reader's preferred languages and, when
// given, a choice stored by an earlier visit. The choice is put in place in each document before
// the manual's script runs: Chromium carries local storage to the next document a moment later,
// and on a loaded machine a document loaded at once can still read the old value.
async function open(file, { preferred = ["en-US"], storage = true, stored, context: options = {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, reducedMotion: "reduce", ...options });
  await context.setOffline(true);
  await context.route(/^https?:/, (route) => route.abort());
  await context.addInitScript(({ preferred, storage, storageKey, stored }) => {
    Object.defineProperty(Navigator.prototype, "languages", { get: () => preferred });
    Object.defineProperty(Navigator.prototype, "language", { get: () => preferred[0] });
    if (!storage)
      Object.defineProperty(window, "localStorage", { get() { throw new DOMException("denied", "SecurityError"); } });
    else if (stored !== null)
      localStorage.setItem(storageKey, stored);
  }, { preferred, storage, storageKey, stored: stored ?? null });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  await page.goto(file);
  return { context, page, errors };
}

async function shownLanguage(page) {
  return page.evaluate(() => ({
    manual: document.querySelector(".manual").dataset.lang,
    document: document.documentElement.lang,
    pressed: [...document.querySelectorAll(".lang-switch button")]
      .filter((b) => b.getAttribute("aria-pressed") === "true").map((b) => b.dataset.lang),
    visible: [...document.querySelectorAll(".wrap")].filter((w) => w.offsetParent !== null || w.getClientRects().length > 0)
      .map((w) => w.lang),
  }));
}

function expectShown(shown, code) {
  assert.deepEqual(shown, { manual: code, document: code, pressed: [code], visible: [code] });
}

function storedChoice(page) {
  return page.evaluate((key) => localStorage.getItem(key), storageKey);
}

test("the language shown: stored choice, then the program's, then the browser's, then English", async () => {
  const cases = [
    { name: "written cs", file: "cs", preferred: ["en-US"], expected: "cs" },
    { name: "written es", file: "es", preferred: ["cs-CZ"], expected: "es" },
    { name: "written en beats a Czech browser", file: "en", preferred: ["cs-CZ"], expected: "en" },
    { name: "auto: first of Czech or Spanish in the browser's list", file: "auto", preferred: ["de-DE", "es-419", "cs"], expected: "es" },
    { name: "auto: Czech by its primary part", file: "auto", preferred: ["CS-cz", "es"], expected: "cs" },
    { name: "auto: neither in the list", file: "auto", preferred: ["de-DE", "fr", "en-GB"], expected: "en" },
    { name: "stored es beats written cs", file: "cs", preferred: ["en"], stored: "es", expected: "es" },
    { name: "a stored value that is no language is ignored", file: "cs", preferred: ["en"], stored: "de", expected: "cs" },
    { name: "stored value compared exactly", file: "auto", preferred: ["en"], stored: "ES", expected: "en" },
  ];
  for (const c of cases) {
    const { context, page, errors } = await open(files[c.file], { preferred: c.preferred, stored: c.stored });
    expectShown(await shownLanguage(page), c.expected);
    assert.deepEqual(errors, [], c.name);
    await context.close();
  }
});

test("a click on a language shows it, remembers it, and wins over the file from then on", async () => {
  const { context, page } = await open(files.cs);
  expectShown(await shownLanguage(page), "cs");

  await page.click("#lang-es");
  expectShown(await shownLanguage(page), "es");
  const stored = await storedChoice(page);
  assert.equal(stored, "es");
  await context.close();

  // The same copy opened again, a newer copy written in Czech, or one that still says auto, finds
  // that choice and shows it; a later click replaces it.
  for (const file of [files.cs, files.auto]) {
    const next = await open(file, { stored });
    expectShown(await shownLanguage(next.page), "es");
    await next.context.close();
  }

  const later = await open(files.cs, { stored });
  await later.page.click("#lang-en");
  expectShown(await shownLanguage(later.page), "en");
  assert.equal(await storedChoice(later.page), "en");
  await later.context.close();
});

test("without local storage the manual still works, only forgetting the choice", async () => {
  const { context, page, errors } = await open(files.auto, { preferred: ["cs"], storage: false });
  expectShown(await shownLanguage(page), "cs");
  await page.click("#lang-es");
  expectShown(await shownLanguage(page), "es");
  await page.reload();
  expectShown(await shownLanguage(page), "cs");
  assert.deepEqual(errors, []);
  await context.close();
});

test("each language has its twelve sections, its contents list, and links that stay inside it", async () => {
  const { context, page } = await open(files.en);
  for (const language of languages) {
    await page.click(`#lang-${language.code}`);
    const block = await page.evaluate((code) => {
      const wrap = document.querySelector(`.wrap[lang="${code}"]`);
      const anchors = [...wrap.querySelectorAll('a[href^="#"]')].map((a) => {
        const target = document.getElementById(a.getAttribute("href").slice(1));
        return { href: a.getAttribute("href"), inside: target !== null && wrap.contains(target) };
      });
      return {
        tocLabel: wrap.querySelector("nav.toc").getAttribute("aria-label"),
        tocHeading: wrap.querySelector("nav.toc h2").textContent,
        toc: [...wrap.querySelectorAll("nav.toc ol a")].map((a) => [a.getAttribute("href"), a.textContent]),
        sections: [...wrap.querySelectorAll("main > section")].map((s) => [s.id, s.querySelector("h2.section").textContent]),
        anchors,
        headings: wrap.querySelectorAll("main h2").length,
      };
    }, language.code);

    const expected = sections.map((row) => [language.prefix + row[0], row[language.column]]);
    assert.equal(block.tocLabel, language.contents);
    assert.equal(block.tocHeading, language.contents);
    assert.deepEqual(block.sections, expected);
    assert.equal(block.headings, 12);
    assert.deepEqual(block.toc, expected.map(([id, title]) => ["#" + id, title]));
    assert.ok(block.anchors.length > 12);
    assert.deepEqual(block.anchors.filter((a) => !a.inside), [], `${language.code}: links leaving the block`);
  }
  await context.close();
});

test("a contents link brings its section to the top of the window", async () => {
  const { context, page } = await open(files.en);
  for (const language of languages) {
    await page.click(`#lang-${language.code}`);
    await page.evaluate(() => window.scrollTo(0, 0));
    const id = language.prefix + "latency";
    await page.click(`.wrap[lang="${language.code}"] nav.toc a[href="#${id}"]`);
    await page.waitForFunction((id) => location.hash === "#" + id, id);
    const top = await page.evaluate((id) => document.getElementById(id).getBoundingClientRect().top, id);
    assert.ok(top >= 0 && top < 60, `${language.code}: section top at ${top}`);
  }
  await context.close();
});

test("the three blocks are built alike, element for element", async () => {
  const { context, page } = await open(files.en);
  const shapes = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll(".wrap")].map((wrap) => [
    wrap.lang,
    [...wrap.querySelectorAll("*")].map((e) => `${e.tagName.toLowerCase()}.${e.className}`),
  ])));
  assert.ok(shapes.en.length > 300);
  for (const code of ["cs", "es"]) {
    const first = shapes.en.findIndex((shape, i) => shape !== shapes[code][i]);
    assert.equal(first, -1, `${code} differs from en at element ${first}: ${shapes.en[first]} / ${shapes[code][first]}`);
    assert.equal(shapes[code].length, shapes.en.length);
  }
  await context.close();
});

test("the English block carries the masthead, spec lines, tables and footer as printed", async () => {
  const { context, page } = await open(files.en);
  const english = await page.evaluate(() => {
    const wrap = document.querySelector('.wrap[lang="en"]');
    const rows = (table) => [...table.querySelectorAll("tr")].map((tr) => [...tr.children].map((c) => c.textContent));
    const tables = wrap.querySelectorAll("#start .table-scroll table");
    return {
      eyebrow: wrap.querySelector(".masthead .eyebrow").textContent,
      title: wrap.querySelector(".masthead h1").textContent,
      standfirst: wrap.querySelector(".masthead .standfirst").textContent,
      specs: Object.fromEntries([...wrap.querySelectorAll(".param-name")].filter((n) => n.querySelector(".spec"))
        .map((n) => [n.firstChild.textContent, n.querySelector(".spec").textContent])),
      presets: rows(tables[0]),
      start: rows(tables[1]),
      troubles: [...wrap.querySelectorAll("#trouble .param-name")].map((n) => n.textContent),
      footer: [...wrap.querySelectorAll("footer span")].map((s) => s.textContent),
      notes: [...wrap.querySelectorAll(".note .tag")].map((t) => t.textContent),
      paths: [...wrap.querySelectorAll("p.path")].map((p) => p.textContent),
    };
  });

  assert.equal(english.eyebrow, "Corvane Records");
  assert.equal(english.title, "Gainsteer");
  assert.equal(english.standfirst, "An automatic gain rider for vocals. It makes the slow level moves an engineer would make by hand, so the compressor after it only has to catch what is left.");
  assert.deepEqual(english.specs, {
    "Target": "−40 … 0 dBFS · default −18",
    "Range": "Simple only · drives Up and Down",
    "Range Up": "0 … 12 dB · default 6",
    "Range Down": "0 … 12 dB · default 6",
    "Speed": "1 … 50 dB/s · default 40",
    "Tolerance": "0 … 3 dB · default 0 · Advanced",
    "Idle Threshold": "−80 … −20 dBFS · default −50",
    "Idle Return": "0 … 10 s · default 0",
    "Lookahead": "0 … 100 ms · default 100",
    "Detector": "20 … 500 ms · default 50",
    "K-Weighting": "on / off · default on",
    "Music Sensitivity": "0 … 1 · default 0",
    "Music Calibration": "−40 … 0 dBFS · default −18",
    "Bloom": "0 … 100 % · default 0",
    "Grid": "0 … 100 % · default 0",
    "Output": "−12 … +12 dB · default 0",
    "Ceiling": "−12 … 0 dBFS · default −1",
    "Limiter": "on / off · default on",
  });
  assert.deepEqual(english.presets, [
    ["Preset", "Up / Down", "For"],
    ["Gentle", "4 / 4 dB", "The lightest touch that still follows the vocal"],
    ["Standard", "6 / 6 dB", "The defaults; most vocals"],
    ["Warm Lead", "6 / 6 dB", "Standard with Bloom and Grid, for warmth and presence"],
    ["Lift Quiet Phrases", "6 / 0 dB", "Only brings up what gets lost; never cuts"],
    ["Tame Loud Phrases", "1 / 6 dB", "Mostly pulls down what jumps out"],
    ["Pop Lead", "8 / 8 dB", "An even, forward lead vocal"],
    ["Ballad", "6 / 4 dB", "Keeps a dynamic delivery dynamic"],
    ["Rap & Spoken", "6 / 6 dB", "Fast, even diction"],
    ["Podcast & Voice-over", "8 / 6 dB", "Speech; the gain drifts back to 0 dB in pauses"],
    ["Backing Vocals", "4 / 4 dB", "Backing vocals that should stay behind the lead"],
    ["Upfront", "10 / 10 dB", "Tight and forward, for dense mixes"],
    ["Live Vocal", "8 / 6 dB", "Stage microphones: higher idle threshold, 8 ms lookahead"],
  ]);
  assert.deepEqual(english.start, [
    ["Control", "Start at", "Why"],
    ["Target", "Learn target", "Starts from where your vocal really sits"],
    ["Range (Up / Down)", "6 / 6 dB", "Enough to even a vocal, small enough that mistakes are audible"],
    ["Speed", "40 dB/s", "Fast enough that the gain stays with the vocal"],
    ["Tolerance", "0 dB", "The rider aims at the target the whole time"],
    ["Lookahead", "100 ms", "Moves before the phrase, not after it"],
    ["Detector", "50 ms", "Follows phrases without chasing the waveform"],
  ]);
  assert.deepEqual(english.troubles, [
    "Everything comes out louder", "A control from this manual is missing", "CLIP lit up",
    "Breaths pump up between words", "The level dips just before a word", "Words start loud, then get pulled down",
    "It sounds like a compressor", "The vocal disappears when I enable the sidechain",
    "The gain jumps at the start of a phrase after a long rest",
  ]);
  assert.deepEqual(english.footer, ["Gainsteer - Corvane Records",
    "Rest the pointer on a control for help · double-click a knob to reset it · hold Shift while dragging for fine control"]);
  assert.deepEqual(english.notes, ["What good looks like", "Breaths getting louder than the vocal", "Watch for this",
    "Not a compressor", "Per host", "Good to know", "Changing Lookahead while playing"]);
  assert.deepEqual(english.paths, linuxPaths);
  await context.close();
});

// Where this build puts its files: the bundle where Linux hosts look, the standalone program as the
// build leaves it, the settings file the standalone program writes, the web view's data folder, and
// the manual as "openManual" writes it. The standalone test finds the settings file and the data
// folder where the manual says they are.
const linuxPaths = ["~/.vst3/Gainsteer.vst3", "build/Gainsteer_artefacts/Release/Standalone/Gainsteer",
  "~/.config/Gainsteer.settings", "~/.local/share/Corvane Records/Gainsteer/WebKit",
  "~/.config/Corvane Records/Gainsteer/Gainsteer Manual.html"];

test("every language names the Linux files and the Linux reveal button, and nothing of another system", async () => {
  const { context, page } = await open(files.en);
  const blocks = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll(".wrap")].map((w) => [w.lang, {
    text: w.textContent,
    paths: [...w.querySelectorAll("p.path")].map((p) => p.textContent),
    exportStep: w.querySelector("section[id$='file'] ol.steps li:last-child").textContent,
  }])));
  const reveal = { en: "Show in folder", cs: "Zobrazit ve složce", es: "Mostrar en la carpeta" };
  for (const [code, block] of Object.entries(blocks)) {
    assert.deepEqual(block.paths, linuxPaths, code);
    assert.ok(block.exportStep.includes(reveal[code]), `${code}: ${block.exportStep}`);
    for (const foreign of [/Explorer/, /Explorador/, /Průzkumn/, /Finder/, /C:\\/, /Program Files/, /ProgramData/, /\.exe\b/,
      /Windows/, /\/Library\//])
      assert.doesNotMatch(block.text, foreign, code);
  }
  await context.close();
});

test("the footers speak each language", async () => {
  const { context, page } = await open(files.en);
  const tips = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll(".wrap")]
    .map((w) => [w.lang, w.querySelector("footer span:last-child").textContent])));
  assert.deepEqual(tips, {
    en: "Rest the pointer on a control for help · double-click a knob to reset it · hold Shift while dragging for fine control",
    cs: "Podrž kurzor nad ovladačem pro nápovědu · dvojklik knob vrátí na výchozí hodnotu · se Shiftem jemné nastavení",
    es: "Deja el puntero sobre un control para ver la ayuda · doble clic en una perilla para restablecerla · mantén Shift mientras arrastras para un ajuste fino",
  });
  await context.close();
});

test("offline, the manual draws with its own fonts, Czech letters included", async () => {
  const { context, page } = await open(files.cs);
  const fonts = await page.evaluate(async () => {
    await document.fonts.ready;
    const faces = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
      .filter((rule) => rule instanceof CSSFontFaceRule)
      .map((rule) => ({
        family: rule.style.getPropertyValue("font-family").replaceAll('"', ""),
        weight: rule.style.getPropertyValue("font-weight"),
        display: rule.style.getPropertyValue("font-display"),
        inline: rule.style.getPropertyValue("src").startsWith('url("data:font/woff2;base64,'),
      }));
    const loaded = [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family.replaceAll('"', "")} ${f.weight}`);
    return { faces, loaded };
  });
  assert.deepEqual(fonts.faces.map((f) => `${f.family} ${f.weight} ${f.display} ${f.inline}`), [
    "Instrument Sans 400 600 swap true", "Instrument Sans 400 600 swap true",
    "IBM Plex Mono 400 swap true", "IBM Plex Mono 400 swap true",
    "IBM Plex Mono 500 swap true", "IBM Plex Mono 500 swap true",
  ]);
  // Both halves of the sans face: ordinary letters and Czech ones such as ř and ů.
  assert.equal(fonts.loaded.filter((f) => f === "Instrument Sans 400 600").length, 2);
  assert.ok(fonts.loaded.includes("IBM Plex Mono 400"));
  await context.close();
});

test("screenshots of each language, a narrow window and the dark scheme, for people to look at", async () => {
  const shots = [
    { name: "manual-en", file: files.en },
    { name: "manual-cs", file: files.cs },
    { name: "manual-es", file: files.es },
    { name: "manual-en-rider", file: files.en, hash: "#rider" },
    { name: "manual-cs-trouble", file: files.cs, hash: "#cs-trouble" },
    { name: "manual-es-dark", file: files.es, hash: "#es-start", context: { colorScheme: "dark" } },
    { name: "manual-cs-narrow", file: files.cs, context: { viewport: { width: 420, height: 900 } } },
  ];
  for (const shot of shots) {
    const { context, page } = await open(shot.file + (shot.hash ?? ""), { context: shot.context });
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(artefacts, `${shot.name}.png`) });
    await context.close();
  }
});

test("screenshots of \"Where the files are\" in each language", async () => {
  for (const code of ["en", "cs", "es"]) {
    const { context, page } = await open(files[code]);
    await page.evaluate(() => document.fonts.ready);
    // In document coordinates, so the whole part shows however long it is.
    const [top, bottom] = await page.evaluate((code) => {
      const section = document.querySelector(`.wrap[lang="${code}"] section[id$="trouble"]`);
      const heading = section.querySelector("h3").getBoundingClientRect();
      return [heading.top + scrollY, section.getBoundingClientRect().bottom + scrollY];
    }, code);
    await page.screenshot({ path: join(artefacts, `manual-${code}-where-the-files-are.png`), fullPage: true,
      clip: { x: 0, y: top - 24, width: 1280, height: bottom - top + 48 } });
    await context.close();
  }
});
