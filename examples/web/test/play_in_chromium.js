// SPDX-License-Identifier: Zlib
// The page, played in headless Chromium as a user plays it: a clip made here
// (flat colours that change every frame, and a tone) is picked in the file
// input and plays to its end; then the canvas must show the last frame's
// colours and the browser's audio must have been handed the clip's sound.
//
//   node play_in_chromium.js SITE ENCODER WORK
//
// SITE is the page's build folder, ENCODER the native reelkit-encode, WORK a
// folder for the clip. Chromium is the one on PATH, or $CHROMIUM. It is
// driven through the DevTools protocol on a pipe, so nothing but node and
// Chromium is needed.
"use strict";

const assert = require("node:assert/strict");
const childProcess = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");

const [site, encoder, work] = process.argv.slice(2).map((arg) => path.resolve(arg));
if (!work) {
  console.error("usage: node play_in_chromium.js SITE ENCODER WORK");
  process.exit(2);
}

// ---- the clip

const width = 64;
const height = 48;
const frames = 12;
const fps = 12;
// The format keeps 6 bits of each component: colours made of its levels
// come back exactly.
const level = (v) => (v << 2) | (v >> 4);
const topColour = (k) => [level(4 * k + 3), level(60 - 4 * k), level(20)];
const bottomColour = (k) => [level(10), level(4 * k + 5), level(63 - 3 * k)];

// An 8-bit paletted BMP: palette entry 2k is frame k's top half, 2k+1 its
// bottom half.
function frameBmp(k) {
  const palette = Buffer.alloc(256 * 4);
  for (let i = 0; i < frames; ++i) {
    for (const [entry, [r, g, b]] of [[2 * i, topColour(i)], [2 * i + 1, bottomColour(i)]]) {
      palette.set([b, g, r, 0], entry * 4);
    }
  }
  const pixels = Buffer.alloc(width * height);
  for (let y = 0; y < height; ++y) {
    // Rows are stored bottom up.
    pixels.fill(height - 1 - y < height / 2 ? 2 * k : 2 * k + 1, y * width, (y + 1) * width);
  }
  const offset = 14 + 40 + palette.length;
  const header = Buffer.alloc(54);
  header.write("BM", 0, "latin1");
  header.writeUInt32LE(offset + pixels.length, 2);
  header.writeUInt32LE(offset, 10);
  header.writeUInt32LE(40, 14);
  header.writeInt32LE(width, 18);
  header.writeInt32LE(height, 22);
  header.writeUInt16LE(1, 26);
  header.writeUInt16LE(8, 28);
  header.writeUInt32LE(pixels.length, 34);
  header.writeUInt32LE(256, 46);
  return Buffer.concat([header, palette, pixels]);
}

// A second of a 16-bit mono tone at 22050 Hz.
function toneWav() {
  const rate = 22050;
  const samples = Buffer.alloc((rate * frames) / fps * 2);
  for (let i = 0; i < samples.length / 2; ++i) {
    samples.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 2 * i);
  }
  const header = Buffer.alloc(44);
  header.write("RIFF", 0, "latin1");
  header.writeUInt32LE(36 + samples.length, 4);
  header.write("WAVEfmt ", 8, "latin1");
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36, "latin1");
  header.writeUInt32LE(samples.length, 40);
  return Buffer.concat([header, samples]);
}

function makeClip() {
  const frameDir = path.join(work, "frames");
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(frameDir, { recursive: true });
  for (let k = 0; k < frames; ++k) {
    fs.writeFileSync(path.join(frameDir, `f${k}.bmp`), frameBmp(k));
  }
  fs.writeFileSync(path.join(work, "tone.wav"), toneWav());
  const clip = path.join(work, "page-test.smk");
  childProcess.execFileSync(encoder, ["-o", clip, "--fps", String(fps), "--audio", path.join(work, "tone.wav"), frameDir],
                            { stdio: ["ignore", "ignore", "inherit"] });
  return clip;
}

// ---- the site, on a port of the loopback interface

