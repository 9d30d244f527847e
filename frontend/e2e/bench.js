// Measures the built client: the gzip size of its scripts and styles, and the time from
// navigation to the first illustration card on a gallery page of 10 illustrations, in headless
// Chromium against the real executable on loopback. Prints a Markdown table.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { gzipSync } from 'node:zlib';
import { baseURL, frontendDir, launchPlainBrowser, startServer, testdataDir } from './harness.js';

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

async function seedTenIllustrations() {
	const tagID = await seedTag();
	const pngs = readdirSync(join(testdataDir, 'png'))
		.filter((name) => name.startsWith('basn') && name.endsWith('.png'))
		.slice(0, 10);
	if (pngs.length < 10) throw new Error('fewer than 10 test images');
	for (const name of pngs) {
		const base64 = `data:image/png;base64,${readFileSync(join(testdataDir, 'png', name)).toString('base64')}`;
		await post('/api/illusts/register', { base64, originalURL: `https://example.com/${name}`, tags: tagID ? [tagID] : [] });
	}
}

function median(values) {
	const sorted = [...values].sort((a, b) => a - b);
	return sorted[Math.floor(sorted.length / 2)];
}

async function timeToFirstCard(browser) {
	// A fresh context each time: no cached list in local storage, no cached images.
	const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
	const page = await context.newPage();
	await page.addInitScript(() => {
		const observer = new MutationObserver(() => {
			const card = document.querySelector('[data-testid="illust-card"]');
			if (!card) return;
			window.__firstCard = performance.now();
			observer.disconnect();
			const img = card.querySelector('img');
			const loaded = () => (window.__firstImage = performance.now());
			if (img.complete && img.naturalWidth > 0) loaded();
			else img.addEventListener('load', loaded, { once: true });
		});
		observer.observe(document, { childList: true, subtree: true });
	});
	await page.goto(`${baseURL}/?page=1`);
	await page.waitForFunction(() => window.__firstImage !== undefined && document.querySelectorAll('[data-testid="illust-card"]').length === 10);
	const result = await page.evaluate(() => ({ card: window.__firstCard, image: window.__firstImage }));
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
		const cards = [];
		const images = [];
		for (let i = 0; i < runs; i++) {
			const { card, image } = await timeToFirstCard(browser);
			cards.push(card);
			images.push(image);
		}
		const ms = (v) => `${v.toFixed(1)} ms`;
		console.log(`\nnavigation to first card, ${runs} runs, fresh browser context each:`);
		console.log(`| measure | median | min | max |\n|---|---|---|---|`);
		console.log(`| first card in the page | ${ms(median(cards))} | ${ms(Math.min(...cards))} | ${ms(Math.max(...cards))} |`);
		console.log(`| its image loaded | ${ms(median(images))} | ${ms(Math.min(...images))} | ${ms(Math.max(...images))} |`);
	} finally {
		await browser.close();
		await server.stop();
	}
}

main().catch((error) => {
	console.error(error);
	process.exit(1);
});
