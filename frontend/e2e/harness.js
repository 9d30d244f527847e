// Starts the real archive executable in a fresh temporary directory and a headless Debian
// Chromium driven by playwright-core; shared by the end-to-end run and the benchmark.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { deflateSync } from 'node:zlib';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const port = 9090;
export const baseURL = `http://localhost:${port}`;
export const frontendDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const repoDir = resolve(frontendDir, '..');
export const testdataDir = resolve(repoDir, '../shared/testdata');
export const resultsDir = join(frontendDir, 'test-results');

const chromiumPath = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
const chromiumArgs = [
	'--no-sandbox',
	'--disable-gpu',
	'--disable-background-networking',
	'--disable-component-update',
	'--disable-sync',
	'--no-first-run',
	// Headless Chromium otherwise preloads its own omnibox popup page for every new window, which
	// competes with the page under test for the CPU.
	'--disable-features=PreloadTopChromeWebUI,WebUIOmniboxPopup'
];

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function portAnswers() {
	return new Promise((resolvePort) => {
		const socket = connect({ host: '127.0.0.1', port });
		socket.once('connect', () => {
			socket.destroy();
			resolvePort(true);
		});
		socket.once('error', () => resolvePort(false));
	});
}

/**
 * Runs the executable with -debug in a new temporary working directory and waits until it
 * accepts connections. Its standard error is kept for the failure report.
 */
export async function startServer() {
	const binary = process.env.VISTRELLE_BINARY;
	if (!binary) throw new Error('VISTRELLE_BINARY is not set: give the path of the vistrelle executable');
	if (await portAnswers()) throw new Error(`port ${port} is already in use by another program`);

	const workDir = mkdtempSync(join(tmpdir(), 'vistrelle-e2e-'));
	const child = spawn(resolve(binary), ['-debug'], { cwd: workDir, stdio: ['ignore', 'pipe', 'pipe'] });
	let output = '';
	child.stdout.on('data', (d) => (output += d));
	child.stderr.on('data', (d) => (output += d));
	let exited = null;
	const exit = new Promise((resolveExit) =>
		child.once('exit', (code, signal) => {
			exited = { code, signal };
			resolveExit(exited);
		})
	);
	// Never leave the server behind holding the port, whatever ends this script.
	const killOnExit = () => exited || child.kill('SIGKILL');
	process.once('exit', killOnExit);
	child.once('error', (error) => {
		output += `\n${error}`;
	});

	const deadline = Date.now() + 60_000;
	while (!(await portAnswers())) {
		if (exited) throw new Error(`the server exited before listening (${JSON.stringify(exited)}):\n${output}`);
		if (Date.now() > deadline) {
			child.kill('SIGKILL');
			throw new Error(`the server did not listen on port ${port} within 60 s:\n${output}`);
		}
		await sleep(100);
	}

	return {
		workDir,
		output: () => output,
		/** Stops the server with SIGINT, as Ctrl+C would, and gives its exit status. */
		async stop() {
			if (!exited) {
				child.kill('SIGINT');
				const timer = setTimeout(() => child.kill('SIGKILL'), 15_000);
				await exit;
				clearTimeout(timer);
			}
			process.off('exit', killOnExit);
			rmSync(workDir, { recursive: true, force: true });
			return exited;
		}
	};
}

/** Headless Chromium with a fresh profile directory of its own. */
export async function launchBrowser() {
	const profileDir = mkdtempSync(join(tmpdir(), 'vistrelle-chromium-'));
	const context = await chromium.launchPersistentContext(profileDir, {
		executablePath: chromiumPath,
		headless: true,
		args: chromiumArgs,
		viewport: { width: 1280, height: 900 },
		locale: 'ja-JP'
	});
	return {
		context,
		async close() {
			await context.close();
			rmSync(profileDir, { recursive: true, force: true });
		}
	};
}

/** Launches Chromium for runs that need a fresh browser context (empty storage) each time. */
export async function launchPlainBrowser() {
	return chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
	let c = n;
	for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
	return c >>> 0;
});

function crc32(bytes) {
	let c = 0xffffffff;
	for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
	return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
	const head = Buffer.alloc(8);
	head.writeUInt32BE(data.length, 0);
	head.write(type, 4, 'latin1');
	const crc = Buffer.alloc(4);
	crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
	return Buffer.concat([head, data, crc]);
}

/**
 * An opaque RGB PNG of the given size: diagonal colour bands that differ with `seed`, so each
 * seed is a different picture with detail a thumbnail has to keep. With `grain`, each value
 * moves by up to that much at random, as in a drawing or a scan, so that a lossless file of it
 * is about as large as a real illustration's rather than a few kilobytes.
 */
export function makePng(width, height, seed = 0, grain = 0) {
	let noise = seed * 7919 + 1;
	const grainy = (value) => {
		if (grain === 0) return value;
		noise = (noise * 1103515245 + 12345) >>> 0;
		return Math.max(0, Math.min(255, value + ((noise >>> 16) % (2 * grain + 1)) - grain));
	};
	const header = Buffer.alloc(13);
	header.writeUInt32BE(width, 0);
	header.writeUInt32BE(height, 4);
	header.set([8, 2, 0, 0, 0], 8);
	const rows = Buffer.alloc((width * 3 + 1) * height);
	for (let y = 0; y < height; y++) {
		const row = y * (width * 3 + 1);
		for (let x = 0; x < width; x++) {
			const band = Math.floor((x + y + seed * 37) / 24);
			rows[row + 1 + x * 3] = grainy((band * 53 + seed * 11) & 0xff);
			rows[row + 2 + x * 3] = grainy((x * 255) / width);
			rows[row + 3 + x * 3] = grainy((y * 255) / height);
		}
	}
	const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
	return Buffer.concat([signature, pngChunk('IHDR', header), pngChunk('IDAT', deflateSync(rows)), pngChunk('IEND', Buffer.alloc(0))]);
}