function serve() {
  const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm" };
  const server = http.createServer((request, response) => {
    const name = path.basename(new URL(request.url, "http://localhost").pathname) || "index.html";
    const file = path.join(site, name);
    if (!Object.hasOwn(types, path.extname(name)) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": types[path.extname(name)] });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// ---- Chromium, through the DevTools protocol on file descriptors 3 and 4

function findChromium() {
  if (process.env.CHROMIUM) {
    return process.env.CHROMIUM;
  }
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) {
        return candidate;
      }
    }
  }
  throw new Error("no chromium on PATH (or set CHROMIUM)");
}

function launch(profile) {
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`, "--remote-debugging-pipe",
    // The test is the user: the audio may start before anything is clicked.
    "--autoplay-policy=no-user-gesture-required", "about:blank",
  ];
  // Chromium refuses to start as root with its sandbox on.
  if (process.getuid && process.getuid() === 0) {
    args.unshift("--no-sandbox");
  }
  const browser = childProcess.spawn(findChromium(), args, { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"] });
  let log = "";
  browser.stderr.on("data", (chunk) => { log = (log + chunk).slice(-4000); });
  const pending = new Map();
  const listeners = [];
  let nextId = 1;
  let buffered = "";
  browser.stdio[4].on("data", (chunk) => {
    buffered += chunk;
    let end;
    while ((end = buffered.indexOf("\0")) >= 0) {
      const message = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (message.id && pending.has(message.id)) {
        const { resolve, reject } = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) {
          reject(new Error(`${message.error.message} (${JSON.stringify(message.error.data || "")})`));
        } else {
          resolve(message.result);
        }
      } else {
        listeners.forEach((listener) => listener(message));
      }
    }
  });
  const exited = new Promise((resolve) => browser.on("exit", resolve));
  exited.then(() => pending.forEach(({ reject }) => reject(new Error(`chromium exited:\n${log}`))));
  const send = (method, params = {}, sessionId = undefined) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      browser.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + "\0");
    });
  return { browser, send, listeners, exited, log: () => log };
}

// Answers what `expression` gives once it is truthy, polling the page.
async function waitFor(evaluate, expression, what, seconds, problems) {
  const until = Date.now() + seconds * 1000;
  for (;;) {
    const problem = problems.find((line) => line.startsWith("exception:"));
    if (problem) {
      throw new Error(`the page failed while waiting for ${what}`);
    }
    const value = await evaluate(expression);
    if (value) {
      return value;
    }
    if (Date.now() > until) {
      throw new Error(`gave up waiting for ${what} after ${seconds} s`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function main() {
  const clip = makeClip();
  const server = await serve();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "reelkit-page-"));
  const chromium = launch(profile);
  const consoleLines = [];
  try {
    const { targetId } = await chromium.send("Target.createTarget", { url: "about:blank" });
    const { sessionId } = await chromium.send("Target.attachToTarget", { targetId, flatten: true });
    const page = (method, params) => chromium.send(method, params, sessionId);
    chromium.listeners.push((message) => {
      if (message.sessionId === sessionId && message.method === "Runtime.consoleAPICalled") {
        consoleLines.push(message.params.args.map((arg) => arg.value).join(" "));
      }
      if (message.sessionId === sessionId && message.method === "Runtime.exceptionThrown") {
        consoleLines.push(`exception: ${message.params.exceptionDetails.exception?.description}`);
      }
    });
    const evaluate = async (expression) => {
      const { result, exceptionDetails } = await page("Runtime.evaluate",
                                                      { expression, returnByValue: true, awaitPromise: true });
      if (exceptionDetails) {
        throw new Error(`${expression}: ${exceptionDetails.exception?.description || exceptionDetails.text}`);
      }
      return result.value;
    };
    await page("Runtime.enable");
    await page("Page.enable");
    await page("Page.navigate", { url: `http://127.0.0.1:${server.address().port}/index.html` });
    // Time limits here only stop a hang: a busy machine may be slow.
    await waitFor(evaluate, "typeof ready !== 'undefined' && ready", "the player to load", 120, consoleLines);

    const { root } = await page("DOM.getDocument");
    const { nodeId } = await page("DOM.querySelector", { nodeId: root.nodeId, selector: "#file" });
    await page("DOM.setFileInputFiles", { nodeId, files: [clip] });
    await waitFor(evaluate, "Module._player_ended()", "the video to end", 120, consoleLines);

    const facts = await evaluate(`({
      status: document.getElementById("status").textContent,
      canvas: [Module.canvas.width, Module.canvas.height],
      frame: Module._player_frame(),
      shown: Module._player_frames_shown(),
      hasSound: Module._player_has_sound(),
      soundSeconds: Module._player_sound_seconds(),
      position: Module._player_position(),
      duration: Module._player_duration(),
      audioState: Module.SDL2.audioContext.state,
      top: Array.from(Module.canvas.getContext("2d").getImageData(8, 8, 1, 1).data),
      bottom: Array.from(Module.canvas.getContext("2d").getImageData(8, ${height - 8}, 1, 1).data),
    })`);
    console.log(`page: ${facts.status} (audio ${facts.audioState}, ${facts.soundSeconds.toFixed(3)} s of sound ` +
                `handed out, ended at ${facts.position.toFixed(3)} of ${facts.duration.toFixed(3)} s)`);
    assert.deepEqual(facts.canvas, [width, height]);
    assert.equal(facts.frame, frames - 1);
    assert.ok(facts.shown >= 2 && facts.shown <= frames, `${facts.shown} frames shown`);
    assert.deepEqual(facts.top, [...topColour(frames - 1), 255], "the last frame's top half on the canvas");
    assert.deepEqual(facts.bottom, [...bottomColour(frames - 1), 255], "the last frame's bottom half on the canvas");
    // The sound is the clock: the end comes when the clip's sound has gone
    // to the browser's audio.
    assert.equal(facts.hasSound, 1);
    assert.equal(facts.position, facts.duration);
    assert.ok(Math.abs(facts.soundSeconds - facts.duration) < 0.05,
              `${facts.soundSeconds} s of sound handed out for a video of ${facts.duration} s`);
    console.log("page: 1 passed, 0 failed");
  } catch (error) {
    console.error(`page: ${error.message}`);
    if (consoleLines.length) {
      console.error(`page console:\n  ${consoleLines.join("\n  ")}`);
    }
    console.error(`chromium said:\n${chromium.log()}`);
    process.exitCode = 1;
  } finally {
    // Closed through the protocol, Chromium ends its helper processes too.
    const killer = setTimeout(() => chromium.browser.kill("SIGKILL"), 30000);
    chromium.send("Browser.close").catch(() => chromium.browser.kill());
    await chromium.exited;
    clearTimeout(killer);
    server.close();
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

main();
