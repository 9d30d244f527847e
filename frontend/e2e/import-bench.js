// Measures bringing a collection in through the client, in headless Chromium against the real
// executable on loopback: N pictures of about 1000×1000 imported through the registration dialog
// against the same pictures registered one after another through the API and against the ideal
// (one registration's time × N / cores); the gallery's reads while the import runs; and the
// browser's memory while a folder of 2,000 files is listed and imported (for BENCH_FOLDER_SECONDS,
// then cancelled). Prints Markdown tables.
import { execFileSync } from 'node:child_process';
import { linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { baseURL, launchBrowser, startServer } from './harness.js';

const count = Number(process.env.BENCH_IMPORT_COUNT ?? 100);
const folderFiles = Number(process.env.BENCH_FOLDER_FILES ?? 2000);
const folderSeconds = Number(process.env.BENCH_FOLDER_SECONDS ?? 120);
const side = 1000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const load = () => loadavg().map((v) => v.toFixed(1)).join(' ');

function quantile(values, q) {
	const sorted = [...values].sort((a, b) => a - b);
	return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

/**
 * Pictures drawn in the browser like illustrations: gradients, flat shapes, strokes and a little
 * grain, each with its own seed, saved as PNG files.
 */
async function drawPictures(page, dir, n) {
	for (let i = 0; i < n; i++) {
		const base64 = await page.evaluate(
			async ({ seed, side }) => {
				let state = seed * 2654435761;
				const random = () => ((state = (state * 1103515245 + 12345) >>> 0) / 2 ** 32);
				const canvas = new OffscreenCanvas(side, side);
				const g = canvas.getContext('2d');
				const sky = g.createLinearGradient(0, 0, side, side);
				sky.addColorStop(0, `hsl(${random() * 360} 60% 70%)`);
				sky.addColorStop(1, `hsl(${random() * 360} 50% 30%)`);
				g.fillStyle = sky;
				g.fillRect(0, 0, side, side);
				for (let k = 0; k < 60; k++) {
					g.fillStyle = `hsl(${random() * 360} ${40 + random() * 50}% ${30 + random() * 50}%)`;
					g.beginPath();
					g.ellipse(random() * side, random() * side, 10 + random() * 150, 10 + random() * 150, random() * 3, 0, 7);
					g.fill();
					g.strokeStyle = `hsl(${random() * 360} 30% 15%)`;
					g.lineWidth = 1 + random() * 4;
					g.stroke();
				}
				const pixels = g.getImageData(0, 0, side, side);
				for (let p = 0; p < pixels.data.length; p += 4) {
					const grain = (random() - 0.5) * 12;
					pixels.data[p] += grain;
					pixels.data[p + 1] += grain;
					pixels.data[p + 2] += grain;
				}
				g.putImageData(pixels, 0, 0);
				const blob = await canvas.convertToBlob({ type: 'image/png' });
				const bytes = new Uint8Array(await blob.arrayBuffer());
				let text = '';
				for (let b = 0; b < bytes.length; b += 0x8000) text += String.fromCharCode(...bytes.subarray(b, b + 0x8000));
				return btoa(text);
			},
			{ seed: i + 1, side }
		);
		writeFileSync(join(dir, `picture-${String(i).padStart(4, '0')}.png`), Buffer.from(base64, 'base64'));
	}
}

async function register(path) {
	const base64 = `data:image/png;base64,${readFileSync(path).toString('base64')}`;
	const reply = await fetch(`${baseURL}/api/illusts/register`, { method: 'POST', body: JSON.stringify({ base64, originalURL: '', tags: [] }) });
	if (!reply.ok) throw new Error(`${path}: ${reply.status} ${await reply.text()}`);
}

/** Reads the gallery's first page and count every `every` ms until stopped; gives the latencies. */
function watchGallery(every = 250) {
	const pages = [];
	const counts = [];
	let running = true;
	const done = (async () => {
		while (running) {
			let t = performance.now();
			await (await fetch(`${baseURL}/api/illusts/latest/?page=1`)).text();
			pages.push(performance.now() - t);
			t = performance.now();
			await (await fetch(`${baseURL}/api/illusts/count`)).text();
			counts.push(performance.now() - t);
			await sleep(every);
		}
	})();
	return {
		async stop() {
			running = false;
			await done;
			return { pages, counts };
		}
	};
}

/**
 * Proportional memory (PSS, shared pages split among their users) of every Chromium process
 * started by this script, the archive left out.
 */
function browserMemory() {
	const rows = execFileSync('ps', ['-eo', 'pid=,ppid=,comm='], { encoding: 'utf8' })
		.trim()
		.split('\n')
		.map((line) => line.trim().split(/\s+/))
		.map(([pid, ppid, comm]) => ({ pid: Number(pid), ppid: Number(ppid), comm }));
	const mine = new Set([process.pid]);
	let grew = true;
	while (grew) {
		grew = false;
		for (const row of rows) {
			if (!mine.has(row.pid) && mine.has(row.ppid)) {
				mine.add(row.pid);
				grew = true;
			}
		}
	}
	let kib = 0;
	for (const row of rows) {
		if (!mine.has(row.pid) || row.pid === process.pid || row.comm === 'vistrelle') continue;
		try {
			kib += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${row.pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
		} catch {
			// The process ended meanwhile.
		}
	}
	return kib * 1024;
}

async function jsHeap(page) {
	const cdp = await page.context().newCDPSession(page);
	await cdp.send('Performance.enable');
	const { metrics } = await cdp.send('Performance.getMetrics');
	await cdp.detach();
	return metrics.find((m) => m.name === 'JSHeapUsedSize').value;
}

const mib = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MiB`;

/** Imports the chosen files through the dialog; gives the seconds until the summary shows. */
async function importThroughDialog(page, chooser, paths, { onTick, cancelAfter = Infinity } = {}) {
	await page.goto(`${baseURL}/?page=1`);
	await page.getByRole('button', { name: 'イラストを登録' }).click();
	const dialog = page.getByTestId('illust-registration-dialog');
	await dialog.locator(chooser).setInputFiles(paths);
	await dialog.getByTestId('import-row').first().waitFor();
	const listed = await onTick?.('listed');
	const started = performance.now();
	await dialog.getByRole('button', { name: '登録を開始' }).click();
	const summary = dialog.getByTestId('import-summary');
	let cancelled = false;
	while ((await summary.count()) === 0) {
		await onTick?.('running');
		if (!cancelled && performance.now() - started > cancelAfter * 1000) {
			await dialog.getByRole('button', { name: '取り消す' }).click();
			cancelled = true;
		}
		await sleep(1000);
	}
	return { seconds: (performance.now() - started) / 1000, summary: (await summary.innerText()).trim(), listed };
}

async function main() {
	const work = mkdtempSync(join(tmpdir(), 'vistrelle-import-bench-'));
	const pictures = join(work, 'pictures');
	mkdirSync(pictures);
	const paths = Array.from({ length: count }, (_, i) => join(pictures, `picture-${String(i).padStart(4, '0')}.png`));
	const browser = await launchBrowser();
	let server;
	try {
		const page = browser.context.pages()[0] ?? (await browser.context.newPage());
		page.setDefaultTimeout(0);
		await page.goto('about:blank');
		await drawPictures(page, pictures, count);
		const bytes = paths.reduce((sum, p) => sum + statSync(p).size, 0);
		console.log(`${count} PNG pictures of ${side}×${side}, ${mib(bytes)} in all; load average at start ${load()}`);

		// One after another through the API, on an archive of its own.
		server = await startServer();
		const cores = (await (await fetch(`${baseURL}/api/status/`)).json()).cores;
		const idle = watchGallery();
		await sleep(3000);
		const idleReads = await idle.stop();
		let t = performance.now();
		for (const path of paths) await register(path);
		const sequential = (performance.now() - t) / 1000;
		const sequentialLoad = load();
		await server.stop();

		// The same pictures through the dialog, on a new archive, with the gallery read meanwhile.
		server = await startServer();
		const during = watchGallery();
		const imported = await importThroughDialog(page, 'input[type=file][multiple]', paths);
		const busyReads = await during.stop();
		const importLoad = load();

		const ideal = sequential / cores;
		console.log(`\n${count} pictures, server on ${cores} cores:`);
		console.log('| way in | total (s) | per picture (s) | against the ideal | load average (1, 5, 15 min) |\n|---|---|---|---|---|');
		console.log(`| one after another through the API | ${sequential.toFixed(1)} | ${(sequential / count).toFixed(2)} | ${(sequential / ideal).toFixed(2)}× | ${sequentialLoad} |`);
		console.log(`| the dialog's import (${cores} at once) | ${imported.seconds.toFixed(1)} | ${(imported.seconds / count).toFixed(2)} | ${(imported.seconds / ideal).toFixed(2)}× | ${importLoad} |`);
		console.log(`| ideal: the sequential time / ${cores} cores | ${ideal.toFixed(1)} | ${(ideal / count).toFixed(2)} | 1.00× | |`);
		console.log(`summary: ${imported.summary}`);

		const row = (name, values) =>
			`| ${name} | ${values.length} | ${quantile(values, 0.5).toFixed(1)} | ${quantile(values, 0.95).toFixed(1)} | ${Math.max(...values).toFixed(1)} |`;
		console.log('\ngallery reads (ms), idle archive against during the import:');
		console.log('| read | samples | median | p95 | max |\n|---|---|---|---|---|');
		console.log(row('first page, idle', idleReads.pages));
		console.log(row('first page, during the import', busyReads.pages));
		console.log(row('count, idle', idleReads.counts));
		console.log(row('count, during the import', busyReads.counts));

		// A folder of 2,000 files (links to the pictures above, all already stored, so the run
		// reads and sends every file without waiting for encodes).
		const folder = join(work, 'folder');
		mkdirSync(folder);
		for (let i = 0; i < folderFiles; i++) linkSync(paths[i % count], join(folder, `file-${String(i).padStart(5, '0')}.png`));
		const folderBytes = folderFiles * (bytes / count);
		await page.goto(`${baseURL}/?page=1`);
		await sleep(2000);
		const before = { rss: browserMemory(), heap: await jsHeap(page) };
		let listed;
		let peak = { rss: 0, heap: 0 };
		const folderRun = await importThroughDialog(page, 'input[type=file][webkitdirectory]', folder, {
			cancelAfter: folderSeconds,
			onTick: async (phase) => {
				const now = { rss: browserMemory(), heap: await jsHeap(page) };
				if (phase === 'listed') listed = now;
				peak = { rss: Math.max(peak.rss, now.rss), heap: Math.max(peak.heap, now.heap) };
			}
		});
		console.log(
			`\nbrowser memory, folder of ${folderFiles} files (${mib(folderBytes)} on disk), imported for ${folderRun.seconds.toFixed(0)} s (then cancelled if unfinished); load average ${load()}:`
		);
		console.log('| moment | all Chromium processes (PSS) | page script heap |\n|---|---|---|');
		console.log(`| gallery open, before | ${mib(before.rss)} | ${mib(before.heap)} |`);
		console.log(`| ${folderFiles} files listed | ${mib(listed.rss)} | ${mib(listed.heap)} |`);
		console.log(`| highest while importing (sampled each second) | ${mib(peak.rss)} | ${mib(peak.heap)} |`);
		console.log(`summary: ${folderRun.summary}`);
	} finally {
		await browser.close();
		await server?.stop();
		rmSync(work, { recursive: true, force: true });
	}
}

main().catch((error) => {
	console.error(error);
	process.exit(1);
});
