// SPDX-License-Identifier: Zlib
// The page around player.c: hands it the file the user picked or dropped and
// shows how far playback is. The browser starts its audio only after the
// user has done something on the page, so it is resumed on each choice.
"use strict";

const statusLine = document.getElementById("status");
const fileInput = document.getElementById("file");
const dropZone = document.getElementById("drop");
let ready = false;

function say(text) {
  statusLine.textContent = text;
}

function resumeAudio() {
  const sdl = Module.SDL2;
  if (sdl && sdl.audioContext && sdl.audioContext.state === "suspended") {
    sdl.audioContext.resume();
  }
}

function showProgress() {
  if (Module._player_ended()) {
    return;
  }
  say(`Frame ${Module._player_frame() + 1} of ${Module._player_frame_count()}, ` +
      `${Module._player_position().toFixed(2)} of ${Module._player_duration().toFixed(2)} s`);
  requestAnimationFrame(showProgress);
}

async function play(file) {
  if (!ready || !file) {
    return;
  }
  resumeAudio();
  const bytes = new Uint8Array(await file.arrayBuffer());
  // The player owns the copy from here on and frees it with the video.
  const data = Module._malloc(Math.max(bytes.length, 1));
  Module.HEAPU8.set(bytes, data);
  if (Module._player_open(data, bytes.length) !== 0) {
    say(`${file.name}: ${Module.UTF8ToString(Module._player_error())}`);
    return;
  }
  // Small videos are shown at a whole multiple of their size, up to 640 x 480.
  const width = Module._player_width();
  const height = Module._player_height();
  const scale = Math.max(1, Math.floor(Math.min(640 / width, 480 / height)));
  Module.canvas.style.width = `${width * scale}px`;
  Module.canvas.style.height = `${height * scale}px`;
  say(`Playing ${file.name}`);
  requestAnimationFrame(showProgress);
}

fileInput.addEventListener("change", () => play(fileInput.files[0]));
dropZone.addEventListener("dragover", (event) => {
  event.preventDefault();
  dropZone.classList.add("over");
});
dropZone.addEventListener("dragleave", () => dropZone.classList.remove("over"));
dropZone.addEventListener("drop", (event) => {
  event.preventDefault();
  dropZone.classList.remove("over");
  play(event.dataTransfer.files[0]);
});
document.addEventListener("click", resumeAudio);

var Module = {
  canvas: document.getElementById("canvas"),
  onPlayerReady() {
    ready = true;
    say("Pick a video.");
  },
  onVideoEnded() {
    const sound = Module._player_has_sound() ? "with its sound" : "without sound";
    say(`Ended: ${Module._player_frames_shown()} of ${Module._player_frame_count()} frames shown, ${sound}.`);
  },
  print: (text) => console.log(text),
  printErr: (text) => console.warn(text),
};
