// Runs the standalone program on the current X display, waits until its window shows the page and
// the page has started: its player bar, which it shows from the "getUiState" answer right before it
// calls "uiReady", carries the dark "Gainsteer" segment. Saves a screenshot.
// Then, as a user who rides a live input: the window starts with the notice that the input is
// muted above the page; its Settings… button opens the audio settings, where Mute audio input is
// unticked (the notice goes, the window shrinks) and ticked again (it comes back). Each time the
// whole page must show right under the title bar or the notice, no strip above it and nothing cut
// off below. Saves a screenshot of each. Last, closed with its close button, the program must have
// left its settings file and the web view's data folder where the manual names them.
// Usage: node standalone-screenshot.mjs <standalone program> <artefact folder>
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, readFileSync, readdirSync, existsSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [program, artefacts] = process.argv.slice(2);
const timeoutMs = 90000;
const paper = [0xf4, 0xef, 0xe5];
const ink = [0x19, 0x17, 0x13];

function capture() {
  const xwd = execFileSync("xwd", ["-root", "-silent"], { maxBuffer: 1 << 28 });
  return execFileSync("xwdtopnm", [], { input: xwd, maxBuffer: 1 << 28, stdio: ["pipe", "pipe", "ignore"] });
}

// A binary PPM (P6), as 8-bit RGB whatever its maxval.
function parsePpm(buffer) {
  let offset = 0;
  const fields = [];
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(buffer[offset]))) offset++;
    if (buffer[offset] === 0x23) { while (buffer[offset] !== 0x0a) offset++; continue; }
    let start = offset;
    while (!/\s/.test(String.fromCharCode(buffer[offset]))) offset++;
    fields.push(buffer.toString("latin1", start, offset));
  }
  offset++;
  const [magic, width, height, maxval] = [fields[0], Number(fields[1]), Number(fields[2]), Number(fields[3])];
  if (magic !== "P6") throw new Error(`unexpected image format ${magic}`);
  const samples = buffer.subarray(offset);
  if (maxval === 255) return { width, height, pixels: samples };
  const pixels = Buffer.alloc(width * height * 3);
  const wide = maxval > 255;
  for (let i = 0; i < pixels.length; i++) {
    const value = wide ? samples.readUInt16BE(i * 2) : samples[i];
    pixels[i] = Math.round((value * 255) / maxval);
  }
  return { width, height, pixels };
}

const near = (image, i, colour, tolerance) =>
  Math.abs(image.pixels[i] - colour[0]) <= tolerance &&
  Math.abs(image.pixels[i + 1] - colour[1]) <= tolerance &&
  Math.abs(image.pixels[i + 2] - colour[2]) <= tolerance;

// The page's area (bounding box of its paper colour) and the dark pixels in its player bar's band
// (58 to 92 of the page's 600 rows).
function inspect(image) {
  let left = image.width, top = image.height, right = -1, bottom = -1, count = 0;
  for (let y = 0; y < image.height; y++)
    for (let x = 0; x < image.width; x++)
      if (near(image, (y * image.width + x) * 3, paper, 2)) {
        count++;
        left = Math.min(left, x); right = Math.max(right, x);
        top = Math.min(top, y); bottom = Math.max(bottom, y);
      }
  if (count === 0) return { pagePixels: 0, playerPixels: 0 };

  const height = bottom - top + 1;
  let playerPixels = 0;
  for (let y = top + Math.round(height * 0.097); y < top + Math.round(height * 0.153); y++)
    for (let x = left; x <= right; x++)
      if (near(image, (y * image.width + x) * 3, ink, 12)) playerPixels++;

  return { pagePixels: count, playerPixels, box: { left, top, right, bottom } };
}

const home = mkdtempSync(join(tmpdir(), "gainsteer-standalone-"));
// A fresh home with the default folders in it, so the files the program keeps land where the
// manual says.
const env = { ...process.env, HOME: home };
delete env.XDG_DATA_HOME;
delete env.XDG_CONFIG_HOME;
const child = spawn(program, [], { env, stdio: "ignore" });
let exited = false;
child.on("exit", () => { exited = true; });

const deadline = Date.now() + timeoutMs;
let last = null, result = { pagePixels: 0, playerPixels: 0 };
let ok = false;

