// Measures the built client: the gzip size of its scripts and styles, and the time from
// navigation to the first illustration card on a gallery page of 10 illustrations, in headless
// Chromium against the real executable on loopback. Prints a Markdown table.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { gzipSync } from 'node:zlib';
import { baseURL, frontendDir, launchPlainBrowser, makePng, startServer } from './harness.js';

const runs = Number(process.env.BENCH_RUNS ?? 15);

function filesUnder(dir) {
	return readdirSync(dir).flatMap((name) => {
		const path = join(dir, name);
		return statSync(path).isDirectory() ? filesUnder(path) : [path];
	});
}

function sizes() {
	const buildDir = join(frontendDir, 'build');
	const assets = filesUnder(join(buildDir, '_app', 'immutable')).filter((f) => /\.(js|css)$/.test(f));
	const index = readFileSync(join(buildDir, 'index.html'), 'utf8');
	let raw = 0;
	let gzip = 0;
	let firstRaw = 0;
	let firstGzip = 0;
	for (const file of assets) {
		const content = readFileSync(file);
		const zipped = gzipSync(content, { level: 9 }).length;
		raw += content.length;
		gzip += zipped;
		// What the gallery loads up front: the files that index.html names.
		if (index.includes(`/${relative(buildDir, file)}`)) {
			firstRaw += content.length;
			firstGzip += zipped;
		}
	}
	return { count: assets.length, raw, gzip, firstRaw, firstGzip };
}

async function post(path, body) {
	const response = await fetch(`${baseURL}${path}`, { method: 'POST', body: JSON.stringify(body) });
	if (!response.ok) throw new Error(`${path}: ${response.status} ${await response.text()}`);
}

/** The identifier of a new tag for the cards, or none when tags cannot be registered. */
async function seedTag() {
	try {
		await post('/api/tags/register', { tagType: 'work', officialName: 'ベンチ', aliases: [], parentTagID: '' });
	} catch (error) {
		console.log(`(cards without tags: ${error.message})`);
	}
	const reply = await fetch(`${baseURL}/api/tags/search/?query=${encodeURIComponent('ベンチ')}`);
	const tags = reply.ok ? await reply.json() : null;
	return tags?.[0]?.tagID;
}

/**
 * Ten illustrations of 1024x1024 pixels, large enough to have thumbnails (320 and 640 px), so
 * the first card shows a thumbnail as it does in a real archive.
 */
async function seedTenIllustrations() {
	const tagID = await seedTag();
	for (let seed = 1; seed <= 10; seed++) {
		const base64 = `data:image/png;base64,${makePng(1024, 1024, seed).toString('base64')}`;
		await post('/api/illusts/register', { base64, originalURL: `https://example.com/${seed}`, tags: tagID ? [tagID] : [] });
	}
}

/**
 * The browser's own floor on this machine: a fresh context navigating to a short plain-text reply
 * of the same server, from the start of navigation to its load event.
 */
async function timeToPlainPage(browser) {
	const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
	const page = await context.newPage();
	await page.goto(`${baseURL}/api/illusts/count`);
	const loaded = await page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd);
	await context.close();
	return { loaded };
}

function median(values) {
	const sorted = [...values].sort((a, b) => a - b);
	return sorted[Math.floor(sorted.length / 2)];
}

/**
 * One navigation in a fresh context (no cached list in local storage, no cached files). Times
 * are from the start of navigation: the first card in the document, its image drawn (loaded,
 * decoded and the next frame painted), and where the time went before that.
 */
async function timeToFirstCard(browser) {
	const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
	const page = await context.newPage();
	await page.addInitScript(() => {
		const observer = new MutationObserver(() => {
			const card = document.querySelector('[data-testid="illust-card"]');
			if (!card) return;
			window.__firstCard ??= performance.now();
			const img = card.querySelector('img');
			if (!img) return;
			observer.disconnect();
			const drawn = () =>
				img
					.decode()
					.catch(() => {})
					.then(() => requestAnimationFrame(() => (window.__firstImage = performance.now())));
			if (img.complete && img.naturalWidth > 0) drawn();
			else img.addEventListener('load', drawn, { once: true });
		});
		observer.observe(document, { childList: true, subtree: true });
	});
	await page.goto(`${baseURL}/?page=1`);
	await page.waitForFunction(() => window.__firstImage !== undefined && document.querySelectorAll('[data-testid="illust-card"]').length === 10);
	const result = await page.evaluate(() => {
		const resources = performance.getEntriesByType('resource');
		const first = (part) => resources.find((r) => r.name.includes(part));
		const scripts = resources.filter((r) => r.initiatorType === 'script' || /\.js$/.test(r.name));
		return {
			documentIn: performance.getEntriesByType('navigation')[0].responseEnd,
			card: window.__firstCard,
			image: window.__firstImage,
			// The scripts in before the first card: the first screen's.
			scripts: Math.max(0, ...scripts.map((r) => r.responseEnd).filter((end) => end < window.__firstCard)),
			list: first('/api/illusts/latest')?.startTime ?? first('/api/illusts/search')?.startTime ?? NaN,
			listEnd: first('/api/illusts/latest')?.responseEnd ?? NaN,
			facts: first('/api/illusts/images/')?.startTime ?? NaN,
			thumbnail: first('/media/')?.startTime ?? NaN
		};
	});
	await context.close();
	return result;
}

async function main() {
	const size = sizes();
	console.log(`built client: ${size.count} script and style files`);
	console.log(`| files | raw | gzip |\n|---|---|---|`);
	console.log(`| all scripts and styles | ${(size.raw / 1024).toFixed(1)} KiB | ${(size.gzip / 1024).toFixed(1)} KiB |`);
	console.log(`| loaded by index.html | ${(size.firstRaw / 1024).toFixed(1)} KiB | ${(size.firstGzip / 1024).toFixed(1)} KiB |`);

	const server = await startServer();
	const browser = await launchPlainBrowser();
	try {
		await seedTenIllustrations();
		await timeToFirstCard(browser); // warm-up: the server's first requests and Chromium's caches
		const runsDone = [];
		const floorRuns = [];
		for (let i = 0; i < runs; i++) {
			floorRuns.push(await timeToPlainPage(browser));
			runsDone.push(await timeToFirstCard(browser));
		}
		const ms = (v) => `${v.toFixed(1)} ms`;
		const row = (label, key, from = runsDone) => {
			const values = from.map((r) => r[key]);
			return `| ${label} | ${ms(median(values))} | ${ms(Math.min(...values))} | ${ms(Math.max(...values))} |`;
		};
		console.log(`\nnavigation to first card, ${runs} runs, fresh browser context each:`);
		console.log(`| measure | median | min | max |\n|---|---|---|---|`);
		console.log(row("browser floor: a plain-text reply loaded (another fresh context)", 'loaded', floorRuns));
		console.log(row('index.html in', 'documentIn'));
		console.log(row('first screen scripts loaded', 'scripts'));
		console.log(row('list request sent', 'list'));
		console.log(row('list reply in', 'listEnd'));
		console.log(row('first card in the page', 'card'));
		console.log(row('image facts request sent', 'facts'));
		console.log(row('first image request sent', 'thumbnail'));
		console.log(row('its thumbnail drawn', 'image'));
	} finally {
		await browser.close();
		await server.stop();
	}
}

main().catch((error) => {
	console.error(error);
	process.exit(1);
});
