// Similar pictures: registering a half-size copy of a stored picture shows the notice with both
// side by side, merging keeps the larger with the tags of both, the viewer's strip shows a JPEG
// copy, and the review page lists the pair as a group that "重複ではない" takes away.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { baseURL, testdataDir } from '../harness.js';
import { newestIllusts, registerTag } from '../seed.js';
import { check, dialogClosed, dialogOpen, imageLoaded, textOf, until, windowShot } from '../steps.js';

export const name = 'similar';

const send = (path, body) => fetch(`${baseURL}${path}`, { method: 'POST', body: JSON.stringify(body) });
const latestID = async () => (await newestIllusts())[0].illustID;

export async function run({ page, step }) {
	await registerTag('テストキャラ', 'character');
	const original = readFileSync(join(testdataDir, 'webp', 'lossless1.webp'));
	const registered = await send('/api/illusts/register', { base64: `data:image/webp;base64,${original.toString('base64')}`, originalURL: '', tags: [] });
	check(registered.ok, `the original was refused: ${await registered.text()}`);
	const originalID = await latestID();

	// The copies are made by the browser: half the size as PNG, and a JPEG at quality 60.
	await page.goto(`${baseURL}/?page=1`);
	const [half, jpeg] = await page.evaluate(async (base64) => {
		const img = new Image();
		img.src = `data:image/webp;base64,${base64}`;
		await img.decode();
		const draw = (scale) => {
			const canvas = document.createElement('canvas');
			canvas.width = Math.round(img.width * scale);
			canvas.height = Math.round(img.height * scale);
			const context = canvas.getContext('2d');
			// JPEG has no alpha: the transparent parts become white, as the signature takes them.
			if (scale === 1) {
				context.fillStyle = '#fff';
				context.fillRect(0, 0, canvas.width, canvas.height);
			}
			context.drawImage(img, 0, 0, canvas.width, canvas.height);
			return canvas;
		};
		return [draw(0.5).toDataURL('image/png').split(',')[1], draw(1).toDataURL('image/jpeg', 0.6).split(',')[1]];
	}, original.toString('base64'));

	await step('a registered half-size copy opens the notice beside the stored picture; merging keeps the larger with both tags', async () => {
		await page.getByRole('button', { name: 'イラストを登録' }).click();
		const d = await dialogOpen(page, 'illust-registration-dialog');
		await d.locator('input[type=file][multiple]').setInputFiles({ name: 'half.png', mimeType: 'image/png', buffer: Buffer.from(half, 'base64') });
		await until(async () => imageLoaded(d.locator('img.preview')), 'the preview image');
		await d.getByRole('button', { name: '次へ' }).click();
		await d.getByRole('textbox', { name: 'タグを検索', exact: true }).fill('テスト');
		await d.locator('.results').getByRole('button', { name: 'テストキャラ' }).click();
		await d.getByRole('button', { name: '送信する' }).click();
		await dialogClosed(page, 'illust-registration-dialog');
		const copyID = await latestID();

		const notice = await dialogOpen(page, 'similar-notice');
		check((await textOf(notice.locator('h2, .title').first())).includes('似た画像が既に登録されています'), 'the notice has its title');
		const cards = notice.getByTestId('similar-card');
		await until(async () => (await cards.count()) === 2, 'the new picture and the stored one side by side');
		check((await cards.nth(0).getAttribute('data-illust-id')) === copyID, 'the new picture comes first');
		check((await cards.nth(1).getAttribute('data-illust-id')) === originalID, 'the stored picture is proposed');
		check((await textOf(cards.nth(1).getByTestId('similar-size'))) === '1000 × 307', 'the stored picture states its size');
		await until(() => imageLoaded(cards.nth(1).locator('img')), "the stored picture's thumbnail");
		await windowShot(page, '60-similar-notice');
		await notice.getByRole('button', { name: '1 枚にまとめる' }).click();
		await dialogClosed(page, 'similar-notice');
		const kept = await (await fetch(`${baseURL}/api/similar/illust/?illustID=${originalID}`)).json();
		check(kept === null, 'the copy is still found beside the original');
		const listed = await newestIllusts();
		const merged = listed.find((i) => i.illustID === originalID);
		check(merged?.tags?.some((tag) => tag.officialName === 'テストキャラ'), "the kept picture lacks the copy's tag");
		check(!listed.some((i) => i.illustID === copyID), 'the copy is still listed');
	});

	let jpegID;
	await step("a JPEG copy registered apart from the client shows in the viewer's strip", async () => {
		check((await send('/api/illusts/register', { base64: `data:image/jpeg;base64,${jpeg}`, originalURL: '', tags: [] })).ok, 'the JPEG copy was refused');
		jpegID = await latestID();
		await page.goto(`${baseURL}/?page=1&view=${originalID}`);
		const viewer = page.getByTestId('illust-viewer');
		await until(async () => (await viewer.getAttribute('data-illust-id')) === originalID, 'the original in the viewer');
		const strip = viewer.getByTestId('similar-strip');
		await until(async () => (await strip.locator('a').count()) === 1, "one picture in the viewer's strip");
		check((await strip.locator('a').getAttribute('href')) === `/media/illusts/${jpegID}.webp`, 'the strip shows another picture');
		await until(() => imageLoaded(strip.locator('img')), "the strip's thumbnail");
		await windowShot(page, '61-viewer-similar-strip');
		await page.keyboard.press('Escape');
		await until(async () => (await viewer.count()) === 0, 'the viewer to close');
	});

	await step('the review page lists the pair as a group, and "重複ではない" takes it away for good', async () => {
		await page.getByRole('link', { name: '重複の候補' }).click();
		await until(async () => (await textOf(page.locator('h1'))) === '重複の候補', 'the review page');
		await page.getByRole('button', { name: '確認を開始' }).click();
		const pair = page.getByTestId('similar-group').filter({ has: page.locator(`[data-illust-id="${jpegID}"]`) });
		await until(async () => (await pair.count()) === 1, 'the pair listed as a group', 30_000);
		check((await pair.getByTestId('similar-card').count()) === 2, 'the group holds more than the pair');
		check((await pair.locator(`[data-illust-id="${originalID}"]`).count()) === 1, 'the group lacks the original');
		await until(() => imageLoaded(pair.locator('img').first()), "the group's thumbnails");
		await pair.scrollIntoViewIfNeeded();
		await windowShot(page, '62-similar-review');
		await pair.getByRole('button', { name: '重複ではない' }).click();
		await until(async () => (await pair.count()) === 0, 'the pair to leave the groups');
		// Remembered by the server: a reload of the page does not propose it again.
		await page.reload();
		await until(async () => (await page.getByTestId('similar-group-count').count()) === 1, 'the review page after a reload');
		check((await pair.count()) === 0, 'a pair marked as not the same is proposed again');
	});
}