while (Date.now() < deadline && !exited) {
  await new Promise((resolve) => setTimeout(resolve, 500));
  // xwd fails with BadWindow when a window (a menu, a tooltip) goes while it reads the
  // tree; that frame is skipped, the next one is taken half a second later.
  let frame;
  try {
    frame = capture();
  } catch {
    continue;
  }
  last = frame;
  result = inspect(parsePpm(last));
  // A page of at least 480 x 250 pixels (the bounds of its paper colour, which fills the gaps
  // between its panels, about a fifth of it) with its player bar shown (hidden in the document).
  const { box } = result;
  const width = box ? box.right - box.left + 1 : 0, height = box ? box.bottom - box.top + 1 : 0;
  if (width >= 480 && height >= 250 && result.pagePixels > 0.1 * width * height && result.playerPixels > 600) {
    ok = true;
    break;
  }
}

mkdirSync(artefacts, { recursive: true });
const save = (frame, name) => {
  if (!frame) return;
  const png = execFileSync("pnmtopng", [], { input: frame, maxBuffer: 1 << 28, stdio: ["pipe", "pipe", "ignore"] });
  writeFileSync(join(artefacts, name), png);
};
save(last, "standalone-editor.png");

// ---- The notice about the muted input goes and comes back -----------------------------------------

const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" }).trim();
const windowNamed = (name) => {
  try {
    return xdotool("search", "--onlyvisible", "--name", `^${name}$`).split("\n")[0];
  } catch {
    return null;
  }
};
const geometry = (id) => Object.fromEntries(xdotool("getwindowgeometry", "--shell", id).split("\n")
  .map((line) => line.split("=")).map(([key, value]) => [key, Number(value)]));
const click = (x, y) => xdotool("mousemove", "--sync", Math.round(x), Math.round(y), "click", 1);

// Waits (taking a frame every half second) until the page stands where it should in the window.
async function pageSettles(expectation) {
  const until = Date.now() + timeoutMs;
  let frame = null, seen = null;
  while (Date.now() < until && !exited) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    try {
      frame = capture();
    } catch {
      continue;
    }
    const { box } = inspect(parsePpm(frame));
    const main = windowNamed("Gainsteer");
    if (!box || !main) continue;
    const win = geometry(main);
    seen = { top: box.top - win.Y, left: box.left - win.X, width: box.right - box.left + 1,
      height: box.bottom - box.top + 1, windowHeight: win.HEIGHT };
    if (expectation(seen)) return { ok: true, frame, seen };
  }
  return { ok: false, frame, seen };
}

