// Measures what the gallery's first screen costs in pictures: a page of 10 illustrations of
// 2048x2048 pixels, opened in a fresh browser context (nothing cached) at 1366x768, in the column
// and the grid view, at device pixel ratios 1 and 2. For each: the bytes of every picture
// fetched until the network is quiet, and the time from navigation until every picture of the
// first screen (the cards in view) is drawn. Prints a Markdown table; with SHOTS=<dir>, also
// writes a screenshot of each view at ratio 1 and one of the viewer.
import { baseURL, launchPlainBrowser, makePng, startServer } from './harness.js';

const runs = Number(process.env.BENCH_RUNS ?? 3);
const shots = process.env.SHOTS;

function median(values) {
	const sorted = [...values].sort((a, b) => a - b);
	return sorted[Math.floor(sorted.length / 2)];
}

async function seed() {
	for (let seed = 1; seed <= 10; seed++) {
		const base64 = `data:image/png;base64,${makePng(2048, 2048, seed, 48).toString('base64')}`;
		const reply = await fetch(`${baseURL}/api/illusts/register`, {
			method: 'POST',
			body: JSON.stringify({ base64, originalURL: `https://example.com/${seed}`, tags: [] })
		});
		if (!reply.ok) throw new Error(`registering: ${reply.status} ${await reply.text()}`);
	}
}

/** In the page: the time at which every card in view first has its picture loaded and drawn. */
function watchFirstScreen() {
	const check = () => {
		const cards = [...document.querySelectorAll('[data-testid="illust-card"]')];
		const inView = cards.filter((card) => card.getBoundingClientRect().top < innerHeight);
		const drawn = (card) => {
			const img = card.querySelector('img');
			return img && img.complete && img.naturalWidth > 0;
		};
		if (cards.length === 10 && inView.length > 0 && inView.every(drawn)) {
			window.__firstScreenDrawn = performance.now();
			window.__firstScreenCards = inView.length;
		} else requestAnimationFrame(check);
	};
	requestAnimationFrame(check);
}

async function open(browser, view, ratio) {
	const context = await browser.newContext({ viewport: { width: 1366, height: 768 }, deviceScaleFactor: ratio });
	await context.addInitScript((chosen) => localStorage.setItem('galleryView', chosen), view);
	await context.addInitScript(watchFirstScreen);
	const page = await context.newPage();
	let bytes = 0;
	let pictures = 0;
	let pending = 0;
	let lastActivity = Date.now();
	page.on('request', (request) => {
		if (!request.url().includes('/media/')) return;
		pending += 1;
		lastActivity = Date.now();
	});
	const settled = async (request) => {
		if (!request.url().includes('/media/')) return;
		const body = await (await request.response())?.body().catch(() => undefined);
		bytes += body?.length ?? 0;
		pictures += 1;
		pending -= 1;
		lastActivity = Date.now();
	};
	page.on('requestfinished', settled);
	page.on('requestfailed', settled);
	await page.goto(`${baseURL}/?page=1`);
	await page.waitForFunction(() => window.__firstScreenDrawn !== undefined, null, { timeout: 120_000, polling: 50 });
	// Quiet: no picture under way for a second.
	while (pending > 0 || Date.now() - lastActivity < 1000) await new Promise((r) => setTimeout(r, 100));
	const { drawn, cards } = await page.evaluate(() => ({ drawn: window.__firstScreenDrawn, cards: window.__firstScreenCards }));
	return { context, page, drawn, cards, bytes, pictures };
}

async function main() {
	const server = await startServer();
	const browser = await launchPlainBrowser();
	try {
		await seed();
		const list = await (await fetch(`${baseURL}/api/illusts/latest/?page=1`)).json();
		let originals = 0;
		for (const { illustID } of list) {
			originals += (await (await fetch(`${baseURL}/media/illusts/${illustID}.webp`)).arrayBuffer()).byteLength;
		}
		console.log(`10 originals of 2048x2048: ${(originals / 1e6).toFixed(1)} MB in all\n`);
		console.log('| view | ratio | cards in view | pictures fetched | bytes | first screen drawn (median) |');
		console.log('|---|---|---|---|---|---|');
		for (const ratio of [1, 2]) {
			for (const view of ['column', 'grid']) {
				const results = [];
				for (let run = 0; run < runs; run++) {
					const result = await open(browser, view, ratio);
					if (shots && run === 0 && ratio === 1) {
						await result.page.screenshot({ path: `${shots}/${view}.png` });
						if (view === 'column') {
							await result.page.locator('[data-testid=illust-card] .picture').first().click();
							await result.page.waitForFunction(() => {
								const img = document.querySelector('[data-testid=illust-viewer] img');
								return img && img.complete && img.naturalWidth > 0;
							});
							await result.page.screenshot({ path: `${shots}/viewer.png` });
						}
					}
					await result.context.close();
					results.push(result);
				}
				const { cards, pictures } = results[0];
				const bytes = median(results.map((r) => r.bytes));
				const drawn = median(results.map((r) => r.drawn));
				console.log(`| ${view} | ${ratio} | ${cards} | ${pictures} | ${(bytes / 1e6).toFixed(2)} MB | ${drawn.toFixed(0)} ms |`);
			}
		}
	} finally {
		await browser.close();
		await server.stop();
	}
}

main().catch((error) => {
	console.error(error);
	process.exit(1);
});
