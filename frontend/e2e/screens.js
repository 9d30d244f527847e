// Screenshots of the main screens at the widths people use, for looking at a change of layout:
// the gallery (grid and column), the viewer and the tag management page at 390 (a phone, with
// touch), 768, 1366 and 1920 px, of an archive of 300 tagged pictures. Nothing is checked here;
// the end-to-end run checks the layouts. The pictures go to test-results/screens/.
//
//   VISTRELLE_BINARY=build/test/vistrelle node e2e/screens.js
//
// With VISTRELLE_CLIENT_URL=http://localhost:5173 the pages come from `npm run dev` (which sends
// its API requests to the executable), so a change of the client is seen without building the
// executable again.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { baseURL, launchPlainBrowser, makePng, resultsDir, sleep, startServer } from './harness.js';

const clientURL = process.env.VISTRELLE_CLIENT_URL ?? baseURL;
const pictureCount = 300;
const screens = [
	{ name: '390', viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
	{ name: '768', viewport: { width: 768, height: 1024 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
	{ name: '1366', viewport: { width: 1366, height: 768 } },
	{ name: '1920', viewport: { width: 1920, height: 1080 } }
];

async function post(path, body) {
	const reply = await fetch(`${baseURL}${path}`, { method: 'POST', body: JSON.stringify(body) });
	if (!reply.ok) throw new Error(`${path}: ${reply.status} ${await reply.text()}`);
	return reply;
}

async function tagID(officialName) {
	const found = await (await fetch(`${baseURL}/api/tags/search/?query=${encodeURIComponent(officialName)}`)).json();
	return found.find((t) => t.officialName === officialName).tagID;
}

/** Tags of each type, one work with two characters, and the pictures spread over them. */
async function seed() {
	const ids = {};
	for (const [officialName, tagType, parent] of [
		['星空の旅団', 'work', undefined],
		['ミラ', 'character', '星空の旅団'],
		['ソラ', 'character', '星空の旅団'],
		['月見うさぎ', 'author', undefined],
		['風景', 'other', undefined]
	]) {
		await post('/api/tags/register', { tagType, officialName, aliases: [], parentTagID: parent ? ids[parent] : '' });
		ids[officialName] = await tagID(officialName);
	}
	const names = Object.keys(ids);
	for (let i = 0; i < pictureCount; i++) {
		const width = [640, 480, 800, 360][i % 4];
		const height = [480, 720, 600, 640][(i >> 2) % 4];
		const base64 = `data:image/png;base64,${makePng(width, height, i).toString('base64')}`;
		const tags = [ids[names[i % names.length]], ids[names[(i * 7 + 3) % names.length]]];
		await post('/api/illusts/register', { base64, originalURL: `https://example.com/post/${i}`, tags: [...new Set(tags)] });
	}
	// The viewer opens on the second page's first picture, so that it shows its place (11 / 300).
	const secondPage = await (await fetch(`${baseURL}/api/illusts/latest/?page=2`)).json();
	return secondPage[0].illustID;
}

async function settle(page) {
	await page.waitForLoadState('networkidle');
	await page.evaluate(() => Promise.all([...document.images].map((img) => img.decode().catch(() => {}))));
	await sleep(300); // let fades finish
}

const server = await startServer();
const browser = await launchPlainBrowser();
try {
	const viewed = await seed();
	const dir = join(resultsDir, 'screens');
	mkdirSync(dir, { recursive: true });
	for (const { name, ...options } of screens) {
		const context = await browser.newContext({ ...options, locale: 'ja-JP' });
		const page = await context.newPage();
		await page.goto(`${clientURL}/`);
		await page.getByRole('button', { name: 'グリッド' }).click();
		await settle(page);
		await page.screenshot({ path: join(dir, `${name}-gallery-grid.png`) });
		await page.getByRole('button', { name: '一列' }).click();
		await settle(page);
		await page.screenshot({ path: join(dir, `${name}-gallery-column.png`) });
		await page.goto(`${clientURL}/?view=${viewed}`);
		await settle(page);
		await page.screenshot({ path: join(dir, `${name}-viewer.png`) });
		await page.goto(`${clientURL}/manage/tags`);
		await settle(page);
		await page.screenshot({ path: join(dir, `${name}-tags.png`) });
		await context.close();
	}
	console.log(`screenshots in ${dir}`);
} finally {
	await browser.close();
	await server.stop();
}