const banner = {};
if (ok) {
  // The page as it started, under the notice; 30 pixels of notice above it.
  const start = await pageSettles((seen) => seen.width === 960 && seen.height === 600);
  banner.start = start.seen;
  const main = windowNamed("Gainsteer");
  const win = geometry(main);
  const pageTop = win.Y + start.seen.top, pageRight = win.X + start.seen.left + start.seen.width;
  click(pageRight - 40, pageTop - 15);

  let dialog = null;
  const until = Date.now() + timeoutMs;
  while (Date.now() < until && !exited && !(dialog = windowNamed("Audio/MIDI Settings")))
    await new Promise((resolve) => setTimeout(resolve, 200));
  banner.dialog = dialog !== null;
  if (dialog) {
    // Beside the main window, so the screenshots show the page whole; "Mute audio input" sits at
    // the top of the dialog, from 35 % of its width.
    // The program may still place the dialog itself once more as its contents settle: it is
    // moved until it stays there, and each click goes where the dialog stands at the time.
    const beside = { X: win.X + win.WIDTH + 10, Y: 0 };
    const stays = Date.now() + timeoutMs;
    for (let still = 0; still < 2 && Date.now() < stays && !exited;) {
      const at = geometry(dialog);
      if (at.X === beside.X && at.Y === beside.Y) {
        still++;
      } else {
        still = 0;
        xdotool("windowmove", "--sync", dialog, beside.X, beside.Y);
      }
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
    // Whether "Mute audio input" shows its tick: light pixels inside its box, left of the click.
    const ticked = (image, at) => {
      const cx = Math.round(at.X + at.WIDTH * 0.35 + 10), cy = at.Y + 24;
      let light = 0;
      for (let y = cy - 5; y <= cy + 4; y++)
        for (let x = cx - 6; x <= cx + 4; x++)
          if (x >= 0 && x < image.width && y >= 0 && y < image.height && near(image, (y * image.width + x) * 3, [255, 255, 255], 90))
            light++;
      return light >= 5;
    };
    // Clicks the toggle until its box shows the wanted state, each click where the dialog stands.
    // A click the program has shown no sign of for a while is given again: under load a freshly
    // shown dialog can lose its first one, and the tick is what tells.
    const setMute = async (wanted) => {
      const until = Date.now() + timeoutMs;
      let clickedAt = 0;
      while (Date.now() < until && !exited) {
        const at = geometry(dialog);
        let image;
        try {
          image = parsePpm(capture());
        } catch {
          continue;
        }
        if (ticked(image, at) === wanted) return true;
        if (Date.now() - clickedAt > 10000) {
          click(at.X + at.WIDTH * 0.35 + 60, at.Y + 24);
          clickedAt = Date.now();
        }
        await new Promise((resolve) => setTimeout(resolve, 500));
      }
      return false;
    };

    banner.unticked = await setMute(false);
    const gone = await pageSettles((seen) => seen.top === start.seen.top - 30 && seen.height === 600
      && seen.windowHeight === start.seen.windowHeight - 30);
    banner.gone = gone.seen;
    save(gone.frame, "standalone-notice-gone.png");

    banner.ticked = await setMute(true);
    const back = await pageSettles((seen) => seen.top === start.seen.top && seen.height === 600
      && seen.windowHeight === start.seen.windowHeight);
    banner.back = back.seen;
    save(back.frame, "standalone-notice-back.png");
    banner.ok = start.ok && gone.ok && back.ok;

    // The settings are modal: Escape closes them before anything else in the program answers.
    xdotool("windowfocus", "--sync", dialog);
    xdotool("key", "Escape");
    const until = Date.now() + timeoutMs;
    while (Date.now() < until && !exited && windowNamed("Audio/MIDI Settings"))
      await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// ---- The files the program keeps are where the manual says ---------------------------------------

// Closed as a user closes it, with the title bar's close button (top right, inside the border),
// so it saves its settings; stopped outright if that does not end it.
const files = { closed: false };
const main = windowNamed("Gainsteer");
if (main) {
  const win = geometry(main);
  click(win.X + win.WIDTH - 17, win.Y + 17);
  const until = Date.now() + timeoutMs;
  while (Date.now() < until && !exited) await new Promise((resolve) => setTimeout(resolve, 200));
  files.closed = exited;
}
if (!exited) child.kill("SIGTERM");
await new Promise((resolve) => (exited ? resolve() : child.on("exit", resolve)));

const manual = readFileSync(new URL("../../ui/manual.html", import.meta.url), "utf8");
const named = [...new Set([...manual.matchAll(/<p class="path">([^<]*)<\/p>/g)].map((m) => m[1]))];
const inHome = (path) => join(home, path.slice(2));
// Everything the manual names in the home folder but the plug-in (installed by hand) and the
// manual itself (written by "?").
files.kept = named.filter((path) => path.startsWith("~/") && !/\.vst3$|\.html$/.test(path))
  .map((path) => ({ path, found: existsSync(inHome(path)) && (statSync(inHome(path)).isFile()
    ? statSync(inHome(path)).size > 0 : readdirSync(inHome(path)).length > 0) }));
files.settings = readdirSync(home, { recursive: true }).filter((path) => path.endsWith(".settings"))
  .map((path) => `~/${path}`);
const settingsText = files.settings.length === 1 ? readFileSync(inHome(files.settings[0]), "utf8") : "";
files.holds = ["filterState", "audioSetup", "shouldMuteInput"].filter((key) => settingsText.includes(`name="${key}"`));
files.ok = files.closed && files.kept.length === 2 && files.kept.every((f) => f.found)
  && files.settings.length === 1 && named.includes(files.settings[0]) && files.holds.length === 3;
rmSync(home, { recursive: true, force: true });

const passed = [ok, banner.ok === true, files.ok].filter(Boolean).length;
console.log(JSON.stringify({ ok, exited, ...result, banner, files }));
console.log(`${passed} passed, ${3 - passed} failed`);
process.exit(passed === 3 ? 0 : 1);
